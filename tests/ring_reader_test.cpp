#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cube_table.h"
#include "ring_reader.h"
#include "spaced_cubes.h"
#include "test_util.h"
#include "token_reader.h"

namespace ringwalk {
namespace {

CubeTable parsed(std::string_view text) {
  CubeTable ring;
  std::string error = parse_ring(text, ring);
  EXPECT_EQ(error, "") << text;
  return ring;
}

// The opposite of each face 1..6 on `cube`, as a string of digits.
std::string opposites(const CubeTable& ring, int32_t cube) {
  std::string out;
  for (int32_t face = 1; face <= 6; ++face)
    out += static_cast<char>('0' + ring.opposite(cube, face));
  return out;
}

TEST(Reader, PairsFirstWithSixthSecondWithFourthThirdWithFifth) {
  struct Case {
    const char* cube;
    const char* opposites;  // of faces 1..6
  } cases[] = {
      {"1 2 3 4 5 6", "645231"},  // 1-6, 2-4, 3-5; not 1-2, 3-4, 5-6
      {"6 5 4 3 2 1", "645231"},  // 6-1, 5-3, 4-2: the same pairs
      {"2 4 6 1 3 5", "456123"},  // 2-5, 4-1, 6-3
      {"3 6 1 2 4 5", "465132"},  // 3-5, 6-2, 1-4
  };
  for (const Case& c : cases) {
    CubeTable ring = parsed(std::string("1 0 ") + c.cube);
    EXPECT_EQ(ring.n, 1);
    EXPECT_EQ(opposites(ring, 1), c.opposites) << c.cube;
  }
}

TEST(Reader, LayoutDoesNotMatter) {
  const std::string plain = "2 -3\n1 2 3 4 5 6\n6 5 4 3 2 1\n";
  const char* layouts[] = {
      "2 -3 1 2 3 4 5 6 6 5 4 3 2 1",
      "2\n-3\n1\n2\n3\n4\n5\n6\n6\n5\n4\n3\n2\n1\n",
      "  2 -3 1 2\n3 4\n\n5 6 6 5 4 3\t2\t1",
      "2 -3\r\n1 2 3 4 5 6\r\n6 5 4 3 2 1\r\n",
      "2 -3\n1 2 3 4 5 6\n6 5 4 3 2 1\n7 7 junk 99999999999999\n",
      "+2 -3 +1 02 3 4 5 6 6 5 4 3 2 1\v\f",
  };
  CubeTable want = parsed(plain);
  for (const char* text : layouts) {
    CubeTable got = parsed(text);
    EXPECT_EQ(got.n, want.n) << text;
    EXPECT_EQ(got.m, want.m) << text;
    EXPECT_EQ(got.A, want.A) << text;
  }
}

TEST(Reader, ThresholdTakesAnyValue) {
  EXPECT_EQ(parsed("1 -2147483648 1 2 3 4 5 6").m, INT32_MIN);
  EXPECT_EQ(parsed("1 2147483647 1 2 3 4 5 6").m, INT32_MAX);
}

TEST(Reader, RefusesMalformedInputSayingWhatAndWhere) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "empty input: expected the number of cubes n"},
      {" \n\t\r\n", "empty input: expected the number of cubes n"},
      {"x 1", "line 1: number of cubes: 'x' is not an integer"},
      {"1.5 1", "line 1: number of cubes: '1.5' is not an integer"},
      {"- 1", "line 1: number of cubes: '-' is not an integer"},
      {"2147483648 0", "line 1: number of cubes: '2147483648' is out of range"},
      {"0 0", "line 1: number of cubes must be at least 1, got '0'"},
      {"-4 0", "line 1: number of cubes must be at least 1, got '-4'"},
      {"3", "line 1: input ends before the flip threshold m"},
      {"3\n\n", "line 1: input ends before the flip threshold m"},
      {"1\n1e3", "line 2: flip threshold: '1e3' is not an integer"},
      {"1 -2147483649", "line 1: flip threshold: '-2147483649' is out of range"},
      {"2 0\n", "line 1: input ends before cube 1 of 2"},
      {"2 0\n1 2 3 4 5 6\n", "line 2: input ends before cube 2 of 2"},
      {"2 0\n1 2 3 4 5 6\n1 2\n", "line 3: input ends in cube 2 of 2, after 2 of its 6 faces"},
      {"1 0\n1 2 3\nfour 5 6", "line 3: cube 1: 'four' is not an integer"},
      {"1 0\n1 2 3 4 5 0", "line 2: cube 1: face '0' is not in 1..6"},
      {"1 0\n1 2 3 4 5 -6", "line 2: cube 1: face '-6' is not in 1..6"},
      {"1 0\n1 2 3 4 5 99999999999", "line 2: cube 1: face '99999999999' is not in 1..6"},
      {"2 0\n1 2 3 4 5 6\n1 2 3 4 2 6",
       "line 3: cube 2: face '2' appears twice (each of 1..6 must appear once)"},
      {"1 0 1 2 3 4 5 6x", "line 1: cube 1: '6x' is not an integer"},
      {"1 0 1 2 3 4 5 \x01\xff'\\", "line 1: cube 1: '\\x01\\xff\\x27\\x5c' is not an integer"},
      {"1 0 1 2 3 4 5 6666666666666666666666666666666",
       "line 1: cube 1: face '666666666666666666666666...' is not in 1..6"},
      // Each of these passes a reader that is off by one character class.
      {"1 0\n1 2 3 4 5 7", "line 2: cube 1: face '7' is not in 1..6"},
      {"1 0\n1 2 3 4 5 :", "line 2: cube 1: ':' is not an integer"},
      {"1 0\n1 2 3 4 5 5-", "line 2: cube 1: '5-' is not an integer"},
      {"1 0\n1 2 3 4 5 +-6", "line 2: cube 1: '+-6' is not an integer"},
      {"1 18446744073709551617", "line 1: flip threshold: '18446744073709551617' is out of range"},
      {"1 0\n1 2 3 4 5 18446744073709551617",
       "line 2: cube 1: face '18446744073709551617' is not in 1..6"},
      // A cube split over lines is blamed on the line of its bad face.
      {"2 0\n1 2 3 4 5 6\n1 2\n3\n\n4 4 6",
       "line 6: cube 2: face '4' appears twice (each of 1..6 "
       "must appear once)"},
      // A form feed separates numbers like any other whitespace.
      {"1\f0\f1 2 3 4 5\f7", "line 1: cube 1: face '7' is not in 1..6"},
      // A token longer than any number is refused without reading all of it.
      {"1 0 " + std::string(100000, '9'),
       "line 1: cube 1: face '999999999999999999999999...' is not in 1..6"},
  };
  for (const Case& c : cases) {
    CubeTable ring;
    EXPECT_EQ(parse_ring(c.text, ring), c.message) << c.text;
  }
}

