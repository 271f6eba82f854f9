// The library that the tests preload into a run of the program to give it
// the clock that stepped_clock.h describes. Without the page's variable it
// passes every call through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "stepped_clock.h"

namespace {

using ringwalk::testing::ClockPage;

// The longest real time a timed wait lasts.
constexpr int64_t kLongestWaitNs = 1000000;

ClockPage* page = nullptr;
pid_t process = 0;

using ClockGettime = int (*)(clockid_t, timespec*);
using CondClockwait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
using Join = int (*)(pthread_t, void**);
using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using Write = ssize_t (*)(int, const void*, size_t);
ClockGettime real_clock_gettime = nullptr;
CondClockwait real_cond_clockwait = nullptr;
Join real_join = nullptr;
Create real_create = nullptr;
Write real_write = nullptr;

// The function `name` that this library stands in front of, found once.
template <typename F>
F real(F& found, const char* name) {
  if (found == nullptr) found = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return found;
}
ClockGettime real_clock() { return real(real_clock_gettime, "clock_gettime"); }

// Runs before the program's own code: the real functions are found now, not
// in a signal handler that writes. (A sanitizer's runtime may call them
// earlier still, when each is found on its first call.)
__attribute__((constructor)) void set_up() {
  real_clock();
  real(real_cond_clockwait, "pthread_cond_clockwait");
  real(real_join, "pthread_join");
  real(real_create, "pthread_create");
  real(real_write, "write");
  const char* path = getenv(ringwalk::testing::kClockPageVariable);
  if (path == nullptr) return;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* mapped = mmap(nullptr, sizeof(ClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return;
  page = static_cast<ClockPage*>(mapped);
  process = getpid();
  timespec now{};
  real_clock()(CLOCK_MONOTONIC, &now);
  const int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  page->start_ns = ns;
  page->now_ns = ns;
}

bool on_main_thread() {
  static thread_local const bool main = syscall(SYS_gettid) == process;
  return main;
}

void wake_all() {
  syscall(SYS_futex, &page->looks, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

timespec as_timespec(int64_t ns) { return {static_cast<time_t>(ns / 1000000000), ns % 1000000000}; }

int64_t as_ns(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec* at) {
  if (page == nullptr || clock != CLOCK_MONOTONIC) return real_clock()(clock, at);
  if (on_main_thread()) {
    *at = as_timespec(page->now_ns += page->step_ns);
    page->looks.fetch_add(1);
    wake_all();
    return 0;
  }
  static thread_local uint32_t seen = 0;
  uint32_t looks = page->looks.load();
  while (looks == seen && page->joining.load() == 0) {
    syscall(SYS_futex, &page->looks, FUTEX_WAIT_PRIVATE, looks, nullptr, nullptr, 0);
    looks = page->looks.load();
  }
  seen = looks;
  *at = as_timespec(page->now_ns.load());
  return 0;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const timespec* until) {
  if (page == nullptr || clock != CLOCK_MONOTONIC) {
    return real(real_cond_clockwait, "pthread_cond_clockwait")(cond, mutex, clock, until);
  }
  timespec real_now{};
  real_clock()(CLOCK_MONOTONIC, &real_now);
  // At most a millisecond, though: a thread that watches others looks
  // at the clock after each wait, and they wait at the gate for that look.
  int64_t left = as_ns(*until) - page->now_ns.load();
  left = left < 0 ? 0 : left > kLongestWaitNs ? kLongestWaitNs : left;
  const timespec real_until = as_timespec(as_ns(real_now) + left);
  return real(real_cond_clockwait, "pthread_cond_clockwait")(cond, mutex, clock, &real_until);
}

int pthread_join(pthread_t thread, void** result) {
  if (page == nullptr || !on_main_thread()) return real(real_join, "pthread_join")(thread, result);
  page->joining.fetch_add(1);
  page->looks.fetch_add(1);
  wake_all();
  const int joined = real(real_join, "pthread_join")(thread, result);
  page->joining.fetch_sub(1);
  return joined;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
  if (page != nullptr && page->no_threads != 0) return EAGAIN;
  return real(real_create, "pthread_create")(thread, attr, run, arg);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (page != nullptr && fd == STDERR_FILENO && page->first_error_ns.load() == 0) {
    page->first_error_ns = page->now_ns.load();
  }
  return real(real_write, "write")(fd, data, size);
}

}  // extern "C"
