// --output and --continue: a file that holds part of what is asked for is
// kept where it is right and appended to, a torn last line dropped; one that
// does not belong is refused and left as it was. Expected output comes from
// the brute force and the parts' formula.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace ringwalk {
namespace {

using testing::brute_report;
using testing::Cube;
using testing::line_count;
using testing::line_slice;
using testing::Outcome;
using testing::ring_text;
using testing::run_ringwalk;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/ringwalk-continue-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A ring of some dozens of lines a face, its brute-force report, and what
// each way of asking for lines expects.
struct Asked {
  const char* what;
  std::vector<std::string> args;
  std::string want;
};

std::vector<Asked> ways_of_asking(const std::string& full) {
  const uint64_t T = line_count(full);
  auto part = [&](uint64_t k, uint64_t n) {
    return line_slice(full, (k - 1) * T / n + 1, k * T / n);
  };
  return {
      {"the whole report", {}, full},
      {"lines 20-90", {"--lines=20-90"}, line_slice(full, 20, 90)},
      {"lines 50-", {"--lines=50-"}, line_slice(full, 50, T)},
      {"part 2/3", {"--part=2/3"}, part(2, 3)},
  };
}

const std::vector<Cube>& test_cubes() {
  static const std::vector<Cube> cubes = [] {
    std::mt19937 rng(5);
    return testing::random_ring(rng, 9);
  }();
  return cubes;
}

std::vector<Cube> plain(int n) {
  return std::vector<Cube>(static_cast<size_t>(n), testing::kPlainCube);
}

Outcome continue_into(const std::string& ring, const std::string& file,
                      std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", file, "--continue"});
  return run_ringwalk({.input = ring, .args = args});
}

// Whatever the file holds of what is asked for, cut at any byte, the run
// leaves it holding exactly that, and writes nothing on standard output.
TEST(Continue, FromAnyCutOfWhatIsAsked) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  ASSERT_GT(line_count(full), 100u);
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  for (const Asked& asked : ways_of_asking(full)) {
    // Missing: as -o.
    unlink(file.c_str());
    Outcome got = continue_into(ring, file, asked.args);
    EXPECT_EQ(got.exit_code, 0) << asked.what << ": " << got.err;
    EXPECT_EQ(got.out, "") << asked.what;
    EXPECT_TRUE(read_file(file) == asked.want) << asked.what << ", from no file";
    // Cuts: empty, after each line, whole, and torn at every byte of the
    // first, a middle and the last line.
    std::vector<size_t> cuts = {0};
    for (size_t end = asked.want.find('\n'); end != std::string::npos;
         end = asked.want.find('\n', end + 1)) {
      cuts.push_back(end + 1);
    }
    const size_t lines = cuts.size() - 1;
    for (size_t line : {size_t{0}, lines / 2, lines - 1}) {
      for (size_t cut = cuts[line] + 1; cut < cuts[line + 1]; ++cut) cuts.push_back(cut);
    }
    for (size_t cut : cuts) {
      write_file(file, asked.want.substr(0, cut));
      got = continue_into(ring, file, asked.args);
      ASSERT_EQ(got.exit_code, 0) << asked.what << ", cut at " << cut << ": " << got.err;
      ASSERT_TRUE(read_file(file) == asked.want) << asked.what << ", cut at " << cut;
    }
  }
}

// The whole lines of `text`, each without its '\n'; a torn end is left out.
std::vector<std::string> whole_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// 1234567 as "1,234,567".
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// What a file holding `held` is told against `want` (what is asked for,
// named `asked`), worked out line by line: the first line that differs and
// the lines before it, or that it holds more lines than `want`. Empty when
// every whole line of `held` is right.
std::string first_wrong(const std::string& file, const std::string& held, const std::string& want,
                        const std::string& asked) {
  const std::vector<std::string> h = whole_lines(held), w = whole_lines(want);
  uint64_t bytes = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    if (i == w.size()) {
      return file + ": holds more lines (" + std::to_string(h.size()) + ") than " + asked;
    }
    if (h[i] != w[i]) {
      std::string text = file + ": line " + std::to_string(i + 1) + " is not line " +
                         std::to_string(i + 1) + " of " + asked;
      if (i > 0) {
        text += "; its first " + std::to_string(i) + (i == 1 ? " line (" : " lines (") +
                grouped(bytes) + " bytes) " + (i == 1 ? "is" : "are");
      }
      return text;
    }
    bytes += h[i].size() + 1;
  }
  return "";
}

