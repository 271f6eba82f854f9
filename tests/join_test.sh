#!/usr/bin/env bash
# The check-then-join line as the README and the manual write it, their own
# text taken from them and run by bash in a folder of parts: with every part
# whole it writes the report of one plain run and ends 0; with one part cut
# short it ends with that part's refusal (status 1) and writes no report;
# with the join's own write failing (a file-size limit, as a full disk) it
# ends non-zero and leaves no report under the report's name.
#   tests/join_test.sh RINGWALK SOURCE_DIR
set -euo pipefail
ringwalk=$(realpath "$1")
source_dir=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$ringwalk" "$dir/bin/ringwalk"
export PATH="$dir/bin:$PATH"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The README's line: the fenced block that joins part-{1..64}.txt.
readme=$(bash "$here/readme_block.sh" "$source_dir/README.md" 'cat part-[{]1[.][.]64[}]')
# The manual's: from its "$ (for k" line to the one that joins, unescaped.
manual=$(sed -n '/^\$ .*for k in/,/cat part/p' "$source_dir/ringwalk.1.in" |
  sed -e 's/^\$ //' -e 's/\\-/-/g' -e 's/\\e$/\\/')
[ -n "$readme" ] || fail "no check-then-join line in README.md"
[ -n "$manual" ] || fail "no check-then-join line in ringwalk.1.in"

bash "$here/mixed_ring.sh" >"$dir/ring.txt"
ringwalk "$dir/ring.txt" >"$dir/full.txt"

# try NAME PARTS REPORT TEXT: runs TEXT over PARTS parts in a folder of its
# own, in three ways, and checks what it leaves.
try() {
  local name=$1 parts=$2 report=$3 text=$4 work k status
  work=$dir/$name
  mkdir "$dir/$name-parts"
  for k in $(seq "$parts"); do
    ringwalk --part="$k/$parts" -o "$dir/$name-parts/part-$k.txt" "$dir/ring.txt"
  done
  for case in whole short full; do
    rm -rf "$work"
    cp -r "$dir/$name-parts" "$work"
    cp "$dir/ring.txt" "$work/"
    local limit=unlimited
    case $case in
      short)  # a part of the middle cut inside a line, as a kill leaves it
        k=$((parts / 2 + 1))
        truncate -s $(($(stat -c %s "$work/part-$k.txt") / 2)) "$work/part-$k.txt" ;;
      full) limit=$(($(stat -c %s "$dir/full.txt") / 2048)) ;;  # KiB: half the report
    esac
    status=0
    (cd "$work" && ulimit -f "$limit" && exec bash -c "$text") 2>"$work.err" || status=$?
    case $case in
      whole)
        [ "$status" = 0 ] || fail "$name: every part whole, and the line ended $status: $(cat "$work.err")"
        cmp -s "$work/$report" "$dir/full.txt" || fail "$name: the joined parts are not the report" ;;
      short)
        [ "$status" = 1 ] || fail "$name: part $k cut short, and the line ended $status, not 1"
        grep -q "part-$k.txt: holds [0-9]* of [0-9]* lines" "$work.err" ||
          fail "$name: part $k cut short, and it said: $(cat "$work.err")"
        [ -z "$(ls "$work" | grep -v -x -e 'ring.txt' -e 'part-[0-9]*.txt')" ] ||
          fail "$name: part $k cut short, and the line wrote $(ls "$work" | grep -v part-)" ;;
      full)
        [ "$status" != 0 ] || fail "$name: the join's write failed, and the line ended 0"
        [ ! -e "$work/$report" ] || fail "$name: the join's write failed, and left a $report" ;;
    esac
  done
}
try readme 64 report.txt "$readme"
try manual 8 out.txt "$manual"
echo "the README's and the manual's join: the report from whole parts; from a part cut short" \
  "or a failed write, no report and a failure status"
