// The public interface over the engines: each call makes the pacer, sink
// and outcome the command would make, and turns what comes back into an
// Error with the command's words.
#include "ringwalk/ringwalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "counting.h"
#include "cube_table.h"
#include "flip_polynomial.h"
#include "output_sink.h"
#include "pacer.h"
#include "quoted.h"
#include "refusals.h"
#include "report.h"
#include "report_size.h"
#include "ring_count.h"
#include "ring_reader.h"
#include "token_reader.h"
#include "version.h"

namespace ringwalk {

// A Ring points to one of these through its data_. Parsing fills a fresh one and moves it in only
// on success; the counting and listing calls then read its table by const reference.
class RingData {
 public:
  CubeTable table;
};

// Null for a Ring that was never read, so each call asks usable() before it follows this pointer.
const RingData* data_of(const Ring& ring) { return ring.data_.get(); }

namespace {

// The library's watch over a run: no status line, and the caller's check
// for a stop.
class CallerWatch final : public RunWatch {
 public:
  explicit CallerWatch(const StopCheck& stop) : stop_(stop) {}
  // An empty check is tested first and not called, which makes it mean that no stop is ever asked
  // for.
  bool stop_requested() override { return stop_ && stop_(); }
  void update(Clock::time_point, const Tally&) override {}
  void set_start(int32_t) override {}

 private:
  // A reference, not a copy: the watch must not outlive the call whose parameter it refers to.
  const StopCheck& stop_;
};

// Hands the sink's blocks to the caller's LineBlocks, and remembers a refusal.
class BlockReceiver final : public ByteReceiver {
 public:
  explicit BlockReceiver(const LineBlocks& take) : take_(take) {}
  bool take(std::string_view bytes) override {
    // An empty block counts as taken without calling the caller, who therefore never sees one.
    if (bytes.empty() || take_(bytes)) return true;
    // The sink only learns that its bytes were not taken. This flag lets write_range tell a caller
    // who wants no more from a failed write.
    refused_ = true;
    return false;
  }
  bool refused() const { return refused_; }

 private:
  const LineBlocks& take_;
  bool refused_ = false;
};

// The last field is an errno value. It is 0 in these three helpers because no system call failed;
// the kIo errors below fill it in.
Error refused(std::string message) { return {ErrorKind::kRefused, std::move(message), 0}; }
Error no_room(std::string message) { return {ErrorKind::kMemory, std::move(message), 0}; }
Error stopped() { return {ErrorKind::kStopped, "stopped", 0}; }

// The ring a call may work on, or why not.
Error usable(const Ring& ring) {
  if (data_of(ring) == nullptr) return refused("no ring: the Ring was never read");
  // An empty Error tests as false, which is what the callers' "if (Error error = ...)" relies on.
  return {};
}

// Runs `work`, which returns an Error, turning a failed allocation into one.
template <typename Work>
Error guarded(Work work) {
  // Only std::bad_alloc becomes an Error; an exception of another type passes through to the
  // caller.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return no_room("out of memory");
  }
}

// Reads a ring from `in` into `data`, which is left empty if it is refused.
Error read_from(TokenReader& in, const std::string& name, std::shared_ptr<RingData>& data) {
  data = std::make_shared<RingData>();
  std::string message = read_ring(in, data->table, name);
  if (message.empty()) return {};
  data.reset();
  // A message can mean a failed read or text that is no valid ring. A nonzero read_error() marks
  // the first, which is kIo with its errno; the rest are refusals.
  if (in.read_error() != 0) return {ErrorKind::kIo, std::move(message), in.read_error()};
  return refused(std::move(message));
}

// "invalid line range '0-5' ...": a range the report has no lines for.
Error bad_range(uint64_t first, uint64_t last) {
  // An open end prints as nothing, so a range from 0 to kToTheEnd reads '0-', while 5 to 3 reads
  // '5-3'.
  return refused("invalid line range '" + std::to_string(first) + "-" +
                 (last == kToTheEnd ? "" : std::to_string(last)) +
                 "' (use FIRST-LAST or FIRST-, counting from 1)");
}

// Writes `range` of the report to `take`, as the command's listing does.
Error write_range(const CubeTable& table, LineRange range, const FaceTotals* totals, Pacer& pacer,
                  OutputSink& out, const BlockReceiver& receiver) {
  const Reported outcome = write_report(table, out, pacer, range, totals);
  // finish() runs before refused() is asked, so a refusal of a block handed over during finish()
  // is seen too.
  const bool written = out.finish();
  // Asked before the write check, because a refused block would otherwise be reported as a write
  // error.
  if (receiver.refused()) return stopped();
  if (outcome.pace == Pace::kStop) return stopped();
  if (outcome.too_big) return no_room(index_refusal(table, outcome));
  if (!written || outcome.pace != Pace::kGoOn) {
    return {ErrorKind::kIo, std::string("write error: ") + std::strerror(out.error()), out.error()};
  }
  return {};
}

}  // namespace

