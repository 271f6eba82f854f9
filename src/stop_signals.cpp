#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace ringwalk {
namespace {

// The one piece of mutable state shared with a signal handler: a handler can
// do nothing safer than store a number, and the search polls it.
volatile std::sig_atomic_t caught_signal = 0;

void record_signal(int signal) { caught_signal = signal; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void catch_stop_signals() {
  for (int signal : kStopSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a slow reader returns, and the writer
    // then finishes what it holds before the process dies.
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

int pending_stop_signal() { return caught_signal; }

void die_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the default action did not end the process
}

}  // namespace ringwalk
