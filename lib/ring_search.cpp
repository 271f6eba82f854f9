#include "ring_search.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ringwalk {
namespace {

// Marks a (cube, face) from which no walk closes on the start face.
constexpr int32_t kNever = std::numeric_limits<int32_t>::max();

// How many flips a walk still needs, for each cube k from `first` to n and
// face x on arrival there, to end up counting: the threshold less the most
// flips it can still make while closing on `start`, or kNever. A partial
// walk with `flips` flips so far can still count exactly when flips >= need.
struct Need {
  int32_t first = 0;
  // rows[(k - first) * 6 + x - 1]. Left unfilled when made: the pass writes
  // every entry, and its first touch of the pages then comes between ticks.
  std::unique_ptr<int32_t[]> rows;

  int32_t at(int32_t k, int32_t x) const {
    return rows[static_cast<size_t>(k - first) * kFaces + static_cast<size_t>(x - 1)];
  }
};

// One backward pass over cubes n .. first; ticks `pacer`, since on a long
// ring it takes a while. Returns what the pacer said if not kGoOn.
Pace closing_need(const CubeTable& ring, Pacer& pacer, int32_t start, int32_t first, Need& need) {
  const int32_t n = ring.n;
  const int32_t m = static_cast<int32_t>(ring.threshold());
  need.first = first;
  need.rows =
      std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(n - first + 1) * kFaces);
  int32_t* row = &need.rows[static_cast<size_t>(n - first) * kFaces];
  for (int32_t x = 1; x <= kFaces; ++x) {
    const Closing closing = ring.closing(start, x);
    row[x - 1] = closing == Closing::kNever ? kNever : m - closing_flips(closing);
  }
  TickBudget budget;
  for (int32_t k = n - 1; k >= first; --k) {
    const int32_t* next = row;
    row -= kFaces;
    for (int32_t x = 1; x <= kFaces; ++x) {
      int32_t keep = next[x - 1];
      int32_t flip = next[ring.opposite(k, x) - 1];
      row[x - 1] = std::min(keep, flip - (flip != kNever));
    }
    if (budget.spend(kFaces)) {
      if (Pace pace = pacer.tick(); pace != Pace::kGoOn) return pace;
    }
  }
  return Pace::kGoOn;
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
// A tail decides cubes first .. n-1: at most kTailCubes digits and a newline.
static_assert(kTailCubes + 1 <= sizeof(Suffix::text));
static_assert(sizeof(Suffix) == 16);

struct Tail {
  int32_t first;  // the cube where the tail starts; it ends with cube n
  int32_t most;   // the most flips a completion makes, the closing flip included
  // suffixes[x - 1][t]: completions from face x with at least t flips.
  std::array<std::vector<std::vector<Suffix>>, kFaces> suffixes;

  const std::vector<Suffix>& from(int32_t x, int64_t wanted) const {
    return suffixes[x - 1][static_cast<size_t>(std::clamp<int64_t>(wanted, 0, most + 1))];
  }
};

Tail solve_tail(const CubeTable& ring, int32_t start, int32_t first) {
  const int32_t n = ring.n;
  const int32_t choices = n - first;  // decisions at cubes first .. n-1
  assert(choices <= kTailCubes);
  Tail tail{first, choices + 1, {}};
  for (int32_t x = 1; x <= kFaces; ++x) {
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
      const Closing closing = ring.closing(start, face);
      if (closing == Closing::kNever) continue;
      flips += closing_flips(closing);
      for (int32_t t = 0; t <= flips; ++t) by_wanted[static_cast<size_t>(t)].push_back(suffix);
    }
  }
  return tail;
}

// Prefixes up to these sizes are copied with one fixed-size copy, which
// compiles to a store or two; longer ones with a copy of their own size.
constexpr size_t kShortCopy = 16;
constexpr size_t kLongCopy = 48;
// The room past the last line that the fixed-size copies may write over.
constexpr size_t kWriteSlack = 64;
static_assert(kLongCopy <= kWriteSlack + sizeof(Suffix::text));
// The path buffer's room past the longest path, for the same copies to read.
constexpr size_t kReadSlack = 64;
static_assert(kLongCopy <= kReadSlack);

