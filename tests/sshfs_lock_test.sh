#!/usr/bin/env bash
# A file system whose locks stay on one machine, for real: two sshfs
# mounts (two "nodes") of one folder served by an sshd of the test's own,
# on a free local port. A run into either mount says once, on standard
# error, that a run on another machine would not wait for it, and still
# writes the whole report (status 0); the same run in a local folder says
# nothing. What the warning claims is shown as well: a run through the
# second mount does not wait for one that holds the file through the first.
# Needs root (for the sshd and the mounts), sshd, ssh and sshfs, and
# /dev/fuse; says why and exits 77 (skipped) where the machine lacks one or
# cannot mount.
#   tests/sshfs_lock_test.sh RINGWALK
set -euo pipefail
ringwalk=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to run an sshd and mount"
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "no sshd (scripts/install-deps test installs openssh-server)"
for tool in ssh ssh-keygen sshfs python3; do
  command -v "$tool" >/dev/null || skip "no $tool (scripts/install-deps test installs it)"
done
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"

dir=$(mktemp -d)
sshd_pid=
holder=
cleanup() {
  [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null
  for node in "$dir/node1" "$dir/node2"; do
    mountpoint -q "$node" 2>/dev/null && { fusermount3 -u "$node" 2>/dev/null || umount -l "$node"; }
  done
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
sftp_server=$(for f in /usr/lib/openssh/sftp-server /usr/libexec/openssh/sftp-server /usr/lib/ssh/sftp-server; do
  [ -x "$f" ] && echo "$f" && break; done || true)
[ -n "$sftp_server" ] || skip "no sftp-server beside sshd"
. "$here/own_sshd.sh"
start_own_sshd "$sshd" "$dir" "Subsystem sftp $sftp_server"

mkdir "$dir/shared" "$dir/node1" "$dir/node2" "$dir/local"
for node in node1 node2; do
  sshfs -p "$port" -o IdentityFile="$dir/user_key" -o BatchMode=yes \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    "root@127.0.0.1:$dir/shared" "$dir/$node" 2> "$dir/sshfs.err" ||
    skip "sshfs cannot mount here: $(head -1 "$dir/sshfs.err")"
done

# Every walk counts on 19 plain cubes: some 19 MB.
{
  echo "19 0"
  for _ in $(seq 19); do echo "1 2 3 4 5 6"; done
} > "$dir/ring.txt"
"$ringwalk" "$dir/ring.txt" > "$dir/want.txt"
warning="ringwalk: warning: part.txt is on fuse.sshfs, which keeps locks to this machine: a run on another machine would not wait for this one"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

cd "$dir/node1"
status=0
"$ringwalk" -o part.txt ../ring.txt 2> "$dir/err" || status=$?
[ "$status" -eq 0 ] || fail "-o on sshfs: status $status: $(cat "$dir/err")"
[ "$(cat "$dir/err")" = "$warning" ] || fail "-o on sshfs said: '$(cat "$dir/err")'"
cmp -s "$dir/shared/part.txt" "$dir/want.txt" || fail "-o on sshfs: the file is not the report"
cd "$dir/node2"
head -c 5000000 part.txt > p && mv p part.txt
status=0
"$ringwalk" -o part.txt --continue ../ring.txt 2> "$dir/err" || status=$?
[ "$status" -eq 0 ] || fail "--continue on sshfs: status $status: $(cat "$dir/err")"
[ "$(cat "$dir/err")" = "$warning" ] || fail "--continue on sshfs said: '$(cat "$dir/err")'"
cmp -s "$dir/shared/part.txt" "$dir/want.txt" || fail "--continue on sshfs: the file is not the report"

# A local folder: no word of it.
cd "$dir/local"
"$ringwalk" -o part.txt ../ring.txt 2> "$dir/err" || fail "-o in a local folder: status $?"
[ ! -s "$dir/err" ] || fail "-o in a local folder said: '$(cat "$dir/err")'"

# As the warning says: a check through node2 does not wait for a writer
# that holds the file through node1, held stopped part-way.
cd "$dir/node1"
rm -f part.txt
"$ringwalk" -o part.txt --progress=never ../ring.txt 2> /dev/null &
holder=$!
while [ "$(stat -c %s "$dir/shared/part.txt" 2>/dev/null || echo 0)" -lt 1000000 ]; do
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.01
done
kill -STOP "$holder" 2>/dev/null || fail "the holder ended before it was stopped"
cd "$dir/node2"
status=0
timeout 60 "$ringwalk" -o part.txt --check ../ring.txt 2> "$dir/err" || status=$?
[ "$status" -eq 1 ] || fail "the check through node2 waited or ended $status: $(cat "$dir/err")"
grep -q "waiting for another process" "$dir/err" && fail "the check through node2 waited"
kill -CONT "$holder"
wait "$holder" || fail "the stopped writer ended with status $?"
holder=
[ "$failures" -eq 0 ] || exit 1
echo "two sshfs mounts of one folder: warned once a run, the report whole, no wait across mounts"
