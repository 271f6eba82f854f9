# Sourced by the tests that log in to an sshd of their own (bash).
#
#   start_own_sshd SSHD DIR [CONFIG-LINE]...
#
# Makes a host key and a user key in DIR, writes an sshd_config there (root
# logs in by the user key alone, listening on 127.0.0.1 at a free port:
# the kernel's pick for a socket bound to port 0; each CONFIG-LINE added),
# starts SSHD on it, its log in DIR/sshd.log, and waits until a login
# works. Sets `port`, `sshd_pid` (for the caller's cleanup to kill) and
# `ssh_options`, the words ssh needs to log in. Returns non-zero, with the
# log on standard error, if no login works.
start_own_sshd() {
  local sshd=$1 dir=$2
  shift 2
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  chmod 600 "$dir/authorized_keys"
  # sshd wants its privilege-separation folder.
  mkdir -p /run/sshd
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  {
    cat <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $dir/sshd.pid
LogLevel VERBOSE
CONFIG
    printf '%s\n' "$@"
  } > "$dir/sshd_config"
  "$sshd" -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
  sshd_pid=$!
  ssh_options="-p $port -i $dir/user_key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
  local _
  for _ in $(seq 100); do
    # shellcheck disable=SC2086
    ssh $ssh_options root@127.0.0.1 true 2>/dev/null && return 0
    sleep 0.05
  done
  # shellcheck disable=SC2086
  ssh $ssh_options root@127.0.0.1 true || { cat "$dir/sshd.log" >&2; return 1; }
}
