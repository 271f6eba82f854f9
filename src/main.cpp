// ringwalk: lists the closed walks around a ring of cubes that make at least
// m flips, for each start face, with their counts; or only counts them. This
// is the one place that ends the process: every layer below answers with a
// value, and run() turns it into an exit status or a death by signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <gmp.h>

#include "by_flips.h"
#include "command_watch.h"
#include "continuing.h"
#include "counting.h"
#include "cube_table.h"
#include "decimal.h"
#include "disk_room.h"
#include "exit_status.h"
#include "line_index.h"
#include "memory_room.h"
#include "options.h"
#include "out_of_memory.h"
#include "output_file.h"
#include "output_sink.h"
#include "pacer.h"
#include "progress.h"
#include "quoted.h"
#include "refusals.h"
#include "report.h"
#include "report_size.h"
#include "ring_count.h"
#include "ring_reader.h"
#include "stop_signals.h"

namespace {

using namespace ringwalk;

// The most additions the estimate for the progress line may cost: a few
// milliseconds.
constexpr double kEstimateBudget = 1e7;
// Counting writes nothing until it is done; its status line waits this long,
// so that a quick count shows none.
constexpr auto kCountingDelay = std::chrono::seconds(1);

// One line on standard error.
void say(const std::string& what) { std::fprintf(stderr, "ringwalk: %s\n", what.c_str()); }

// A refusal (status 1), or with `status` another failure.
int fail(const std::string& what, int status = kStatusRefused) {
  say(what);
  return status;
}

// GMP cannot report a failed allocation to its caller, so running out of
// memory inside it ends the process here, the way a failed allocation
// anywhere else does, rather than by GMP's abort(). Nothing has been written
// to standard output while counting, so nothing is lost.
[[noreturn]] void out_of_memory(size_t needed) {
  release_out_of_memory_reserve();
  write_erase_text();
  const std::string message = "ringwalk: " + out_of_memory_message(needed) + "\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(kStatusRefused);
}
void* gmp_allocate(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) out_of_memory(size);
  return p;
}
void* gmp_reallocate(void* old, size_t old_size, size_t size) {
  void* p = std::realloc(old, size);
  if (p == nullptr) out_of_memory(size > old_size ? size - old_size : size);
  return p;
}
void gmp_free(void* p, size_t) { std::free(p); }

int write_text(const std::string& text) {
  OutputSink out(STDOUT_FILENO, Delivery::kBlocks);
  out.append(text);
  if (!out.finish()) {
    return fail(std::string("write error: ") + std::strerror(out.error()), kStatusIoFailure);
  }
  if (std::string error = close_standard_output(); !error.empty()) {
    return fail(error, kStatusIoFailure);
  }
  return kStatusDone;
}

// A status line is drawn where a person watches standard error and the
// report goes to a file or a pipe (`out`), or wherever the command line says.
bool wants_progress(Options::When when, int out) {
  if (when == Options::When::kAuto) return isatty(STDERR_FILENO) && !isatty(out);
  return when == Options::When::kAlways;
}

bool terminal_takes_escapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// How many path lines the run will write, for the status line's percent:
// an estimate where one is cheap, else the range's size where it is bounded
// (which counts the few number lines in it as well).
std::optional<double> expected_lines(const CubeTable& ring, const LineRange& range) {
  if (counting_work(ring) <= kEstimateBudget) {
    return path_lines_within(estimated_counts(ring), range);
  }
  if (range.last == LineRange{}.last) return std::nullopt;
  // An empty range (first = last + 1) writes nothing.
  return static_cast<double>(range.last + 1 - range.first);
}

// A refusal once the status line may be drawn: the line goes first, so the
// message stands on a row of its own.
int refuse(std::optional<Progress>& progress, const std::string& what,
           int status = kStatusRefused) {
  if (progress) progress->erase();
  return fail(what, status);
}

// The status for a refused --continue or --check: 3 where the file system
// failed, 1 where the file holds what it should not.
int status_of(const Refusal& refusal) {
  return refusal.io_failure ? kStatusIoFailure : kStatusRefused;
}

