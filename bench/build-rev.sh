#!/usr/bin/env bash
# Builds ringwalk as it stood at a git revision, for the benchmark's
# before/after rows: the binary ends up at DIR/build/ringwalk. Usage:
#   bench/build-rev.sh REV DIR
set -euo pipefail
rev=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/src"
git archive "$rev" | tar -x -C "$dir/src"
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release \
  -DRINGWALK_TESTS=OFF -DRINGWALK_BENCH=OFF >/dev/null
cmake --build "$dir/build" -j "$(nproc 2>/dev/null || echo 2)" --target ringwalk >/dev/null
echo "built $rev at $dir/build/ringwalk"