TEST(Reader, StopsAfterTheLastCube) {
  // Garbage after the n-th cube is not looked at, whatever it is.
  EXPECT_EQ(parsed("1 0 1 2 3 4 5 6 \x01 -- 7 7 7").n, 1);
}

TEST(Reader, AHugeCountWithLittleInputFailsWithoutReservingIt) {
  CubeTable ring;
  EXPECT_EQ(parse_ring("2147483647 0 1 2 3 4 5 6", ring),
            "line 1: input ends before cube 2 of 2147483647");
  EXPECT_LT(ring.A.capacity(), size_t{1} << 20);
}

// Reading from a descriptor goes block by block; a token split across two
// blocks must read the same as one that is not.
TEST(Reader, TokensStraddlingBlocksReadWhole) {
  std::string text = "3 1";
  text.resize(65530, ' ');  // the next token crosses the first 64 KiB piece
  text += "-00000000000000000000000000000000000002";
  text += std::string(70000, '\n');
  text += "+5 2 4 6 1 3";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A child writes while we read, the first 64 KiB apart, so that a read
  // ends there.
  testing::Feeder feeder(fds[1], text, {65536}, 20 * 1000);
  close(fds[1]);
  TokenReader in(fds[0]);
  EXPECT_EQ(in.next().value, 3);
  EXPECT_EQ(in.next().value, 1);
  Token split = in.next();
  EXPECT_EQ(split.kind, Token::Kind::kInteger);
  EXPECT_EQ(split.value, -2);
  EXPECT_EQ(split.line, 1u);
  Token after = in.next();
  EXPECT_EQ(after.value, 5);
  EXPECT_EQ(after.line, 70001u);
  int more = 0;
  while (in.next().kind == Token::Kind::kInteger) ++more;
  EXPECT_EQ(more, 5);
  Token end = in.next();
  EXPECT_EQ(end.kind, Token::Kind::kEnd);
  EXPECT_EQ(end.line, 70001u);
  close(fds[0]);
}

