#include "ring_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "le_word.h"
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
  // A file name as it stands, unless a terminal could take it for commands.
  std::string name() const {
    std::string q = quoted(source_);
    return q.size() == source_.size() + 2 ? std::string(source_) : q;
  }
  std::string_view source_;
};

// The message for a token that should have been an integer and was not;
// `what` names the number being read.
std::string bad_number(const Where& where, const Token& t, const std::string& what) {
  const char* why = t.kind == Token::Kind::kNotInteger ? " is not an integer" : " is out of range";
  return where.at(t.line) + what + ": " + t.shown() + why;
}

std::string cube_name(int64_t cube) { return "cube " + std::to_string(cube); }

// The bytes of the common layout of a cube: six single digits, each
// followed by one whitespace byte.
constexpr ptrdiff_t kCubeBytes = 2 * 6;

// What read_plain_cube() gives for bytes not in the common layout.
constexpr uint8_t kNotAPairing = 0xff;

// kPairingByDigits[key]: the pairing of the six faces whose digits less one,
// read as a number in base 6, make `key`; kNotAPairing where some face
// appears twice.
constexpr int32_t kDigitKeys = 6 * 6 * 6 * 6 * 6 * 6;
constexpr std::array<uint8_t, kDigitKeys> kPairingByDigits = [] {
  std::array<uint8_t, kDigitKeys> table{};
  table.fill(kNotAPairing);
  // Only the 720 orders of the faces, so that compilers' limits on work
  // done at compile time are not reached.
  std::array<uint8_t, 6> x = {1, 2, 3, 4, 5, 6};
  do {
    size_t key = 0;
    for (uint8_t face : x) key = key * 6 + (face - 1u);
    table[key] = pairing_of(x);
  } while (std::next_permutation(x.begin(), x.end()));
  return table;
}();

// 16-bit lanes of a word, each holding one byte.
constexpr uint64_t kLanes = 0x00ff00ff00ff00ff;
constexpr uint64_t kHigh = 0x8000800080008000;
constexpr uint64_t spread(uint64_t lane) { return lane * 0x0001000100010001; }
// In each lane, bit 15 set where the byte is at least `least` (1..255).
constexpr uint64_t at_least(uint64_t lanes, uint64_t least) {
  return lanes + spread(0x8000 - least);
}
constexpr uint64_t equal(uint64_t lanes, uint64_t value) {
  return ~at_least(lanes ^ spread(value), 1) & kHigh;
}

// Reads the kCubeBytes bytes at p as a cube in the common layout, eight
// bytes at a time: the bytes are spread over 16-bit lanes, digits in one
// word and separators in another, where lane arithmetic cannot carry across.
uint8_t read_plain_cube(const char* p) {
  const uint64_t lo = load_le(p, 8);
  const uint64_t hi = load_le(p + 8, 4);
  // Four digits and four separators from lo, two of each from hi: the two
  // unused lanes of hi read as a digit '1' and a space.
  const uint64_t digits[2] = {lo & kLanes, (hi & kLanes) | 0x0031003100000000};
  const uint64_t seps[2] = {(lo >> 8) & kLanes, ((hi >> 8) & kLanes) | 0x0020002000000000};
  uint64_t ok = kHigh;
  for (int i = 0; i < 2; ++i) {
    ok &= at_least(digits[i], '1') & ~at_least(digits[i], '7');
    const uint64_t s = seps[i];
    ok &= (at_least(s, '\t') & ~at_least(s, '\r' + 1)) | equal(s, ' ');
  }
  if (ok != kHigh) return kNotAPairing;
  // Digits less one, then each word's lanes summed with their weights in
  // base 6 by one multiplication into the top lane.
  const uint64_t d0 = digits[0] - spread('1');
  const uint64_t d1 = digits[1] - spread('1');
  const uint64_t top = (d0 * 0x00d8002400060001) >> 48;                 // 216, 36, 6, 1
  const uint64_t low = ((d1 & 0xffffffff) * 0x0006000100000000) >> 48;  // 6, 1
  return kPairingByDigits[top * 36 + low];
}

// Reads cubes `cube`, `cube` + 1, ... up to `last` straight from the
// reader's buffer while they come in the common layout, and returns the next
// cube to read. Stops, taking nothing of it, at a cube written otherwise or
// cut off by the end of the buffer, which the token reader then reads and
// judges; so every message comes from one place.
int64_t read_plain_cubes(TokenReader& in, CubeTable& ring, int64_t cube, int64_t last) {
  const std::string_view bytes = in.buffered();
  const char* const end = bytes.data() + bytes.size();
  const char* taken = bytes.data();
  // Pairings go to a small array first and then onto the table in bulk, so
  // the loop keeps its state in registers.
  std::array<uint8_t, 256> got;
  size_t count = 0;
  for (; cube <= last; ++cube) {
    if (count == got.size()) {
      ring.A.insert(ring.A.end(), got.begin(), got.end());
      count = 0;
    }
    const char* p = taken;
    while (p != end && is_space(*p)) ++p;
    if (end - p < kCubeBytes) break;
    const uint8_t pairing = read_plain_cube(p);
    if (pairing == kNotAPairing) break;
    got[count++] = pairing;
    taken = p + kCubeBytes;
  }
  ring.A.insert(ring.A.end(), got.begin(), got.begin() + static_cast<ptrdiff_t>(count));
  if (taken != bytes.data()) {
    // Lines are counted once for all the bytes taken. The last token taken
    // is the last cube's sixth digit, just before its separator.
    const uint64_t line = in.line() + static_cast<uint64_t>(std::count(bytes.data(), taken, '\n'));
    in.consume(static_cast<size_t>(taken - bytes.data()), line - (taken[-1] == '\n'), line);
  }
  return cube;
}

}  // namespace

std::string read_ring(TokenReader& in, CubeTable& ring, std::string_view source) {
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
  const uint64_t room = in.size_hint() / (kCubeBytes - 1) + 1;
  ring.A.reserve(1 + static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(ring.n))));
  for (int64_t cube = 1; cube <= ring.n; ++cube) {
    cube = read_plain_cubes(in, ring, cube, ring.n);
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
