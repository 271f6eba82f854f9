#!/usr/bin/env bash
# Runs a command slowed some hundredfold, so that a test's kills land while
# it works: the command is held stopped but for a millisecond in every 100
# (in every THROTTLE_PAUSE seconds, where that is set). The throttle is the
# command's own child, so whatever kills the command (a job runner tracks it
# as the task's) leaves nothing held back, and the throttle ends at its next
# step.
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
  done
) &
exec "$@"
