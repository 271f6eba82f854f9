#include "report_size.h"

// What --size measures: the whole report, a range of it, --count's lines.
// Each way to the whole report's size (see whole_report_size) ends in the
// same face sums, from which one function (report_of) makes the size, and
// ranges take the faces they pass over from the same sums.

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <vector>

#include "counting.h"
#include "decimal.h"
#include "each_face.h"
#include "few_pass.h"
#include "flip_polynomial.h"
#include "line_index.h"
#include "memory_room.h"
#include "walk_product.h"

namespace ringwalk {
namespace {

using Wide = unsigned __int128;

// Bytes a path line takes besides its digits of flips: "A", the start
// digit, the newline.
constexpr uint64_t kLineFrame = 3;

mpz_class wide_number(Wide value) {
  mpz_class high = static_cast<unsigned long>(value >> 64);
  mpz_class low = static_cast<unsigned long>(static_cast<uint64_t>(value));
  return (high << 64) + low;
}

// A start face's counting walks: how many, and the digits of flips their
// lines hold, added up.
struct FaceSum {
  mpz_class walks;
  mpz_class digits;
};
using FaceSums = std::array<FaceSum, kFaces>;

// The report's size from each face's sums: the path lines, the count lines
// and the total.
ReportSize report_of(const FaceSums& faces) {
  ReportSize size;
  mpz_class total;
  for (const FaceSum& face : faces) {
    size.lines += face.walks + 1;
    size.bytes += kLineFrame * face.walks + face.digits + decimal_digits(face.walks) + 1;
    total += face.walks;
  }
  size.lines += 1;
  size.bytes += decimal_digits(total) + 1;
  return size;
}

// One face's sums by the line index's passes: every counting walk (and
// their flips), and those that close by a flip, each of which has one flip
// fewer in its line. `walks` is kSaturated where the face has 2^64 - 1 or
// more, and then the rest is not found.
struct SmallFaceSum {
  uint64_t walks = 0;
  Wide digits = 0;
};

Pace small_face_sum(const CubeTable& ring, int32_t start, Pacer& pacer, SmallFaceSum& sum) {
  CompletionCounts either(UINT64_MAX, CompletionCounts::Closings::kEither, true);
  if (Pace pace = either.count(ring, start, pacer); pace != Pace::kGoOn) return pace;
  sum.walks = either.total();
  if (sum.walks == kSaturated) return Pace::kGoOn;
  CompletionCounts by_flip(UINT64_MAX, CompletionCounts::Closings::kByAFlip);
  if (Pace pace = by_flip.count(ring, start, pacer); pace != Pace::kGoOn) return pace;
  sum.digits = either.total_flips() - by_flip.total();
  return Pace::kGoOn;
}

// The six faces' small sums side by side. `fits` is false where some face
// has 2^64 - 1 walks or more (and the first such stops the rest).
Pace small_face_sums(const CubeTable& ring, Pacer& pacer, FaceSums& faces, bool& fits) {
  std::array<SmallFaceSum, kFaces> sums{};
  for (SmallFaceSum& sum : sums) sum.walks = kSaturated;  // until found
  const Pace pace = each_face(pacer, [&](int32_t start, Pacer& ticks, bool& enough) {
    SmallFaceSum& sum = sums[static_cast<size_t>(start - 1)];
    const Pace answer = small_face_sum(ring, start, ticks, sum);
    enough = sum.walks == kSaturated;
    return answer;
  });
  fits = false;
  if (pace != Pace::kGoOn) return pace;
  for (const SmallFaceSum& sum : sums) {
    if (sum.walks == kSaturated) return Pace::kGoOn;
  }
  fits = true;
  for (size_t at = 0; at < kFaces; ++at) {
    faces[at] = {mpz_class(static_cast<unsigned long>(sums[at].walks)),
                 wide_number(sums[at].digits)};
  }
  return Pace::kGoOn;
}

// The sums from few_pass() on each face: walks with few keeps (m near n)
// count when their flips, the closing one included, reach m; by flips
// (m near 0) the walks with fewer than m flips, to be taken from every
// walk's sums.
Pace few_sums(const CubeTable& ring, Pacer& pacer, bool by_keeps, FaceSums& faces) {
  const int64_t m = ring.threshold();
  const int64_t n = ring.n;
  const int64_t top = by_keeps ? n - m : m - 1;
  return each_face(pacer, [&](int32_t start, Pacer& ticks, bool&) {
    FewCounts counts;
    if (Pace pace = few_pass(ring, start, by_keeps, top, ticks, counts); pace != Pace::kGoOn) {
      return pace;
    }
    FaceSum& face = faces[static_cast<size_t>(start - 1)];
    face = {};
    for (int64_t g = 0; g <= top; ++g) {
      // The flips a walk with g flips or keeps has before cube n, and with
      // each closing whether it is kept.
      const int64_t digits = by_keeps ? n - 1 - g : g;
      const auto at = static_cast<size_t>(g);
      for (const bool by_flip : {false, true}) {
        const int64_t flips = digits + by_flip;
        if (by_keeps ? flips < m : flips >= m) continue;
        const mpz_class& walks = by_flip ? counts.by_flip[at] : counts.as_is[at];
        face.walks += walks;
        face.digits += walks * digits;
      }
    }
    return Pace::kGoOn;
  });
}

// Rings whose sizes cost a few milliseconds at most, for `quick`.
constexpr int32_t kQuickProductCubes = 100'000;
constexpr int32_t kQuickIndexCubes = 100'000;
constexpr int32_t kQuickPolynomialCubes = 300;
// Up to this share of n walks of one kind, the pass that keeps only those
// costs less than the whole flip polynomial.
constexpr int64_t kFewShare = 8;

// The whole report's size by few_sums().
Pace few_size(const CubeTable& ring, Pacer& pacer, bool by_keeps, ReportSize& size) {
  FaceSums faces{};
  if (Pace pace = few_sums(ring, pacer, by_keeps, faces); pace != Pace::kGoOn) return pace;
  if (!by_keeps) {
    // Every walk, less those with fewer than m flips.
    std::array<mpz_class, kFaces> walks, flips;
    if (Pace pace = flips_of_every_walk(ring, pacer, walks, flips); pace != Pace::kGoOn) {
      return pace;
    }
    for (size_t at = 0; at < kFaces; ++at) {
      faces[at] = {walks[at] - faces[at].walks, flips[at] - faces[at].digits};
    }
  }
  size = report_of(faces);
  return Pace::kGoOn;
}

}  // namespace

uint64_t decimal_digits(const mpz_class& number) {
  assert(number >= 0);
  const size_t digits = mpz_sizeinbase(number.get_mpz_t(), 10);  // exact, or one too many
  if (digits <= 1) return 1;
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, digits - 1);
  return number < power ? digits - 1 : digits;
}

