// ringwalk: lists the closed walks around a ring of cubes that make at least
// m flips, for each start face, with their counts.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "cube_table.h"
#include "output_sink.h"
#include "report.h"
#include "stop_signals.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "ringwalk: %s\n", what);
  return 1;
}

int run() {
  ringwalk::CubeTable ring;
  {
    ringwalk::TokenReader in(STDIN_FILENO);
    std::string error = ringwalk::read_ring(in, ring);
    if (!error.empty())
      return fail(error.c_str());
  }

  ringwalk::catch_stop_signals();
  ringwalk::OutputSink out(STDOUT_FILENO, ringwalk::delivery_for(STDOUT_FILENO));
  ringwalk::write_report(ring, out);
  if (!out.finish()) {
    std::string what = std::string("write error: ") + std::strerror(out.error());
    return fail(what.c_str());
  }
  if (int signal = ringwalk::pending_stop_signal())
    ringwalk::die_by_signal(signal);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