// Writes `prefix` followed by each suffix of [from, to) as one line apiece.
// The bytes after `prefix` must be readable up to kLongCopy from its start.
void write_lines(OutputSink& out, std::string_view prefix, const Suffix* from, const Suffix* to) {
  const size_t size = prefix.size();
  const size_t count = static_cast<size_t>(to - from);
  char* at = out.reserve(count * (size + sizeof(Suffix::text)) + kWriteSlack);
  // The copies run past the end of the line; the next line's copy writes
  // over what they left there.
  for (const Suffix* suffix = from; suffix != to; ++suffix) {
    if (size <= kShortCopy) {
      std::memcpy(at, prefix.data(), kShortCopy);
    } else if (size <= kLongCopy) {
      std::memcpy(at, prefix.data(), kLongCopy);
    } else {
      std::memcpy(at, prefix.data(), size);
    }
    std::memcpy(at + size, suffix->text.data(), sizeof suffix->text);
    at += size + suffix->size;
  }
  out.commit(at, count);
}

// A depth-first search over the walks that complete one partial walk. The
// path text is one buffer, extended on a flip and cut back when the search
// backs out of it; `arrived` and `flipped` say, for each cube decided so
// far, the face the walk arrived on and whether it flipped there.
class Search {
 public:
  Search(const CubeTable& ring, OutputSink& out, Pacer& pacer, int32_t start)
      : ring_(ring), out_(out), pacer_(pacer), start_(start), m_(ring.threshold()) {}

  // Sets up the search of the completions of (face, cube, flips, path);
  // `any` says whether any of them can count. Returns the pacer's word.
  Pace prepare(int32_t face, int32_t cube, int32_t flips, std::string_view path, bool& any) {
    const int32_t n = ring_.n;
    any = false;
    // A walk makes at most one flip a cube; past that, nothing can count.
    if (int64_t{flips} + (n - cube + 1) < m_) return Pace::kGoOn;
    if (Pace pace = closing_need(ring_, pacer_, start_, cube, need_); pace != Pace::kGoOn) {
      return pace;
    }
    if (flips < need_.at(cube, face)) return Pace::kGoOn;
    any = true;
    tail_ = solve_tail(ring_, start_, std::max(cube, n - kTailCubes));
    cube_ = cube;
    k_ = cube;
    face_ = face;
    flips_ = flips;
    text_.assign(path.size() + static_cast<size_t>(n - cube) + kReadSlack, '\0');
    end_ = text_.data() + path.copy(text_.data(), path.size());
    // Written before they are read, cube by cube, so left unfilled.
    arrived_ =
        std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(tail_.first - cube) + 1);
    flipped_ =
        std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(tail_.first - cube) + 1);
    return Pace::kGoOn;
  }

  // Walks the choices toward line `skip` of the completions, using `counts`
  // (built for this start face) to pass over whole branches. Leaves the
  // search standing on that line's branch, `skip` lines into its tail list.
  // Returns the pacer's word.
  // REQUIRES: prepare() found completions; skip is below their number.
  Pace seek(const CompletionCounts& counts, uint64_t skip) {
    TickBudget budget;
    for (; k_ < tail_.first; ++k_) {
      if (budget.spend(1)) {
        if (Pace pace = pacer_.tick(); pace != Pace::kGoOn) return pace;
      }
      arrived_[static_cast<size_t>(k_ - cube_)] = static_cast<uint8_t>(face_);
      const uint64_t keeps = counts.at(k_ + 1, face_, flips_);
      if (skip < keeps) {
        flipped_[static_cast<size_t>(k_ - cube_)] = 0;
      } else {
        skip -= keeps;
        flip(k_);
      }
    }
    skip_in_tail_ = skip;
    return Pace::kGoOn;
  }

  // Writes up to `limit` lines from where the search stands, and returns.
  // Called once: it leaves the search where it stopped, not where it was.
  Listed run(uint64_t limit);

 private:
  // Flips at cube k, where the walk stands on face_, for seek().
  void flip(int32_t k) {
    face_ = ring_.opposite(k, face_);
    flipped_[static_cast<size_t>(k - cube_)] = 1;
    *end_++ = digit(face_);
    ++flips_;
  }

  const CubeTable& ring_;
  OutputSink& out_;
  Pacer& pacer_;
  const int32_t start_;
  const int64_t m_;
  Need need_;
  Tail tail_{};
  int32_t cube_ = 0;   // the first cube the search decides
  int32_t k_ = 0;      // the cube it is about to decide
  int32_t face_ = 0;   // the face it stands on at cube k_
  int64_t flips_ = 0;  // flips made before cube k_
  std::string text_;
  char* end_ = nullptr;
  std::unique_ptr<uint8_t[]> arrived_;
  std::unique_ptr<uint8_t[]> flipped_;
  uint64_t skip_in_tail_ = 0;
};