std::string size_line(const ReportSize& size, int32_t digits) {
  const std::array<mpz_class, 2> numbers{size.lines, size.bytes};
  const std::vector<std::string> texts = in_decimal(numbers, digits);
  return texts[0] + " " + texts[1] + "\n";
}

Pace whole_report_size(const CubeTable& ring, Pacer& pacer, ReportSize& size, TooBig& too_big,
                       bool quick) {
  FaceSums faces{};
  const int64_t m = ring.threshold();
  if (m > ring.n) {
    // Nothing counts: seven lines of "0".
  } else if (m == 0) {
    if (quick && ring.n > kQuickProductCubes) return Pace::kFailed;
    std::array<mpz_class, kFaces> walks, flips;
    if (Pace pace = flips_of_every_walk(ring, pacer, walks, flips); pace != Pace::kGoOn) {
      return pace;
    }
    for (size_t at = 0; at < kFaces; ++at) faces[at] = {walks[at], flips[at]};
  } else {
    bool fits = false;
    if (quick && ring.n > kQuickIndexCubes) return Pace::kFailed;
    if (Pace pace = small_face_sums(ring, pacer, faces, fits); pace != Pace::kGoOn) return pace;
    if (!fits) {
      if (quick && ring.n > kQuickPolynomialCubes) return Pace::kFailed;
      // Few walks of one kind to follow: by keeps near m = n, by flips
      // (every walk less those with fewer than m) near m = 0.
      const bool by_keeps = m > ring.n - m;
      const int64_t top = by_keeps ? ring.n - m : m - 1;
      const uint64_t few_bytes = few_pass_bytes(ring, top);
      const uint64_t polynomial_bytes = flip_counts_bytes(ring);
      const uint64_t room = memory_room();
      if (top <= ring.n / kFewShare || (polynomial_bytes > room && few_bytes <= room)) {
        return few_size(ring, pacer, by_keeps, size);
      }
      FlipCounts counts;
      if (Pace pace = flip_counts(ring, pacer, counts, &too_big); pace != Pace::kGoOn) return pace;
      for (size_t at = 0; at < kFaces; ++at) {
        FaceSum& face = faces[at];
        face = {};
        for (int64_t k = m; k <= ring.n; ++k) {
          const auto i = static_cast<size_t>(k);
          face.walks += counts.as_is[at][i] + counts.by_flip[at][i];
          face.digits += counts.as_is[at][i] * k;
          if (k > 0) face.digits += counts.by_flip[at][i] * (k - 1);
        }
      }
    }
  }
  size = report_of(faces);
  return Pace::kGoOn;
}

