#!/usr/bin/env bash
# The Slurm example as Slurm runs it: the script itself, once for every
# array index with SLURM_ARRAY_TASK_ID set, in the folder for the parts.
# Some tasks are killed part-way by SIGKILL (as at a time limit, or a node
# lost) and run again, as a requeue does; the parts, joined in the README's
# order, must be the report of one plain run. Then the script's answer to
# each of ringwalk's statuses, and the README's loop that finds the
# unfinished indexes, run as the README writes it over parts of every kind.
#   tests/slurm_test.sh RINGWALK EXAMPLES_DIR HOLD_WRITE_LIBRARY
set -euo pipefail
ringwalk=$(realpath "$1")
script=$(realpath "$2")/slurm-array.sh
hold=$(realpath "$3")
readme=$(realpath "$2/../README.md")
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin" "$dir/parts" "$dir/examples" "$dir/calls"
ln -s "$script" "$dir/examples/slurm-array.sh"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ringwalk on PATH is the real one, held at its second write where
# RINGWALK_HOLD names the file it is to make then; but for a test's stand-in
# answer where $dir/answer-K holds one for part K: "STATUS MESSAGE".
cat >"$dir/bin/ringwalk" <<WRAP
#!/usr/bin/env bash
[ -z "\${RINGWALK_HOLD:-}" ] || export LD_PRELOAD="$hold"
for arg; do
  case \$arg in --part=*) k=\${arg#--part=}; k=\${k%/*} ;; esac
done
if [ -n "\${k:-}" ] && [ -e "$dir/answer-\$k" ]; then
  read -r status message <"$dir/answer-\$k"
  echo "\$message" >&2
  exit "\$status"
fi
exec "$ringwalk" "\$@"
WRAP
# Slurm's clients, as stand-ins that say how they were called.
for client in scontrol sbatch; do
  printf '#!/bin/sh\necho "$*" >>%q/calls/%s\n' "$dir" "$client" >"$dir/bin/$client"
done
chmod +x "$dir"/bin/*
export PATH="$dir/bin:$PATH"

# Every walk counts on 22 plain cubes: 300 MB, some 4.7 MB a part.
{
  echo "22 0"
  for _ in $(seq 22); do echo "1 2 3 4 5 6"; done
} >"$dir/ring.txt"
ringwalk "$dir/ring.txt" >"$dir/full.txt"

# The array's range, as the script asks Slurm for it.
range=$(sed -n 's/^#SBATCH --array=//p' "$script")
[ "$range" = 1-64 ] || fail "the script asks for --array=$range"
grep -q '^#SBATCH --requeue' "$script" || fail "the script is not requeued"

task() {  # task K: the script's run for index K, from the parts' folder
  (cd "$dir/parts" && SLURM_ARRAY_TASK_ID=$1 SLURM_JOB_ID=$((1000 + $1)) bash "$script" ../ring.txt)
}

# Every seventh task killed part-way, in a process group of its own: held at
# its second write (tests/hold_write.cpp) until the kill, so that the kill
# lands inside its part however fast or slow the machine is.
killed=()
for k in $(seq 3 7 64); do
  ringwalk --part="$k/64" "$dir/ring.txt" >"$dir/whole-$k.txt"
  rm -f "$dir/held-$k"
  RINGWALK_HOLD=$dir/held-$k setsid bash -c \
    "$(declare -f task); dir='$dir' script='$script' task $k" &
  pid=$!
  while [ ! -e "$dir/held-$k" ]; do
    kill -0 "$pid" 2>/dev/null || fail "task $k ended before it was held"
    sleep 0.05
  done
  kill -KILL -- "-$pid"
  wait "$pid" 2>/dev/null || true
  [ -s "$dir/parts/part-$k.txt" ] && ! cmp -s "$dir/parts/part-$k.txt" "$dir/whole-$k.txt" ||
    fail "the kill of task $k did not land inside its part"
  killed+=("$k")
  cp "$dir/parts/part-$k.txt" "$dir/killed-$k.txt"
done
# A requeued task checks what its part holds before it appends: one that
# holds another part's lines is refused, and left for a person to look at.
first=${killed[0]}
cp "$dir/parts/part-$first.txt" "$dir/kept.txt"
ringwalk --part=1/64 "$dir/ring.txt" >"$dir/parts/part-$first.txt"
if task "$first" 2>"$dir/refused.txt"; then
  fail "task $first appended to a part that is not its own"
fi
grep -q "not continuing" "$dir/refused.txt" || fail "task $first: $(cat "$dir/refused.txt")"
mv "$dir/kept.txt" "$dir/parts/part-$first.txt"

# Then every task, the killed ones requeued among them, eight at a time.
export -f task
export dir script
seq 64 | xargs -P 8 -I{} bash -c 'task {}'
cat $(for k in $(seq 64); do echo "$dir/parts/part-$k.txt"; done) | cmp - "$dir/full.txt" ||
  fail "the parts are not the report"
[ ! -e "$dir/calls/scontrol" ] || fail "a task that ended 0 or 1 called scontrol $(cat "$dir/calls/scontrol")"

# The script's answer to each status: an I/O failure (3) requeues the task
# while it has been run fewer than three times; a refusal (1) and a usage
# error (2) end it with their status, not requeued.
for answer in "3 0 requeue" "3 2 requeue" "3 3 -" "1 0 -" "2 0 -"; do
  read -r status restarts requeue <<<"$answer"
  echo "$status ringwalk: a stand-in's status $status" >"$dir/answer-5"
  rm -f "$dir/calls/scontrol"
  ended=0
  (export SLURM_RESTART_COUNT=$restarts; task 5) 2>/dev/null || ended=$?
  rm "$dir/answer-5"
  [ "$ended" = "$status" ] || fail "ringwalk ended $status, and the task $ended"
  called=$(cat "$dir/calls/scontrol" 2>/dev/null || echo -)
  want=$([ "$requeue" = - ] && echo - || echo "requeue 1005")
  [ "$called" = "$want" ] ||
    fail "status $status after $restarts restarts: scontrol was called '$called', not '$want'"
done

# The README's loop that finds the unfinished indexes, as it stands, and the
# script's header's the same.
loop=$(bash "$here/readme_block.sh" "$readme" 'todo=')
[ -n "$loop" ] || fail "no todo loop in the README"
# Over parts of every kind: 7 not begun, 10 begun and cut by its kill
# (within a line), 17 cut after a whole line, 24 another part's, 31 longer
# than its part, 38 whose read fails (a stand-in's status 3); the others
# whole.
rm "$dir/parts/part-7.txt"
cp "$dir/killed-10.txt" "$dir/parts/part-10.txt"
head -n 5 "$dir/whole-17.txt" >"$dir/parts/part-17.txt"
cp "$dir/parts/part-25.txt" "$dir/parts/part-24.txt"
echo "1 2 3" >>"$dir/parts/part-31.txt"
echo "3 ringwalk: cannot read 'part-38.txt': Input/output error" >"$dir/answer-38"
rm -f "$dir/calls/sbatch"
(cd "$dir/parts" && bash -c "$loop") >"$dir/todo.out" 2>"$dir/todo.err" || fail "the todo loop failed"
[ ! -s "$dir/todo.out" ] || fail "the todo loop wrote: $(cat "$dir/todo.out")"
[ "$(cat "$dir/calls/sbatch")" = "--array=7,10,17,38 ../examples/slurm-array.sh ../ring.txt" ] ||
  fail "the todo loop submitted: $(cat "$dir/calls/sbatch")"
grep -q "^ringwalk: part-24.txt: line 1 is not line 1 of part 24/64" "$dir/todo.err" &&
  grep -q "^ringwalk: part-31.txt: " "$dir/todo.err" &&
  grep -q "^ringwalk: cannot read 'part-38.txt'" "$dir/todo.err" && [ "$(wc -l <"$dir/todo.err")" = 3 ] ||
  fail "the todo loop showed: $(cat "$dir/todo.err")"
rm "$dir/answer-38"
[ "$(sed -n '/^#   todo=/,/^#   \[ -z/s/^#   //p' "$script")" = "$loop" ] ||
  fail "the script's header and the README give the todo loop differently"

echo "64 Slurm tasks, ${#killed[@]} killed part-way and requeued: the parts make the report;" \
  "status 3 requeued, 1 and 2 failed at once; the README's todo loop submits the unfinished" \
  "and shows the rest"
