#!/usr/bin/env bash
# The README's GNU parallel line across hosts, against a real sshd: one of
# its own, on a free local port, with a host key and an authorized key made
# for the test, reached as two logins (127.0.0.1 and 127.0.0.2, both this
# machine's loopback, so that no name needs resolving). Each part is written
# into a fixed remote folder with -o and --continue and brought back by
# --return (which takes rsync). The first run is killed mid-run (SIGTERM,
# then SIGKILL), which leaves its remote jobs running; the second starts at
# once, its jobs wait for the old ones' locks and then go on after them;
# the parts, checked and joined as the README joins them, must be the
# report of one plain run. Each part is slowed (tests/throttled.sh) so that
# the kill lands while they are written.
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
} > cubes.txt
"$ringwalk" cubes.txt > full.txt
# The remote folder, below the remote home as the README's is, is the same
# for both logins: one machine.
workdir=ringwalk-parts-test-$$
remote=$HOME/$workdir
restartable() {
  parallel --will-cite --ssh "ssh $ssh_options" --sshlogin 4/root@127.0.0.1,4/root@127.0.0.2 \
    --workdir "$workdir" --basefile cubes.txt --return part-{}.txt \
    THROTTLE_PAUSE=0.3 "$here/throttled.sh" "$ringwalk" --part={}/8 -o part-{}.txt --continue cubes.txt ::: $(seq 8)
}
restartable > first.out 2>&1 &
first=$!
for _ in $(seq 300); do
  [ -s "$remote/part-1.txt" ] && [ -s "$remote/part-8.txt" ] && break
  sleep 0.05
done
kill -TERM "$first"
sleep 0.2
kill -KILL "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true
# The old jobs still run, remote, with their parts begun and not done.
pgrep -f -- "--part=.*-o part-.*cubes.txt" >/dev/null || { echo "the killed run's jobs ended" >&2; exit 1; }
restartable > second.out 2>&1 || { cat second.out >&2; exit 1; }
grep -q "ringwalk: waiting for another process writing part-" second.out ||
  { echo "no job of the second run waited for an old one" >&2; cat second.out >&2; exit 1; }
for k in $(seq 8); do
  "$ringwalk" --part=$k/8 -o part-$k.txt --check cubes.txt
done
cat part-{1..8}.txt | cmp - full.txt
# Both logins took part: sshd took connections on both addresses.
for address in 127.0.0.1 127.0.0.2; do
  grep -q "Connection from .* on $address port $port" "$dir/sshd.log" ||
    { echo "no login on $address" >&2; tail "$dir/sshd.log" >&2; exit 1; }
done
echo "8 parts over two ssh logins, killed and rerun at once over its running jobs: identical"
