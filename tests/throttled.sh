#!/usr/bin/env bash
# Runs a command slowed some fiftyfold, so that a test's kills land while it
# works: the command is held stopped but for a millisecond or two in every
# 100 (in every PAUSE seconds, where THROTTLE_PAUSE says). The throttle is the command's own child, so whatever kills the
# command (a job runner tracks it as the task's) leaves nothing held back,
# and the throttle ends at its next step.
#   tests/throttled.sh COMMAND [ARG]...
run=$$
(
  while kill -STOP "$run" 2>/dev/null; do
    sleep "${THROTTLE_PAUSE:-0.1}"
    kill -CONT "$run" 2>/dev/null || break
    sleep 0.001
  done
) &
exec "$@"
