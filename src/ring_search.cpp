#include "ring_search.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace ringwalk {
namespace {

// Marks a (cube, face) from which no walk closes on the start face.
constexpr int32_t kNever = std::numeric_limits<int32_t>::max();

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
    int32_t& cell = row[x - 1];
    if (ring.opposite(n, x) == start) {
      cell = m - 1;  // closes by a flip
    } else if (x == start) {
      cell = m;  // closes as it stands
    } else {
      cell = kNever;
    }
  }
  for (int32_t k = n - 1; k >= first; --k) {
    const int32_t* next = row;
    row -= 6;
    for (int32_t x = 1; x <= 6; ++x) {
      int32_t keep = next[x - 1];
      int32_t flip = next[ring.opposite(k, x) - 1];
      row[x - 1] = std::min(keep, flip == kNever ? kNever : flip - 1);
    }
  }
  return need;
}

constexpr char digit(int32_t face) {
  return static_cast<char>('0' + face);
}

// Work units between two calls of OutputSink::tick: a fraction of a
// millisecond of search.
constexpr int64_t kTickWork = int64_t{1} << 16;

}  // namespace

uint64_t f(const CubeTable& ring, OutputSink& out, int32_t start, int32_t face, int32_t cube,
           int32_t flips, std::string_view path) {
  const int32_t n = ring.n;
  if (!out.tick(OutputSink::Clock::now()))
    return 0;
  const Need need = closing_need(ring, start, cube);
  int64_t fl = flips;
  if (fl < need.at(cube, face))
    return 0;

  // The path text is one buffer, extended on a flip and cut back when the
  // search backs out of it; a line is written straight from it.
  const size_t base = path.size();
  std::string text(base + static_cast<size_t>(n - cube) + 1, '\0');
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
    // still count, else flip, down to the last cube.
    for (; k < n; ++k) {
      if (fl >= need.at(k + 1, x)) {
        flipped[k] = 0;
      } else {
        x = ring.opposite(k, x);
        flipped[k] = 1;
        *end++ = digit(x);
        ++fl;
      }
    }
    *end = '\n';
    out.write_line(std::string_view(begin, static_cast<size_t>(end - begin) + 1));
    ++count;

    // Back out to the deepest cube where the walk kept its face and a flip
    // could still count, and flip there instead.
    int32_t j = n - 1;
    for (;; --j) {
      if (j < cube)
        return count;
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
    work -= 2 * (n - j);
    if (work <= 0) {
      work = kTickWork;
      if (!out.tick(OutputSink::Clock::now()))
        return count;
    }
  }
}

}  // namespace ringwalk
