// ringwalk: lists the closed walks around a ring of cubes that make at least
// m flips, for each start face, with their counts; or only counts them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "cube_table.h"
#include "options.h"
#include "output_sink.h"
#include "progress.h"
#include "report.h"
#include "ring_count.h"
#include "stop_signals.h"

namespace {

using ringwalk::OutputSink;

// The most additions the estimate for the progress line may cost: a few
// milliseconds.
constexpr double kEstimateBudget = 1e7;

// One line on standard error.
void say(const std::string& what) { std::fprintf(stderr, "ringwalk: %s\n", what.c_str()); }

int fail(const std::string& what) {
  say(what);
  return 1;
}

// Finishes the output and turns its fate into the exit status.
int finish(OutputSink& out) {
  if (!out.finish()) return fail(std::string("write error: ") + std::strerror(out.error()));
  return 0;
}

int write_text(const std::string& text) {
  OutputSink out(STDOUT_FILENO, ringwalk::Delivery::kBlocks);
  out.write_line(text);
  return finish(out);
}

// Counts in the place of the listing: the same seven number lines.
void write_counts(const ringwalk::CubeTable& ring, OutputSink& out) {
  mpz_class total = 0;
  for (const mpz_class& count : ringwalk::exact_counts(ring)) {
    out.write_line(count.get_str() + "\n");
    total += count;
  }
  out.write_line(total.get_str() + "\n");
}

// A progress line is worth drawing when a person watches standard error
// while the listing goes to a file or a pipe.
std::optional<ringwalk::Progress> progress_for(const ringwalk::CubeTable& ring) {
  if (!isatty(STDERR_FILENO) || isatty(STDOUT_FILENO)) return std::nullopt;
  std::optional<std::array<double, 6>> expected;
  if (ringwalk::counting_work(ring) <= kEstimateBudget) {
    expected = ringwalk::estimated_counts(ring);
  }
  return ringwalk::Progress(STDERR_FILENO, expected, ringwalk::Progress::Clock::now());
}

int run(std::span<const char* const> args) {
  ringwalk::Options options = ringwalk::parse_options(args);
  for (const std::string& warning : options.warnings) say(warning);
  if (options.mode == ringwalk::Options::Mode::kHelp) return write_text(ringwalk::help_text());
  if (options.mode == ringwalk::Options::Mode::kVersion)
    return write_text(ringwalk::version_text());

  ringwalk::CubeTable ring;
  {
    ringwalk::TokenReader in(STDIN_FILENO);
    std::string error = ringwalk::read_ring(in, ring);
    if (!error.empty()) return fail(error);
  }

  OutputSink out(STDOUT_FILENO, ringwalk::delivery_for(STDOUT_FILENO));
  if (options.mode == ringwalk::Options::Mode::kCount) {
    // Counting writes nothing until it is done, so a stop signal keeps its
    // default action and ends it at once.
    write_counts(ring, out);
  } else {
    ringwalk::catch_stop_signals();
    std::optional<ringwalk::Progress> progress = progress_for(ring);
    if (progress) out.show_progress(&*progress);
    ringwalk::write_report(ring, out);
    out.finish();
    if (progress) progress->erase();
    out.show_progress(nullptr);
  }
  int status = finish(out);
  if (int signal = ringwalk::pending_stop_signal()) ringwalk::die_by_signal(signal);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(
        std::span<const char* const>(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
