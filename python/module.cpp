// The Python module ringwalk._ringwalk, on the library's public interface.
//
// Long work runs on a thread of its own while the calling thread waits with
// the GIL released; every kSignalPoll the waiting thread takes the GIL back
// for a moment and lets Python run its signal handlers (PyErr_CheckSignals),
// so that Ctrl-C in the main thread raises KeyboardInterrupt within a
// fraction of a second, during a count or a wait for lines alike, while the
// work is told to stop and winds down by itself. The lines of a report are
// made by a thread of the iterator's own, a few blocks ahead of the reader,
// and handed over as the reader asks.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmpxx.h>

#include "ringwalk/ringwalk.h"

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// How often long work lets Python see a signal.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
// Blocks of lines the iterator's thread may make ahead of the reader.
constexpr size_t kBlocksAhead = 4;

// A Python int from the number's limbs, exported as bytes least significant
// first: no decimal text, which Python refuses to read past 4,300 digits.
// REQUIRES: number >= 0 (counts and sizes are).
py::int_ to_int(const mpz_class& number) {
  std::string bytes((mpz_sizeinbase(number.get_mpz_t(), 2) + 7) / 8, '\0');
  size_t size = 0;
  mpz_export(bytes.data(), &size, -1, 1, 0, 0, number.get_mpz_t());
  bytes.resize(size);
  const py::object from_bytes =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type))
          .attr("from_bytes");
  return from_bytes(py::bytes(bytes), "little");
}

// A waiting thread's check for signals: Python's signal handlers run every
// kSignalPoll, and one that raises (KeyboardInterrupt) says stop; the
// exception is kept to be raised once the GIL is held again.
class SignalStop {
 public:
  ringwalk::StopCheck check() {
    return [this] {
      if (raised_) return true;
      const auto now = Clock::now();
      if (now < next_) return false;
      next_ = now + kSignalPoll;
      py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() != 0) raised_.emplace();
      return raised_.has_value();
    };
  }
  // With the GIL: raises what a signal handler raised, if one did.
  void raise_if_raised() {
    if (raised_) {
      py::error_already_set error = std::move(*raised_);
      raised_.reset();
      throw error;
    }
  }
  bool raised() const { return raised_.has_value(); }

 private:
  Clock::time_point next_ = Clock::now() + kSignalPoll;
  std::optional<py::error_already_set> raised_;
};

// With the GIL: raises the Python exception for `error`.
[[noreturn]] void raise(const ringwalk::Error& error) {
  switch (error.kind) {
    case ringwalk::ErrorKind::kIo: {
      PyObject* args = Py_BuildValue("(is)", error.errno_value, error.message.c_str());
      PyErr_SetObject(PyExc_OSError, args);
      Py_XDECREF(args);
      throw py::error_already_set();
    }
    case ringwalk::ErrorKind::kMemory:
      PyErr_SetString(PyExc_MemoryError, error.message.c_str());
      throw py::error_already_set();
    case ringwalk::ErrorKind::kStopped:
      throw std::runtime_error("ringwalk: " + error.message);
    default:
      throw py::value_error(error.message);
  }
}

// Runs `work(stop, result)`, which returns an Error, on a thread of its own
// while this one waits with the GIL released and lets Python run its signal
// handlers every kSignalPoll. Returns the result, or raises what went
// wrong. On a signal whose handler raises (KeyboardInterrupt), raises that
// at once and leaves the work to wind down by itself: it owns all it uses.
template <typename Result, typename Work>
Result run_released(Work work) {
  struct Job {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> stop{false};
    ringwalk::Error error;
    Result result{};
  };
  auto job = std::make_shared<Job>();
  const auto run = [job, work = std::move(work)] {
    const ringwalk::StopCheck stop = [&job] { return job->stop.load(std::memory_order_relaxed); };
    ringwalk::Error error = work(stop, job->result);
    std::lock_guard lock(job->mutex);
    job->error = std::move(error);
    job->done = true;
    job->finished.notify_all();
  };
  SignalStop signals;
  const ringwalk::StopCheck interrupted = signals.check();
  {
    py::gil_scoped_release released;
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: the work runs here, deaf to signals
    }
    std::unique_lock lock(job->mutex);
    while (!job->finished.wait_for(lock, kSignalPoll, [&] { return job->done; })) {
      lock.unlock();
      const bool stopping = interrupted();
      lock.lock();
      if (stopping) {
        job->stop = true;
        break;
      }
    }
  }
  signals.raise_if_raised();
  if (job->error) raise(job->error);
  return std::move(job->result);
}

