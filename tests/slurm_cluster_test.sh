#!/usr/bin/env bash
# The Slurm example under a real Slurm: munged, slurmctld and slurmd of the
# test's own (a folder, a config, a key and free ports of its own, one node
# on 127.0.0.1). The array is submitted with sbatch as the README says, and
# while it runs: running tasks requeued with `scontrol requeue`, others
# killed with `scancel --full --signal=KILL`, and slurmd killed and started
# again; one task's first run fails as an I/O failure does (status 3) and
# the script requeues it; another's part holds what is not its own, and the
# task fails at once. Then what Slurm left unfinished is found and submitted
# again by the README's todo loop, run as the README writes it (which shows
# the refused part and leaves it out), and the parts joined as the README
# joins them must be the report of one plain run. The tasks acted on are
# held at their second write (tests/hold_write.cpp) from the moment they
# are running until they are acted on, so that each act finds its task
# running with its part begun and not done, however slow the machine; a
# requeued task's log must keep what its first run wrote. Exit 77
# (skipped) where the daemons cannot run.
#
# With "timeout" as its fourth argument it tries instead what Slurm does at
# a time limit: four tasks submitted with --time=1 (Slurm's least, a
# minute), held part-way for as long as it takes, end TIMEOUT, are not run
# again by Slurm, and are finished by submitting them again.
#   tests/slurm_cluster_test.sh RINGWALK EXAMPLES_DIR HOLD_WRITE_LIBRARY [timeout]
set -euo pipefail
ringwalk=$(realpath "$1")
script=$(realpath "$2")/slurm-array.sh
readme=$(realpath "$2/../README.md")
here=$(cd "$(dirname "$0")" && pwd)
hold=$(realpath "$3")
case=${4:-kills}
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
# A test stopped from outside (ctest's timeout, Ctrl-C) still cleans up.
trap 'exit 1' TERM INT HUP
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
mkdir -p "$dir"/{munge,state,spool,log,bin,parts,examples,hold}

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
# Daemons that end at once, or a node that does not come up in two minutes,
# are the machine's doing (no cgroups, a port taken): skipped, with why.
for ((i = 0; i < 600; i++)); do
  [ "$(sinfo -h -n n1 -o %t 2>/dev/null)" = idle ] && break
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null ||
      skip "Slurm's daemons cannot run here: $(tail -q -n 1 "$dir"/log/*.log "$dir"/log/*.out 2>/dev/null |
        grep -i -m 1 'error\|fatal' || echo "one ended at once")"
  done
  sleep 0.2
done
[ "$(sinfo -h -n n1 -o %t 2>/dev/null)" = idle ] ||
  skip "Slurm's node did not come up in two minutes: $(sinfo -h -n n1 -o '%t %E' 2>&1 | head -n 1)"

# Every walk counts on 24 plain cubes: 640 MB, some 10 MB a part (a few
# milliseconds' work).
{
  echo "24 0"
  for _ in $(seq 24); do echo "1 2 3 4 5 6"; done
} >"$dir/ring.txt"
"$ringwalk" "$dir/ring.txt" >"$dir/full.txt"
cp "$script" "$dir/examples/slurm-array.sh"
# The tasks' ringwalk: the real one, but that the first run of a task K
# with $dir/hold/K is held at its second write until it is killed, saying
# so first into its log; and the first N runs of one with $dir/hold/K.fail
# holding N fail as an I/O failure does, with status 3.
cat >"$dir/bin/ringwalk" <<WRAP
#!/bin/sh
k=\${SLURM_ARRAY_TASK_ID:-}
if [ -n "\$k" ] && [ -e "$dir/hold/\$k" ] && mkdir "$dir/hold/\$k.run" 2>/dev/null; then
  echo "test: task \$k held at its second write" >&2
  RINGWALK_HOLD="$dir/hold/\$k.held" LD_PRELOAD="$hold" exec "$ringwalk" "\$@"
fi
if [ -n "\$k" ] && [ -e "$dir/hold/\$k.fail" ]; then
  for n in \$(seq "\$(cat "$dir/hold/\$k.fail")"); do
    if mkdir "$dir/hold/\$k.failed-\$n" 2>/dev/null; then
      echo "ringwalk: write error: Input/output error (the test's stand-in)" >&2
      exit 3
    fi
  done
