#include "out_of_memory.h"

#include <atomic>
#include <cstdlib>

#include "memory_room.h"

namespace ringwalk {
namespace {

// Enough for the exception, the unwinding and a message: the C++ runtime
// keeps a pool of its own for exceptions, but makes it at start-up and goes
// without one when memory is already short then.
constexpr size_t kReserveBytes = 64 * 1024;

// The one piece of process-wide state besides the signal state: let go of
// once, by whichever thread first fails to allocate.
std::atomic<void*> reserve{nullptr};

}  // namespace

bool reserve_for_out_of_memory() {
  void* block = std::malloc(kReserveBytes);
  if (block == nullptr) return false;
  // Touched, so that the pages are there when they are needed.
  static_cast<volatile char*>(block)[0] = 0;
  std::free(reserve.exchange(block));
  return true;
}

void release_out_of_memory_reserve() { std::free(reserve.exchange(nullptr)); }

std::string out_of_memory_message(size_t needed) {
  if (needed == 0) return "out of memory";
  return "out of memory (needed about " + human_size(needed) + " more)";
}

}  // namespace ringwalk

// The program's own allocation functions: malloc and free underneath, as
// the library's, but a failure throws OutOfMemory with its size, after
// letting the reserve go so that the exception can be made.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  ringwalk::release_out_of_memory_reserve();
  throw ringwalk::OutOfMemory(size);
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
