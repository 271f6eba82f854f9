#!/usr/bin/env bash
# Eight parts of one report, run as local jobs by GNU parallel the way the
# README shows, make up exactly the report of one plain run.
#   tests/parallel_test.sh RINGWALK
set -euo pipefail
ringwalk=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

bash "$(dirname "$0")/mixed_ring.sh" > "$dir/ring.txt"

"$ringwalk" "$dir/ring.txt" > "$dir/full.txt"
parallel --will-cite -k -j 4 "$ringwalk" --part={}/8 "$dir/ring.txt" ::: $(seq 8) > "$dir/parts.txt"
cmp "$dir/full.txt" "$dir/parts.txt"
lines=$(wc -l < "$dir/full.txt")
[ "$lines" -gt 1000 ] || { echo "report too small to test: $lines lines" >&2; exit 1; }
echo "8 parts of $lines lines: identical"