namespace {

// The lines and bytes of the report before a line, found face by face: the
// faces wholly before it by their sums, the one it falls in by a seek
// through its line index that adds up the lines it passes over. Each
// face's sums are found once, for the two ends of a range.
class Prefixes {
 public:
  Prefixes(const CubeTable& ring, Pacer& pacer) : ring_(ring), pacer_(pacer) {}

  // Report lines 1 .. position - 1: their number into `lines`, bytes into
  // `bytes`; a position past the end gives the whole report. Fewer than
  // kSaturated lines, so that a seek never meets a branch of that many.
  // REQUIRES: position >= 1.
  Reported before(uint64_t position, Wide& lines, Wide& bytes) {
    assert(position >= 1);
    Reported outcome;
    lines = bytes = 0;
    uint64_t left = position - 1;  // lines still to pass over
    uint64_t total = 0;
    for (int32_t start = 1; start <= kFaces && left > 0; ++start) {
      const size_t at = static_cast<size_t>(start - 1);
      if (!sums_[at]) {
        SmallFaceSum sum;
        if ((outcome.pace = small_face_sum(ring_, start, pacer_, sum)) != Pace::kGoOn) {
          return outcome;
        }
        sums_[at] = sum;
      }
      const SmallFaceSum& sum = *sums_[at];
      if (sum.walks != kSaturated && sum.walks <= left) {
        // Its path lines, and its count line if it comes before.
        lines += sum.walks;
        bytes += Wide{kLineFrame} * sum.walks + sum.digits;
        left -= sum.walks;
        total += sum.walks;
        if (left == 0) break;
        lines += 1;
        bytes += decimal_digits(mpz_class(static_cast<unsigned long>(sum.walks))) + 1;
        left -= 1;
        continue;
      }
      // It falls among this face's path lines.
      const uint64_t skip = left;
      Wide path = 0;
      outcome = seek(start, skip, path);
      if (outcome.pace != Pace::kGoOn) return outcome;
      lines += skip;
      bytes += path;
      return outcome;
    }
    if (left > 0) {
      lines += 1;
      bytes += decimal_digits(mpz_class(static_cast<unsigned long>(total))) + 1;
    }
    return outcome;
  }

