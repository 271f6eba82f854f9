#!/usr/bin/env bash
# The Slurm example under a real Slurm: munged, slurmctld and slurmd of the
# test's own (a folder, a config, a key and free ports of its own, one node
# on 127.0.0.1). The array is submitted with sbatch as the README says, and
# while it runs: running tasks requeued with `scontrol requeue`, others
# killed with `scancel --full --signal=KILL`, and slurmd killed and started
# again. Then what Slurm left unfinished is found with --check and
# submitted again, as the script's header says, and the parts joined as
# the README joins them must be the report of one plain run. Each part is
# slowed (the real binary stopped most of the time) so that kills land
# part-way. Exit 77 (skipped) where the daemons cannot run.
#
# With "timeout" as its third argument it tries instead what Slurm does at
# a time limit: four tasks submitted with --time=1 (Slurm's least, a
# minute) and slowed to take longer end TIMEOUT, are not run again by
# Slurm, and are finished by submitting them again as the header says.
#   tests/slurm_cluster_test.sh RINGWALK EXAMPLES_DIR [timeout]
set -euo pipefail
ringwalk=$(realpath "$1")
script=$(realpath "$2")/slurm-array.sh
case=${3:-kills}
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the test's own Slurm daemons run as root"
for command in munged slurmctld slurmd sbatch squeue scontrol scancel python3; do
  command -v "$command" >/dev/null || skip "$command is not installed (scripts/install-deps test)"
done

