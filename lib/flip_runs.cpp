#include "flip_runs.h"

#include "le_word.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ringwalk {
namespace {

// Lines at least this long are built faster from copies than cube by cube.
constexpr int64_t kLongLine = 64;

// Bytes a tick's worth of work unit stands for when copying or scanning.
constexpr int64_t kBytesPerUnit = 64;

// For bytes and a bound below 128: the high bit of each byte of `word` that
// is below `bound`, and perhaps of some bytes above the lowest such one (a
// borrow can reach them); so the lowest bit set, if any, marks the first
// byte below the bound.
constexpr uint64_t bytes_below(uint64_t word, uint64_t bound) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  return (word - kOnes * bound) & ~word & (kOnes << 7);
}
static_assert(bytes_below(0x7f7f7f7f7f7f7f00, 1) == 0x80 && !bytes_below(0x0101010101010101, 1));
static_assert(std::countr_zero(bytes_below(0x7f7f7f7f7f7f7e7f, 127)) == 15);
static_assert(!bytes_below(0x7f7f7f7f7f7f7f7f, 127));

// kTwoCubes[p][q][face]: where a walk on `face` ends up after flipping at a
// cube of pairing p and then at one of pairing q.
constexpr auto kTwoCubes = [] {
  std::array<std::array<std::array<uint8_t, 8>, kPairings>, kPairings> table{};
  for (size_t p = 0; p < kPairings; ++p) {
    for (size_t q = 0; q < kPairings; ++q) {
      for (size_t face = 1; face <= kFaces; ++face)
        table[p][q][face] = kOpposite[q][kOpposite[p][face]];
    }
  }
  return table;
}();

// Follows a run standing on `face` at cube `from` by flipping at cubes
// from .. to-1, pairings `a`, writing the digit of each face flipped to at
// `out` on; returns the face at cube `to`. Two cubes a step, so that the
// chain of lookups each face waits for is half as long.
uint8_t follow_portable(const uint8_t* a, int32_t from, int32_t to, uint8_t face, char*& out) {
  int32_t k = from;
  char* at = out;
  for (; k + 1 < to; k += 2) {
    const uint8_t p = a[k], q = a[k + 1];
    at[0] = digit(kOpposite[p][face]);
    face = kTwoCubes[p][q][face];
    at[1] = digit(face);
    at += 2;
  }
  if (k < to) {
    face = kOpposite[a[k]][face];
    *at++ = digit(face);
  }
  out = at;
  return face;
}

#if defined(__x86_64__)
// As follow_portable, with the face held in every byte of a vector: a byte
// shuffle by the cube's row of opposites flips it in one instruction, which
// is all the chain from one cube to the next waits for; sixteen cubes' faces
// are shifted into a second vector and stored together.
__attribute__((target("ssse3"))) uint8_t follow_ssse3(const uint8_t* a, int32_t from, int32_t to,
                                                      uint8_t face, char*& out) {
  __m128i v = _mm_set1_epi8(static_cast<char>(face));
  const __m128i zero_digit = _mm_set1_epi8('0');
  int32_t k = from;
  char* at = out;
  for (; k + 16 <= to; k += 16) {
    __m128i faces = _mm_setzero_si128();
    for (int32_t i = 0; i < 16; ++i) {
      const __m128i row =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kOpposite[a[k + i]].data()));
      v = _mm_shuffle_epi8(row, v);
      faces = _mm_alignr_epi8(v, faces, 1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi8(faces, zero_digit));
    at += 16;
  }
  out = at;
  return follow_portable(a, k, to, static_cast<uint8_t>(_mm_cvtsi128_si32(v) & 0xff), out);
}
#endif

uint8_t follow(const uint8_t* a, int32_t from, int32_t to, uint8_t face, char*& out) {
#if defined(__x86_64__)
  static const bool kShuffles = __builtin_cpu_supports("ssse3");
  if (kShuffles) return follow_ssse3(a, from, to, face, out);
#endif
  return follow_portable(a, from, to, face, out);
}

}  // namespace

bool suits_runs(const CubeTable& ring) {
  const int64_t slack = ring.n - ring.threshold();
  return slack >= 0 && slack <= kMostRunKeeps && ring.n - slack >= kLongLine;
}

RunLister::RunLister(const CubeTable& ring)
    : ring_(ring), n_(ring.n), slack_(static_cast<int32_t>(ring.n - ring.threshold())) {
  assert(slack_ >= 0 && slack_ <= kMostRunKeeps);
  stack_.reserve(static_cast<size_t>(slack_) + 1);
}

int32_t RunLister::face_of(int32_t r, int32_t k) const {
  return k == 1 ? r + 1 : text_[static_cast<size_t>(r)][static_cast<size_t>(k - 2)] - '0';
}

int32_t RunLister::run_through(int32_t k, int32_t face) const {
  int32_t r = 0;
  while (face_of(r, k) != face) ++r;
  assert(r < kFaces);
  return r;
}

