#!/usr/bin/env bash
# The Debian packages as `make package` makes them (the command's ringwalk,
# and the library's libringwalk1 and libringwalk-dev), from two clones of
# the tree (its tracked files as they stand, committed or not) at different
# paths: each pair of .deb files must be the same bytes (file dates come
# from the commit, nothing depends on the path), lintian must find nothing
# to say of them, even at its most pedantic, the binary must carry no
# .comment section, its documents over 4 kB must be compressed and the
# examples the manual names must be in it; the library's package activates
# ldconfig's trigger, and lists its symbols. Exit 77 (skipped) where this is not a git
# checkout or the machine lacks what `make package` needs.
#   tests/package_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
skip() {
  echo "skipped: $*"
  exit 77
}
git -C "$source" rev-parse HEAD >/dev/null 2>&1 || skip "the source is not a git checkout"
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || skip "no $tool (scripts/install-deps package)"
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The tracked files as they stand, changes not yet committed included: git
# stash create makes a commit of them, touching neither the tree nor the
# stash, and a local clone has its objects.
# It ends 1, saying nothing, where a file's time changed and its text did
# not (a file written back as it was) until the index is refreshed, as git
# status refreshes it.
git -C "$source" update-index -q --refresh >/dev/null || true
rev=$(git -C "$source" stash create)
packages=(ringwalk libringwalk1 libringwalk-dev)
for clone in one "second/at/another/path"; do
  git clone -q "$source" "$dir/$clone"
  git -C "$dir/$clone" checkout -q "${rev:-HEAD}"
  make -s -C "$dir/$clone" package >"$dir/log" 2>&1 || { cat "$dir/log" >&2; exit 1; }
done
all=()
for package in "${packages[@]}"; do
  pair=("$dir"/one/build/"${package}"_*.deb "$dir"/second/at/another/path/build/"${package}"_*.deb)
  for deb in "${pair[@]}"; do
    [ -f "$deb" ] || { echo "make package made no $package" >&2; exit 1; }
  done
  cmp "${pair[0]}" "${pair[1]}" || { echo "two builds of one commit differ in $package" >&2; exit 1; }
  all+=("${pair[0]}")
done
debs=("${all[0]}")
library=${all[1]}
for file in shlibs symbols triggers; do
  dpkg-deb --ctrl-tarfile "$library" | tar -t | grep -qx "./$file" ||
    { echo "libringwalk1 has no $file" >&2; exit 1; }
done
dpkg-deb --ctrl-tarfile "$library" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  { echo "libringwalk1 does not activate ldconfig's trigger" >&2; exit 1; }
if command -v lintian >/dev/null; then
  said=$(lintian -I -E --pedantic "${all[@]}" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$said" ] || { printf 'lintian says:\n%s\n' "$said" >&2; exit 1; }
else
  echo "lintian is not installed here: the package is not linted (scripts/install-deps test)"
fi
mkdir "$dir/unpacked"
dpkg-deb -x "${debs[0]}" "$dir/unpacked"
if readelf -S "$dir/unpacked/usr/bin/ringwalk" | grep -q '\.comment'; then
  echo "the packaged binary has a .comment section" >&2
  exit 1
fi
# Debian's policy: documents over 4 kB compressed (the copyright file and
# the examples, to be run where they lie, aside), and the examples the
# manual names in the package's examples folder.
doc=$dir/unpacked/usr/share/doc/ringwalk
large=$(find "$doc" -type f -size +4k ! -name '*.gz' ! -name copyright ! -path "$doc/examples/*")
[ -z "$large" ] || { printf 'documents over 4 kB left uncompressed:\n%s\n' "$large" >&2; exit 1; }
[ -f "$doc/README.md.gz" ] || { echo "the package has no README.md.gz" >&2; exit 1; }
for file in three-cubes.txt slurm-array.sh k8s-indexed-job.yaml; do
  [ -f "$doc/examples/$file" ] || { echo "the package has no examples/$file" >&2; exit 1; }
done
echo "two clones give the same packages, which lintian passes"