// Before a listing into a regular file, with a person watching standard
// error: says once if the file system has too little room for what the run
// will write (the whole report, or `range`), where that size can be had at
// once. The run goes on either way.
void warn_of_room(const CubeTable& ring, Pacer& pacer, int fd, const LineRange* range,
                  bool after_kept, const std::string& name, std::optional<Progress>& progress) {
  if (!isatty(STDERR_FILENO)) return;
  const std::optional<uint64_t> room = room_on_disk(fd);
  if (!room) return;
  const std::optional<ReportSize> size = quick_size(ring, pacer, range);
  if (!size) return;
  // With --continue the file already holds the lines kept.
  const mpz_class needed = size->bytes - (after_kept ? bytes_held(fd) : 0);
  if (needed <= *room) return;
  const std::string need_text =
      needed.fits_ulong_p() ? human_size(needed.get_ui()) : needed.get_str() + " bytes";
  if (progress) progress->erase();
  say(name + ": the file system has about " + human_size(*room) + " free, and this run writes " +
      need_text + "; it will fill up before the end");
}

// Ends a run that got past reading: takes the status line off the screen,
// writes out every finished line, and then either dies by a stop signal that
// arrived, or exits with the status that the outcome deserves: 0 only once
// the output file (`file`, if open) is on disk and closed, or standard
// output is closed, without an error.
int finish(const CubeTable& ring, OutputSink& out, OutputFile& file,
           std::optional<Progress>& progress, const Reported& outcome, bool broken_pipe_deferred) {
  if (progress) progress->erase();
  const bool written = out.finish();
  if (int signal = pending_stop_signal()) die_by_signal(signal);
  if (!written) {
    // A reader that left: end as the default action would have, unless
    // SIGPIPE was ignored to begin with.
    if (out.error() == EPIPE && broken_pipe_deferred) die_by_signal(SIGPIPE);
    return fail(std::string("write error: ") + std::strerror(out.error()), kStatusIoFailure);
  }
  if (outcome.too_big) return fail(index_refusal(ring, outcome));
  const std::string error = file.fd >= 0 ? close_output(file) : close_standard_output();
  if (!error.empty()) return fail(error, kStatusIoFailure);
  return kStatusDone;
}

