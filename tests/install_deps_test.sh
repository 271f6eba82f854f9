#!/usr/bin/env bash
# scripts/install-deps beyond Debian: on this machine, with dpkg and apt
# hidden from PATH, it finds what is already there and installs nothing; a
# need that is missing goes to whichever package manager is on PATH (a fake
# one here, that notes what it was asked), under that manager's package name,
# and is looked for again afterwards; with no manager at all, the script
# names the packages for each. Each case runs with a PATH of its own that
# holds links to every command on this PATH but the hidden ones. The script
# runs from a copy of its own, in a tree whose tests/k8s holds the
# validator's package (a folder), so that no case depends on, or runs npm
# into, the source's own tests/k8s.
# Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
# tree DIR: a copy of the script in DIR/scripts, the validator's package in
# DIR/tests/k8s; prints the script's path.
tree() {
  mkdir -p "$1/scripts" "$1/tests/k8s/node_modules/kubernetes-models"
  cp "$SOURCE/scripts/install-deps" "$1/scripts/"
  echo "$1/scripts/install-deps"
}
SOURCE=$1
script=$(tree "$work/tree")
bash=$(command -v bash)
failures=0

# Links to every command on PATH, made once; earlier folders on PATH win,
# as they do for the shell.
all="$work/all"
mkdir -p "$all"
IFS=: read -r -a folders <<<"$PATH"
for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
  [ -d "${folders[i]}" ] || continue
  find "${folders[i]}" -maxdepth 1 ! -type d -perm -u+x -print0 | xargs -0 -r ln -sf -t "$all"
done
rm -f "$all"/{dpkg,dpkg-query,apt,apt-get,apt-cache,dnf,yum,pacman,apk,brew,sudo}
# A sudo that only runs the command, so that a case runs as any user.
printf '#!%s\nexec "$@"\n' "$bash" > "$all/sudo"
chmod +x "$all/sudo"

# shelf DIR HIDDEN...: those links in DIR, but for HIDDEN.
shelf() {
  local dir=$1 name
  shift
  mkdir -p "${dir%/*}"
  cp -a "$all" "$dir"
  for name in "$@"; do rm -f "$dir/$name"; done
}

# fake_manager DIR NAME: a package manager that notes its arguments and
# installs nothing.
fake_manager() {
  rm -f "$1/$2"  # a link on the shelf would be written through
  printf '#!%s\necho "%s $*" >> %q\n' "$bash" "$2" "$work/asked" > "$1/$2"
  chmod +x "$1/$2"
}

# fake_tool DIR NAME BODY: a command NAME in DIR that runs the shell text
# BODY.
fake_tool() {
  rm -f "$1/$2"
  printf '#!%s\n%s\n' "$bash" "$3" > "$1/$2"
  chmod +x "$1/$2"
}

check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

# case NAME STATUS "MANAGER INSTALL LINE" "MESSAGE" TARGETS HIDDEN...
# Runs install-deps for TARGETS with HIDDEN hidden and MANAGER faked ("-"
# for none); expects STATUS, the manager asked exactly the INSTALL LINE (""
# for not asked) and MESSAGE among what it says ("" for nothing said).
# MANAGER=NAME fakes that manager whatever is asked; SETUP=FUNCTION runs
# FUNCTION with the case's PATH folder first (to fake tools there);
# SCRIPT=PATH runs that copy of the script.
run_case() {
  local name=$1 status=$2 asked=$3 message=$4 targets=$5
  shift 5
  local dir="$work/$name"
  shelf "$dir/bin" "$@"
  local manager=${MANAGER:-${asked%% *}}
  [ -n "$manager" ] && fake_manager "$dir/bin" "$manager"
  [ -z "${SETUP:-}" ] || "$SETUP" "$dir/bin"
  rm -f "$work/asked"
  local got=0
  # shellcheck disable=SC2086
  PATH="$dir/bin" "$bash" "${SCRIPT:-$script}" $targets > "$dir/out" 2> "$dir/err" || got=$?
  check "$name: status $got, not $status ($(cat "$dir/err"))" [ "$got" -eq "$status" ]
  if [ -n "$asked" ]; then
    # apt-get is asked to update its lists first.
    check "$name: the manager was asked '$(cat "$work/asked" 2>/dev/null)'" \
      grep -qxF -- "$asked" "$work/asked"
  else
    check "$name: a manager was asked" [ ! -e "$work/asked" ]
  fi
  if [ -n "$message" ]; then
    check "$name: no '$message' in: $(cat "$dir/err")" grep -qF -- "$message" "$dir/err"
  else
    check "$name: said something: $(cat "$dir/err")" [ ! -s "$dir/err" ]
  fi
  check "$name: wrote on standard output" [ ! -s "$dir/out" ]
}

# Everything `make test` needs is there (it has just installed it), found
# without dpkg: nothing installed, nothing said.
run_case all-there 0 "" "" "run test"

# GNU parallel is missing: each manager is asked for its package, and the
# need is looked for again (the fake installs nothing, so it is still missing).
still="installed parallel, but parallel is still not found"
run_case apt-get 1 "apt-get install -y -q --no-install-recommends parallel" "$still" test parallel
run_case dnf 1 "dnf install -y parallel" "$still" test parallel
run_case pacman 1 "pacman -Sy --needed --noconfirm parallel" "$still" test parallel
run_case apk 1 "apk add parallel" "$still" test parallel
run_case brew 1 "brew install parallel" "$still" test parallel

# Without pkg-config, GMP cannot be found either: both go, under the
# manager's own names, in one call.
run_case no-pkg-config 1 "dnf install -y pkgconf-pkg-config gmp-devel" \
  "pkg-config is still not found" run pkg-config

