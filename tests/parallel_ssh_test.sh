#!/usr/bin/env bash
# The README's GNU parallel line across hosts, read from the README, against
# a real sshd: one of its own, on a free local port, with a host key and an
# authorized key made for the test, reached as two logins (127.0.0.1 and
# 127.0.0.2, both this machine's loopback, so that no name needs
# resolving). Each part is written into a fixed remote folder with -o and
# --continue and brought back by --return (which takes rsync). The first
# run's jobs each begin their part and are then held (tests/throttled.sh),
# so that they are still running, however slow the machine, when that run
# is killed (SIGTERM, then SIGKILL), which leaves them running; the second
# run starts at once, and every one of its jobs must wait for the old one
# of its part. Then half the old jobs are killed and half let go: the new
# jobs go on after them, and the parts, checked and joined as the README
# joins them, must be the report of one plain run.
# Needs root (sshd checks the logins it serves) and sshd, ssh, rsync and
# GNU parallel; says why and exits 77 (skipped) where the machine lacks one.
#   tests/parallel_ssh_test.sh RINGWALK
set -euo pipefail
ringwalk=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to run an sshd that logs in"
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "no sshd (scripts/install-deps test installs openssh-server)"
for tool in ssh ssh-keygen rsync parallel; do
  command -v "$tool" >/dev/null || skip "no $tool (scripts/install-deps test installs it)"
done

dir=$(mktemp -d)
remote=
sshd_pid=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null
  # Jobs still held where the test failed: stopped, they would stay.
  for held in "$dir"/hold.*; do [ -e "$held" ] && kill -KILL "${held##*.}" 2>/dev/null; done
  [ -n "$remote" ] && rm -rf "$remote"
  rm -rf "$dir"
}
trap cleanup EXIT
# Reached at two addresses, by many jobs at once.
. "$here/own_sshd.sh"
start_own_sshd "$sshd" "$dir" "ListenAddress 127.0.0.2" "MaxStartups 100" "MaxSessions 100"

# The ring and its parts in a folder of their own, as a user's would be.
mkdir "$dir/work"
cd "$dir/work"

# Every walk counts on 23 plain cubes: 310 MB, some 39 MB a part.
{
  echo "23 0"
  for _ in $(seq 23); do echo "1 2 3 4 5 6"; done
} > ring.txt
"$ringwalk" ring.txt > full.txt
# The remote folder, below the remote home as the README's is, is the same
# for both logins: one machine.
workdir=ringwalk-parts-test-$$
remote=$HOME/$workdir
# The README's line, as it stands there: its hosts made the two logins, its
# folder the test's own, ssh given the test's options, and each job's
# ringwalk run through the throttle, which holds the first run's jobs.
readme=$(awk '/^Across hosts by ssh/ { found = 1 } found && /^```sh/ { take = 1; next }
              take && /^```/ { exit } take' "$here/../README.md" | sed -e ':a' -e '/\\$/N; s/\\\n *//; ta')
case $readme in
  "parallel --sshlogin 4/host1,4/host2 --workdir ringwalk-parts "*" ringwalk --part={}/8 "*) ;;
  *) echo "the README's ssh line is not as this test reads it: $readme" >&2; exit 1 ;;
esac
line=${readme/--sshlogin 4\/host1,4\/host2/--sshlogin 4/root@127.0.0.1,4/root@127.0.0.2}
line=${line/--workdir ringwalk-parts/--workdir $workdir}
throttled="THROTTLE_HOLD=\$hold THROTTLE_BEGUN=part-{}.txt $here/throttled.sh $ringwalk --part="
line=${line/ ringwalk --part=/ $throttled}
# Run by the shell, as a user's would be; the options given go first. Its
# jobs are held while the file $hold exists.
restartable() {
  eval "parallel --will-cite $* --ssh \"ssh \$ssh_options\" ${line#parallel }"
}
# The first run's jobs each begin their part and are then held, running
# but stopped, so that none can end before the second run's jobs are
# waiting for it, however slow the machine.
hold=$dir/hold
: > "$hold"
restartable > first.out 2>&1 &
first=$!
held() { ls "$dir" | grep -c '^hold\.[0-9]*$' || true; }
for _ in $(seq 6000); do
  [ "$(held)" -eq 8 ] && break
  kill -0 "$first" 2>/dev/null || { echo "the first run ended before its jobs began" >&2; cat first.out >&2; exit 1; }
  sleep 0.1
done
[ "$(held)" -eq 8 ] || { echo "the first run's jobs did not all begin" >&2; exit 1; }
kill -TERM "$first"
sleep 0.2
kill -KILL "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true
# The old jobs still run, remote, with their parts begun and not done.
[ "$(held)" -eq 8 ] || { echo "the killed run's jobs ended" >&2; exit 1; }
for pid in $(ls "$dir" | sed -n 's/^hold\.\([0-9]*\)$/\1/p'); do
  kill -0 "$pid" || { echo "the killed run's job $pid ended" >&2; exit 1; }
done
# The second run, at once, over them: each of its jobs must wait for the old
# one of its part. (--line-buffer shows each job's messages as it writes
# them, not when it ends, so that the waits are seen while they wait.)
hold=$dir/no-hold
restartable --line-buffer > second.out 2>&1 &
second=$!
waiting() { grep -o "ringwalk: waiting for another process writing part-[0-9]*" second.out | sort -u | wc -l; }
for _ in $(seq 6000); do
  [ "$(waiting)" -eq 8 ] && break
  kill -0 "$second" 2>/dev/null ||
    { echo "the second run ended while the old jobs held their parts" >&2; cat second.out >&2; exit 1; }
  sleep 0.1
done
[ "$(waiting)" -eq 8 ] ||
  { echo "not every job of the second run waited for the old one" >&2; cat second.out >&2; exit 1; }
# Half the old jobs die there (a host's jobs lost), half are let go: the new
# jobs go on after the dead ones' torn parts, and after the finished ones.
old=($(ls "$dir" | sed -n 's/^hold\.\([0-9]*\)$/\1/p'))
kill -KILL "${old[@]:0:4}"
rm "$dir/hold"
wait "$second" || { cat second.out >&2; exit 1; }
for k in $(seq 8); do
  "$ringwalk" --part=$k/8 -o part-$k.txt --check ring.txt
done
cat part-{1..8}.txt | cmp - full.txt
# Both logins took part: sshd took connections on both addresses.
for address in 127.0.0.1 127.0.0.2; do
  grep -q "Connection from .* on $address port $port" "$dir/sshd.log" ||
    { echo "no login on $address" >&2; tail "$dir/sshd.log" >&2; exit 1; }
done
echo "8 parts over two ssh logins, killed and rerun at once over its running jobs: identical"
