// The periodic work a long run asks for now and then: writing out lines the
// sink has held long enough, telling whoever watches the run how far it has
// got, and asking whether it should stop. The search and the counter call
// tick() and act on its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "output_sink.h"
#include "tally.h"

namespace ringwalk {

// What a long run does after a tick.
enum class Pace {
  kGoOn,    // carry on
  kStop,    // a stop signal arrived: return, so that the lines finished so far go out
  kFailed,  // a write failed: return, the output is lost
};

// How often a thread that watches workers wakes to tick the pacer for them.
constexpr auto kWatchInterval = std::chrono::milliseconds(20);

// Work units (a step of the search, a line written, a cube counted) between
// two ticks: a fraction of a millisecond, far below the sink's hold limit.
constexpr int64_t kTickWork = int64_t{1} << 16;

// Who watches a run: the command's status line and stop signals, or a
// library caller's way to cancel. Called only from the thread that ticks the
// pacer it was given to (never from a worker's pacer, see Pacer::watched).
class RunWatch {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~RunWatch() = default;
  // True once the run should stop at its next safe point; asked at every
  // tick, so it must be cheap.
  virtual bool stop_requested() = 0;
  // Where the run stands now, for a status line.
  virtual void update(Clock::time_point now, const Tally& tally) = 0;
  // The listing has moved on to start face `start` (1..6).
  virtual void set_start(int32_t start) = 0;
};

class Pacer {
 public:
  // Paces writes to `out` and tells `watch`, either of which may be null;
  // both must outlive the pacer.
  Pacer(OutputSink* out, RunWatch* watch) : out_(out), watch_(watch) {}

  // Does the periodic work; `counting` says how far a count has got, for
  // the status line. Cheap enough to call every kTickWork units.
  Pace tick(const Tally& counting = {});

  // A pacer for another sink told to the same watch: for a run that writes
  // somewhere else for a while (a comparison in memory).
  Pacer with_sink(OutputSink* out) const { return Pacer(out, watch_); }

  // A pacer for one stage of a count made in stages: the cubes it tells are
  // scaled by `share` and follow `cubes_before`, and no start face is shown
  // done, for none is until the last stage ends.
  Pacer for_stage(uint64_t cubes_before, double share) const {
    Pacer stage(out_, watch_);
    stage.cubes_before_ = cubes_before;
    stage.share_ = share;
    stage.staged_ = true;
    return stage;
  }

  // A pacer for a worker thread that counts beside others: it writes and
  // tells nothing, stores the cubes each tick tells into `cubes` for the
  // thread that ticks the run's own pacer, and says kStop once `stop` is
  // set (which that thread does when its pacer says stop). Both must
  // outlive it.
  static Pacer watched(std::atomic<uint64_t>* cubes, const std::atomic<bool>* stop) {
    Pacer worker(nullptr, nullptr);
    worker.cubes_seen_ = cubes;
    worker.stop_ = stop;
    return worker;
  }

  // Tells the status line which start face the listing is on.
  void set_start(int32_t start) {
    if (watch_ != nullptr) watch_->set_start(start);
  }

 private:
  OutputSink* out_;
  RunWatch* watch_;
  std::atomic<uint64_t>* cubes_seen_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  uint64_t cubes_before_ = 0;
  double share_ = 1;
  bool staged_ = false;
};

// Counts work units down to the next tick; lets a loop ask "is it time?"
// with one subtraction.
class TickBudget {
 public:
  // True when `units` more work has used up the budget, which then starts over.
  bool spend(int64_t units) {
    left_ -= units;
    if (left_ > 0) return false;
    left_ = kTickWork;
    return true;
  }

 private:
  int64_t left_ = kTickWork;
};

}  // namespace ringwalk