int run(int argc, char** argv) {
  const Options options = parse_options(argc - 1, argv + 1);
  switch (options.mode) {
    case Options::Mode::kUsage:
      if (!options.error.empty()) say(options.error);
      std::fprintf(stderr, "Try 'ringwalk --help' for more information.\n");
      return kStatusUsage;
    case Options::Mode::kHelp:
      return write_text(help_text());
    case Options::Mode::kVersion:
      return write_text(version_text());
    default:
      break;
  }
  mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
  ignore_file_size_limit();

  CubeTable ring;
  // The ring's file, if it is a regular one, which the output must not be.
  struct stat ring_file {};
  bool ring_regular = false;
  {
    const bool named = options.file != "-";
    int fd = STDIN_FILENO;
    if (named) {
      fd = open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        return fail("cannot open " + quoted(options.file) + ": " + std::strerror(errno),
                    status_for_error(errno));
      }
    }
    ring_regular = fstat(fd, &ring_file) == 0 && S_ISREG(ring_file.st_mode);
    TokenReader in(fd);
    std::string error = read_ring(in, ring, named ? options.file : "");
    if (named) close(fd);
    if (!error.empty()) {
      return fail(error, in.read_error() != 0 ? status_for_error(in.read_error()) : kStatusRefused);
    }
  }

  // The report goes to standard output or to the output file, opened only
  // now, so that a ring refused leaves the file as it was. Waiting for
  // another run that writes it may be stopped.
  catch_stop_signals();
  int out_fd = STDOUT_FILENO;
  OutputFile file;
  if (options.output) {
    const OutputUse use = options.check    ? OutputUse::kChecking
                          : options.resume ? OutputUse::kContinuing
                                           : OutputUse::kWriting;
    const std::string ring_name =
        options.file != "-" ? quoted(options.file) : std::string("standard input");
    std::string refusal;
    switch (open_output(*options.output, use, ring_regular ? &ring_file : nullptr, ring_name, file,
                        refusal)) {
      case Opening::kRefused:
        return fail(refusal);
      case Opening::kFailed:
        return fail(refusal, kStatusIoFailure);
      case Opening::kStopped:
        die_by_signal(pending_stop_signal());
      case Opening::kOpen:
        break;
    }
    out_fd = file.fd;
  }

  const bool broken_pipe_deferred = defer_broken_pipe();
  const bool by_flips = options.mode == Options::Mode::kByFlips;
  const bool counting = options.mode == Options::Mode::kCount || by_flips;
  OutputSink out(out_fd, delivery_for(out_fd));
  std::optional<Progress> progress;
  if (wants_progress(options.progress, out_fd)) {
    const bool quiet = counting || options.size;  // nothing is written until the end
    const auto kind = quiet ? Progress::Kind::kCounting : Progress::Kind::kListing;
    const auto delay = quiet ? Progress::Clock::duration(kCountingDelay) : Progress::kRefresh;
    const auto style = !isatty(STDERR_FILENO)     ? Progress::Style::kLog
                       : terminal_takes_escapes() ? Progress::Style::kEscapes
                                                  : Progress::Style::kPadded;
    progress.emplace(STDERR_FILENO, kind, style, Progress::Clock::now(), delay);
    progress->set_cubes(ring.n);
  }
  CommandWatch watch(progress ? &*progress : nullptr);
  Pacer pacer(&out, &watch);
  Reported outcome;

  if (by_flips) {
    TooBig too_big;
    outcome.pace = write_by_flips(ring, pacer, out, options.digits, &too_big);
    if (too_big.needed > 0) return refuse(progress, by_flips_refusal(ring, too_big));
    return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
  }
  if (counting && options.size) {
    ReportSize size;
    TooBig too_big;
    outcome.pace = count_output_size(ring, pacer, options.digits, size, too_big);
    if (too_big.needed > 0) return refuse(progress, count_refusal(ring, too_big, pacer));
    if (outcome.pace == Pace::kGoOn) out.append(size_line(size, options.digits));
    return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
  }
  if (counting) {
    std::array<mpz_class, 6> counts;
    TooBig too_big;
    outcome.pace = exact_counts(ring, pacer, counts, &too_big);
    if (too_big.needed > 0) return refuse(progress, count_refusal(ring, too_big, pacer));
    if (outcome.pace == Pace::kGoOn) {
      std::array<mpz_class, 7> numbers;  // the six counts and their total
      for (size_t face = 0; face < counts.size(); ++face) {
        numbers[face] = counts[face];
        numbers[6] += counts[face];
      }
      for (const std::string& text : in_decimal(numbers, options.digits)) out.append(text + "\n");
    }
    return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
  }

  LineRange range = options.lines.value_or(LineRange{});
  // With --part, each face's count, found once to learn the part's lines.
  FaceTotals totals{};
  const FaceTotals* known = options.part ? &totals : nullptr;
  if (options.part) {
    std::optional<uint64_t> lines = report_lines(ring, pacer, outcome, &totals);
    if (outcome.pace != Pace::kGoOn)
      return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
    if (!lines) {
      return refuse(progress, part_refusal());
    }
    range = part_of(*lines, options.part->first, options.part->second);
  }
  if (options.size) {
    ReportSize size;
    if (options.lines || options.part) {
      outcome = range_size(ring, pacer, range, size);
    } else {
      TooBig too_big;
      outcome.pace = whole_report_size(ring, pacer, size, too_big);
      if (too_big.needed > 0) return refuse(progress, size_refusal(ring, too_big));
    }
    if (outcome.pace == Pace::kGoOn) out.append(size_line(size, options.digits));
    return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
  }
  if (options.check) {
    Refusal refusal;
    outcome =
        check_kept(ring, pacer, out_fd, *options.output, asked_for(options), known, range, refusal);
    if (!refusal.message.empty()) return refuse(progress, refusal.message, status_of(refusal));
    return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
  }
  if (options.resume) {
    Refusal refusal;
    outcome = continue_after_kept(ring, pacer, out_fd, *options.output, asked_for(options), known,
                                  range, refusal);
    if (!refusal.message.empty()) return refuse(progress, refusal.message, status_of(refusal));
    if (outcome.pace != Pace::kGoOn)
      return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
    // The file now ends after its kept lines: a failed write is cut back to
    // a whole line from there.
    out.restart_here();
  }
  warn_of_room(
      ring, pacer, out_fd, options.lines || options.part ? &range : nullptr, options.resume,
      options.output ? file_name(*options.output) : std::string("standard output"), progress);
  if (progress) {
    if (std::optional<double> lines = expected_lines(ring, range)) progress->set_expected(*lines);
  }
  outcome = write_report(ring, out, pacer, range, known);
  return finish(ring, out, file, progress, outcome, broken_pipe_deferred);
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // Without it, the exception for a failed allocation might not be made.
  if (!reserve_for_out_of_memory()) return fail(out_of_memory_message(0));
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc& e) {
    // Unwinding has taken a status line drawn before this off the screen.
    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
    return fail(out_of_memory_message(known != nullptr ? known->needed() : 0));
  }
}