dir=$(mktemp -d)
chmod 755 "$dir"
export SLURM_CONF=$dir/slurm.conf
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  # The tasks and their slurmstepd outlive a killed slurmd; end them too:
  # every process of this test's own Slurm, known by its config.
  local proc
  for proc in /proc/[0-9]*; do
    { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qx "SLURM_CONF=$SLURM_CONF" &&
      kill -KILL "${proc#/proc/}" 2>/dev/null
  done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- the queue" >&2
  squeue -a -o '%i %K %T %r %N' >&2 2>/dev/null || true
  sinfo -N -o '%N %t %E' >&2 2>/dev/null || true
  for log in "$dir"/log/*; do
    echo "--- $log" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}
mkdir -p "$dir"/{munge,state,spool,log,bin,parts}

# munged: its socket folder must be searchable by all.
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$dir/munge/munge.key"
chmod 755 "$dir/munge"
munged -F --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
  --pid-file="$dir/munge/pid" --seed-file="$dir/munge/seed" --log-file="$dir/log/munged.log" \
  >/dev/null 2>&1 &
pids+=($!)

read -r ctld_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
cat > "$SLURM_CONF" <<CONF
ClusterName=ringwalktest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=2
MinJobAge=600
NodeName=n1 NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN
PartitionName=p Nodes=n1 Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -i -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 &
pids+=($!)
start_slurmd() {
  slurmd -D -N n1 -f "$SLURM_CONF" >>"$dir/log/slurmd.out" 2>&1 &
  slurmd_pid=$!
  pids+=("$slurmd_pid")
}
start_slurmd
for ((i = 0; i < 150; i++)); do
  [ "$(sinfo -h -n n1 -o %t 2>/dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -n n1 -o %t 2>/dev/null)" = idle ] || fail "the node did not come up"

# Every walk counts on 24 plain cubes: 640 MB, some 10 MB a part (a few
# milliseconds' work), each slowed some fiftyfold (tests/throttled.sh).
{
  echo "24 0"
  for _ in $(seq 24); do echo "1 2 3 4 5 6"; done
} >"$dir/cubes.txt"
"$ringwalk" "$dir/cubes.txt" >"$dir/full.txt"
printf '#!/bin/sh\nexec %q %q "$@"\n' "$here/throttled.sh" "$ringwalk" >"$dir/bin/ringwalk"
chmod +x "$dir/bin/ringwalk"
export PATH="$dir/bin:$PATH"

# The ring is not named ring.txt, the script's default: it must take its
# argument.
cd "$dir/parts"
most=$(($(stat -c %s ../full.txt) / 64 * 3 / 4))
# wait_done JOB: until none of the job's tasks is left in the queue.
wait_done() {
  for ((i = 0; i < 2400; i++)); do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return
    sleep 0.5
  done
  fail "job $1 did not end"
}
# unfinished FIRST LAST: the indexes whose parts --check finds not whole
# (the header's loop, by the binary itself rather than the slowed one).
unfinished() {
  for k in $(seq "$1" "$2"); do
    "$ringwalk" --part=$k/64 -o part-$k.txt --check ../cubes.txt 2>/dev/null || echo $k
  done | paste -sd, -
}

if [ "$case" = timeout ]; then
  # Held stopped 45 s at a time: a part takes minutes, past the limit.
  job=$(THROTTLE_PAUSE=45 sbatch --parsable --array=1-4 --time=1 "$script" ../cubes.txt) ||
    fail "sbatch refused the script"
  wait_done "$job"
  states=$(for k in 1 2 3 4; do
    scontrol show job "${job}_$k" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'
  done | sort -u | paste -sd, -)
  [ "$states" = TIMEOUT ] || fail "the tasks ended $states, not TIMEOUT"
  # A task may have written its last line just before its time ran out;
  # some must have been cut short for the case to mean anything.
  todo=$(unfinished 1 4)
  [ -n "$todo" ] || fail "the time limit cut no part short"
  again=$(sbatch --parsable --array="$todo" "$script" ../cubes.txt) || fail "sbatch --array=$todo"
  wait_done "$again"
  [ -z "$(unfinished 1 4)" ] || fail "parts $(unfinished 1 4) are still not whole"
  cat part-{1..4}.txt | cmp - <("$ringwalk" --lines=1-$(cat part-{1..4}.txt | wc -l) \
    ../cubes.txt) || fail "the parts are not the report's first lines"
  echo "a real Slurm: 4 tasks past a one-minute --time ended TIMEOUT ($todo part-way), and" \
    "were finished by submitting them again"
  exit 0
fi

job=$(sbatch --parsable "$script" ../cubes.txt) || fail "sbatch refused the script"
running() {  # the array's running task indexes
  squeue -h -j "$job" -t RUNNING -o %K 2>/dev/null | grep -E '^[0-9]+$' || true
}
begun() {  # a running task whose part has lines, and not nearly all of them
  local k size
  for k in $(running); do
    size=$(stat -c %s "part-$k.txt" 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] && [ "$size" -lt "$most" ] && echo "$k" && return
  done
  return 0
}
# act COMMAND...: runs "COMMAND... JOB_K" on a running task K whose part has
# lines, trying another where K ends first; prints K.
act() {
  local tries task
  for ((tries = 0; tries < 600; tries++)); do
    task=$(begun)
    if [ -n "$task" ] && "$@" "${job}_$task" 2>"$dir/log/act.txt"; then
      echo "$task"
      return 0
    fi
    sleep 0.05
  done
  fail "no running task to act on: $*: $(cat "$dir/log/act.txt"; squeue -a -o '%i %K %T %r')"
}

# quiet: waits until no task of the array is completing.
quiet() {
  for ((i = 0; i < 200; i++)); do
    [ -z "$(squeue -h -j "$job" -t COMPLETING -o %i 2>/dev/null)" ] && return
    sleep 0.1
  done
  fail "a task stayed completing"
}

requeued=() cancelled=()
for round in 1 2 3; do
  sleep 1
  requeued+=("$(act scontrol requeue)")
  sleep 1
  cancelled+=("$(act scancel --full --signal=KILL)")
  if [ "$round" = 2 ]; then
    # slurmd killed outright while tasks run, and started again.
    quiet
    kill -KILL "$slurmd_pid"
    sleep 1
    start_slurmd
  fi
done
# Requeued tasks wait out Slurm's delay unless told to start at once.
# Where the queue stands still for a minute (a slurmd that came back from
# its kill unable to answer, or a task left completing on the node), the
# test does what an operator would: starts slurmd again, then takes the
# node down and back. Tasks so ended are Slurm's unfinished ones, found
# below like any other.
queue=() still=0 nudged=0
for ((i = 0; i < 1200; i++)); do
  pending=$(squeue -h -j "$job" -t PENDING -r -o %i 2>/dev/null || true)
  for id in $pending; do
    scontrol update JobId="$id" StartTime=now 2>/dev/null || true
  done
  now=$(squeue -h -j "$job" -r -o '%i %T' 2>/dev/null || true)
  [ -z "$now" ] && break
  if [ "$now" = "${queue[*]:-}" ]; then still=$((still + 1)); else still=0; fi
  queue=("$now")
  if [ "$still" -ge 120 ]; then
    still=0 nudged=$((nudged + 1))
    echo "note: the queue stood still a minute ($(echo "$now" | awk '{print $2}' | sort | uniq -c |
      paste -sd, -)); nudge $nudged" >&2
    if [ "$nudged" = 1 ]; then
      kill -KILL "$slurmd_pid"
      sleep 1
      start_slurmd
    else
      scontrol update NodeName=n1 State=DOWN Reason="the test's nudge" || true
      scontrol update NodeName=n1 State=RESUME || true
    fi
  fi
  sleep 0.5
done
[ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ] || fail "the array did not end"

# What Slurm did not finish, found and submitted again as the script's
# header says.
todo=$(unfinished 1 64)
# A kill may land after a part is whole (a task killed while it syncs); as
# a rule some land before. Where none did, the resubmission has nothing to
# do, and the run says so.
if [ -n "$todo" ]; then
  again=$(sbatch --parsable --array="$todo" "$script" ../cubes.txt) || fail "sbatch --array=$todo"
  wait_done "$again"
else
  echo "note: every part the kills hit was whole already; nothing to submit again"
fi

# The join: every part checked, then joined in order.
for k in $(seq 64); do
  "$ringwalk" --part=$k/64 -o part-$k.txt --check ../cubes.txt || fail "part $k is not right"
done
cat part-{1..64}.txt | cmp - ../full.txt || fail "the joined parts are not the report"
grep -l "^ringwalk:" ringwalk-*.log >/dev/null 2>&1 &&
  fail "a task said: $(cat ringwalk-*.log | grep '^ringwalk:' | head -n 3)"
echo "a real Slurm: 64 tasks, ${#requeued[@]} requeued (${requeued[*]}), ${#cancelled[@]}" \
  "killed by scancel (${cancelled[*]}), slurmd killed once; ${todo:-none} submitted again: the parts make the report"
