#include "ring_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ringwalk {
namespace {

// Marks a (cube, face) from which no walk closes on the start face.
constexpr int32_t kNever = std::numeric_limits<int32_t>::max();

constexpr char digit(int32_t face) { return static_cast<char>('0' + face); }

// How many flips a walk still needs, for each cube k from `first` to n and
// face x on arrival there, to end up counting: ring.m less the most flips it
// can still make while closing on `start`, or kNever. A partial walk with
// `flips` flips so far can still count exactly when flips >= need.
struct Need {
  int32_t first;
  std::vector<int32_t> rows;  // rows[(k - first) * 6 + x - 1]

  int32_t at(int32_t k, int32_t x) const {
    return rows[static_cast<size_t>(k - first) * 6 + static_cast<size_t>(x - 1)];
  }
};

Need closing_need(const CubeTable& ring, int32_t start, int32_t first) {
  const int32_t n = ring.n;
  // A walk makes at least 0 flips, so a threshold below 0 means the same as 0.
  const int32_t m = std::max(ring.m, 0);
  Need need{first, std::vector<int32_t>(static_cast<size_t>(n - first + 1) * 6)};
  int32_t* row = &need.rows[static_cast<size_t>(n - first) * 6];
  for (int32_t x = 1; x <= 6; ++x) {
    if (ring.opposite(n, x) == start) {
      row[x - 1] = m - 1;  // closes by a flip
    } else if (x == start) {
      row[x - 1] = m;  // closes as it stands
    } else {
      row[x - 1] = kNever;
    }
  }
  for (int32_t k = n - 1; k >= first; --k) {
    const int32_t* next = row;
    row -= 6;
    for (int32_t x = 1; x <= 6; ++x) {
      int32_t keep = next[x - 1];
      int32_t flip = next[ring.opposite(k, x) - 1];
      row[x - 1] = std::min(keep, flip - (flip != kNever));
    }
  }
  return need;
}

// The last few cubes of the ring, solved once per start face: for each face
// x on arrival at cube `first` and each number t of flips still wanted, the
// text every completion adds to the path, in walk order. A line is then the
// path so far and one of these, two fixed-size copies.
constexpr int32_t kTailCubes = 8;

struct Suffix {
  std::array<char, 15> text;  // the digits flipped to, then '\n'; padding after
  uint8_t size;               // digits and newline
};

struct Tail {
  int32_t first;  // the cube where the tail starts; it ends with cube n
  int32_t most;   // the most flips a completion makes, the closing flip included
  // suffixes[x - 1][t]: completions from face x with at least t flips.
  std::array<std::vector<std::vector<Suffix>>, 6> suffixes;

  const std::vector<Suffix>& from(int32_t x, int64_t wanted) const {
    return suffixes[x - 1][static_cast<size_t>(std::clamp<int64_t>(wanted, 0, most + 1))];
  }
};

Tail solve_tail(const CubeTable& ring, int32_t start, int32_t first) {
  const int32_t n = ring.n;
  const int32_t choices = n - first;  // decisions at cubes first .. n-1
  Tail tail{first, choices + 1, {}};
  for (int32_t x = 1; x <= 6; ++x) {
    auto& by_wanted = tail.suffixes[x - 1];
    by_wanted.resize(static_cast<size_t>(tail.most) + 2);
    for (uint32_t choice = 0; choice < (uint32_t{1} << choices); ++choice) {
      Suffix suffix{};
      int32_t face = x;
      int32_t flips = 0;
      for (int32_t k = first; k < n; ++k) {
        if ((choice >> (n - 1 - k)) & 1) {
          face = ring.opposite(k, face);
          suffix.text[static_cast<size_t>(flips++)] = digit(face);
        }
      }
      suffix.text[static_cast<size_t>(flips)] = '\n';
      suffix.size = static_cast<uint8_t>(flips + 1);
      if (ring.opposite(n, face) == start) {
        ++flips;
      } else if (face != start) {
        continue;
      }
      for (int32_t t = 0; t <= flips; ++t) by_wanted[static_cast<size_t>(t)].push_back(suffix);
    }
  }
  return tail;
}

// Writes `prefix` followed by each suffix as one line apiece. The bytes
// after `prefix` must be readable up to 48 from its start.
void write_lines(OutputSink& out, std::string_view prefix, const std::vector<Suffix>& suffixes) {
  // Copies are of fixed size where the prefix allows it, so each compiles to
  // a store or two; the slack lets them run past the end of the line, and
  // the next line's copy writes over what they left there.
  constexpr size_t kSlack = 64;
  const size_t size = prefix.size();
  char* at = out.reserve(suffixes.size() * (size + sizeof(Suffix::text)) + kSlack);
  for (const Suffix& suffix : suffixes) {
    if (size <= 16) {
      std::memcpy(at, prefix.data(), 16);
    } else if (size <= 48) {
      std::memcpy(at, prefix.data(), 48);
    } else {
      std::memcpy(at, prefix.data(), size);
    }
    std::memcpy(at + size, suffix.text.data(), sizeof suffix.text);
    at += size + suffix.size;
  }
  out.commit(at, suffixes.size());
}

// Work units between two calls of OutputSink::tick: a fraction of a
// millisecond of search.
constexpr int64_t kTickWork = int64_t{1} << 16;

}  // namespace