// A ring one cube apart from `cubes` whose report shares its first line and
// its line `at` with that of `cubes` but differs between them; empty if the
// search finds none.
std::vector<Cube> one_cube_apart(const std::vector<Cube>& cubes, int64_t m, uint64_t at) {
  const std::string full = brute_report(m, cubes);
  std::mt19937 rng(11);
  for (int tries = 0; tries < 2000; ++tries) {
    std::vector<Cube> other = cubes;
    Cube& cube = other[rng() % other.size()];
    std::shuffle(cube.begin(), cube.end(), rng);
    const std::string report = brute_report(m, other);
    if (line_slice(report, 1, 1) == line_slice(full, 1, 1) &&
        line_slice(report, at, at) == line_slice(full, at, at) &&
        line_slice(report, 1, at) != line_slice(full, 1, at)) {
      return other;
    }
  }
  return {};
}

// A file that is not a beginning of what is asked for is refused with one
// line, status 1, and left byte for byte as it was: every whole line it
// holds is compared, not only its first and last.
TEST(Continue, RefusesWhatDoesNotBelong) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  std::vector<Cube> other_cubes = test_cubes();
  std::swap(other_cubes[2], other_cubes[5]);
  const std::string other = brute_report(3, other_cubes);
  const std::vector<Cube> near_cubes = one_cube_apart(test_cubes(), 3, 40);
  ASSERT_FALSE(near_cubes.empty()) << "no ring one cube apart with the same lines 1 and 40";
  const std::string near = brute_report(3, near_cubes);
  const uint64_t T = line_count(full);
  // Identical cubes: a report of few different lines, where one part's first
  // and last lines are found again in another.
  const std::vector<Cube> same_cubes = plain(12);
  const std::string same_ring = ring_text(2, same_cubes);
  const std::string same_full = brute_report(2, same_cubes);
  const uint64_t S = line_count(same_full);
  auto part = [](const std::string& text, uint64_t total, uint64_t k, uint64_t n) {
    return line_slice(text, (k - 1) * total / n + 1, k * total / n);
  };
  const std::string part_3_64 = part(same_full, S, 3, 64), part_3_32 = part(same_full, S, 3, 32);
  ASSERT_EQ(line_slice(part_3_64, 1, 1), line_slice(part_3_32, 1, 1));
  // A middle stretch with two different neighbours, and a file that ends on
  // two equal lines, where a line deleted or doubled before them keeps the
  // last line right.
  const std::vector<std::string> lines = whole_lines(full);
  size_t middle = 30;
  while (lines[middle] == lines[middle + 1]) ++middle;
  size_t equal = 60;
  while (lines[equal] != lines[equal + 1]) ++equal;
  std::string changed = line_slice(full, 1, 50);
  changed[changed.find('\n', 100) - 1] ^= 1;
  std::string nuls = line_slice(full, 1, T);
  const size_t nul_bytes = std::min<size_t>(4096, nuls.size() / 3);
  nuls.replace(nuls.size() / 2, nul_bytes, nul_bytes, '\0');
  TempDir dir;
  const std::string file = dir.path + "/part.txt";
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    std::string held;
    std::string want;  // what is asked for, when the refusal is worked out from it
    std::string asked;
    std::string message = "";  // else this
  } cases[] = {
      {"one line too many", ring, {}, full + "7\n", full, "this report"},
      {"more lines than the range",
       ring,
       {"--lines=3-5"},
       line_slice(full, 3, 6),
       "",
       "",
       file + ": holds more lines (4) than lines 3-5 of this report"},
      {"another ring", ring, {}, line_slice(other, 1, 40), full, "this report"},
      {"a ring one cube apart with the same first and last lines",
       ring,
       {},
       line_slice(near, 1, 40),
       full,
       "this report"},
      {"another part",
       ring,
       {"--part=2/3"},
       line_slice(full, 1, 10),
       part(full, T, 2, 3),
       "part 2/3 of this report"},
      {"part 3/64 continued as 3/32",
       same_ring,
       {"--part=3/32"},
       part_3_64,
       part_3_32,
       "part 3/32 of this report"},
      {"another range",
       ring,
       {"--lines=20-"},
       line_slice(full, 21, 30),
       line_slice(full, 20, T),
       "lines 20- of this report"},
      // Right at its start, wrong at its end: a torn line after it changes nothing.
      {"a wrong last line", ring, {}, line_slice(full, 1, 29) + "A9\n" + "A1", full, "this report"},
      {"a wrong second line of two",
       ring,
       {},
       line_slice(full, 1, 1) + "A9\n",
       full,
       "this report"},
      {"a middle line changed", ring, {}, changed, full, "this report"},
      {"two middle lines swapped",
       ring,
       {},
       line_slice(full, 1, middle) + line_slice(full, middle + 2, middle + 2) +
           line_slice(full, middle + 1, middle + 1) + line_slice(full, middle + 3, 50),
       full,
       "this report"},
      {"a middle line deleted before two equal last lines",
       ring,
       {},
       line_slice(full, 1, 20) + line_slice(full, 22, equal + 1),
       full,
       "this report"},
      {"a middle line doubled before two equal last lines",
       ring,
       {},
       line_slice(full, 1, 21) + line_slice(full, 21, equal),
       full,
       "this report"},
      {"a block of NUL bytes in the middle", ring, {}, nuls, full, "this report"},
  };
  for (const Case& c : cases) {
    const std::string message =
        "ringwalk: " +
        (c.message.empty() ? first_wrong(file, c.held, c.want, c.asked) : c.message) +
        "; not continuing\n";
    ASSERT_NE(message, "ringwalk: ; not continuing\n") << c.what << ": the case is no fault";
    write_file(file, c.held);
    const Outcome got = continue_into(c.ring, file, c.args);
    EXPECT_EQ(got.exit_code, 1) << c.what;
    EXPECT_EQ(got.err, message) << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_TRUE(read_file(file) == c.held) << c.what << ": the file was changed";
  }
}

