// The size of what a run writes, found without writing it: the lines and
// bytes of the whole report, of a stretch of it, or of --count's numbers.
//
// A path line is "A", the start digit, one digit for each flip at cubes
// 1..n-1 and a newline: 3 bytes and its walk's flips, less the closing one.
// So a face's path lines take 3 bytes a walk and the flips its walks make
// before cube n, all added up; a count line is the count's digits and a
// newline.
#pragma once

#include <optional>

#include <gmpxx.h>

#include "cube_table.h"
#include "pacer.h"
#include "report.h"
#include "ring_count.h"

namespace ringwalk {

struct ReportSize {
  mpz_class lines;
  mpz_class bytes;
};

// The size of the whole report for `ring`, exact at any size, by the first
// method that applies (see README.md, "How runs grow"):
// - m <= 0: the product of the cubes' matrices and its derivative
//   (walk_product.h);
// - every face's count below 2^64: the line index's passes with their flip
//   sums (line_index.h), the faces side by side on threads;
// - where few walks of one kind are to be followed (at most n/8 keeps near
//   m = n, or fewer than m flips near m = 0, taken from every walk's sums),
//   a pass that keeps only those, by their number of flips or keeps;
// - otherwise the flip polynomial (flip_polynomial.h), where it fits the
//   memory the process may take, else that pass where it fits; where
//   neither does, kFailed with `too_big` saying what the polynomial needs
//   and what there is room for.
// With `quick`, only what costs a few milliseconds is tried, and kFailed
// (with `too_big` untouched) says the size was not found so.
// Ticks `pacer` and returns what it said if not kGoOn, `size` then
// unspecified. Running out of memory throws std::bad_alloc.
Pace whole_report_size(const CubeTable& ring, Pacer& pacer, ReportSize& size, TooBig& too_big,
                       bool quick = false);

// The size of lines `range` of the report, as write_report writes them:
// the bytes of the lines before each end, found by walking the line index
// toward it as a seek does, and adding up the lines passed over on the way.
// Costs about what reaching the range's first and last lines costs. Where
// the index of a face the range starts or ends in does not fit, the
// outcome says so as write_report's does; ticks and fails as it, too.
// REQUIRES: range.first >= 1, range.first <= range.last + 1.
Reported range_size(const CubeTable& ring, Pacer& pacer, const LineRange& range, ReportSize& size);

// The size of --count's output for `ring`: its seven lines, each number as
// --digits=`digits` writes it (exact where `digits` <= 0). Costs what
// --count costs, and fails as exact_counts (counting.h) does.
Pace count_output_size(const CubeTable& ring, Pacer& pacer, int32_t digits, ReportSize& size,
                       TooBig& too_big);

// The size of what a listing of `range` (nullptr: the whole report) will
// write, where it can be had in a few milliseconds (a short ring, or one
// whose counts are known at once); nullopt where not, or where the pacer
// said to stop.
std::optional<ReportSize> quick_size(const CubeTable& ring, Pacer& pacer, const LineRange* range);

// The decimal digits of `number`, as its text has them ("0" has one).
// REQUIRES: number >= 0.
uint64_t decimal_digits(const mpz_class& number);

// --size's line: the lines, a space, the bytes, and a newline, each number
// as --digits=`digits` writes it (exact where `digits` <= 0).
std::string size_line(const ReportSize& size, int32_t digits);

}  // namespace ringwalk
