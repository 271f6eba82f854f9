#include "report.h"

#include <algorithm>
#include <cassert>

#include "cores.h"
#include "face_counts.h"
#include "line_index.h"
#include "lister.h"

namespace ringwalk {
namespace {

// Below this many cubes a face's count takes less than starting a thread.
constexpr int32_t kCubesWorthAThread = 1 << 14;

}  // namespace

Reported write_report(const CubeTable& ring, OutputSink& out, Pacer& pacer, LineRange range,
                      const FaceTotals* totals) {
  assert(range.first >= 1 && range.first - 1 <= range.last);
  Reported outcome;
  uint64_t total = 0;
  // The number of the next line of the report. A range may end at line
  // 2^64 - 1, and the line after it must not wrap to 0.
  unsigned __int128 line = 1;
  CompletionCounts counts;
  Lister lister(ring);
  // A range past line 1 may lie faces away: their counts are made side by
  // side, ahead of this thread's walk through them.
  // This thread builds the faces before; the other cores count what is
  // left, where a face's count costs more than starting a thread.
  std::optional<FacesAhead> ahead;
  if (range.first > 1 && totals == nullptr && ring.n >= kCubesWorthAThread) {
    ahead.emplace(ring, 2, usable_cores() - 1);
  }
  for (int32_t start = 1; start <= kFaces; ++start) {
    if (line > range.last) return outcome;
    pacer.set_start(start);
    // The path lines of this face before the range, to pass over unwritten.
    uint64_t skip = 0;
    if (range.first > line) {
      uint64_t known = totals != nullptr ? (*totals)[static_cast<size_t>(start - 1)] : kSaturated;
      if (ahead && ahead->counting(start)) {
        if (Pace pace = ahead->wait_for(start, pacer, known); pace != Pace::kGoOn) {
          outcome.pace = pace;
          return outcome;
        }
      }
      if (known != kSaturated && known < range.first - line) {
        // Known to lie wholly before the range, count line included.
        line += known + 1;
        total += known;
        continue;
      }
      if (known != kSaturated && known == range.first - line) {
        // The range starts at this face's count line: no path line to list.
        line += known;
        if (line > range.last) return outcome;
        out.write_number(known);
        ++line;
        total += known;
        continue;
      }
      const Pace built = counts.build(ring, start, pacer);
      if (built != Pace::kGoOn && !counts.too_big()) {
        outcome.pace = built;
        return outcome;
      }
      const uint64_t count = counts.total();
      if (count < range.first - line) {
        // The whole face, count line included, lies before the range; its
        // count is exact, being below a 64-bit line number. Its index is not
        // needed, so one too big to keep does not matter.
        line += count + 1;
        total += count;
        continue;
      }
      if (counts.too_big()) {
        outcome = {.pace = Pace::kFailed,
                   .too_big = true,
                   .index_bytes = counts.index_bytes(),
                   .index_room = counts.room()};
        return outcome;
      }
      skip = static_cast<uint64_t>(range.first - line);
    }
    uint64_t count = skip;
    // Unless the range starts at this face's count line, list from `skip` on.
    if (skip == 0 || skip < counts.total()) {
      const Listed listed = lister.list(skip > 0 ? &counts : nullptr, out, pacer, start, skip,
                                        static_cast<uint64_t>(range.last - (line + skip) + 1));
      if ((outcome.pace = listed.pace) != Pace::kGoOn) return outcome;
      count += listed.lines;
    }
    line += count;
    if (line > range.last) return outcome;
    out.write_number(count);
    ++line;
    total += count;
  }
  if (line >= range.first && line <= range.last) out.write_number(total);
  return outcome;
}

std::optional<std::string> line_at(const CubeTable& ring, Pacer& pacer, uint64_t position,
                                   Reported& outcome, const FaceTotals* totals) {
  assert(position >= 1);
  std::string text;
  OutputSink line(&text);
  outcome = write_report(ring, line, pacer, {position, position}, totals);
  if (outcome.pace != Pace::kGoOn || !line.finish() || text.empty()) return std::nullopt;
  text.pop_back();
  return text;
}

std::optional<uint64_t> report_lines(const CubeTable& ring, Pacer& pacer, Reported& outcome,
                                     FaceTotals* totals) {
  // Without the counts asked for, the first face too many is the answer.
  FaceTotals found{};
  if ((outcome.pace = count_faces(ring, pacer, found, totals == nullptr)) != Pace::kGoOn) {
    return std::nullopt;
  }
  if (totals != nullptr) *totals = found;
  uint64_t lines = kNumberLines;
  for (uint64_t count : found) {
    if (count == kSaturated || __builtin_add_overflow(lines, count, &lines)) return std::nullopt;
  }
  return lines;
}

double path_lines_within(const std::array<double, kFaces>& counts, const LineRange& range) {
  const double first = static_cast<double>(range.first);
  const double last = static_cast<double>(range.last);
  // The report's lines [from, to] that fall within the range.
  auto within = [&](double from, double to) {
    return std::max(0.0, std::min(to, last) - std::max(from, first) + 1);
  };
  double lines = 0, at = 1;  // `at`: the line where face s's path lines begin
  for (double count : counts) {
    lines += within(at, at + count - 1);
    at += count + 1;  // its path lines, then its count line
  }
  return lines;
}

LineRange part_of(uint64_t lines, uint64_t part, uint64_t parts) {
  assert(part >= 1 && part <= parts);
  using Wide = unsigned __int128;
  const auto bound = [&](uint64_t k) {
    return static_cast<uint64_t>(static_cast<Wide>(k) * lines / parts);
  };
  return {bound(part - 1) + 1, bound(part)};
}

}  // namespace ringwalk