// --check writes nothing and says whether the file holds exactly what is
// asked for: status 0 if it does, else 1 with the first wrong line or how
// much of it the file holds.
TEST(Continue, CheckSaysWhetherTheFileHoldsWhatIsAsked) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  const uint64_t T = line_count(full);
  const std::string T_lines = std::to_string(T);
  TempDir dir;
  const std::string file = dir.path + "/part.txt";
  const std::string part_2_3 = line_slice(full, T / 3 + 1, 2 * T / 3);
  std::string wrong = full;
  wrong[wrong.size() / 2] = wrong[wrong.size() / 2] == '\n' ? 'A' : '\n';
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string held;
    std::string message;  // "" for status 0
  } cases[] = {
      {"the whole report", {}, full, ""},
      {"a part", {"--part=2/3"}, part_2_3, ""},
      {"a range past the report's end", {"--lines=50-100000"}, line_slice(full, 50, T), ""},
      {"nothing yet", {}, "", ": holds 0 of " + T_lines + " lines of this report"},
      {"the first 40 lines",
       {},
       line_slice(full, 1, 40),
       ": holds 40 of " + T_lines + " lines of this report"},
      {"20 lines and a torn one",
       {"--part=2/3"},
       line_slice(part_2_3, 1, 20) + "A",
       ": holds 20 of " + std::to_string(line_count(part_2_3)) +
           " lines of part 2/3 of this report, then a torn line"},
      {"all and a torn line",
       {},
       full + "A1",
       ": holds all " + T_lines + " lines of this report, then a torn line"},
      {"one line too many",
       {},
       full + "7\n",
       ": holds more lines (" + std::to_string(T + 1) + ") than this report"},
      {"a wrong line", {}, wrong, ""},
  };
  for (Case& c : cases) {
    if (std::string_view(c.what) == "a wrong line") {
      c.message = first_wrong(file, wrong, full, "this report").substr(file.size());
    }
    write_file(file, c.held);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", file, "--check"});
    const Outcome got = run_ringwalk({.input = ring, .args = args});
    EXPECT_EQ(got.exit_code, c.message.empty() ? 0 : 1) << c.what << ": " << got.err;
    EXPECT_EQ(got.err, c.message.empty() ? "" : "ringwalk: " + file + c.message + "\n") << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_TRUE(read_file(file) == c.held) << c.what << ": the file was changed";
  }
  // Nothing to check is an error of its own; nor is a missing file made.
  Outcome got = run_ringwalk({.input = ring, .args = {"-o", dir.path + "/none", "--check"}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err, "ringwalk: cannot open '" + dir.path + "/none': No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/none"));
}

