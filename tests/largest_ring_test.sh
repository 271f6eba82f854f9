#!/usr/bin/env bash
# The largest ring the input can name, n = 2^31 - 1 cubes, read from a pipe
# (26 GB of text, never a file) and counted at m = n: the reader must take
# the last cube and stop there, its count of cubes going no further than n.
# Cube 1 pairs 1-5 2-3 4-6 (Q), cube 2 pairs 1-4 2-6 3-5 (R), and the other
# n - 2 cubes pair 1-6 2-4 3-5 (P). A walk with n flips flips at every cube,
# so from face s it ends on P^(n-2) R Q s = P R Q s (n - 2 is odd): it closes
# from s = 4 (Q: 6, R: 2, P: 4) and s = 6 (Q: 4, R: 1, P: 6) alone. Exit 77
# where the machine has no room for the ring's table (a byte a cube, half
# as much again while it grows).
#   tests/largest_ring_test.sh RINGWALK
set -euo pipefail
ringwalk=$1
n=2147483647
need_kib=$((4 << 20))
available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
if [ "${available_kib:-0}" -lt "$need_kib" ]; then
  echo "skipped: less than 4 GiB of memory available for a table of 2^31 cubes"
  exit 77
fi
# `yes` ends by SIGPIPE once head has its bytes: not a failure here.
got=$({
  printf '%d %d\n1 2 4 3 6 5\n1 5 2 3 6 4\n' "$n" "$n"
  yes '1 2 3 4 5 6' | head -c $((12 * (n - 2))) || true
} | "$ringwalk" --count) || {
  echo "FAIL: ringwalk ended $? on a ring of $n cubes" >&2
  exit 1
}
want=$(printf '%d\n' 0 0 0 1 0 1 2)
if [ "$got" != "$want" ]; then
  printf 'FAIL: the counts of %d cubes at m = n are\n%s\nnot\n%s\n' "$n" "$got" "$want" >&2
  exit 1
fi