std::string_view library_version() { return kVersion; }

Ring::Ring() = default;

int32_t Ring::n() const { return data_ ? data_->table.n : 0; }
int32_t Ring::m() const { return data_ ? data_->table.m : 0; }

Error Ring::parse(std::string_view text, Ring& ring, const std::string& name) {
  return guarded([&] {
    TokenReader in(text);
    std::shared_ptr<RingData> data;
    Error error = read_from(in, name, data);
    // Reached only when the whole text was accepted: after an error or a failed allocation, `ring`
    // still holds what it held before.
    if (!error) ring.data_ = std::move(data);
    return error;
  });
}

// Does not close `fd`; read_file closes the one it opened after this returns.
Error Ring::read_fd(int fd, const std::string& name, Ring& ring) {
  return guarded([&] {
    TokenReader in(fd);
    std::shared_ptr<RingData> data;
    Error error = read_from(in, name, data);
    if (!error) ring.data_ = std::move(data);
    return error;
  });
}

Error Ring::read_file(const std::string& path, Ring& ring) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    return {ErrorKind::kIo, "cannot open " + quoted(path) + ": " + std::strerror(error), error};
  }
  // A failed allocation inside read_fd comes back as an Error, so close() is still reached.
  Error error = read_fd(fd, path, ring);
  close(fd);
  return error;
}

Error Ring::from_cubes(int32_t m, std::span<const std::array<int32_t, 6>> cubes, Ring& ring) {
  // The file the command would read, so that a fault is told as for it.
  return guarded([&] {
    std::string text = std::to_string(cubes.size()) + " " + std::to_string(m) + "\n";
    // Twelve bytes a cube: six one-digit faces, each with a space or newline after it. Longer
    // numbers just make the string grow. One cube 1..6 with m = 2 gives "1 2", then "1 2 3 4 5 6".
    text.reserve(text.size() + cubes.size() * 12);
    for (const auto& cube : cubes) {
      for (size_t face = 0; face < cube.size(); ++face) {
        text += std::to_string(cube[face]);
        text += face + 1 < cube.size() ? ' ' : '\n';
      }
    }
    return parse(text, ring);
  });
}

Error count(const Ring& ring, Counts& counts, const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  return guarded([&]() -> Error {
    const CubeTable& table = data_of(ring)->table;
    CallerWatch watch(stop);
    Pacer pacer(nullptr, &watch);
    TooBig too_big;
    const Pace pace = exact_counts(table, pacer, counts.faces, &too_big);
    // Asked before the pace, so a count that needs too much memory is told as kMemory and not as a
    // stop.
    if (too_big.needed > 0) return no_room(count_refusal(table, too_big, pacer));
    if (pace != Pace::kGoOn) return stopped();
    // Cleared first because the caller may pass a Counts used before.
    counts.total = 0;
    for (const mpz_class& face : counts.faces) counts.total += face;
    return {};
  });
}

Error lines(const Ring& ring, uint64_t first, uint64_t last, const LineBlocks& take,
            const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  // Both ends are included and count from 1, so first == last asks for a single line.
  if (first < 1 || last < first) return bad_range(first, last);
  return guarded([&] {
    CallerWatch watch(stop);
    // Each object here refers to one made before it: the sink to the receiver, the pacer to the
    // sink and the watch. Destruction in reverse order keeps those references valid.
    BlockReceiver receiver(take);
    OutputSink out(&receiver);
    Pacer pacer(&out, &watch);
    return write_range(data_of(ring)->table, LineRange{first, last}, nullptr, pacer, out, receiver);
  });
}