uint64_t last_line(const std::optional<uint64_t>& last) {
  return last.value_or(ringwalk::kToTheEnd);
}

// The lines of a report, made by a thread of their own as they are read.
class Lines {
 public:
  using Make =
      std::function<ringwalk::Error(const ringwalk::LineBlocks&, const ringwalk::StopCheck&)>;

  explicit Lines(Make make) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    maker_ = std::thread([state, make = std::move(make)] {
      const ringwalk::LineBlocks take = [&state](std::string_view block) {
        std::unique_lock lock(state->mutex);
        state->room.wait(lock,
                         [&] { return state->blocks.size() < kBlocksAhead || state->closed; });
        if (state->closed) return false;
        state->blocks.emplace_back(block);
        state->ready.notify_all();
        return true;
      };
      const ringwalk::StopCheck closed = [&state] {
        std::lock_guard lock(state->mutex);
        return state->closed;
      };
      ringwalk::Error error = make(take, closed);
      std::lock_guard lock(state->mutex);
      state->error = std::move(error);
      state->done = true;
      state->ready.notify_all();
    });
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines() { close(); }

  // The next line without its '\n'; StopIteration at the end.
  py::str next() {
    while (at_ == block_.size()) {
      if (!take_block()) throw py::stop_iteration();
    }
    const size_t end = block_.find('\n', at_);
    const size_t stop = end == std::string::npos ? block_.size() : end;
    py::str line(block_.data() + at_, stop - at_);
    at_ = end == std::string::npos ? block_.size() : end + 1;
    return line;
  }

  // Tells the thread to stop, and leaves it to end by itself at its next
  // tick: it owns all it uses, and nothing it does reaches Python.
  void close() {
    if (!maker_.joinable()) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->room.notify_all();
    maker_.detach();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;  // a block, or the end
    std::condition_variable room;   // room for a block, or closed
    std::deque<std::string> blocks;
    bool done = false;
    bool closed = false;
    ringwalk::Error error;
  };

  // With the GIL: the next block into block_, waited for with the GIL
  // released and Python's signal handlers run now and then; false at the
  // end. Raises what the work met, or what a signal handler raised.
  bool take_block() {
    SignalStop stop;
    const ringwalk::StopCheck check = stop.check();
    bool got = false;
    ringwalk::Error error;
    {
      py::gil_scoped_release released;
      std::unique_lock lock(state_->mutex);
      while (state_->blocks.empty() && !state_->done) {
        state_->ready.wait_for(lock, kSignalPoll);
        if (state_->blocks.empty() && !state_->done) {
          lock.unlock();
          const bool stopped = check();
          lock.lock();
          if (stopped) break;
        }
      }
      if (!state_->blocks.empty()) {
        block_ = std::move(state_->blocks.front());
        state_->blocks.pop_front();
        state_->room.notify_all();
        got = true;
      } else if (state_->done) {
        error = state_->error;
      }
    }
    at_ = 0;
    if (stop.raised()) {
      close();
      stop.raise_if_raised();
    }
    if (!got && error) raise(error);
    return got;
  }

  std::shared_ptr<State> state_;
  std::thread maker_;
  std::string block_;
  size_t at_ = 0;
};

ringwalk::Ring parsed(const std::string& text, const std::string& name) {
  ringwalk::Ring ring;
  const ringwalk::Error error = ringwalk::Ring::parse(text, ring, name);
  if (error) raise(error);
  return ring;
}

