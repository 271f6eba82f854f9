// Running out of memory, told the same way wherever it happens: an
// allocation that fails throws OutOfMemory with the size it asked for, and
// the exception can be made even when nothing else is left, because a small
// reserve set aside at start-up is let go for it.
#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace ringwalk {

// What a failed allocation throws (from operator new, which this program
// replaces): std::bad_alloc, with the size asked for.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(size_t needed) : needed_(needed) {}
  const char* what() const noexcept override { return "out of memory"; }
  // Bytes the failed allocation asked for.
  size_t needed() const { return needed_; }

 private:
  size_t needed_;
};

// Sets aside the reserve that the first failed allocation lets go of, so
// that its exception (and the message after it) can still be made. False
// if even that much memory cannot be had: the process should say "out of
// memory" and end.
bool reserve_for_out_of_memory();

// Lets the reserve go, for a failure that ends the process without an
// exception (GMP's): what comes after it, the message, may need memory.
void release_out_of_memory_reserve();

// The message, without the program's name: "out of memory", or "out of
// memory (needed about 3.2 GiB more)" where `needed` is known (not 0).
std::string out_of_memory_message(size_t needed);

}  // namespace ringwalk
