/*
 * Turns the argument words into one Options value. parse_options lets getopt_long fill the fields
 * word by word, takes the leftover operand as the ring's file, then refuses options that cannot go
 * together, and only after that settles the mode. The small parsers return nullopt for malformed
 * text, and parse_options turns that into a usage error quoting the text. getopt_long keeps its
 * state in globals, so two threads must not parse at once. asked_for puts the parsed range or part
 * back into words for messages.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "quoted.h"
#include "version.h"

namespace ringwalk {
namespace {

// Long options without a short form.
enum : int {
  // Starting at 256 keeps these codes clear of the short options, which getopt_long returns as
  // character codes.
  kLinesOption = 256,
  kPartOption,
  kProgressOption,
  kContinueOption,
  kCheckOption,
  kSizeOption,
  kByFlipsOption,
  kDigitsOption
};

// The null flag pointers make getopt_long return the last column, which the switch in
// parse_options tells apart. An entry added here without a case there would end in the default
// branch, as a usage error with no message. The all-zero entry ends the table.
constexpr option kLongOptions[] = {
    {"count", no_argument, nullptr, 'c'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"lines", required_argument, nullptr, kLinesOption},
    {"part", required_argument, nullptr, kPartOption},
    {"progress", required_argument, nullptr, kProgressOption},
    {"output", required_argument, nullptr, 'o'},
    {"continue", no_argument, nullptr, kContinueOption},
    {"check", no_argument, nullptr, kCheckOption},
    {"size", no_argument, nullptr, kSizeOption},
    {"by-flips", no_argument, nullptr, kByFlipsOption},
    {"digits", required_argument, nullptr, kDigitsOption},
    {nullptr, 0, nullptr, 0},
};

// A whole unsigned 64-bit decimal number: digits only, nothing after them.
std::optional<uint64_t> number(std::string_view text) {
  uint64_t value = 0;
  // Emptiness is tested first, since an empty view has no text[0] to read.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflow sets `error`, so 18446744073709551616 is refused rather than wrapped. For "12x"
  // the conversion itself succeeds but stops at the x, which the test of `end` catches.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// FIRST-LAST or FIRST-, with 1 <= FIRST <= LAST + 1.
std::optional<LineRange> line_range(std::string_view text) {
  // The first dash splits the text, so "-5" fails on its empty FIRST, and "1-2-3" on its LAST,
  // "2-3".
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> first = number(text.substr(0, dash));
  if (!first || *first == 0) return std::nullopt;
  // For FIRST- the default of `last` stays in place; asked_for compares with that same default to
  // recognise an open end.
  LineRange range{*first};
  if (dash + 1 < text.size()) {
    std::optional<uint64_t> last = number(text.substr(dash + 1));
    // Subtracting from FIRST, known to be at least 1, cannot wrap, while LAST + 1 would at the
    // largest value. "5-4" passes (4 > 4 is false) and names no lines; "5-3" is refused (4 > 3).
    if (!last || *first - 1 > *last) return std::nullopt;
    range.last = *last;
  }
  return range;
}

// K/N with 1 <= K <= N.
std::optional<std::pair<uint64_t, uint64_t>> part_number(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> k = number(text.substr(0, slash));
  std::optional<uint64_t> n = number(text.substr(slash + 1));
  // N needs no zero test of its own: K is at least 1 and at most N. A missing half, as in "3/", is
  // already nullopt from number().
  if (!k || !n || *k == 0 || *k > *n) return std::nullopt;
  return std::pair{*k, *n};
}

// Keeps a message short however long the word: of 65 bytes, 64 are passed on, with true to tell
// that some were cut.
std::string shown(std::string_view text) { return quoted(text.substr(0, 64), text.size() > 64); }

}  // namespace

// argv must start at the first argument, not at the program name, which would otherwise be taken
// for an operand.
Options parse_options(int argc, const char* const* argv) {
  Options options;
  // A usage error. The parse ends at the first, so that one message tells
  // the first mistake, as other tools do; `why` is empty where getopt_long
  // has printed the message itself.
  auto refuse = [&options](std::string why) {
    // The returned copy keeps whatever fields were set before the mistake, so a caller must look
    // at the mode before using them.
    options.error = std::move(why);
    options.mode = Options::Mode::kUsage;
    return options;
  };
  // getopt_long names the program in its messages by argv[0], and may
  // reorder the words, so it is given a copy that starts with our name.
  std::vector<char*> words;
  // `words` holds bare pointers into `name` and `copies`, so both must outlive it, and `copies`
  // must not grow once the pointers are taken.
  std::string name = "ringwalk";
  words.push_back(name.data());
  std::vector<std::string> copies(argv, argv + argc);
  for (std::string& word : copies) words.push_back(word.data());
  words.push_back(nullptr);

  // Kept apart from options.mode, so that the order of the words does not matter and clashes can
  // be seen before a mode is chosen.
  bool help = false, version = false, count = false, by_flips = false;
  optind = 0;  // start afresh: the parser keeps its place between calls
  // The default case below gives an empty message, relying on getopt_long to print its own.
  opterr = 1;
  for (;;) {
    const int c = getopt_long(static_cast<int>(words.size() - 1), words.data(),
                              "chVo:", kLongOptions, nullptr);
    if (c == -1) break;
    // optarg is null for an option without an argument, and a string_view must not be built from
    // null.
    const std::string_view arg = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'c':
        count = true;
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case kLinesOption:
        // When the option is repeated the last one counts, but a malformed earlier one has already
        // ended the parse.
        options.lines = line_range(arg);
        if (!options.lines) {
          return refuse("invalid line range " + shown(arg) +
                        " for '--lines' (use FIRST-LAST or FIRST-, counting from 1)");
        }
        break;
      case kPartOption:
        options.part = part_number(arg);
        if (!options.part) {
          return refuse("invalid part " + shown(arg) + " for '--part' (use K/N, 1 <= K <= N)");
        }
        break;
      case 'o':
        if (arg.empty()) return refuse("an empty file name for '--output'");
        options.output = std::string(arg);
        break;
      case kContinueOption:
        options.resume = true;
        break;
      case kCheckOption:
        options.check = true;
        break;
      case kSizeOption:
        options.size = true;
        break;
      case kByFlipsOption:
        by_flips = true;
        break;
      case kDigitsOption: {
        const std::optional<uint64_t> digits = number(arg);
        // Zero is refused because options.digits uses it for "not given, exact"; the upper bound
        // makes the cast below lossless.
        if (!digits || *digits == 0 || *digits > INT32_MAX) {
          return refuse("invalid number of digits " + shown(arg) +
                        " for '--digits' (use a whole number from 1 to 2147483647)");
        }
        options.digits = static_cast<int32_t>(*digits);
        break;
      }
      case kProgressOption:
        if (arg == "auto") {
          options.progress = Options::When::kAuto;
        } else if (arg == "always") {
          options.progress = Options::When::kAlways;
        } else if (arg == "never") {
          options.progress = Options::When::kNever;
        } else {
          return refuse("invalid argument " + shown(arg) +
                        " for '--progress' (use auto, always or never)");
        }
        break;
      default:  // getopt_long has said what is wrong
        return refuse("");
    }
  }
  // By default getopt_long has moved the operands behind the options, and optind is the first of
  // them. "ring.txt -c" becomes "ringwalk -c ring.txt": 3 words less an optind of 2 leaves 1
  // operand.
  const int operands = static_cast<int>(words.size() - 1) - optind;
  if (operands > 1) return refuse("extra operand " + shown(words[static_cast<size_t>(optind) + 1]));
  if (operands == 1) options.file = words[static_cast<size_t>(optind)];
  if (by_flips) {
    // Only the first clash in this order is named, whatever order was typed. --output, --progress
    // and --digits are absent because they may go with --by-flips.
    const char* other = count            ? "--count"
                        : options.size   ? "--size"
                        : options.lines  ? "--lines"
                        : options.part   ? "--part"
                        : options.resume ? "--continue"
                        : options.check  ? "--check"
                                         : nullptr;
    if (other != nullptr) return refuse(std::string("--by-flips cannot go with ") + other);
  }
  // Above 0 means that --digits was given.
  if (options.digits > 0 && !count && !by_flips && !options.size) {
    return refuse("--digits needs --count, --by-flips or --size");
  }
  if (options.part && (options.lines || count)) {
    return refuse(std::string("--part cannot go with ") + (count ? "--count" : "--lines"));
  }
  if (options.lines && count) return refuse("--lines cannot go with --count");
  // Tested before the rules that --continue and --check need a file, so "--size --check" is told
  // of the clash, not of a missing -o. --output is named last, since the other two normally come
  // with it.
  if (options.size && (options.output || options.resume || options.check)) {
    return refuse(std::string("--size cannot go with ") +
                  (options.resume  ? "--continue"
                   : options.check ? "--check"
                                   : "--output (it writes its line to standard output)"));
  }
  if (options.resume && !options.output) return refuse("--continue needs --output=FILE (-o FILE)");
  if (options.resume && count) return refuse("--continue cannot go with --count");
  if (options.check && !options.output) return refuse("--check needs --output=FILE (-o FILE)");
  if (options.check && (options.resume || count)) {
    return refuse(std::string("--check cannot go with ") + (count ? "--count" : "--continue"));
  }
  // Reached only when all the checks have passed, so "--help --lines=0" is still a usage error.
  // count and by_flips cannot both be set here. --size has no mode: it stays a flag beside the
  // listing or the count.
  if (help) {
    options.mode = Options::Mode::kHelp;
  } else if (version) {
    options.mode = Options::Mode::kVersion;
  } else if (count) {
    options.mode = Options::Mode::kCount;
  } else if (by_flips) {
    options.mode = Options::Mode::kByFlips;
  }
  return options;
}

// The raw literal opens with the text itself, so no blank line comes first, and its last line
// break ends the output. The rules on which options go together are written out here and enforced
// in parse_options; a change to one needs the other.
std::string help_text() {
  return R"(Usage: ringwalk [OPTION]... [RING]
  or:  ringwalk -c [--digits=N] [-o FILE] [--progress=WHEN] [RING]
  or:  ringwalk --by-flips [--digits=N] [-o FILE] [--progress=WHEN] [RING]
  or:  ringwalk --size [--lines=FIRST-LAST | --part=K/N | -c] [--digits=N] [RING]
Lists every closed walk around a ring of cubes that makes at least m flips,
for each start face 1 to 6, then that face's count; last, the total.

The ring is read from RING, or from standard input when RING is - or absent:
whitespace-separated integers (each with an optional sign) n, m, then six
face numbers per cube, x1 to x6, pairing x1 with x6, x2 with x4 and x3 with
x5.

Options:
  -c, --count             write only the counts (six per-face lines and the
                            total), exact at any size, without listing walks
      --by-flips          write, for each k from m (0 if m < 0) to n, a line
                            of k, each start face's closed walks with exactly
                            k flips and their sum, separated by tabs
      --digits=N          with --count, --by-flips or --size: write a number of more
                            than N digits as its first N, rounded to nearest,
                            as in 1.65010937155e+301029 (N = 12)
      --lines=FIRST-LAST  write only report lines FIRST to LAST, counting
                            from 1; FIRST- goes to the end
      --part=K/N          write part K of N parts of the report, balanced to
                            within one line; parts 1 to N in order make it up
  -o, --output=FILE       write to FILE, created or emptied first, instead of
                            standard output; one run at a time writes FILE
                            (another waits), and it is on disk before exit 0
      --continue          with -o: check every whole line FILE holds against
                            the report, drop a torn last line and append the
                            rest of what is asked for; the same command
                            starts a run and restarts it
      --check             with -o: write nothing; exit 0 only if FILE holds
                            exactly what is asked for
      --size              write only the number of lines and of bytes (one
                            line, separated by a space) that the same
                            command without --size would write, exact at
                            any size
      --progress=WHEN     show a status line on standard error: auto (when it
                            is a terminal and the report goes elsewhere),
                            always or never
  -h, --help              show this help and exit
  -V, --version           show the version and exit

--count goes with neither --lines nor --part, and --continue and --check
with neither --count nor each other; --by-flips with none of these six.
--size goes with --lines, --part and --count (the size of what they write),
but not with -o, --continue or --check.

To run so that a killed run can be restarted where it stopped:
  ringwalk -o out.txt --continue ring.txt

Exit status: 0 on success; 1 if the input is refused, a file cannot be
opened, memory is short, or FILE does not hold what --continue or --check
expects (running again would refuse again); 2 if the command line is wrong;
3 if a read, write, sync or close fails (a full disk, a network error) or
FILE left its name during the run (running again may succeed).

The full documentation: man ringwalk
)";
}

std::string version_text() {
  return "ringwalk " + std::string(kVersion) + "\n" +
         "Copyright (c) 2026 The ringwalk authors.\n"
         "License MIT: <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string asked_for(const Options& options) {
  // parse_options lets at most one of part and lines through, so the order of these tests decides
  // nothing.
  if (options.part) {
    return "part " + std::to_string(options.part->first) + "/" +
           std::to_string(options.part->second) + " of this report";
  }
  if (options.lines) {
    const LineRange& r = *options.lines;
    return "lines " + std::to_string(r.first) + "-" +
           (r.last == LineRange{}.last ? "" : std::to_string(r.last)) + " of this report";
  }
  return "this report";
}

}  // namespace ringwalk
