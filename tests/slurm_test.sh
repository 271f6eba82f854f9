#!/usr/bin/env bash
# The Slurm example as Slurm runs it: the script itself, once for every
# array index with SLURM_ARRAY_TASK_ID set, in the folder for the parts.
# Some tasks are killed part-way by SIGKILL (as at a time limit, or a node
# lost) and run again, as a requeue does; the parts, joined in the README's
# order, must be the report of one plain run.
#   tests/slurm_test.sh RINGWALK EXAMPLES_DIR
set -euo pipefail
ringwalk=$(realpath "$1")
script=$(realpath "$2")/slurm-array.sh
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$ringwalk" "$dir/bin/ringwalk"
export PATH="$dir/bin:$PATH"

# Every walk counts on 22 plain cubes: 300 MB, some 4.7 MB a part.
{
  echo "22 0"
  for _ in $(seq 22); do echo "1 2 3 4 5 6"; done
} > "$dir/ring.txt"
ringwalk "$dir/ring.txt" > "$dir/full.txt"

# The array's range, as the script asks Slurm for it.
range=$(sed -n 's/^#SBATCH --array=//p' "$script")
[ "$range" = 1-64 ] || { echo "the script asks for --array=$range" >&2; exit 1; }
grep -q '^#SBATCH --requeue' "$script" || { echo "the script is not requeued" >&2; exit 1; }

task() {  # task K: the script's run for index K, from the parts' folder
  (cd "$dir" && SLURM_ARRAY_TASK_ID=$1 SLURM_JOB_ID=1 bash "$script" ring.txt)
}

# Every seventh task killed part-way, in a process group of its own. A part
# takes milliseconds, so on a busy machine the kill can come after the task
# is done: the task runs at the lowest priority, and a kill that finds its
# part whole is tried again, a few times.
killed=()
for k in $(seq 3 7 64); do
  ringwalk --part="$k/64" "$dir/ring.txt" > "$dir/whole-$k.txt"
  for ((attempt = 0; attempt < 5; attempt++)); do
    rm -f "$dir/part-$k.txt"
    setsid nice -n 19 bash -c "$(declare -f task); dir='$dir' script='$script' task $k" &
    pid=$!
    for ((spin = 0; spin < 2000000; spin++)); do
      [ -s "$dir/part-$k.txt" ] && break
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -s "$dir/part-$k.txt" ] && ! cmp -s "$dir/part-$k.txt" "$dir/whole-$k.txt" && break
  done
  killed+=("$k")
  [ -e "$dir/part-$k.txt" ] && cp "$dir/part-$k.txt" "$dir/killed-$k.txt"
done
# A requeued task checks what its part holds before it appends: one that
# holds another part's lines is refused, and left for a person to look at.
first=${killed[0]}
cp "$dir/part-1.txt" "$dir/part-$first.txt" 2>/dev/null || printf 'A1\n' > "$dir/part-$first.txt"
if task "$first" 2> "$dir/refused.txt"; then
  echo "task $first appended to a part that is not its own" >&2
  exit 1
fi
grep -q "not continuing" "$dir/refused.txt" || { cat "$dir/refused.txt" >&2; exit 1; }
rm "$dir/part-$first.txt"

# Then every task, the killed ones requeued among them, eight at a time.
export -f task
export dir script
seq 64 | xargs -P 8 -I{} bash -c 'task {}'

cat $(for k in $(seq 64); do echo "$dir/part-$k.txt"; done) | cmp - "$dir/full.txt"
# The kills left parts begun and not done, as they should for the test to
# mean anything.
cut_short=0
for k in "${killed[@]}"; do
  [ -s "$dir/killed-$k.txt" ] && ! cmp -s "$dir/killed-$k.txt" "$dir/whole-$k.txt" &&
    cut_short=$((cut_short + 1))
done
[ "$cut_short" -gt 0 ] || { echo "no kill cut a part short" >&2; exit 1; }
echo "64 Slurm tasks, ${#killed[@]} killed ($cut_short part-way) and requeued: the parts make the report"
