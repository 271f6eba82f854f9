#!/bin/bash
# A Slurm job array that writes a ring's report in 64 parts, a part a task,
# each into part-K.txt in the folder sbatch is run from (Slurm's working
# folder for the job), which every node must see: a shared file system.
# With --continue the same command starts a task and restarts it: it checks
# every line its part already holds and goes on after the last whole one,
# and a second copy of a task (a node cut off but still running) waits for
# the first instead of writing beside it.
#
#   cd parts && sbatch ../examples/slurm-array.sh ../ring.txt
#
# What Slurm runs again by itself: a task it requeues, after `scontrol
# requeue` (as preemption does) or a failed node. A requeued task waits
# about two minutes before it starts again (Slurm's own delay for requeued
# jobs); `scontrol update JobId=ID StartTime=now` starts it at once. What it
# does not run again: a task that hit its --time (TIMEOUT), one that any
# scancel ended (CANCELLED) and one that failed (FAILED).
#
# ringwalk's status decides how a task ends: 0, its part is whole; 3, an
# I/O failure (a full disk, a file server's error), which may pass: the
# task requeues itself, up to three times, and so runs again after Slurm's
# delay; 1 (a refusal: the part holds what is not its own, say) or 2 (a
# usage error) would only refuse again, and fails the task at once, its
# reason on the last line of its log.
#
# Once the array is done, submit the unfinished indexes again. --check
# finds them; a part not yet begun or begun and not done is submitted
# again, and any other refusal is shown and left for a person to look at
# (a part of another ring, a damaged disk):
#
#   todo=$(for k in $(seq 64); do
#            [ -e part-$k.txt ] || { echo $k; continue; }  # not begun
#            why=$(ringwalk --part=$k/64 -o part-$k.txt --check ../ring.txt 2>&1) && continue
#            case $?:$why in
#              "1:ringwalk: part-$k.txt: holds "[0-9]*" of "[0-9]*" lines of part $k/64 of this report"*)
#                echo $k ;;                         # begun, not done
#              3:*) echo "$why" >&2; echo $k ;;     # a read failed: a task may do better
#              *) echo "$why" >&2 ;;                # not this part's lines: look first
#            esac
#          done | paste -sd, -)
#   [ -z "$todo" ] || sbatch --array="$todo" ../examples/slurm-array.sh ../ring.txt
#
# and, once --check passes for all 64, join them:
#
#   (for k in $(seq 64); do ringwalk --part=$k/64 -o part-$k.txt --check ../ring.txt || exit; done) &&
#     cat part-{1..64}.txt > report.new && mv report.new report.txt
#
# A signal for a running task goes through `scancel --full --signal=TERM`:
# without --full it reaches only the job's steps, and this script has none.
# The 64 appears twice: in --array and in --part. Change both together.
#SBATCH --job-name=ringwalk
#SBATCH --array=1-64
#SBATCH --time=2:00:00
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=ringwalk-%A_%a.log
set -euo pipefail
ring=${1:-ring.txt}
task=$SLURM_ARRAY_TASK_ID

status=0
ringwalk --part="$task/64" -o "part-$task.txt" --continue "$ring" || status=$?
if [ "$status" -eq 3 ] && [ "${SLURM_RESTART_COUNT:-0}" -lt 3 ]; then
  echo "slurm-array.sh: an I/O failure; task $task requeued" >&2
  scontrol requeue "$SLURM_JOB_ID"
fi
exit "$status"
