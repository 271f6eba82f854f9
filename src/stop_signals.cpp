#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace ringwalk {
namespace {

// The one piece of mutable state shared with the signal handler: the signal
// caught, and what to write to standard error if a second one arrives. A
// handler can do little more than store a number, and the search polls it.
struct SignalState {
  volatile std::sig_atomic_t caught = 0;
  const char* volatile erase = nullptr;
  volatile size_t erase_size = 0;
};
SignalState state;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void set_action(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a blocked read or write returns EINTR; the reader and
  // writer retry it, so this only lets the next poll come sooner.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

void on_stop_signal(int signal) {
  if (state.caught == 0) {
    state.caught = signal;
    return;
  }
  // A second stop signal: the person means it. Everything used here is
  // safe in a signal handler.
  write_erase_text();
  die_by_signal(signal);
}

}  // namespace

void write_erase_text() {
  const char* text = state.erase;
  if (text != nullptr) {
    ssize_t ignored = write(STDERR_FILENO, text, state.erase_size);
    (void)ignored;
  }
}

void catch_stop_signals() {
  for (int signal : kStopSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    set_action(signal, on_stop_signal);
  }
}

int pending_stop_signal() { return state.caught; }

void set_erase_text(const char* text, size_t size) {
  state.erase = nullptr;
  state.erase_size = size;
  state.erase = text;
}

bool defer_broken_pipe() {
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;
  set_action(SIGPIPE, SIG_IGN);
  return true;
}

void ignore_file_size_limit() { set_action(SIGXFSZ, SIG_IGN); }

void die_by_signal(int signal) {
  set_action(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the default action did not end the process
}

}  // namespace ringwalk
