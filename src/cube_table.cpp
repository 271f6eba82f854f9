#include "cube_table.h"

#include <array>
#include <cstring>

namespace ringwalk {
namespace {

std::string at_line(uint64_t line) { return "line " + std::to_string(line) + ": "; }

// The message for a token that should have been an integer and was not;
// `what` names the number being read.
std::string bad_number(const Token& t, const std::string& what) {
  if (t.kind == Token::Kind::kNotInteger) {
    return at_line(t.line) + what + ": " + t.shown() + " is not an integer";
  }
  return at_line(t.line) + what + ": " + t.shown() + " is out of range";
}

std::string cube_name(int32_t cube) { return "cube " + std::to_string(cube); }

std::string read_failed(const Token& t) {
  return std::string("cannot read standard input: ") + std::strerror(t.error);
}

}  // namespace

std::string read_ring(TokenReader& in, CubeTable& ring) {
  Token t = in.next();
  if (t.kind == Token::Kind::kEnd) return "empty input: expected the number of cubes n";
  if (t.kind == Token::Kind::kReadError) return read_failed(t);
  if (t.kind != Token::Kind::kInteger) return bad_number(t, "number of cubes");
  if (t.value < 1) return at_line(t.line) + "number of cubes must be at least 1, got " + t.shown();
  ring.n = t.value;

  t = in.next();
  if (t.kind == Token::Kind::kEnd) {
    return at_line(t.line) + "input ends before the flip threshold m";
  }
  if (t.kind == Token::Kind::kReadError) return read_failed(t);
  if (t.kind != Token::Kind::kInteger) return bad_number(t, "flip threshold");
  ring.m = t.value;

  // The table grows with the input, never ahead of it.
  ring.A.assign(1, {});
  for (int32_t cube = 1; cube <= ring.n; ++cube) {
    std::array<uint8_t, 6> x;
    if (!in.next_cube(x)) {
      std::array<bool, 7> seen{};
      for (int i = 0; i < 6; ++i) {
        t = in.next();
        if (t.kind == Token::Kind::kEnd) {
          if (i == 0) {
            return at_line(t.line) + "input ends before cube " + std::to_string(cube) + " of " +
                   std::to_string(ring.n);
          }
          return at_line(t.line) + "input ends in cube " + std::to_string(cube) + " of " +
                 std::to_string(ring.n) + ", after " + std::to_string(i) + " of its 6 faces";
        }
        if (t.kind == Token::Kind::kReadError) return read_failed(t);
        if (t.kind == Token::Kind::kNotInteger) return bad_number(t, cube_name(cube));
        if (t.kind == Token::Kind::kOutOfRange || t.value < 1 || t.value > 6) {
          return at_line(t.line) + cube_name(cube) + ": face " + t.shown() + " is not in 1..6";
        }
        if (seen[t.value]) {
          return at_line(t.line) + cube_name(cube) + ": face " + t.shown() +
                 " appears twice (each of 1..6 must appear once)";
        }
        seen[t.value] = true;
        x[i] = static_cast<uint8_t>(t.value);
      }
    }
    // Opposite pairs: first with sixth, second with fourth, third with fifth.
    std::array<uint8_t, 8>& row = ring.A.emplace_back();
    row[x[0]] = x[5];
    row[x[1]] = x[3];
    row[x[2]] = x[4];
    row[x[3]] = x[1];
    row[x[4]] = x[2];
    row[x[5]] = x[0];
  }
  return "";
}

std::string parse_ring(std::string_view text, CubeTable& ring) {
  TokenReader in(text);
  return read_ring(in, ring);
}

}  // namespace ringwalk
