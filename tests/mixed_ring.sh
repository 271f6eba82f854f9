#!/usr/bin/env bash
# Writes on standard output the ring the GNU parallel tests split into
# parts: 18 cubes of mixed pairings and a threshold that leaves some walks
# out, a report of some thousands of lines.
echo "18 5"
for i in $(seq 18); do
  case $((i % 3)) in
    0) echo "1 2 3 4 5 6" ;;
    1) echo "2 4 6 1 3 5" ;;
    2) echo "3 6 1 2 4 5" ;;
  esac
done