 private:
  // The bytes of the first `skip` path lines of face `start` into `bytes`.
  // At each cube where the walk toward line `skip` flips, the lines that
  // keep there come before it: each is the path so far and its completion,
  // whose digits are its flips ahead less a closing flip.
  Reported seek(int32_t start, uint64_t skip, Wide& bytes) {
    Reported outcome;
    CompletionCounts either(UINT64_MAX, CompletionCounts::Closings::kEither, true);
    CompletionCounts by_flip(UINT64_MAX, CompletionCounts::Closings::kByAFlip);
    for (CompletionCounts* counts : {&either, &by_flip}) {
      const Pace built = counts->build(ring_, start, pacer_);
      if (counts->too_big()) {
        return {.pace = Pace::kFailed,
                .too_big = true,
                .index_bytes = counts->index_bytes(),
                .index_room = counts->room()};
      }
      if ((outcome.pace = built) != Pace::kGoOn) return outcome;
    }
    int32_t face = start;
    int64_t flips = 0;
    TickBudget budget;
    for (int32_t k = 1; k < ring_.n && skip > 0; ++k) {
      if (budget.spend(1)) {
        if ((outcome.pace = pacer_.tick()) != Pace::kGoOn) return outcome;
      }
      const uint64_t keeps = either.at(k + 1, face, flips);
      if (skip < keeps) continue;
      bytes += Wide{keeps} * (kLineFrame + static_cast<uint64_t>(flips)) +
               either.flips_ahead(k + 1, face, flips) - by_flip.at(k + 1, face, flips);
      skip -= keeps;
      face = ring_.opposite(k, face);
      ++flips;
    }
    return outcome;
  }

  const CubeTable& ring_;
  Pacer& pacer_;
  std::array<std::optional<SmallFaceSum>, kFaces> sums_;
};

}  // namespace

Reported range_size(const CubeTable& ring, Pacer& pacer, const LineRange& range, ReportSize& size) {
  assert(range.first >= 1 && range.first - 1 <= range.last);
  Prefixes prefixes(ring, pacer);
  Wide first_lines = 0, first_bytes = 0, end_lines = 0, end_bytes = 0;
  Reported outcome;
  if (range.last < kSaturated) {
    outcome = prefixes.before(range.last + 1, end_lines, end_bytes);
  } else {
    // The last line a position can name: the lines before it, and its text.
    outcome = prefixes.before(range.last, end_lines, end_bytes);
    if (outcome.pace != Pace::kGoOn) return outcome;
    if (const std::optional<std::string> line = line_at(ring, pacer, range.last, outcome)) {
      end_lines += 1;
      end_bytes += line->size() + 1;
    }
  }
  if (outcome.pace != Pace::kGoOn) return outcome;
  if (range.first > 1) {
    outcome = prefixes.before(range.first, first_lines, first_bytes);
    if (outcome.pace != Pace::kGoOn) return outcome;
  }
  // Where the report ends before the range, both ends are its end.
  size.lines = wide_number(end_lines - std::min(first_lines, end_lines));
  size.bytes = wide_number(end_bytes - std::min(first_bytes, end_bytes));
  return outcome;
}

std::optional<ReportSize> quick_size(const CubeTable& ring, Pacer& pacer, const LineRange* range) {
  ReportSize size;
  if (range == nullptr) {
    TooBig too_big;
    if (whole_report_size(ring, pacer, size, too_big, true) != Pace::kGoOn) return std::nullopt;
    return size;
  }
  if (ring.n > kQuickIndexCubes) return std::nullopt;
  if (range_size(ring, pacer, *range, size).pace != Pace::kGoOn) return std::nullopt;
  return size;
}

Pace count_output_size(const CubeTable& ring, Pacer& pacer, int32_t digits, ReportSize& size,
                       TooBig& too_big) {
  std::array<mpz_class, kFaces> counts;
  if (Pace pace = exact_counts(ring, pacer, counts, &too_big); pace != Pace::kGoOn) return pace;
  // A number as --digits writes it: exact up to that many digits, else cut.
  const auto length = [digits](const mpz_class& number) -> uint64_t {
    const uint64_t exact = decimal_digits(number);
    if (digits <= 0 || exact <= static_cast<uint64_t>(digits)) return exact;
    return in_digits(number, digits).size();
  };
  mpz_class total;
  size = {kNumberLines, kNumberLines};
  for (const mpz_class& count : counts) {
    size.bytes += length(count);
    total += count;
  }
  size.bytes += length(total);
  return Pace::kGoOn;
}

}  // namespace ringwalk