// Ring.read: a path (str, bytes or os.PathLike) or a file object.
ringwalk::Ring read_source(const py::object& source) {
  const py::module_ os = py::module_::import("os");
  if (py::isinstance<py::str>(source) || py::isinstance<py::bytes>(source) ||
      py::hasattr(source, "__fspath__")) {
    const std::string path = py::str(os.attr("fsdecode")(source));
    ringwalk::Ring ring;
    ringwalk::Error error;
    {
      py::gil_scoped_release released;
      error = ringwalk::Ring::read_file(path, ring);
    }
    if (error) raise(error);
    return ring;
  }
  if (!py::hasattr(source, "read")) {
    throw py::type_error("Ring.read takes a path or a file object, not " +
                         std::string(py::str(py::type::of(source).attr("__name__"))));
  }
  const py::object contents = source.attr("read")();
  const py::object name = py::getattr(source, "name", py::none());
  const std::string shown = py::isinstance<py::str>(name) ? std::string(py::str(name)) : "";
  if (py::isinstance<py::bytes>(contents)) return parsed(std::string(py::bytes(contents)), shown);
  return parsed(std::string(py::str(contents)), shown);
}

ringwalk::Ring from_cubes(const py::object& m, const py::iterable& cubes) {
  const auto in_range = [](const py::handle& value, const char* what) {
    const long long number =
        py::cast<long long>(py::int_(py::reinterpret_borrow<py::object>(value)));
    if (number < INT32_MIN || number > INT32_MAX) {
      throw py::value_error(std::string(what) + " " + std::to_string(number) +
                            " is out of range (at most 2147483647 either side of 0)");
    }
    return static_cast<int32_t>(number);
  };
  std::vector<std::array<int32_t, 6>> list;
  for (const py::handle& cube : cubes) {
    const py::sequence faces = py::reinterpret_borrow<py::sequence>(cube);
    if (py::len(faces) != 6) {
      throw py::value_error("cube " + std::to_string(list.size() + 1) + " has " +
                            std::to_string(py::len(faces)) + " faces, not 6");
    }
    std::array<int32_t, 6>& faces_of = list.emplace_back();
    for (size_t face = 0; face < 6; ++face) faces_of[face] = in_range(faces[face], "face number");
  }
  ringwalk::Ring ring;
  const ringwalk::Error error = ringwalk::Ring::from_cubes(in_range(m, "m"), list, ring);
  if (error) raise(error);
  return ring;
}

}  // namespace