TEST(Reader, ReportsAReadError) {
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TokenReader in(fd);
  CubeTable ring;
  EXPECT_EQ(read_ring(in, ring), "cannot read standard input: Is a directory");
  close(fd);
}

// A named file's messages start as a compiler's do.
TEST(Reader, NamesTheFileInItsMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "ring.txt: empty input: expected the number of cubes n"},
      {"2 0\n1 2 3 4 5 6\n1 2 3 4 5 7\n", "ring.txt:3: cube 2: face '7' is not in 1..6"},
      {"1", "ring.txt:1: input ends before the flip threshold m"},
  };
  for (const Case& c : cases) {
    TokenReader in(c.text);
    CubeTable ring;
    EXPECT_EQ(read_ring(in, ring, "ring.txt"), c.message);
  }
  TokenReader in("x");
  CubeTable ring;
  EXPECT_EQ(read_ring(in, ring, "a\x1b[2Jb"),
            "'a\\x1b[2Jb':1: number of cubes: 'x' is not an integer");
}

// The fast path for six single-digit faces must not read past what one
// read() returned: here the ring arrives in pieces, split inside a cube, and
// each cube of it is written the way the fast path takes. In the last case
// the second piece ends one byte short of a whole cube, where the block
// still holds a space from the first piece.
TEST(Reader, ACubeSplitAcrossReadsReadsWhole) {
  const std::string text = "3 1\n1 2 3 4 5 6\n2 4 6 1 3 5\n6 5 4 3 2 1\n";
  const std::vector<std::vector<size_t>> cuts = {{5},  {10}, {11}, {12}, {13},    {15},
                                                 {16}, {22}, {23}, {27}, {16, 27}};
  for (const std::vector<size_t>& at : cuts) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pause after each piece, so that a read gets no more than one.
    testing::Feeder feeder(fds[1], text, at, 20 * 1000);
    TokenReader in(fds[0]);
    CubeTable ring;
    EXPECT_EQ(read_ring(in, ring), "") << at.front();
    EXPECT_EQ(ring.A, parsed(text).A) << at.front();
    close(fds[0]);
  }
}

// Tokens that arrive in pieces through a pipe read as the same text does
// in one piece: the same table, or the same message. Each piece is one
// read(), so the block holds bytes of an earlier piece past its end.
TEST(Reader, TokensInPiecesReadAsTheWholeText) {
  const std::string long_bad = "1" + std::string(40, 'x');
  std::string edge = "1 0\n";
  edge.resize(65530, ' ');  // the long token crosses the first 64 KiB piece
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> cuts;
  } cases[] = {
      // A one-digit face at the end of a piece, where the stale byte after
      // it is a space: "56" is one token, not two faces.
      {"a digit at the end of a piece",
       "1 0" + std::string(13, ' ') + "1 2 3 4 5" + "6\n",
       {16, 25}},
      // Leading zeros are not the characters that make a token too long.
      {"150 leading zeros", "1 0\n" + std::string(150, '0') + "1 2 3 4 5 6\n", {4, 70}},
      {"150 leading zeros and a sign", "1 0\n-" + std::string(150, '0') + "1 2 3 4 5 6\n", {}},
      // A bad token longer than what a message shows of it, in pieces.
      {"a long bad token in pieces", "1 0\n" + long_bad + " 2 3 4 5 6\n", {4, 20, 30}},
      {"a long bad token across 64 KiB", edge + long_bad + " 2 3 4 5 6\n", {65536}},
  };
  for (const Case& c : cases) {
    CubeTable whole;
    const std::string want = parse_ring(c.text, whole);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    testing::Feeder feeder(fds[1], c.text, c.cuts, 20 * 1000);
    TokenReader in(fds[0]);
    CubeTable ring;
    EXPECT_EQ(read_ring(in, ring), want) << c.what;
    EXPECT_EQ(ring.A, whole.A) << c.what;
    close(fds[0]);
  }
  // The oracle above is the reader itself, reading in one piece: the cases
  // it must answer are these.
  CubeTable ring;
  EXPECT_EQ(parse_ring(cases[0].text, ring), "line 1: cube 1: face '56' is not in 1..6");
  EXPECT_EQ(parse_ring(cases[1].text, ring), "");
  EXPECT_EQ(parse_ring(cases[2].text, ring),
            "line 2: cube 1: face '-00000000000000000000000...' is not in 1..6");
  EXPECT_EQ(parse_ring(cases[3].text, ring),
            "line 2: cube 1: '1xxxxxxxxxxxxxxxxxxxxxxx...' is not an integer");
}

}  // namespace
}  // namespace ringwalk

