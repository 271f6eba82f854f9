#!/usr/bin/env bash
# Eight parts of one report, run as local jobs by GNU parallel the way the
# README shows: each part into a file of its own with --continue, every part
# checked and then joined; and on one output, put back in order by -k. Both
# make up exactly the report of one plain run.
#   tests/parallel_test.sh RINGWALK
set -euo pipefail
ringwalk=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$ringwalk" "$dir/bin/ringwalk"
export PATH="$dir/bin:$PATH"
cd "$dir"

bash "$here/mixed_ring.sh" > ring.txt
ringwalk ring.txt > full.txt
lines=$(wc -l < full.txt)
[ "$lines" -gt 1000 ] || { echo "report too small to test: $lines lines" >&2; exit 1; }

# The README's lines, as they stand.
parallel --will-cite ringwalk --part={}/8 -o part-{}.txt --continue ring.txt ::: $(seq 8)
(for k in $(seq 8); do ringwalk --part=$k/8 -o part-$k.txt --check ring.txt || exit; done) &&
  cat part-{1..8}.txt > out.new && mv out.new out.txt
cmp full.txt out.txt
parallel --will-cite -k ringwalk --part={}/8 ring.txt ::: $(seq 8) > parts.txt
cmp full.txt parts.txt
echo "8 parts of $lines lines, in files and on one output: identical"
