// Lets a run stopped by SIGINT, SIGTERM or SIGHUP write out every line it
// has finished before it ends the way that signal would end it.
#pragma once

#include <cstddef>

namespace ringwalk {

// Installs a handler for SIGINT, SIGTERM and SIGHUP that records the first
// of them to arrive; the run polls it and stops at a safe point. A second
// stop signal of any kind ends the process at once, by that signal, after
// writing the erase text (see set_erase_text). A signal that was ignored
// when the program started stays ignored.
void catch_stop_signals();

// The stop signal caught since catch_stop_signals(), or 0 if none.
int pending_stop_signal();

// The bytes the handler writes to standard error before a second signal ends
// the process, to take a status line off the screen; nullptr for none.
// `text` must stay valid while it is set.
void set_erase_text(const char* text, size_t size);

// Writes the erase text, if one is set, to standard error: for a way out
// that cannot reach the status line itself. Async-signal-safe.
void write_erase_text();

// Makes writes to a closed pipe fail with EPIPE instead of killing the
// process, so that the run can clean up before it dies by SIGPIPE itself.
// Returns false, changing nothing, when SIGPIPE was already ignored: the
// caller then treats EPIPE as an ordinary write error.
bool defer_broken_pipe();

// Makes a write past the file-size limit fail with EFBIG instead of killing
// the process with no word said.
void ignore_file_size_limit();

// Ends the process as `signal` would by its default action. Never returns.
[[noreturn]] void die_by_signal(int signal);

}  // namespace ringwalk