namespace ringwalk {
namespace {

// A space after every whitespace byte: every token and line stay, but no
// cube is left in the common layout.
std::string spaced_out(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (is_space(c)) out += ' ';
  }
  return out;
}

// Every line break written "\r\n": every token and line stay, and a cube is
// 13 bytes.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The ring read token by token, as every scan must read it.
std::string by_tokens(std::string_view text, CubeTable& ring) {
  TokenReader in(text);
  return read_ring(in, ring, "", CubeScan::kNone);
}

// Every order of the six faces pairs them by position, whichever way the
// cube is read: in the common layout, spaced out, and token by token.
TEST(Reader, EveryOrderOfTheFacesPairsByPosition) {
  std::string faces = "123456";
  int orders = 0;
  do {
    std::string want(6, '?');
    const auto pair = [&](size_t i, size_t j) {
      want[static_cast<size_t>(faces[i] - '1')] = faces[j];
      want[static_cast<size_t>(faces[j] - '1')] = faces[i];
    };
    pair(0, 5);
    pair(1, 3);
    pair(2, 4);
    std::string plain = "1 0\n", spaced = "1 0\n";
    for (char face : faces) {
      plain += {face, ' '};
      spaced += {' ', ' ', face};
    }
    EXPECT_EQ(opposites(parsed(plain + "\n"), 1), want) << faces;
    EXPECT_EQ(opposites(parsed(spaced + "\n"), 1), want) << faces;
    CubeTable tokens;
    ASSERT_EQ(by_tokens(plain, tokens), "");
    EXPECT_EQ(opposites(tokens, 1), want) << faces;
    ++orders;
  } while (std::next_permutation(faces.begin(), faces.end()));
  EXPECT_EQ(orders, 720);
}

// Every kind of scan this processor runs, the portable one first.
std::vector<CubeScan> scans_here() {
  std::vector<CubeScan> scans;
  for (CubeScan scan : {CubeScan::kPortable, CubeScan::kSse2, CubeScan::kAvx2}) {
    if (runs_here(scan)) scans.push_back(scan);
  }
  return scans;
}

std::string scan_name(CubeScan scan) {
  return scan == CubeScan::kPortable ? "portable" : scan == CubeScan::kSse2 ? "SSE2" : "AVX2";
}

// Cubes of single digits are read a whole cube at a time, in the common
// layout or with more whitespace. Whatever one byte of such a cube is
// changed to, the ring must read as the token reader reads it: the same
// table, or the same message. A bad fifth cube after it shows that the
// lines were counted alike.
TEST(Reader, ACubeWithOneByteChangedReadsAsItsTokens) {
  const std::string head = "5 0\n1 2 3 4 5 6\n2 4 6 1 3 5\n6 5 4 3\n2 1\n";  // cube 3: lines 4-5
  const std::string cube = "3 1 2 6 5 4\n";                                  // cube 4: line 6
  const std::string tail = "1 2 3 4 5 7\n";
  int faults = 0;
  for (size_t at = 0; at < cube.size(); ++at) {
    for (char c : std::string(" \t\n\v\f\r0136789:/,+-x")) {
      std::string changed = head + cube + tail;
      changed[head.size() + at] = c;
      for (const std::string& text : {changed, spaced_out(changed), crlf(changed)}) {
        CubeTable fast, slow;
        const std::string error = parse_ring(text, fast);
        EXPECT_EQ(error, by_tokens(text, slow)) << at << " " << int{c};
        EXPECT_EQ(fast.A, slow.A) << at << " " << int{c};
        faults += !error.ends_with("cube 5: face '7' is not in 1..6");
      }
    }
  }
  EXPECT_GT(faults, 300);  // most changes are faults in cube 4, and each was compared
}

// The 720 orders of the faces, a cube each, their separators going round
// every whitespace byte; long enough that every scan reads most of them in
// groups.
std::string every_order_ring() {
  std::string faces = "123456", cubes;
  const std::string separators = " \t\n\v\f\r";
  size_t next = 0;
  do {
    for (char face : faces) cubes += {face, separators[next++ % separators.size()]};
  } while (std::next_permutation(faces.begin(), faces.end()));
  return "720 0\n" + cubes;
}

// Each scan reads a ring as the token reader alone does: the same table, or
// the same message with the same line, whatever one byte of a stretch of
// cubes is changed to, in the common layout, spaced out and with CRLF line
// ends. The stretch lies well inside the groups.
TEST(Reader, EveryScanReadsAsTheTokenReader) {
  const std::string ring = every_order_ring();
  // Cubes 103 and 104: after 16 read one at a time, groups of 4 and of 8
  // start at cube 104, and the group before it loads a few of its bytes.
  const size_t stretch = ring.find('\n') + 1 + 103 * kPlainCubeBytes;
  for (CubeScan scan : scans_here()) {
    int faults = 0;
    for (size_t at = stretch; at < stretch + 2 * kPlainCubeBytes; ++at) {
      for (char c : std::string(" \t\n\r\x08\x0e\x1f!0136789:/+-x\x80\xff")) {
        std::string changed = ring;
        changed[at] = c;
        for (const std::string& text : {changed, spaced_out(changed), crlf(changed)}) {
          TokenReader in(text);
          CubeTable got, want;
          const std::string error = read_ring(in, got, "", scan);
          ASSERT_EQ(error, by_tokens(text, want))
              << scan_name(scan) << ", byte " << at << " set to " << int{c};
          if (error.empty()) {
            EXPECT_EQ(got.A, want.A) << scan_name(scan) << ", byte " << at;
          }
          faults += !error.empty();
        }
      }
    }
    EXPECT_GT(faults, 600) << scan_name(scan);  // most changes are faults, each compared
  }
}

// With "\r\n" line ends, a byte of cubes 15 and 16 or 103 and 104 changed
// (after 16 cubes read one at a time, groups of eight start at cube 16, at
// the '\n' before it, and at cube 104): a line end made other whitespace
// moves every later line. The last cube is made bad, so that every text
// ends in an error whose line number counts every line break.
TEST(Reader, EveryScanCountsTheLinesOfCrlfText) {
  std::string faces = "123456", ring = "720 0\r\n";
  do {
    for (char face : faces) ring += {face, ' '};
    ring.back() = '\r';
    ring += '\n';
  } while (std::next_permutation(faces.begin(), faces.end()));
  const size_t last = ring.size() - kPlainCubeBytes - 1;  // the last cube's first face
  ring[last + 2] = ring[last];
  for (CubeScan scan : scans_here()) {
    for (size_t cube : {15, 103}) {
      const size_t stretch = ring.find('\n') + 1 + cube * (kPlainCubeBytes + 1);
      for (size_t at = stretch - 1; at < stretch + 2 * (kPlainCubeBytes + 1); ++at) {
        for (char c : std::string(" \t\n\r\x0b1x")) {
          std::string text = ring;
          text[at] = c;
          TokenReader in(text);
          CubeTable got, want;
          ASSERT_EQ(read_ring(in, got, "", scan), by_tokens(text, want))
              << scan_name(scan) << ", byte " << at << " set to " << int{c};
        }
      }
    }
  }
}

// A scan takes whole cubes only: cut anywhere, the bytes it takes end just
// after the separator of the last whole cube's sixth face before the cut,
// and its newlines are those among them. It never looks past the cut: the
// bytes after it would make the cut cube whole, and the sanitizers watch a
// copy of exactly the bytes before it.
TEST(Reader, AScanCutAnywhereTakesWholeCubes) {
  // Each cube's text, and where it ends: after the sixth face's separator.
  const struct {
    std::string cube;
    size_t ends;
  } layouts[] = {{"1 2 3 4 5 6\n", 12},
                 {"1 2 3 4 5 6\r\n", 12},
                 {"1  2 3\t4  5 6\r\n", 14},
                 {"\n1\n2\n3\n4\n5\n6\n", 13}};
  for (const auto& [cube, ends] : layouts) {
    std::string text = "\n";  // the line break after m, where a scan begins
    for (int i = 0; i < 80; ++i) text += cube;
    for (CubeScan scan : scans_here()) {
      for (size_t cut = 0; cut <= text.size(); ++cut) {
        std::vector<uint8_t> out(80);
        const auto exact = std::make_unique<char[]>(cut);
        std::copy_n(text.data(), cut, exact.get());
        scan_plain_cubes({exact.get(), cut}, out.data(), out.size(), scan);
        const Scanned got = scan_plain_cubes({text.data(), cut}, out.data(), out.size(), scan);
        // Cube k (from 0) is whole once the cut is past 1 + k * size + ends.
        const size_t whole = cut < 1 + ends ? 0 : (cut - 1 - ends) / cube.size() + 1;
        ASSERT_EQ(got.cubes, whole) << scan_name(scan) << ", cut at " << cut << " of " << text;
        const size_t bytes = whole == 0 ? 0 : 1 + (whole - 1) * cube.size() + ends;
        ASSERT_EQ(got.bytes, bytes) << scan_name(scan);
        ASSERT_EQ(got.newlines, std::count(text.begin(), text.begin() + bytes, '\n'))
            << scan_name(scan);
        for (size_t i = 0; i < whole; ++i) ASSERT_EQ(out[i], pairing_of({1, 2, 3, 4, 5, 6}));
      }
      // And no more cubes than asked for.
      for (size_t most = 0; most <= 40; ++most) {
        std::vector<uint8_t> out(most + 1, 0xee);
        const Scanned got = scan_plain_cubes(text, out.data(), most, scan);
        ASSERT_EQ(got.cubes, most) << scan_name(scan);
        ASSERT_EQ(out[most], 0xee) << scan_name(scan) << ": wrote past " << most;
      }
    }
  }
}

// From a regular file the table is sized once, from the file's size, and
// never grows by copying: its capacity is what the ring needs.
TEST(Reader, SizesTheTableFromARegularFile) {
  char name[] = "/tmp/ringwalk-reader-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  std::string text = "1000 0\n";
  for (int cube = 0; cube < 1000; ++cube) text += "1 2 3 4 5 6\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  TokenReader in(fd);
  CubeTable ring;
  EXPECT_EQ(read_ring(in, ring), "");
  EXPECT_EQ(ring.A.size(), 1001u);
  EXPECT_EQ(ring.A.capacity(), 1001u);
  close(fd);
}

}  // namespace
}  // namespace ringwalk

