#!/usr/bin/env bash
# `pip install --no-build-isolation .` from a clone of the last commit, into
# a fresh venv of the distribution's python3 that sees its packages
# (setuptools, wheel, pybind11, pytest): the module it installs passes the
# module's tests, run against the installed copy.
# Usage: pip_install_test.sh SOURCE_DIR RINGWALK_BINARY [PYTHON]
set -euo pipefail
source=$(realpath "$1")
binary=$(realpath "$2")
python=${3:-/usr/bin/python3}
for module in venv pip setuptools wheel pybind11 pytest; do
  "$python" -c "import $module" 2>/dev/null ||
    { echo "skipped: $python has no $module (scripts/install-deps test installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$source" "$work/clone"
"$python" -m venv --system-site-packages "$work/venv"
# The package index is not asked: what the build needs is the system's.
PIP_NO_INDEX=1 "$work/venv/bin/pip" install -q --no-build-isolation "$work/clone"
installed=$(cd "$work" && "$work/venv/bin/python" -c 'import ringwalk; print(ringwalk.__file__)')
[[ $installed == "$work/venv/"* ]] ||
  { echo "the venv imports ringwalk from $installed, not from what pip installed" >&2; exit 1; }
for file in py.typed _ringwalk.pyi; do
  [ -f "$(dirname "$installed")/$file" ] || { echo "pip installed no $file beside $installed" >&2; exit 1; }
done
cd "$work"
RINGWALK_BINARY=$binary PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$work/clone/tests/python_test.py"