Pace RunLister::make_runs(Pacer& pacer, int32_t start) {
  const size_t cubes = static_cast<size_t>(n_ - 1);
  auto& own = text_[static_cast<size_t>(start - 1)];
  if (slack_ == 0) {
    // Only this face's run: it takes over the storage of the run made for
    // the face before, which no later face needs.
    for (auto& text : text_) {
      if (&text != &own && !text.empty()) {
        std::swap(text, own);
        own.clear();
      }
    }
  }
  std::array<uint8_t, kFaces> face{};
  std::array<char*, kFaces> at{};
  bool any = false;
  for (int32_t r = 0; r < kFaces; ++r) {
    auto& text = text_[static_cast<size_t>(r)];
    if (!wanted(r, start) || text.size() == cubes) continue;
    text.resize(cubes);
    face[static_cast<size_t>(r)] = static_cast<uint8_t>(r + 1);
    at[static_cast<size_t>(r)] = text.data();
    any = true;
  }
  if (!any) return Pace::kGoOn;
  const uint8_t* const a = ring_.A.data();
  for (int32_t k = 1; k < n_;) {
    const int32_t stretch_end = static_cast<int32_t>(std::min<int64_t>(n_, k + kTickWork));
    for (size_t r = 0; r < kFaces; ++r) {
      if (at[r] != nullptr) face[r] = follow(a, k, stretch_end, face[r], at[r]);
    }
    k = stretch_end;
    if (k < n_) {
      if (Pace pace = pacer.tick(); pace != Pace::kGoOn) {
        for (size_t r = 0; r < kFaces; ++r) {
          if (at[r] != nullptr) text_[r].clear();  // unfinished
        }
        return pace;
      }
    }
  }
  return Pace::kGoOn;
}

Pace RunLister::make_keep_needs(Pacer& pacer, int32_t start) {
  // need[x - 1]: the fewest keeps a walk standing on face x at cube k makes
  // from there while closing on `start`, the closing as it is counting as
  // one; past slack_ + 1 it makes no difference, so it stops there.
  const int32_t far = slack_ + 1;
  std::array<int32_t, kFaces> need;
  for (int32_t x = 1; x <= kFaces; ++x) {
    const Closing closing = ring_.closing(start, x);
    need[static_cast<size_t>(x - 1)] =
        closing == Closing::kNever ? far : 1 - closing_flips(closing);
  }
  for (int32_t r = 0; r < kFaces; ++r) {
    if (wanted(r, start)) {
      close_[static_cast<size_t>(r)] = need[static_cast<size_t>(face_of(r, n_) - 1)];
    }
  }
  if (slack_ == 0) return Pace::kGoOn;
  for (auto& needs : keep_need_) needs.resize(static_cast<size_t>(n_ - 1));
  TickBudget budget;
  for (int32_t k = n_ - 1; k >= 1; --k) {
    for (int32_t r = 0; r < kFaces; ++r) {
      const int32_t after_keep = need[static_cast<size_t>(face_of(r, k) - 1)];
      keep_need_[static_cast<size_t>(r)][static_cast<size_t>(k - 1)] =
          static_cast<uint8_t>(std::min(after_keep, slack_));
    }
    const auto& opposite = kOpposite[ring_.A[static_cast<size_t>(k)]];
    std::array<int32_t, kFaces> before;
    for (size_t x = 1; x <= kFaces; ++x) {
      before[x - 1] = std::min({need[x - 1] + 1, need[opposite[x] - 1u], far});
    }
    need = before;
    if (budget.spend(kFaces)) {
      if (Pace pace = pacer.tick(); pace != Pace::kGoOn) return pace;
    }
  }
  return Pace::kGoOn;
}

int32_t RunLister::next_keep(int32_t r, int32_t at, int32_t slack) const {
  if (slack <= 0) return n_;
  const uint8_t* needs = keep_need_[static_cast<size_t>(r)].data();
  size_t i = static_cast<size_t>(at - 1);
  const size_t end = static_cast<size_t>(n_ - 1);
  const uint64_t bound = static_cast<uint64_t>(slack);
  // A word at a time while eight bytes are left, then byte by byte.
  for (; i + 8 <= end; i += 8) {
    if (const uint64_t below = bytes_below(load_le(needs + i), bound); below != 0) {
      return static_cast<int32_t>(i + static_cast<size_t>(std::countr_zero(below)) / 8 + 1);
    }
  }
  for (; i < end; ++i) {
    if (needs[i] < bound) return static_cast<int32_t>(i + 1);
  }
  return n_;
}

