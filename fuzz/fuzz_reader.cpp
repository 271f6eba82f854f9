// libFuzzer harness: arbitrary bytes into the reader; every accepted ring
// small enough to search in a moment is searched into memory and its report
// checked for the shape every report must have, and its counts against
// counting without listing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cube_table.h"
#include "output_sink.h"
#include "report.h"
#include "ring_count.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Each row 1..n pairs the six faces: an involution with no fixed point.
void check_table(const ringwalk::CubeTable& ring) {
  check(ring.n >= 1 && ring.A.size() == static_cast<size_t>(ring.n) + 1, "table size");
  for (int32_t cube = 1; cube <= ring.n; ++cube) {
    for (int32_t face = 1; face <= 6; ++face) {
      int32_t other = ring.opposite(cube, face);
      check(other >= 1 && other <= 6 && other != face, "opposite face in range");
      check(ring.opposite(cube, other) == face, "opposite of opposite");
    }
  }
}

uint64_t parse_count(std::string_view line) {
  check(!line.empty() && line.size() <= 20, "count line length");
  uint64_t value = 0;
  for (char c : line) {
    check(c >= '0' && c <= '9', "count line digits");
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Seven number lines; each start face's count is the number of its path
// lines and what counting without listing finds; the total is their sum;
// path lines are "A", the start digit, then digits 1..6, at most n + 1
// characters.
void check_report(const ringwalk::CubeTable& ring, std::string_view report) {
  const std::array<mpz_class, 6> counted = ringwalk::exact_counts(ring);
  check(!report.empty() && report.back() == '\n', "report ends with a newline");
  size_t at = 0;
  auto next_line = [&]() {
    size_t end = report.find('\n', at);
    check(end != std::string_view::npos, "line ends");
    std::string_view line = report.substr(at, end - at);
    at = end + 1;
    return line;
  };
  uint64_t sum = 0;
  for (char start = '1'; start <= '6'; ++start) {
    uint64_t paths = 0;
    std::string_view line;
    while ((line = next_line()).starts_with('A')) {
      check(line.size() >= 2 && line[1] == start, "path line starts with its start face");
      check(line.size() <= static_cast<size_t>(ring.n) + 1, "path line length");
      for (char c : line.substr(2)) check(c >= '1' && c <= '6', "path line digits");
      ++paths;
    }
    check(parse_count(line) == paths, "count matches the path lines");
    check(counted[start - '1'] == paths, "count matches counting without listing");
    sum += paths;
  }
  check(parse_count(next_line()) == sum, "total is the sum");
  check(at == report.size(), "nothing after the total");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ringwalk::CubeTable ring;
  std::string error = ringwalk::parse_ring(text, ring);
  if (!error.empty()) {
    check(error.find('\n') == std::string::npos, "message is one line");
    for (char c : error) check(c >= 0x20 && c < 0x7f, "message is printable");
    return 0;
  }
  check_table(ring);
  if (ring.n > 14) return 0;
  std::string report;
  ringwalk::OutputSink out(&report);
  ringwalk::write_report(ring, out);
  check(out.finish(), "memory sink never fails");
  check_report(ring, report);
  return 0;
}
