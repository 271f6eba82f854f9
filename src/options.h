// The command line: ringwalk [OPTION]... [FILE].
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "report.h"

namespace ringwalk {

struct Options {
  enum class Mode {
    kList,     // the report, or the stretch of it that --lines or --part asks for
    kCount,    // --count, -c: only the seven number lines
    kByFlips,  // --by-flips: the closed walks of each start face by their number of flips
    kHelp,     // --help, -h
    kVersion,  // --version, -V
    kUsage,    // the arguments are wrong: see `error`
  };
  enum class When { kAuto, kAlways, kNever };

  Mode mode = Mode::kList;
  When progress = When::kAuto;                        // --progress=WHEN
  std::optional<LineRange> lines;                     // --lines=FIRST-LAST or FIRST-
  std::optional<std::pair<uint64_t, uint64_t>> part;  // --part=K/N, as (K, N)
  std::string file = "-";                             // the ring's file; "-" for standard input
  std::optional<std::string> output;                  // -o FILE, --output=FILE
  bool resume = false;                                // --continue: append to the output's lines
  bool check = false;                                 // --check: compare the output, write nothing
  bool size = false;   // --size: only the lines and bytes the run would write
  int32_t digits = 0;  // --digits=N: numbers of more than N digits cut to N; 0: exact
  // For kUsage: what is wrong, one line without the program name; empty
  // when getopt_long has already said it on standard error.
  std::string error;
};

// Reads the arguments after the program name, with getopt_long: options may
// be bundled (-cV), long ones abbreviated (--co), and "--" ends them. Help
// wins over version, version over the rest; any usage error over all.
Options parse_options(int argc, const char* const* argv);

// The text of --help and of --version, each ending in a newline.
std::string help_text();
std::string version_text();

// What the command line asks for, as a message names it: "this report",
// "lines 20-90 of this report", "part 3/64 of this report".
std::string asked_for(const Options& options);

}  // namespace ringwalk