PYBIND11_MODULE(_ringwalk, module) {
  module.doc() = "The closed walks around a ring of cubes, listed and counted exactly.";
  module.attr("__version__") = std::string(ringwalk::library_version());

  py::class_<Lines>(module, "Lines",
                    "The lines of a report, without their newlines, made as they are read.")
      .def("__iter__", [](Lines& self) -> Lines& { return self; })
      .def("__next__", &Lines::next)
      .def("close", &Lines::close, "Stops making lines; the iterator then ends.");

  py::class_<ringwalk::Ring>(module, "Ring", R"(A ring of cubes and its threshold m.

Ring(m, cubes) makes one from the threshold and a list of cubes, each the
six face numbers as a line of a ring file gives them; Ring.read(path or
file) and Ring.parse(text) read one as the ringwalk command does. A ring
that is not well formed raises ValueError with the command's message; a
file that cannot be read raises OSError.)")
      .def(py::init(&from_cubes), py::arg("m"), py::arg("cubes"))
      .def_static("read", &read_source, py::arg("source"),
                  "The ring in a file: a path, or a file object open for reading.")
      .def_static(
          "parse", [](const std::string& text) { return parsed(text, ""); }, py::arg("text"),
          "The ring in `text`: n, m, then n cubes of six face numbers.")
      .def_property_readonly("n", &ringwalk::Ring::n, "The number of cubes.")
      .def_property_readonly("m", &ringwalk::Ring::m,
                             "The least number of flips a walk must make to count.")
      .def(
          "counts",
          [](const ringwalk::Ring& ring) {
            const auto counts = run_released<ringwalk::Counts>(
                [ring](const ringwalk::StopCheck& stop, ringwalk::Counts& counts) {
                  return ringwalk::count(ring, counts, stop);
                });
            py::tuple result(7);
            for (size_t face = 0; face < 6; ++face) result[face] = to_int(counts.faces[face]);
            result[6] = to_int(counts.total);
            return result;
          },
          R"((c1, c2, c3, c4, c5, c6, total): what `ringwalk --count` prints, as exact ints.

Not enough memory for the count raises MemoryError, saying what it needs.)")
      .def(
          "lines",
          [](const ringwalk::Ring& ring, uint64_t first, std::optional<uint64_t> last) {
            const uint64_t to = last_line(last);
            // A range without lines is refused at once, not at the first line.
            if (first < 1 || to < first) raise(ringwalk::lines(ring, first, to, {}));
            return std::make_unique<Lines>([ring, first, to](const ringwalk::LineBlocks& take,
                                                             const ringwalk::StopCheck& stop) {
              return ringwalk::lines(ring, first, to, take, stop);
            });
          },
          py::arg("first") = 1, py::arg("last") = py::none(),
          "An iterator of lines first..last (from 1; None: to the end) of the report, without "
          "their newlines, made as they are read.")
      .def(
          "part",
          [](const ringwalk::Ring& ring, uint64_t k, uint64_t parts) {
            if (k < 1 || k > parts) raise(ringwalk::part(ring, k, parts, {}));
            return std::make_unique<Lines>([ring, k, parts](const ringwalk::LineBlocks& take,
                                                            const ringwalk::StopCheck& stop) {
              return ringwalk::part(ring, k, parts, take, stop);
            });
          },
          py::arg("k"), py::arg("parts"),
          "An iterator of the lines of part k of parts of the report, as `ringwalk --part=K/N` "
          "writes them.")
      .def(
          "line",
          [](const ringwalk::Ring& ring, uint64_t position) {
            return run_released<std::optional<std::string>>(
                [ring, position](const ringwalk::StopCheck& stop,
                                 std::optional<std::string>& text) {
                  return ringwalk::line(ring, position, text, stop);
                });
          },
          py::arg("position"), "Line `position` (from 1) of the report, or None past its end.")
      .def(
          "size",
          [](const ringwalk::Ring& ring, uint64_t first, std::optional<uint64_t> last) {
            const auto size = run_released<ringwalk::Size>(
                [ring, first, last](const ringwalk::StopCheck& stop, ringwalk::Size& size) {
                  return first == 1 && !last
                             ? ringwalk::report_size(ring, size, stop)
                             : ringwalk::lines_size(ring, first, last_line(last), size, stop);
                });
            return py::make_tuple(to_int(size.lines), to_int(size.bytes));
          },
          py::arg("first") = 1, py::arg("last") = py::none(),
          "(lines, bytes) of the report, or of its lines first..last: what `ringwalk --size` says.")
      .def(
          "by_flips",
          [](const ringwalk::Ring& ring) {
            const auto rows = run_released<std::vector<ringwalk::FlipRow>>(
                [ring](const ringwalk::StopCheck& stop, std::vector<ringwalk::FlipRow>& rows) {
                  return ringwalk::by_flips(ring, rows, stop);
                });
            py::list result;
            for (const ringwalk::FlipRow& row : rows) {
              py::tuple line(8);
              line[0] = py::int_(row.flips);
              for (size_t face = 0; face < 6; ++face) line[face + 1] = to_int(row.faces[face]);
              line[7] = to_int(row.total);
              result.append(line);
            }
            return result;
          },
          "The rows of `ringwalk --by-flips`: (k, c1, ..., c6, total) for each number of flips k "
          "from m (0 for m < 0) to n.")
      .def("__repr__", [](const ringwalk::Ring& ring) {
        return "<ringwalk.Ring n=" + std::to_string(ring.n()) + " m=" + std::to_string(ring.m()) +
               ">";
      });
}