Listed Search::run(uint64_t limit) {
  Listed listed;
  const int32_t last = tail_.first;  // the search decides cubes cube_ .. last-1
  // The walk in locals: stores through the path text may alias any member,
  // so members would be reloaded after every character written.
  int32_t k = k_;
  int32_t face = face_;
  int64_t flips = flips_;
  char* end = end_;
  char* const text = text_.data();
  uint8_t* const arrived = arrived_.get();
  uint8_t* const flipped = flipped_.get();
  const int32_t first = cube_;
  const auto flip = [&](int32_t at) {
    face = ring_.opposite(at, face);
    flipped[at - first] = 1;
    *end++ = digit(face);
    ++flips;
  };
  TickBudget budget;
  for (;;) {
    // From (k, face, flips), which can still count, take keep wherever keep
    // can still count, else flip, down to the tail. On a long ring that is a
    // long way, so it goes in stretches with a tick between them.
    while (k < last) {
      const int32_t stretch_end = static_cast<int32_t>(std::min<int64_t>(last, k + kTickWork));
      for (; k < stretch_end; ++k) {
        arrived[k - first] = static_cast<uint8_t>(face);
        if (flips >= need_.at(k + 1, face)) {
          flipped[k - first] = 0;
        } else {
          flip(k);
        }
      }
      if (k < last) {
        if (Pace pace = pacer_.tick(); pace != Pace::kGoOn) {
          listed.pace = pace;
          return listed;
        }
      }
    }
    const std::vector<Suffix>& lines = tail_.from(face, m_ - flips);
    const Suffix* from = lines.data() + std::min<uint64_t>(skip_in_tail_, lines.size());
    skip_in_tail_ = 0;
    const Suffix* to = lines.data() + lines.size();
    if (static_cast<uint64_t>(to - from) > limit - listed.lines) to = from + (limit - listed.lines);
    write_lines(out_, std::string_view(text, static_cast<size_t>(end - text)), from, to);
    listed.lines += static_cast<uint64_t>(to - from);
    if (listed.lines == limit) return listed;

    // Back out to the deepest cube where the walk kept its face and a flip
    // could still count, and flip there instead.
    int32_t j = last - 1;
    for (;; --j) {
      if (j < first) return listed;
      face = arrived[j - first];
      if (flipped[j - first]) {
        --end;
        --flips;
      } else if (flips + 1 >= need_.at(j + 1, ring_.opposite(j, face))) {
        flip(j);
        k = j + 1;
        break;
      }
    }
    if (budget.spend(2 * (last - j) + static_cast<int64_t>(lines.size()))) {
      if (Pace pace = pacer_.tick(); pace != Pace::kGoOn) {
        listed.pace = pace;
        return listed;
      }
    }
  }
}

}  // namespace

Listed f(const CubeTable& ring, OutputSink& out, Pacer& pacer, int32_t start, int32_t face,
         int32_t cube, int32_t flips, std::string_view path) {
  assert(start >= 1 && start <= kFaces && face >= 1 && face <= kFaces);
  assert(cube >= 1 && cube <= ring.n && flips >= 0 && flips < cube);
  Listed listed;
  if ((listed.pace = pacer.tick()) != Pace::kGoOn) return listed;
  Search search(ring, out, pacer, start);
  bool any = false;
  if ((listed.pace = search.prepare(face, cube, flips, path, any)) != Pace::kGoOn || !any) {
    return listed;
  }
  return search.run(std::numeric_limits<uint64_t>::max());
}

Listed list_lines(const CubeTable& ring, const CompletionCounts* counts, OutputSink& out,
                  Pacer& pacer, int32_t start, uint64_t skip, uint64_t limit) {
  assert(skip == 0 || counts != nullptr);
  Listed listed;
  if (limit == 0) return listed;
  if ((listed.pace = pacer.tick()) != Pace::kGoOn) return listed;
  const char path[] = {'A', digit(start)};
  Search search(ring, out, pacer, start);
  bool any = false;
  listed.pace = search.prepare(start, 1, 0, std::string_view(path, sizeof path), any);
  if (listed.pace != Pace::kGoOn || !any) return listed;
  if (skip > 0 && (listed.pace = search.seek(*counts, skip)) != Pace::kGoOn) return listed;
  return search.run(limit);
}

}  // namespace ringwalk
