// Lets a run stopped by SIGINT, SIGTERM or SIGHUP write out every line it
// has finished before it ends the way that signal would end it.
#pragma once

namespace ringwalk {

// Installs a handler for SIGINT, SIGTERM and SIGHUP that only records which
// one arrived. A signal that was ignored when the program started stays
// ignored. The handler resets itself to the default action, so a second
// signal of the same kind ends the process at once.
void catch_stop_signals();

// The stop signal caught since catch_stop_signals(), or 0 if none.
int pending_stop_signal();

// Ends the process as `signal` would by its default action. Never returns.
[[noreturn]] void die_by_signal(int signal);

}  // namespace ringwalk