void RunLister::keep_at(int32_t j) {
  Stretch& top = stack_.back();
  const size_t digits = static_cast<size_t>(j - top.from);
  if (path_.size() < top.prefix + digits) path_.resize(top.prefix + digits);
  const char* text = text_[static_cast<size_t>(top.run)].data() + (top.from - 1);
  std::memcpy(path_.data() + top.prefix + top.copied, text + top.copied, digits - top.copied);
  top.copied = digits;
  top.at = j + 1;
  const Stretch next{.run = run_through(j + 1, face_of(top.run, j)),
                     .from = j + 1,
                     .at = j + 1,
                     .slack = top.slack - 1,
                     .flips = top.flips + j - top.from,
                     .prefix = top.prefix + digits,
                     .copied = 0};
  stack_.push_back(next);
}

size_t RunLister::write_line(OutputSink& out, const Stretch& top, int32_t keep, int32_t then) {
  // The path so far, then the stretch's flips at cubes from..keep-1, then
  // the flips of run `then` at cubes keep+1..n-1.
  const size_t before = static_cast<size_t>(keep - top.from);
  const size_t after = keep < n_ ? static_cast<size_t>(n_ - 1 - keep) : 0;
  const size_t size = top.prefix + before + after + 1;
  char* line = out.reserve(size);
  std::memcpy(line, path_.data(), top.prefix);
  char* at = line + top.prefix;
  if (before > 0) {
    std::memcpy(at, text_[static_cast<size_t>(top.run)].data() + (top.from - 1), before);
    at += before;
  }
  if (after > 0) {
    std::memcpy(at, text_[static_cast<size_t>(then)].data() + keep, after);
    at += after;
  }
  *at++ = '\n';
  out.commit(at, 1);
  return size;
}

Pace RunLister::seek(const CompletionCounts& counts, Pacer& pacer, uint64_t skip) {
  TickBudget budget;
  while (skip > 0 && !stack_.empty()) {
    Stretch& top = stack_.back();
    const int32_t j = next_keep(top.run, top.at, top.slack);
    if (budget.spend(1 + (j - top.at) / kBytesPerUnit)) {
      if (Pace pace = pacer.tick(); pace != Pace::kGoOn) return pace;
    }
    if (j == n_) {
      // A stretch's closing line is its last, and the search steps into a
      // stretch only when the line sought lies within it: only the first
      // stretch gets here, when `skip` is past the face's last line.
      assert(stack_.size() == 1);
      stack_.clear();
      break;
    }
    const uint64_t kept = counts.at(j + 1, face_of(top.run, j), top.flips + (j - top.from));
    if (skip < kept) {
      keep_at(j);
    } else {
      skip -= kept;
      top.at = j + 1;
    }
  }
  return Pace::kGoOn;
}

Listed RunLister::list(const CompletionCounts* counts, OutputSink& out, Pacer& pacer, int32_t start,
                       uint64_t skip, uint64_t limit) {
  assert(start >= 1 && start <= kFaces && (skip == 0 || counts != nullptr));
  Listed listed;
  if (limit == 0) return listed;
  if ((listed.pace = make_runs(pacer, start)) != Pace::kGoOn) return listed;
  if ((listed.pace = make_keep_needs(pacer, start)) != Pace::kGoOn) return listed;
  if (path_.size() < 2) path_.resize(2);
  path_[0] = 'A';
  path_[1] = digit(start);
  stack_.assign(1, Stretch{.run = start - 1,
                           .from = 1,
                           .at = 1,
                           .slack = slack_,
                           .flips = 0,
                           .prefix = 2,
                           .copied = 0});
  if (skip > 0 && (listed.pace = seek(*counts, pacer, skip)) != Pace::kGoOn) return listed;

  // The run that closes by a flip: after a keep that leaves no keep, the
  // walk flips at every cube to the end, on this run, or it does not count.
  const auto closing = std::find(close_.begin(), close_.end(), 0);
  const int32_t flip_closing = static_cast<int32_t>(closing - close_.begin());
  TickBudget budget;
  while (!stack_.empty()) {
    Stretch& top = stack_.back();
    const int32_t j = next_keep(top.run, top.at, top.slack);
    int64_t work = 1 + (j - top.at) / kBytesPerUnit;
    size_t written = 0;
    if (j < n_ && top.slack == 1) {
      // A keep at j leaves none, so it has one line: flips to j, then the
      // flip-closing run (the only one a keep that leaves none can count on).
      assert(flip_closing < kFaces);
      written = write_line(out, top, j, flip_closing);
      top.at = j + 1;
    } else if (j < n_) {
      keep_at(j);
    } else {
      // No keep left that can count: the rest of the walk flips to cube n.
      if (close_[static_cast<size_t>(top.run)] <= top.slack) written = write_line(out, top, n_, 0);
      stack_.pop_back();
    }
    if (written > 0) {
      work += static_cast<int64_t>(written) / kBytesPerUnit;
      if (++listed.lines == limit) return listed;
    }
    if (budget.spend(work)) {
      if ((listed.pace = pacer.tick()) != Pace::kGoOn) return listed;
    }
  }
  return listed;
}

}  // namespace ringwalk