fi
exec "$ringwalk" "\$@"
WRAP
# sbatch: the real one, each call's arguments kept.
printf '#!/bin/sh\necho "$*" >%q\nexec %q "$@"\n' "$dir/log/sbatch.args" "$(command -v sbatch)" \
  >"$dir/bin/sbatch"
chmod +x "$dir/bin/ringwalk" "$dir/bin/sbatch"
export PATH="$dir/bin:$PATH"

# The parts go to parts/, the ring is ../ring.txt: not the script's
# default (ring.txt in the parts' folder), so that it must take its
# argument.
cd "$dir/parts"
# wait_done JOB: until none of the job's tasks is left in the queue.
wait_done() {
  for ((i = 0; i < 2400; i++)); do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return
    sleep 0.5
  done
  fail "job $1 did not end"
}
# unfinished FIRST LAST: the indexes whose parts --check finds not whole.
unfinished() {
  for k in $(seq "$1" "$2"); do
    "$ringwalk" --part=$k/64 -o part-$k.txt --check ../ring.txt 2>/dev/null || echo $k
  done | paste -sd, -
}
# held K: until task K of $job runs, held inside its part.
held() {
  for ((i = 0; i < 1200; i++)); do
    [ -e "$dir/hold/$1.held" ] && [ -n "$(squeue -h -j "${job}_$1" -t RUNNING -o %i 2>/dev/null)" ] &&
      return
    sleep 0.5
  done
  fail "task $1 was not held running"
}

if [ "$case" = timeout ]; then
  # Held from their second write: a part that never ends before the limit.
  touch "$dir"/hold/{1,2,3,4}
  job=$(sbatch --parsable --array=1-4 --time=1 ../examples/slurm-array.sh ../ring.txt) ||
    fail "sbatch refused the script"
  for k in 1 2 3 4; do held "$k"; done
  wait_done "$job"
  states=$(for k in 1 2 3 4; do
    scontrol show job "${job}_$k" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'
  done | sort -u | paste -sd, -)
  [ "$states" = TIMEOUT ] || fail "the tasks ended $states, not TIMEOUT"
  todo=$(unfinished 1 4)
  [ "$todo" = 1,2,3,4 ] || fail "the time limit cut parts ${todo:-none} short, not 1,2,3,4"
  again=$(sbatch --parsable --array="$todo" ../examples/slurm-array.sh ../ring.txt) ||
    fail "sbatch --array=$todo"
  wait_done "$again"
  [ -z "$(unfinished 1 4)" ] || fail "parts $(unfinished 1 4) are still not whole"
  cat part-{1..4}.txt | cmp - <("$ringwalk" --lines=1-$(cat part-{1..4}.txt | wc -l) \
    ../ring.txt) || fail "the parts are not the report's first lines"
  echo "a real Slurm: 4 tasks past a one-minute --time ended TIMEOUT ($todo part-way), and" \
    "were finished by submitting them again"
  exit 0
fi