namespace ringwalk {
namespace {

#if defined(__x86_64__)
// A 64-byte window whose last whole cube ends at each byte from the 12th to
// the 64th, its last, with line breaks before that end and after it: the
// window scan takes exactly the bytes up to that end and counts the line
// breaks among them, none after. Past the window come more cubes, which a
// scan told to take only the window's cubes must leave.
TEST(Reader, AWindowScanCountsTheLinesUpToItsLastCubeAtEveryEnd) {
  constexpr size_t kWindow = 64;
  std::vector<bool> kinds = {false};
  if (runs_here(CubeScan::kAvx2)) kinds.push_back(true);
  enum class Breaks { kPaddingAndCubeEnds, kEverySeparator, kOnlyTheLastByte };
  for (const bool avx2 : kinds) {
    for (size_t end = 12; end <= kWindow; ++end) {
      for (Breaks breaks :
           {Breaks::kPaddingAndCubeEnds, Breaks::kEverySeparator, Breaks::kOnlyTheLastByte}) {
        const size_t cubes = end / 12;
        std::string text(end - 12 * cubes, breaks == Breaks::kPaddingAndCubeEnds ? '\n' : ' ');
        for (size_t cube = 0; cube < cubes; ++cube) {
          for (char face : std::string("123456")) {
            text += face;
            text += breaks == Breaks::kEverySeparator ? '\n' : ' ';
          }
          if (breaks == Breaks::kPaddingAndCubeEnds) text.back() = '\n';
        }
        if (breaks == Breaks::kOnlyTheLastByte) text.back() = '\n';
        ASSERT_EQ(text.size(), end);
        // Line breaks after the last cube, in the window and past it.
        while (text.size() < kWindow) text += text.size() % 2 ? '\n' : ' ';
        text += "\n1 2 3 4 5 6\n\n6 5 4 3 2 1\n" + std::string(kWindow, '\n');
        const uint64_t want =
            static_cast<uint64_t>(std::count(text.begin(), text.begin() + end, '\n'));
        const char* p = text.data();
        std::vector<uint8_t> out(cubes + 1, 0xee);
        uint64_t newlines = 0;
        const size_t took =
            scan_spaced_windows(p, text.data() + text.size(), out.data(), cubes, newlines, avx2);
        const std::string what = std::string(avx2 ? "AVX2" : "SSE2") +
                                 ", last cube ending at byte " + std::to_string(end) + ", breaks " +
                                 std::to_string(static_cast<int>(breaks));
        ASSERT_EQ(took, cubes) << what;
        EXPECT_EQ(p - text.data(), static_cast<ptrdiff_t>(end)) << what;
        EXPECT_EQ(newlines, want) << what;
        for (size_t cube = 0; cube < cubes; ++cube) {
          EXPECT_EQ(out[cube], pairing_of({1, 2, 3, 4, 5, 6})) << what;
        }
        EXPECT_EQ(out[cubes], 0xee) << what;
      }
    }
  }
}
#endif

// Random loosely spaced rings (faces and cubes apart by one to three bytes
// of whitespace, line breaks among them) with a bad last cube: every scan
// names the line of its bad face, as a plain count of the line breaks
// before it finds. Their cubes end on every byte of the scans' windows.
TEST(Reader, EveryScanNamesTheLineOfABadCubeInLooseRings) {
  std::mt19937 rng(64);
  const std::string gaps = " \t\n";
  for (int ring = 0; ring < 400; ++ring) {
    const int n = std::uniform_int_distribution<int>(20, 90)(rng);
    const auto cubes = testing::random_ring(rng, n);
    std::string text = std::to_string(n) + " 0\n";
    for (int cube = 0; cube < n; ++cube) {
      for (int i = 0; i < 6; ++i) {
        text += static_cast<char>('0' + cubes[static_cast<size_t>(cube)][static_cast<size_t>(i)]);
        const int gap = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int g = 0; g < gap; ++g) text += gaps[rng() % gaps.size()];
      }
    }
    // The last cube's fourth face made a '7'.
    std::vector<size_t> last_faces;
    for (size_t at = text.size(); last_faces.size() < 3;) {
      if (text[--at] != ' ' && text[at] != '\t' && text[at] != '\n') last_faces.push_back(at);
    }
    const size_t bad = last_faces.back();
    text[bad] = '7';
    const uint64_t line =
        1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + bad, '\n'));
    const std::string want = "line " + std::to_string(line) + ": cube " + std::to_string(n) +
                             ": face '7' is not in 1..6";
    for (CubeScan scan : scans_here()) {
      TokenReader in(text);
      CubeTable got;
      ASSERT_EQ(read_ring(in, got, "", scan), want) << scan_name(scan) << ", ring " << ring;
    }
    CubeTable tokens;
    ASSERT_EQ(by_tokens(text, tokens), want) << "ring " << ring;
  }
}

}  // namespace
}  // namespace ringwalk
