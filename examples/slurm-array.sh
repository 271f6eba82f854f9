#!/bin/bash
# A Slurm job array that writes a ring's report in 64 parts, a part a task,
# each into part-K.txt. With --continue the same command starts a task and
# restarts it, so a task that Slurm requeues (preempted, or killed at its
# time limit, or its node lost) goes on from the last whole line it wrote.
#
#   sbatch examples/slurm-array.sh ring.txt     # from the folder for the parts
#   cat part-{1..64}.txt > report.txt           # once all 64 tasks are done
#
# The 64 appears twice: in --array and in --part. Change both together.
#SBATCH --job-name=ringwalk
#SBATCH --array=1-64
#SBATCH --requeue
#SBATCH --output=ringwalk-%A_%a.log
set -euo pipefail
ring=${1:-ring.txt}
task=$SLURM_ARRAY_TASK_ID

exec ringwalk --part="$task/64" -o "part-$task.txt" --continue "$ring"
