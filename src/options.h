// The command line: what to do, and the arguments that mean nothing.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace ringwalk {

struct Options {
  enum class Mode {
    kList,     // the full report (no options)
    kCount,    // --count, -c: only the seven number lines
    kHelp,     // --help, -h
    kVersion,  // --version
  };
  Mode mode = Mode::kList;
  // Warnings for arguments that are not options, one line each without the
  // program name: "ignoring argument '...'".
  std::vector<std::string> warnings;
};

// Reads the arguments after the program name. --help wins over everything,
// then --version, then --count. Anything else is ignored with a warning, so a
// mistyped option does not silently start a listing.
Options parse_options(std::span<const char* const> args);

// The text of --help and of --version, each ending in a newline.
std::string help_text();
std::string version_text();

}  // namespace ringwalk
