// ringwalk as a library: a ring of cubes read from text, a file or a list of
// cubes, and what the ringwalk command tells of it: the exact counts of its
// closed walks, the lines of its report (all of them, a range, a part, or
// one), the report's size and the walks by their number of flips.
//
// Every call answers with an Error, empty on success, never an exception
// (running out of memory is an Error too). Long work asks a StopCheck, when
// one is given, several times a second from the calling thread, and stops
// soon after it says so. The library keeps no state of its own between
// calls, installs no signal handler and writes nothing to the terminal; a
// Ring may be used from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#if defined(__GNUC__)
#define RINGWALK_API __attribute__((visibility("default")))
#else
#define RINGWALK_API
#endif

namespace ringwalk {

// The library's version, as the command's --version gives it.
RINGWALK_API std::string_view library_version();

// Why a call gave no answer.
enum class ErrorKind {
  kNone,     // it did
  kRefused,  // the input is not a ring, or the request does not fit it
  kIo,       // a file could not be opened or read (`errno_value` says why)
  kMemory,   // not enough memory: the message says how much is needed
  kStopped,  // the StopCheck, or the receiver of lines, asked to stop
};

struct Error {
  ErrorKind kind = ErrorKind::kNone;
  // One line, as the ringwalk command would say it, without "ringwalk: "
  // and without a newline; empty for kNone.
  std::string message;
  int errno_value = 0;  // for kIo

  explicit operator bool() const { return kind != ErrorKind::kNone; }
};

// Asked now and then by long work, from the thread that called: true stops
// it, and the call returns kStopped. Must be cheap: it may be asked every
// millisecond or so.
using StopCheck = std::function<bool()>;

// The report's lines in blocks, in order, as they are made: each block whole
// lines, each ended by '\n'. Returning false stops the work (kStopped).
using LineBlocks = std::function<bool(std::string_view block)>;

class RingData;

// A ring: n cubes, each with its pairing of opposite faces, and the least
// number of flips m a walk must make to count. Cheap to copy (copies share
// the cubes) and never changed once made.
class RINGWALK_API Ring {
 public:
  // An empty ring, only to be assigned to; every call below refuses it.
  Ring();

  // The ring in `text`, laid out as the command reads it ("n m" then n
  // cubes of six face numbers). Messages name `name` as the command names
  // a file ("ring.txt:3: ..."), or with "" lines as for standard input
  // ("line 3: ...").
  static Error parse(std::string_view text, Ring& ring, const std::string& name = "");
  // The ring in the file at `path`; messages name it as the command does.
  static Error read_file(const std::string& path, Ring& ring);
  // The ring read from `fd` (which the caller keeps open and owns) to the
  // end of the last cube; `name` names it in messages ("" for "line 3:").
  static Error read_fd(int fd, const std::string& name, Ring& ring);
  // The ring of `cubes` (each the six face numbers as a line of the file
  // gives them) and threshold `m`; refused as that file would be.
  static Error from_cubes(int32_t m, std::span<const std::array<int32_t, 6>> cubes, Ring& ring);

  int32_t n() const;
  int32_t m() const;

 private:
  friend const RingData* data_of(const Ring& ring);
  std::shared_ptr<const RingData> data_;
};

// Each start face's count of counting walks, exact at any size.
struct Counts {
  std::array<mpz_class, 6> faces;  // start face 1..6 at index 0..5
  mpz_class total;                 // their sum
};

// The counts `ringwalk --count` prints.
RINGWALK_API Error count(const Ring& ring, Counts& counts, const StopCheck& stop = {});

// The last line of any report: lines(first, kToTheEnd) runs to its end.
inline constexpr uint64_t kToTheEnd = UINT64_MAX;

// Lines `first` .. `last` (from 1, both included) of the report
// `ringwalk --lines=FIRST-LAST` writes, to `take`; lines past the report's
// end do not exist and are not given.
RINGWALK_API Error lines(const Ring& ring, uint64_t first, uint64_t last, const LineBlocks& take,
                         const StopCheck& stop = {});

// Part `k` of `parts` of the report, as `ringwalk --part=K/PARTS` writes it.
RINGWALK_API Error part(const Ring& ring, uint64_t k, uint64_t parts, const LineBlocks& take,
                        const StopCheck& stop = {});

// Line `position` (from 1) of the report, without its '\n', or nullopt past
// its end.
RINGWALK_API Error line(const Ring& ring, uint64_t position, std::optional<std::string>& text,
                        const StopCheck& stop = {});

// Lines and bytes of what a command writes, exact at any size.
struct Size {
  mpz_class lines;
  mpz_class bytes;
};

// What `ringwalk --size` says of the whole report.
RINGWALK_API Error report_size(const Ring& ring, Size& size, const StopCheck& stop = {});
// What `ringwalk --size --lines=FIRST-LAST` says.
RINGWALK_API Error lines_size(const Ring& ring, uint64_t first, uint64_t last, Size& size,
                              const StopCheck& stop = {});

// One row of `ringwalk --by-flips`: the closed walks of each start face that
// make exactly `flips` flips, and their sum.
struct FlipRow {
  int64_t flips = 0;
  std::array<mpz_class, 6> faces;
  mpz_class total;
};

// The rows `ringwalk --by-flips` prints: k from the threshold as it acts (m,
// or 0 for m < 0) to n; none where m > n.
RINGWALK_API Error by_flips(const Ring& ring, std::vector<FlipRow>& rows,
                            const StopCheck& stop = {});

}  // namespace ringwalk
