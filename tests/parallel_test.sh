#!/usr/bin/env bash
# Eight parts of one report, run as local jobs by GNU parallel the way the
# README shows, make up exactly the report of one plain run.
#   tests/parallel_test.sh RINGWALK
set -euo pipefail
ringwalk=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# 18 cubes of mixed pairings and a threshold that leaves some walks out.
{
  echo "18 5"
  for i in $(seq 18); do
    case $((i % 3)) in
      0) echo "1 2 3 4 5 6" ;;
      1) echo "2 4 6 1 3 5" ;;
      2) echo "3 6 1 2 4 5" ;;
    esac
  done
} > "$dir/ring.txt"

"$ringwalk" "$dir/ring.txt" > "$dir/full.txt"
parallel --will-cite -k -j 4 "$ringwalk" --part={}/8 "$dir/ring.txt" ::: $(seq 8) > "$dir/parts.txt"
cmp "$dir/full.txt" "$dir/parts.txt"
lines=$(wc -l < "$dir/full.txt")
[ "$lines" -gt 1000 ] || { echo "report too small to test: $lines lines" >&2; exit 1; }
echo "8 parts of $lines lines: identical"