uint64_t f(const CubeTable& ring, OutputSink& out, int32_t start, int32_t face, int32_t cube,
           int32_t flips, std::string_view path) {
  const int32_t n = ring.n;
  if (!out.tick(OutputSink::Clock::now())) return 0;
  // A walk makes at most one flip a cube; past that, nothing can count.
  if (int64_t{flips} + (n - cube + 1) < ring.m) return 0;
  const Need need = closing_need(ring, start, cube);
  int64_t fl = flips;
  if (fl < need.at(cube, face)) return 0;
  const int64_t m = std::max(ring.m, 0);
  const Tail tail = solve_tail(ring, start, std::max(cube, n - kTailCubes));
  const int32_t last = tail.first;  // the search decides cubes cube .. last-1

  // The path text is one buffer, extended on a flip and cut back when the
  // search backs out of it. It has room for the fixed-size copies of
  // write_lines to read past its end.
  const size_t base = path.size();
  std::string text(base + static_cast<size_t>(n - cube) + 64, '\0');
  path.copy(text.data(), base);
  char* const begin = text.data();
  char* end = begin + base;
  // flipped[k] tells whether the walk being built flipped at cube k.
  std::vector<uint8_t> flipped(static_cast<size_t>(n) + 1);

  uint64_t count = 0;
  int64_t work = kTickWork;
  int32_t k = cube;
  int32_t x = face;
  for (;;) {
    // From (k, x, fl), which can still count, take keep wherever keep can
    // still count, else flip, down to the tail.
    for (; k < last; ++k) {
      if (fl >= need.at(k + 1, x)) {
        flipped[k] = 0;
      } else {
        x = ring.opposite(k, x);
        flipped[k] = 1;
        *end++ = digit(x);
        ++fl;
      }
    }
    const std::vector<Suffix>& lines = tail.from(x, m - fl);
    write_lines(out, std::string_view(begin, static_cast<size_t>(end - begin)), lines);
    count += lines.size();

    // Back out to the deepest cube where the walk kept its face and a flip
    // could still count, and flip there instead.
    int32_t j = last - 1;
    for (;; --j) {
      if (j < cube) return count;
      if (flipped[j]) {
        --end;
        --fl;
        x = end - begin > static_cast<std::ptrdiff_t>(base) ? end[-1] - '0' : face;
      } else {
        int32_t y = ring.opposite(j, x);
        if (fl + 1 >= need.at(j + 1, y)) {
          flipped[j] = 1;
          x = y;
          *end++ = digit(y);
          ++fl;
          k = j + 1;
          break;
        }
      }
    }
    work -= 2 * (last - j) + static_cast<int64_t>(lines.size());
    if (work <= 0) {
      work = kTickWork;
      if (!out.tick(OutputSink::Clock::now())) return count;
    }
  }
}

}  // namespace ringwalk