# Tasks 4 to 39, every seventh, held once running, and acted on in three
# rounds: one requeued and one killed by scancel a round, slurmd killed
# between the second and the third. Task 50's first four runs fail as an
# I/O failure does: requeued three times, it then fails; task 57's part
# holds another ring's line before it starts.
acted=(4 11 18 25 32 39)
for k in "${acted[@]}"; do touch "$dir/hold/$k"; done
echo 4 >"$dir/hold/50.fail"
echo "1 2 3" >part-57.txt
job=$(sbatch --parsable ../examples/slurm-array.sh ../ring.txt) || fail "sbatch refused the script"
# act K COMMAND...: runs "COMMAND... JOB_K" once task K is running, held
# inside its part; a command that fails (a busy controller) is tried again.
act() {
  local task=$1 tries
  shift
  held "$task"
  for ((tries = 0; tries < 60; tries++)); do
    "$@" "${job}_$task" 2>"$dir/log/act.txt" && return
    sleep 0.5
  done
  fail "$* ${job}_$task: $(cat "$dir/log/act.txt")"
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
  requeued+=("${acted[2 * round - 2]}")
  act "${requeued[-1]}" scontrol requeue
  cancelled+=("${acted[2 * round - 1]}")
  act "${cancelled[-1]}" scancel --full --signal=KILL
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

state() {  # state K: task K's state and its number of restarts
  scontrol show job "${job}_$1" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p; s/.*Restarts=\([0-9]*\).*/\1/p' |
    paste -sd' ' -
}
[ "$(state 57)" = "FAILED 0" ] || fail "task 57, its part refused, ended $(state 57), not FAILED at once"
[ "$(state 50)" = "FAILED 3" ] ||
  fail "task 50, four I/O failures, ended $(state 50), not FAILED after three requeues"
[ "$(grep -c "requeued" "ringwalk-${job}_50.log")" = 3 ] ||
  fail "task 50's log: $(cat "ringwalk-${job}_50.log")"
# Each requeued task's log holds what its first run wrote: Slurm opened it
# again to append.
for k in "${requeued[@]}"; do
  grep -q "task $k held" "ringwalk-${job}_$k.log" ||
    fail "the log of requeued task $k lost what its first run wrote: $(cat "ringwalk-${job}_$k.log")"
done

# What Slurm did not finish, found and submitted again by the README's
# loop, as it stands; a submission prints "Submitted batch job ID".
loop=$(bash "$here/readme_block.sh" "$readme" 'todo=')
[ -n "$loop" ] || fail "no todo loop in the README"
resubmit() {  # runs the loop; prints the indexes it submitted, waits for them
  local said
  rm -f "$dir/log/sbatch.args"
  said=$(bash -c "$loop" 2>"$dir/log/todo.err") || fail "the todo loop failed: $(cat "$dir/log/todo.err")"
  [ -n "$said" ] || return 0
  [[ $said =~ ^Submitted\ batch\ job\ ([0-9]+)$ ]] || fail "the todo loop's sbatch said: $said"
  sed -n 's/^--array=\([0-9,]*\) .*/\1/p' "$dir/log/sbatch.args"
  wait_done "${BASH_REMATCH[1]}"
}
first=$(resubmit)
# Every killed task was left unfinished, and submitted again, and task 50,
# whose part was not begun; the refused part was shown, and left out.
for k in "${cancelled[@]}" 50; do
  grep -q "\(^\|,\)$k\(,\|$\)" <<<"$first" ||
    fail "task $k, killed part-way, was not submitted again (${first:-none} were)"
done
grep -q "^ringwalk: part-57.txt: line 1 is not line 1 of part 57/64" "$dir/log/todo.err" ||
  fail "the todo loop did not show part 57's refusal: $(cat "$dir/log/todo.err")"
[ "$(unfinished 57 57)" = 57 ] || fail "part 57 was run again"
# The refused part taken away, the loop submits it.
rm part-57.txt
second=$(resubmit)
[ "$second" = 57 ] || fail "the todo loop submitted ${second:-nothing}, not 57"
[ ! -s "$dir/log/todo.err" ] || fail "the todo loop said: $(cat "$dir/log/todo.err")"

# The join: every part checked, then joined in order.
for k in $(seq 64); do
  "$ringwalk" --part=$k/64 -o part-$k.txt --check ../ring.txt || fail "part $k is not right"
done
cat part-{1..64}.txt | cmp - ../full.txt || fail "the joined parts are not the report"
said=$(grep "^ringwalk:" $(ls ringwalk-*.log | grep -v -e "^ringwalk-${job}_50.log" -e "^ringwalk-${job}_57.log") || true)
[ -z "$said" ] || fail "a task said: $(head -n 3 <<<"$said")"
echo "a real Slurm: 64 tasks, ${#requeued[@]} requeued (${requeued[*]}) their logs kept," \
  "${#cancelled[@]} killed by scancel (${cancelled[*]}), slurmd killed once, an I/O failure" \
  "requeued three times, a refusal failed at once; ${first:-none} and then 57 submitted again: the parts make the report"