// -o writes what standard output would have, creating or emptying the
// file; --continue is a usage error without it; a refused ring leaves the
// file untouched.
TEST(Continue, OutputAndItsErrors) {
  const std::string ring = ring_text(3, test_cubes());
  const std::string full = brute_report(3, test_cubes());
  TempDir dir;
  const std::string file = dir.path + "/out.txt";
  write_file(file, std::string(100000, 'x'));
  Outcome got = run_ringwalk({.input = ring, .args = {"-o", file}});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_TRUE(read_file(file) == full);
  got = run_ringwalk({.input = ring, .args = {"--output=" + file, "-c"}});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  std::string counts;  // the report's number lines
  for (size_t at = 0; at < full.size(); at = full.find('\n', at) + 1) {
    if (full[at] != 'A') counts += full.substr(at, full.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(read_file(file), counts);
  struct Usage {
    std::vector<std::string> args;
    const char* message;
  } usages[] = {
      {{"--continue"}, "ringwalk: --continue needs --output=FILE (-o FILE)\n"},
      {{"-o", file, "--continue", "-c"}, "ringwalk: --continue cannot go with --count\n"},
      {{"--output="}, "ringwalk: an empty file name for '--output'\n"},
  };
  for (const Usage& u : usages) {
    got = run_ringwalk({.input = ring, .args = u.args});
    EXPECT_EQ(got.exit_code, 2);
    EXPECT_TRUE(got.err.starts_with(u.message)) << got.err;
  }
  write_file(file, "kept\n");
  got = run_ringwalk({.input = "2 1\n1 2 3\n", .args = {"-o", file}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(read_file(file), "kept\n") << "a refused ring emptied the output";
  got = run_ringwalk({.input = ring, .args = {"-o", dir.path + "/no/such/dir"}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err,
            "ringwalk: cannot open '" + dir.path + "/no/such/dir': No such file or directory\n");
  got = run_ringwalk({.input = ring, .args = {"-o", "/dev/null", "--continue"}});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.err, "ringwalk: cannot continue '/dev/null': not a regular file\n");
}

// "" if the two files hold the same bytes, else where they first differ.
std::string compare_files(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  uint64_t at = 0;
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    const size_t got = static_cast<size_t>(x.gcount());
    if (got != static_cast<size_t>(y.gcount()) ||
        !std::equal(p.begin(), p.begin() + got, q.begin())) {
      size_t i = 0;
      while (i < got && i < static_cast<size_t>(y.gcount()) && p[i] == q[i]) ++i;
      return "they differ at byte " + std::to_string(at + i);
    }
    if (got == 0) return "";
    at += got;
  }
}

// A run killed at any moment, by SIGKILL or a stop signal, and started
// again with --continue until one ends: the file then holds exactly what
// one plain run writes. Kill times are random over a plain run's length.
// One case starts with the report going through a pipe that a slow reader
// copies into the file, where a kill mostly tears a line (the torn lines
// themselves are tried byte by byte above).
TEST(Continue, KilledAtAnyMomentAndContinued) {
  struct Case {
    const char* what;
    std::string ring;
    std::vector<std::string> args;
    bool through_pipe = false;
  } cases[] = {
      // Every walk counts: 2^20 a face, 145 MB, listed cube by cube.
      {"cube by cube", ring_text(0, plain(21)), {}},
      // Two keeps allowed on lines of 4 kB: listed by runs, 120 MB.
      {"by runs", ring_text(3998, plain(4000)), {"--lines=1-30000"}},
      {"a part", ring_text(0, plain(21)), {"--part=2/3"}},
      {"through a slow pipe", ring_text(0, plain(19)), {}, true},
  };
  TempDir dir;
  const std::string want = dir.path + "/want.txt", file = dir.path + "/out.txt";
  std::mt19937 rng(2026);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", want});
    const auto started = std::chrono::steady_clock::now();
    Outcome plain_run = run_ringwalk({.input = c.ring, .args = args});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(plain_run.exit_code, 0) << c.what << ": " << plain_run.err;
    unlink(file.c_str());
    args = c.args;
    args.insert(args.begin(), {"-o", file, "--continue"});
    std::uniform_int_distribution<int> when(1, std::max(2, static_cast<int>(seconds * 1000)));
    for (int kill_number = 0; kill_number < 5; ++kill_number) {
      const int signal = kill_number == 2 ? SIGTERM : SIGKILL;
      const int null = open("/dev/null", O_WRONLY);
      if (c.through_pipe && kill_number == 0) {
        // The report through a pipe; the reader takes 4 KiB a millisecond.
        testing::Piped run({.input = c.ring, .args = c.args});
        const int into = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::thread reader([&] {
          char block[4096];
          ssize_t got;
          while ((got = read(run.out, block, sizeof block)) > 0) {
            EXPECT_EQ(write(into, block, static_cast<size_t>(got)), got);
            usleep(1000);
          }
        });
        usleep(static_cast<useconds_t>(when(rng)) * 1000);
        kill(run.pid, signal);
        run.wait_status();
        reader.join();
        close(into);
      } else {
        testing::Piped run({.input = c.ring, .args = args, .stdout_fd = null});
        usleep(static_cast<useconds_t>(when(rng)) * 1000);
        kill(run.pid, signal);
        run.wait_status();
      }
      close(null);
    }
    const Outcome last = run_ringwalk({.input = c.ring, .args = args});
    ASSERT_EQ(last.exit_code, 0) << c.what << ": " << last.err;
    EXPECT_EQ(compare_files(file, want), "") << c.what;
  }
}

}  // namespace
}  // namespace ringwalk
