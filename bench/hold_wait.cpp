// How long a finished line waits before a reader on a pipe gets it, on a
// long ring where every start face writes one long line after a long setup:
// the longest wait of the run, in milliseconds.
//
//   hold_wait N     (a ring of N plain cubes with m = N)
//
// It runs the report's loop itself, so that it knows when each line is
// finished; a thread reads the pipe and notes when each newline arrives.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cube_table.h"
#include "output_sink.h"
#include "pacer.h"
#include "ring_search.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 8000000;
  ringwalk::CubeTable ring;
  ring.n = n;
  ring.m = n;
  ring.A.assign(1, 0);
  for (int32_t k = 0; k < n; ++k) ringwalk::add_cube(ring, {1, 2, 3, 4, 5, 6});

  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::vector<Clock::time_point> arrived;
  std::thread reader([&] {
    std::vector<char> block(1 << 20);
    ssize_t got;
    while ((got = read(fds[0], block.data(), block.size())) > 0) {
      const auto now = Clock::now();
      for (ssize_t i = 0; i < got; ++i) {
        if (block[static_cast<size_t>(i)] == '\n') arrived.push_back(now);
      }
    }
  });

  std::vector<Clock::time_point> finished;
  {
    ringwalk::OutputSink out(fds[1], ringwalk::Delivery::kBlocks);
    ringwalk::Pacer pacer(&out, nullptr);
    uint64_t total = 0;
    for (int32_t start = 1; start <= 6; ++start) {
      const ringwalk::Listed listed = ringwalk::list_lines(ring, nullptr, out, pacer, start, 0);
      for (uint64_t i = 0; i < listed.lines; ++i) finished.push_back(Clock::now());
      out.write_number(listed.lines);
      finished.push_back(Clock::now());
      total += listed.lines;
    }
    out.write_number(total);
    finished.push_back(Clock::now());
    out.finish();
  }
  close(fds[1]);
  reader.join();
  if (arrived.size() != finished.size()) {
    std::fprintf(stderr, "hold_wait: %zu lines finished, %zu arrived\n", finished.size(),
                 arrived.size());
    return 1;
  }
  double longest = 0;
  // The last line waits for the end of the run, which is no wait at all.
  for (size_t i = 0; i + 1 < finished.size(); ++i) {
    longest = std::max(longest,
                       std::chrono::duration<double, std::milli>(arrived[i] - finished[i]).count());
  }
  if (std::getenv("HOLD_WAIT_EACH")) {
    for (size_t i = 0; i < finished.size(); ++i) {
      std::fprintf(stderr, "line %zu: %.1f ms\n", i + 1,
                   std::chrono::duration<double, std::milli>(arrived[i] - finished[i]).count());
    }
  }
  std::printf("%.1f\n", longest);
}
