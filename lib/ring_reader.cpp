#include "ring_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plain_cubes.h"
#include "platform.h"
#include "quoted.h"

namespace ringwalk {
namespace {

// Where a message points: the input line, in the named file if there is one.
class Where {
 public:
  explicit Where(std::string_view source) : source_(source) {}

  std::string at(uint64_t line) const {
    if (source_.empty()) return "line " + std::to_string(line) + ": ";
    return name() + ":" + std::to_string(line) + ": ";
  }
  // For messages about the whole input rather than a line of it.
  std::string whole() const { return source_.empty() ? "" : name() + ": "; }

  std::string read_failed(const Token& t) const {
    const std::string what = source_.empty() ? "standard input" : quoted(source_);
    return "cannot read " + what + ": " + std::strerror(t.error);
  }

 private:
  std::string name() const { return file_name(source_); }
  std::string_view source_;
};

// The message for a token that should have been an integer and was not;
// `what` names the number being read.
std::string bad_number(const Where& where, const Token& t, const std::string& what) {
  const char* why = t.kind == Token::Kind::kNotInteger ? " is not an integer" : " is out of range";
  return where.at(t.line) + what + ": " + t.shown() + why;
}

std::string cube_name(int64_t cube) { return "cube " + std::to_string(cube); }

// Reads cubes `cube`, `cube` + 1, ... up to `last` straight from the
// reader's buffer while they come as single digits, and returns the next
// cube to read. Stops, taking nothing of it, at a cube written otherwise or
// cut off by the end of the buffer, which the token reader then reads and
// judges; so every message comes from one place.
int64_t read_plain_cubes(TokenReader& in, CubeTable& ring, int64_t cube, int64_t last,
                         CubeScan scan) {
  // Pairings go to a small array first and then onto the table in bulk, so
  // that a layout the scan cannot take costs nothing per cube but the try.
  std::array<uint8_t, 4096> got;
  for (;;) {
    const std::string_view bytes = in.buffered();
    const size_t most = std::min(
        {static_cast<size_t>(last - cube + 1), got.size(), bytes.size() / kPlainCubeBytes});
    if (most == 0) return cube;
    const Scanned scanned = scan_plain_cubes(bytes, got.data(), most, scan);
    if (scanned.cubes == 0) return cube;
    ring.A.insert(ring.A.end(), got.begin(), got.begin() + static_cast<ptrdiff_t>(scanned.cubes));
    // The last token taken is the last cube's sixth digit, just before its
    // separator.
    const uint64_t line = in.line() + scanned.newlines;
    in.consume(scanned.bytes, line - (bytes[scanned.bytes - 1] == '\n'), line);
    cube += static_cast<int64_t>(scanned.cubes);
    if (scanned.cubes < most) return cube;
  }
}

}  // namespace

std::string read_ring(TokenReader& in, CubeTable& ring, std::string_view source, CubeScan scan) {
  const Where where(source);
  Token t = in.next();
  if (t.kind == Token::Kind::kEnd)
    return where.whole() + "empty input: expected the number of cubes n";
  if (t.kind == Token::Kind::kReadError) return where.read_failed(t);
  if (t.kind != Token::Kind::kInteger) return bad_number(where, t, "number of cubes");
  if (t.value < 1) return where.at(t.line) + "number of cubes must be at least 1, got " + t.shown();
  ring.n = t.value;

  t = in.next();
  if (t.kind == Token::Kind::kEnd)
    return where.at(t.line) + "input ends before the flip threshold m";
  if (t.kind == Token::Kind::kReadError) return where.read_failed(t);
  if (t.kind != Token::Kind::kInteger) return bad_number(where, t, "flip threshold");
  ring.m = t.value;

  // The table grows with the input, never ahead of it: it is sized up front
  // only from what the input can hold, at least 11 bytes a cube, when its
  // size is known. The count is 64-bit so that it can pass n = 2^31 - 1
  // without overflowing.
  ring.A.assign(1, 0);
  const uint64_t room = in.size_hint() / (kPlainCubeBytes - 1) + 1;
  ring.A.reserve(1 + static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(ring.n))));
  advise_huge_pages(ring.A.data(), ring.A.capacity());
  for (int64_t cube = 1; cube <= ring.n; ++cube) {
    cube = read_plain_cubes(in, ring, cube, ring.n, scan);
    if (cube > ring.n) break;
    std::array<uint8_t, 6> x;
    std::array<bool, 7> seen{};
    for (int i = 0; i < 6; ++i) {
      t = in.next();
      if (t.kind == Token::Kind::kEnd) {
        const std::string of = std::to_string(cube) + " of " + std::to_string(ring.n);
        if (i == 0) return where.at(t.line) + "input ends before cube " + of;
        return where.at(t.line) + "input ends in cube " + of + ", after " + std::to_string(i) +
               " of its 6 faces";
      }
      if (t.kind == Token::Kind::kReadError) return where.read_failed(t);
      if (t.kind == Token::Kind::kNotInteger) return bad_number(where, t, cube_name(cube));
      if (t.kind == Token::Kind::kOutOfRange || t.value < 1 || t.value > kFaces) {
        return where.at(t.line) + cube_name(cube) + ": face " + t.shown() + " is not in 1..6";
      }
      if (seen[t.value]) {
        return where.at(t.line) + cube_name(cube) + ": face " + t.shown() +
               " appears twice (each of 1..6 must appear once)";
      }
      seen[t.value] = true;
      x[i] = static_cast<uint8_t>(t.value);
    }
    add_cube(ring, x);
  }
  return "";
}

std::string parse_ring(std::string_view text, CubeTable& ring) {
  TokenReader in(text);
  return read_ring(in, ring);
}

}  // namespace ringwalk
