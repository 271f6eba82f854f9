#!/usr/bin/env bash
# Eight parts of one report, run as local jobs by GNU parallel as the README
# writes it (its lines read from it): each part into a file of its own with
# --continue, every part checked and then joined; and on one output, put
# back in order by -k. Both make up exactly the report of one plain run.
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

# The README's lines, read from it: the GNU parallel line as it stands, then
# the check and join of its section's first block (written for 64 parts:
# here, 8), into out.txt in place of report.txt.
block() {
  awk -v want="$1" '/^### Many processes/ { found = 1 } found && /^```sh/ { n++; take = n == want; next }
                    take && /^```/ { exit } take' "$here/../README.md"
}
run=$(block 2)
case $run in
  "parallel ringwalk --part={}/8 "*) ;;
  *) echo "the README's GNU parallel line is not as this test reads it: $run" >&2; exit 1 ;;
esac
join=$(block 1)
case $join in
  *"--check ring.txt"*"report.txt"*) ;;
  *) echo "the README's join is not as this test reads it: $join" >&2; exit 1 ;;
esac
eval "parallel --will-cite ${run#parallel }"
join=${join//64/8}
eval "${join//report.txt/out.txt}"
cmp full.txt out.txt
# The one-output form, as the README's text gives it, into parts.txt.
one=$(perl -0777 -ne 'print $1 if /one-output form, `([^`]*)`/' "$here/../README.md" | tr '\n' ' ')
case $one in
  "parallel -k ringwalk "*"> out.txt") ;;
  *) echo "the README's one-output form is not as this test reads it: $one" >&2; exit 1 ;;
esac
eval "parallel --will-cite ${one#parallel }" && mv out.txt parts.txt
cmp full.txt parts.txt
echo "8 parts of $lines lines, in files and on one output: identical"
