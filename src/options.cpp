#include "options.h"

#include <string_view>

#include "quoted.h"
#include "version.h"

namespace ringwalk {

Options parse_options(std::span<const char* const> args) {
  Options options;
  bool help = false, version = false, count = false;
  for (const char* arg : args) {
    std::string_view word = arg;
    if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--count" || word == "-c") {
      count = true;
    } else {
      options.warnings.push_back("ignoring argument " +
                                 quoted(word.substr(0, 64), word.size() > 64));
    }
  }
  if (help) {
    options.mode = Options::Mode::kHelp;
  } else if (version) {
    options.mode = Options::Mode::kVersion;
  } else if (count) {
    options.mode = Options::Mode::kCount;
  }
  return options;
}

std::string help_text() {
  return R"(Usage: ringwalk [--count] < RING

Lists every closed walk around a ring of cubes that makes at least m flips,
for each start face 1 to 6, then that face's count; last, the total.

Input on standard input: whitespace-separated integers n, m, then six face
numbers per cube, x1 to x6, pairing x1 with x6, x2 with x4 and x3 with x5.

Options:
  -c, --count    write only the counts (six per-face lines and the total),
                 exact at any size, without listing the walks
  -h, --help     show this help and exit
      --version  show the version and exit
Other arguments are ignored, with a warning.

Exit status: 0 on success; 1 if the input is refused, standard input cannot
be read or a write fails. See ringwalk(1).
)";
}

std::string version_text() { return "ringwalk " + std::string(kVersion) + "\n"; }

}  // namespace ringwalk
