#include "continuing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "kept_lines.h"
#include "output_sink.h"
#include "quoted.h"

namespace ringwalk {
namespace {

// 1234567 as "1,234,567".
std::string with_commas(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

// The number of lines in `range`: up to 2^64, so wider than 64 bits.
unsigned __int128 range_size(const LineRange& range) {
  return static_cast<unsigned __int128>(range.last) + 1 - range.first;
}

// What the file's whole lines are, against the first lines of `range`.
struct Compared {
  Reported outcome;
  KeptLines kept;
  Refusal refusal;  // what is wrong, if anything, without "; not continuing"
};

// "its first 9814 lines (1,234,567 bytes) are": where the right lines end.
std::string right_lines(uint64_t lines, uint64_t bytes) {
  return "its first " + std::to_string(lines) + (lines == 1 ? " line (" : " lines (") +
         with_commas(bytes) + " bytes) " + (lines == 1 ? "is" : "are");
}

Compared compare_kept(const CubeTable& ring, Pacer& pacer, int fd, const std::string& name,
                      const std::string& asked, const FaceTotals* totals, const LineRange& range) {
  Compared result;
  KeptLines& kept = result.kept;
  if (std::string error = read_kept_lines(fd, kept); !error.empty()) {
    result.refusal = {"cannot read " + quoted(name) + ": " + error, true};
    return result;
  }
  const std::string where = file_name(name) + ": ";
  if (kept.lines == 0) return result;
  // The kept lines' stretch of the report (all of the range, where the file
  // holds more), written into a comparison with the file rather than
  // anywhere; the comparison stops it at the first byte that differs.
  const uint64_t compared_lines =
      kept.lines > range_size(range) ? static_cast<uint64_t>(range_size(range)) : kept.lines;
  KeptBytesCheck check(fd, kept.bytes);
  OutputSink compared(&check);
  Pacer compare_pacer = pacer.with_sink(&compared);
  result.outcome = write_report(ring, compared, compare_pacer,
                                {range.first, range.first + compared_lines - 1}, totals);
  const bool finished = compared.finish();
  if (result.outcome.pace == Pace::kStop || result.outcome.too_big) return result;
  result.outcome.pace = Pace::kGoOn;
  if (!check.error().empty()) {
    result.refusal = {"cannot read " + quoted(name) + ": " + check.error(), true};
  } else if (!finished || check.differs()) {
    const uint64_t right = check.same_lines();
    const std::string line = std::to_string(right + 1);
    result.refusal.message = where + "line " + line + " is not line " + line + " of " + asked;
    if (right > 0) result.refusal.message += "; " + right_lines(right, check.same_bytes());
  } else if (check.same_lines() < kept.lines) {
    // Every line asked for is there and right, and more follow: the range
    // (or the report) ends before the file does.
    const uint64_t right = check.same_lines();
    result.refusal.message = where + "holds more lines (" + std::to_string(kept.lines) +
                             ") than the " + std::to_string(right) + " of " + asked + "; " +
                             right_lines(right, check.same_bytes());
  }
  return result;
}

}  // namespace

Reported continue_after_kept(const CubeTable& ring, Pacer& pacer, int fd, const std::string& name,
                             const std::string& asked, const FaceTotals* totals, LineRange& range,
                             Refusal& refusal) {
  Compared compared = compare_kept(ring, pacer, fd, name, asked, totals, range);
  if (!compared.refusal.message.empty()) {
    refusal = compared.refusal;
    refusal.message += "; not continuing";
    return compared.outcome;
  }
  if (compared.outcome.pace != Pace::kGoOn) return compared.outcome;
  const KeptLines& kept = compared.kept;
  if (ftruncate(fd, static_cast<off_t>(kept.bytes)) != 0 || lseek(fd, 0, SEEK_END) < 0) {
    refusal = {"cannot continue " + quoted(name) + ": " + std::strerror(errno), true};
    return compared.outcome;
  }
  // What is left of the range; none if the file holds it all (an empty
  // range, first = last + 1, even where it ends at line 2^64 - 1).
  range = kept.lines == range_size(range) ? LineRange{2, 1}
                                          : LineRange{range.first + kept.lines, range.last};
  return compared.outcome;
}

Reported check_kept(const CubeTable& ring, Pacer& pacer, int fd, const std::string& name,
                    const std::string& asked, const FaceTotals* totals, const LineRange& range,
                    Refusal& refusal) {
  Compared compared = compare_kept(ring, pacer, fd, name, asked, totals, range);
  if (!compared.refusal.message.empty() || compared.outcome.pace != Pace::kGoOn) {
    refusal = compared.refusal;
    return compared.outcome;
  }
  // The range's lines that the report has: a part's all lie within it;
  // another range may run past its end, which the counts behind --part find.
  const KeptLines& kept = compared.kept;
  unsigned __int128 wanted = range_size(range);
  Reported outcome;
  if (totals == nullptr) {
    const std::optional<uint64_t> lines = report_lines(ring, pacer, outcome);
    if (outcome.pace != Pace::kGoOn) return outcome;
    if (lines) {
      const uint64_t last = std::min(range.last, *lines);
      wanted = last + 1 >= range.first ? static_cast<unsigned __int128>(last) + 1 - range.first : 0;
    }
  }
  const bool torn = kept.size > kept.bytes;
  if (kept.lines == wanted && !torn) return outcome;
  const std::string of =
      wanted >> 64 ? "2^64 or more" : std::to_string(static_cast<uint64_t>(wanted));
  refusal.message =
      file_name(name) + ": holds " +
      (kept.lines == wanted ? "all " + of : std::to_string(kept.lines) + " of " + of) +
      " lines of " + asked + (torn ? ", then a torn line" : "");
  return outcome;
}

}  // namespace ringwalk
