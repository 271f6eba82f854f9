#!/usr/bin/env bash
# Builds are done by `make bench`; this runs the table. Usage:
#   bench/run.sh BUILD_DIR [UNHARDENED_BUILD_DIR]
# REPEATS sets the number of rounds (default 5).
set -euo pipefail
build=${1:-build}
unhardened=${2:-}
REPEATS=${REPEATS:-5} exec python3 "$(dirname "$0")/run.py" "$build" $unhardened
