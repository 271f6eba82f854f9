#!/usr/bin/env bash
# Builds are done by `make bench`; this runs the table.
set -euo pipefail
build=${1:-build}
exec python3 "$(dirname "$0")/run.py" "$build" "${REPEATS:-5}"
