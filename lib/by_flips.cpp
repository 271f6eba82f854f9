#include "by_flips.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "decimal.h"
#include "flip_polynomial.h"
#include "memory_room.h"

namespace ringwalk {
namespace {

// The numbers of a row: the six start faces' and their sum.
constexpr size_t kRowNumbers = kFaces + 1;

// Rows are turned into text a batch at a time, side by side on the cores,
// in about this much memory.
constexpr uint64_t kBatchBytes = uint64_t{1} << 20;

// The share of the status line's percent that the flip counts take; turning
// the rows into text takes the rest.
constexpr double kCountingShare = 0.9;

// The most bytes one row's numbers take on their way to text: each number
// of at most n bits (a face's walks number at most 2^(n-1)) with its GMP
// header, and its text with a string's, at most n log10(2) + 1 digits
// exact, or `digits` with room for the point, "e+" and the exponent.
uint64_t row_bytes(const CubeTable& ring, int32_t digits) {
  const uint64_t n = static_cast<uint64_t>(ring.n);
  const uint64_t exact = n * 30103 / 100000 + 2;
  const uint64_t text =
      digits > 0 ? std::min<uint64_t>(exact, static_cast<uint64_t>(digits) + 16) : exact;
  return kRowNumbers * (n / 8 + 16 + sizeof(mpz_class) + text + sizeof(std::string));
}

// The rows, from the first to the last k.
struct Rows {
  size_t first = 0;
  size_t count = 0;
};
Rows rows_of(const CubeTable& ring) {
  if (ring.threshold() > ring.n) return {};
  const auto first = static_cast<size_t>(ring.threshold());
  return {first, static_cast<size_t>(ring.n) + 1 - first};
}

// Rows a batch: as many as fit in kBatchBytes, at least one.
size_t batch_rows(const CubeTable& ring, int32_t digits) {
  return static_cast<size_t>(std::clamp<uint64_t>(kBatchBytes / row_bytes(ring, digits), 1,
                                                  std::max<size_t>(rows_of(ring).count, 1)));
}

}  // namespace

uint64_t by_flips_bytes(const CubeTable& ring, int32_t digits) {
  if (rows_of(ring).count == 0) return 0;
  // A batch's numbers and texts, and the text of one row made from them.
  const uint64_t batch = (batch_rows(ring, digits) + 1) * row_bytes(ring, digits);
  return flip_counts_bytes(ring) + batch;
}

Pace write_by_flips(const CubeTable& ring, Pacer& pacer, OutputSink& out, int32_t digits,
                    TooBig* too_big) {
  assert(ring.n >= 1);
  const Rows rows = rows_of(ring);
  if (rows.count == 0) return Pace::kGoOn;
  const uint64_t needed = by_flips_bytes(ring, digits);
  if (const uint64_t room = memory_room(); needed > room) {
    if (too_big != nullptr) *too_big = {needed, room};
    return Pace::kFailed;
  }
  FlipCounts counts;
  Pacer counting = pacer.for_stage(0, kCountingShare);
  if (Pace pace = flip_counts(ring, counting, counts, too_big); pace != Pace::kGoOn) return pace;

  // The status line goes on from where counting left it, by the rows done.
  const uint64_t all_cubes = static_cast<uint64_t>(ring.n) * kFaces;
  Pacer writing = pacer.for_stage(
      static_cast<uint64_t>(static_cast<double>(all_cubes) * kCountingShare), 1 - kCountingShare);
  const size_t batch = batch_rows(ring, digits);
  std::vector<mpz_class> numbers;
  std::string row;
  for (size_t done = 0; done < rows.count; done += batch) {
    const size_t size = std::min(batch, rows.count - done);
    numbers.assign(size * kRowNumbers, mpz_class(0));
    for (size_t r = 0; r < size; ++r) {
      mpz_class* at = &numbers[r * kRowNumbers];
      for (size_t s = 0; s < kFaces; ++s) {
        at[s] = counts.walks(s, rows.first + done + r);
        at[kFaces] += at[s];
      }
    }
    const std::vector<std::string> texts = in_decimal(numbers, digits);
    for (size_t r = 0; r < size; ++r) {
      row = std::to_string(rows.first + done + r);
      for (size_t i = 0; i < kRowNumbers; ++i) {
        row += '\t';
        row += texts[r * kRowNumbers + i];
      }
      row += '\n';
      out.append(row);
    }
    const double share = static_cast<double>(done + size) / static_cast<double>(rows.count);
    const Tally tally{.cubes = static_cast<uint64_t>(static_cast<double>(all_cubes) * share)};
    if (Pace pace = writing.tick(tally); pace != Pace::kGoOn) return pace;
  }
  return Pace::kGoOn;
}

}  // namespace ringwalk