# No manager at all: the packages to install, for each manager.
run_case no-manager 1 "" "dnf: pkgconf-pkg-config gmp-devel" run pkg-config
check "no-manager: Debian's packages named" grep -qF "apt-get: pkgconf libgmp-dev" "$work/no-manager/err"
check "no-manager: Alpine's packages named" grep -qF "apk: pkgconf gmp-dev" "$work/no-manager/err"

# A target it does not know is a usage error.
run_case unknown-target 2 "" "unknown target 'tset'" tset

# No target is `run`: its needs are the ones looked for.
run_case no-target 1 "dnf install -y pkgconf-pkg-config gmp-devel" \
  "pkg-config is still not found" "" pkg-config

# A package that two needs share is asked for once: Arch has one package
# for Slurm's controller and node daemons.
run_case shared-package 1 "pacman -Sy --needed --noconfirm slurm-llnl" \
  "installed slurm-llnl, but slurmctld is still not found" test slurmctld slurmd
check "shared-package: asked more than once: $(cat "$work/asked")" \
  [ "$(grep -c slurm-llnl "$work/asked")" -eq 1 ]

# Two managers on PATH: the first in the table's order is asked.
dir=$work/two-managers
shelf "$dir/bin" parallel
fake_manager "$dir/bin" dnf
fake_manager "$dir/bin" apk
rm -f "$work/asked"
PATH="$dir/bin" "$bash" "$script" test > /dev/null 2>&1 || true
check "two-managers: asked '$(cat "$work/asked" 2>/dev/null)', not dnf alone" \
  [ "$(cat "$work/asked" 2>/dev/null)" = "dnf install -y parallel" ]

# brew as a user who is not root, on a machine without sudo: brew needs none.
dir=$work/brew-user
shelf "$dir/bin" parallel sudo
fake_manager "$dir/bin" brew
# The shelf's id is a link to the real one: replace the link, not what it names.
rm -f "$dir/bin/id"
printf '#!%s\n[ "$1" = -u ] && echo 1000 || exec %q "$@"\n' "$bash" "$(command -v id)" > "$dir/bin/id"
chmod +x "$dir/bin/id"
rm -f "$work/asked"
PATH="$dir/bin" "$bash" "$script" test > /dev/null 2>&1 || true
check "brew-user: asked '$(cat "$work/asked" 2>/dev/null)'" \
  [ "$(cat "$work/asked" 2>/dev/null)" = "brew install parallel" ]

# A failing apt-get update is said, and the lists at hand are tried.
dir=$work/apt-update-fails
shelf "$dir/bin" parallel
rm -f "$dir/bin/apt-get"
printf '#!%s\necho "apt-get $*" >> %q\n[ "$1" != update ]\n' "$bash" "$work/asked" > "$dir/bin/apt-get"
chmod +x "$dir/bin/apt-get"
rm -f "$work/asked"
PATH="$dir/bin" "$bash" "$script" test > /dev/null 2> "$dir/err" || true
check "apt-update-fails: not said: $(cat "$dir/err")" grep -qF "apt-get update failed; trying the lists at hand" "$dir/err"
check "apt-update-fails: not installed after it" grep -qxF "apt-get install -y -q --no-install-recommends parallel" "$work/asked"

# The other ways of finding a need, each faked. A need that a manager has
# no package for, but whose tests skip without it, stops nothing: brew has
# no mandoc.
MANAGER=brew run_case mandoc-optional 0 "" \
  "brew has no package for mandoc; the tests that need them are skipped" test mandoc

# musl has no sanitizer runtime: the fuzz target is refused before any
# need is looked for.
musl() { fake_tool "$1" ldd 'echo "musl libc (x86_64)" >&2; exit 1'; }
SETUP=musl run_case musl-fuzz 1 "" "the sanitize and fuzz targets cannot run on musl" fuzz
SETUP=musl run_case musl-sanitize 1 "" "the sanitize and fuzz targets cannot run on musl" sanitize

# Slurm's client is sbatch and scontrol: sbatch alone is not it.
sbatch() { fake_tool "$1" sbatch 'exit 0'; }
SETUP=sbatch run_case slurm-client 1 "apt-get install -y -q --no-install-recommends slurm-client" \
  "installed slurm-client, but slurm-client is still not found" test scontrol

# munge's client is not its daemon.
munge() { fake_tool "$1" munge 'exit 0'; }
SETUP=munge run_case munged 1 "apt-get install -y -q --no-install-recommends munge" \
  "installed munge, but munge is still not found" test munged

# Another program's package in tests/k8s/node_modules is not the validator:
# npm is asked for the validator's own.
bare=$work/bare
bare_script=$(tree "$bare")
rm -rf "$bare/tests/k8s/node_modules/kubernetes-models"
mkdir -p "$bare/tests/k8s/node_modules/js-yaml"
npm_fake() { fake_manager "$1" npm; }
SCRIPT=$bare_script SETUP=npm_fake MANAGER=apt-get run_case node-modules 1 \
  "npm ci --prefix $bare/tests/k8s --no-audit --no-fund" "k8s-schemas is still not found" test

# PyYAML of the distribution's python3 is found when another python3, one
# without it, comes first on PATH (a pyenv, a virtual environment).
if /usr/bin/python3 -c 'import yaml' 2>/dev/null; then
  python_without_yaml() {
    fake_tool "$1" python3 '[ "$1" = -c ] && [ "$2" = "import yaml" ] && exit 1; exec /usr/bin/python3 "$@"'
  }
  SETUP=python_without_yaml MANAGER=apt-get run_case other-python3 0 "" "" test
else
  echo "skipped: the distribution's python3 has no PyYAML here"
fi

exit $((failures > 0))