Error part(const Ring& ring, uint64_t k, uint64_t parts, const LineBlocks& take,
           const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  // This also refuses parts == 0, as no k satisfies 1 <= k <= 0.
  if (k < 1 || k > parts) {
    return refused("invalid part '" + std::to_string(k) + "/" + std::to_string(parts) +
                   "' (use K/N, 1 <= K <= N)");
  }
  return guarded([&]() -> Error {
    const CubeTable& table = data_of(ring)->table;
    CallerWatch watch(stop);
    BlockReceiver receiver(take);
    OutputSink out(&receiver);
    Pacer pacer(&out, &watch);
    FaceTotals totals{};
    Reported outcome;
    // The report's lines must be counted before part k can be turned into a line range. The face
    // totals found on the way are handed on to write_range.
    const std::optional<uint64_t> report = report_lines(table, pacer, outcome, &totals);
    // Checked before the missing count, so a stopped count is not told as a part that cannot be
    // made.
    if (outcome.pace != Pace::kGoOn) return stopped();
    if (!report) return refused(part_refusal());
    return write_range(table, part_of(*report, k, parts), &totals, pacer, out, receiver);
  });
}

Error line(const Ring& ring, uint64_t position, std::optional<std::string>& text,
           const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  // `position` is unsigned, so 0 is the only value refused here and the message can name it
  // outright.
  if (position < 1) return refused("invalid line '0' (lines count from 1)");
  return guarded([&]() -> Error {
    const CubeTable& table = data_of(ring)->table;
    CallerWatch watch(stop);
    Pacer pacer(nullptr, &watch);
    Reported outcome;
    // Set before the outcome is checked, so `text` is overwritten even when an Error is returned.
    text = line_at(table, pacer, position, outcome);
    if (outcome.pace == Pace::kStop) return stopped();
    if (outcome.too_big) return no_room(index_refusal(table, outcome));
    return {};
  });
}

Error report_size(const Ring& ring, Size& size, const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  return guarded([&]() -> Error {
    const CubeTable& table = data_of(ring)->table;
    CallerWatch watch(stop);
    Pacer pacer(nullptr, &watch);
    ReportSize found;
    TooBig too_big;
    const Pace pace = whole_report_size(table, pacer, found, too_big);
    if (too_big.needed > 0) return no_room(size_refusal(table, too_big));
    if (pace != Pace::kGoOn) return stopped();
    // Assigned only after both checks; on an error `size` keeps its old value.
    size = {found.lines, found.bytes};
    return {};
  });
}

Error lines_size(const Ring& ring, uint64_t first, uint64_t last, Size& size,
                 const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  if (first < 1 || last < first) return bad_range(first, last);
  return guarded([&]() -> Error {
    const CubeTable& table = data_of(ring)->table;
    CallerWatch watch(stop);
    Pacer pacer(nullptr, &watch);
    ReportSize found;
    const Reported outcome = range_size(table, pacer, LineRange{first, last}, found);
    if (outcome.pace == Pace::kStop) return stopped();
    if (outcome.too_big) return no_room(index_refusal(table, outcome));
    size = {found.lines, found.bytes};
    return {};
  });
}

Error by_flips(const Ring& ring, std::vector<FlipRow>& rows, const StopCheck& stop) {
  if (Error error = usable(ring)) return error;
  return guarded([&]() -> Error {
    const CubeTable& table = data_of(ring)->table;
    // Cleared before the early return, so rows from an earlier call do not remain.
    rows.clear();
    // A walk makes at most one flip a cube, so none can reach a threshold above n, and the answer
    // is no rows and no error.
    if (table.threshold() > table.n) return {};
    CallerWatch watch(stop);
    Pacer pacer(nullptr, &watch);
    FlipCounts counts;
    TooBig too_big;
    const Pace pace = flip_counts(table, pacer, counts, &too_big);
    if (too_big.needed > 0) return no_room(by_flips_refusal(table, too_big));
    if (pace != Pace::kGoOn) return stopped();
    // One row for each flip count from the threshold to n: a threshold of 3 with n = 5 gives rows
    // 3, 4 and 5.
    for (int64_t k = table.threshold(); k <= table.n; ++k) {
      // The reference holds only until the next emplace_back(), which may move the rows.
      FlipRow& row = rows.emplace_back();
      row.flips = k;
      for (size_t s = 0; s < kFaces; ++s) {
        row.faces[s] = counts.walks(s, static_cast<size_t>(k));
        row.total += row.faces[s];
      }
    }
    return {};
  });
}

}  // namespace ringwalk
