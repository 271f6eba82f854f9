// How the command watches its own run: a stop signal asks it to stop, and
// the status line, where there is one, shows how far it has got.
#pragma once

#include "pacer.h"
#include "progress.h"
#include "stop_signals.h"

namespace ringwalk {

class CommandWatch final : public RunWatch {
 public:
  // Draws on `progress`, which may be null (no status line) and must
  // outlive the watch.
  explicit CommandWatch(Progress* progress) : progress_(progress) {}

  bool stop_requested() override { return pending_stop_signal() != 0; }
  void update(Clock::time_point now, const Tally& tally) override {
    if (progress_ != nullptr) progress_->update(now, tally);
  }
  void set_start(int32_t start) override {
    if (progress_ != nullptr) progress_->set_start(start);
  }

 private:
  Progress* progress_;
};

}  // namespace ringwalk
