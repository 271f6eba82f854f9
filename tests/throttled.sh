#!/usr/bin/env bash
# Runs a command slowed some hundredfold, so that a test's kills land while
# it works: the command is held stopped but for a millisecond in every 100
# (in every THROTTLE_PAUSE seconds, where that is set). The throttle is the
# command's own child, so whatever kills the command (a job runner tracks it
# as the task's) leaves nothing held back, and the throttle ends at its next
# step.
#
# Where THROTTLE_HOLD names a file, the command is held stopped, once the
# file THROTTLE_BEGUN (one the command writes) is not empty, for as long as
# THROTTLE_HOLD exists, and then runs at full speed. While it is held, a
# file THROTTLE_HOLD.PID (the command's process id) says so, so that a test
# knows the command is begun and cannot end until it lets it.
#   tests/throttled.sh COMMAND [ARG]...
run=$$
(
  kill -STOP "$run" 2>/dev/null || exit 0
  # A read that times out on a pipe nobody writes is a millisecond's wait
  # without a process of its own, where sleep would take several.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  exec 9<>"$fifo"
  rm -f "$fifo"
  while sleep "${THROTTLE_PAUSE:-0.1}" && kill -CONT "$run" 2>/dev/null; do
    read -r -t 0.001 -u 9 || true
    kill -STOP "$run" 2>/dev/null || break
    if [ -n "${THROTTLE_HOLD:-}" ] && [ -s "${THROTTLE_BEGUN:?with THROTTLE_HOLD}" ]; then
      : > "$THROTTLE_HOLD.$run"
      while [ -e "$THROTTLE_HOLD" ]; do read -r -t 0.05 -u 9 || true; done
      rm -f "$THROTTLE_HOLD.$run"
      kill -CONT "$run" 2>/dev/null
      exit 0
    fi
  done
) &
exec "$@"
