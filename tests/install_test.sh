#!/usr/bin/env bash
# Installs the build into a DESTDIR, as `make install` does, and checks what
# the README promises: the binary, its manual, the documents, the examples
# the manual names and the shell completions, the library with its links,
# header, pkg-config file and CMake package, each where its kind goes, and
# nothing else; that the installed binary and manual work; that installing
# an up-to-date build writes nothing into it; and that uninstalling removes
# all of it and ringwalk's own folders, and refuses another prefix's list.
# The build's own list of what was installed is put back afterwards.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
dest=$work/root
mkdir "$dest"
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then
  cp -p "$manifest" "$work/manifest"
  trap 'cp -p "$work/manifest" "$manifest"; rm -rf "$work"' EXIT
else
  trap 'rm -f "$manifest"; rm -rf "$work"' EXIT
fi

# What `make install` runs on an up-to-date build: it writes nothing in the
# build folder but CMake's list of what it installed (ctest's own logs aside).
# Ninja rewrites its log, even in a build with nothing to do, once most of
# it is entries that later ones replaced, as after a few rebuilds: that is
# made so here.
log=$build/.ninja_log
entries=$( [ ! -f "$log" ] || tail -n +2 "$log")
if [ -n "$entries" ]; then
  count=$(wc -l <<<"$entries")
  for ((i = 0; i < 3 + 101 / count; i++)); do printf '%s\n' "$entries" >> "$log"; done
fi
stamp=$work/stamp
touch "$stamp"
sleep 1
make -s -C "$source" install BUILD="$build" DESTDIR="$dest" PREFIX=/usr/local > /dev/null
written=$(find "$build" -newer "$stamp" -type f ! -path "$build/Testing/*" ! -name install_manifest.txt)
if [ -n "$written" ]; then
  printf 'make install on an up-to-date build wrote:\n%s\n' "$written" >&2
  exit 1
fi
want="usr/local/bin/ringwalk
usr/local/include/ringwalk/ringwalk.h
usr/local/LIBDIR/cmake/ringwalk/ringwalkConfig.cmake
usr/local/LIBDIR/cmake/ringwalk/ringwalkConfigVersion.cmake
usr/local/LIBDIR/cmake/ringwalk/ringwalkTargets-BUILD_TYPE.cmake
usr/local/LIBDIR/cmake/ringwalk/ringwalkTargets.cmake
usr/local/LIBDIR/libringwalk.a
usr/local/LIBDIR/libringwalk.so
usr/local/LIBDIR/libringwalk.so.1
usr/local/LIBDIR/libringwalk.so.1.3.0
usr/local/LIBDIR/pkgconfig/ringwalk.pc
usr/local/share/bash-completion/completions/ringwalk
usr/local/share/doc/ringwalk/LICENSE
usr/local/share/doc/ringwalk/NEWS
usr/local/share/doc/ringwalk/README.md
usr/local/share/doc/ringwalk/examples/k8s-indexed-job.yaml
usr/local/share/doc/ringwalk/examples/k8s-start.yaml
usr/local/share/doc/ringwalk/examples/mixed-ring.txt
usr/local/share/doc/ringwalk/examples/slurm-array.sh
usr/local/share/doc/ringwalk/examples/three-cubes.txt
usr/local/share/man/man1/ringwalk.1
usr/local/share/zsh/site-functions/_ringwalk"
# The library's folder below the prefix, as the build chose it (on Debian,
# the architecture's own).
libdir=$(sed -n 's/^RINGWALK_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
# files_below FOLDER: the files and links below FOLDER of the DESTDIR, with
# the library's folder named LIBDIR and the CMake targets' file of each
# build type named for any.
files_below() {
  (cd "$dest" && find "./${1#/}" ! -type d |
    sed "s|^\./||; s|/$libdir/|/LIBDIR/|; s|ringwalkTargets-[a-z]*[.]cmake$|ringwalkTargets-BUILD_TYPE.cmake|" |
    LC_ALL=C sort)
}
want=$(LC_ALL=C sort <<<"$want")
got=$(files_below /)
if [[ $got != "$want" ]]; then
  printf 'installed files differ:\n%s\n' "$(diff <(echo "$want") <(echo "$got"))" >&2
  exit 1
fi

"$dest/usr/local/bin/ringwalk" --version | head -1 | grep -qx 'ringwalk [0-9.]*' ||
  { echo "the installed binary gives no version" >&2; exit 1; }
printf '1 0\n1 2 3 4 5 6\n' | "$dest/usr/local/bin/ringwalk" | tail -1 | grep -qx 6 ||
  { echo "the installed binary does not list a one-cube ring" >&2; exit 1; }

if command -v man > /dev/null; then
  MANPAGER=cat MANWIDTH=80 man -l "$dest/usr/local/share/man/man1/ringwalk.1" 2> /dev/null |
    grep -q 'ringwalk - list the closed walks' ||
    { echo "man -l does not show the installed manual" >&2; exit 1; }
  # Within 80 columns as rendered there, and its sections in the order of
  # man-pages(7).
  wide=$(MANPAGER=cat MANWIDTH=80 man -l "$dest/usr/local/share/man/man1/ringwalk.1" 2>/dev/null |
    awk 'length > 80')
  [ -z "$wide" ] || { printf 'manual lines wider than 80 columns:\n%s\n' "$wide" >&2; exit 1; }
else
  echo "man is not installed here: the manual page is not rendered"
fi
page=$dest/usr/local/share/man/man1/ringwalk.1
order=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | paste -sd, -)
[ "$order" = "NAME,SYNOPSIS,DESCRIPTION,OPTIONS,INPUT,OUTPUT,SIGNALS,EXIT STATUS,ENVIRONMENT,NOTES,EXAMPLES,SEE ALSO" ] ||
  { echo "the manual's sections stand in this order: $order" >&2; exit 1; }
said=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null || true)
[ -z "$said" ] || { printf 'groff -ww says:\n%s\n' "$said" >&2; exit 1; }
if command -v mandoc > /dev/null; then
  said=$(mandoc -Tlint "$page" 2>&1 || true)
  [ -z "$said" ] || { printf 'mandoc -Tlint says:\n%s\n' "$said" >&2; exit 1; }
fi

zsh -n "$dest/usr/local/share/zsh/site-functions/_ringwalk" 2>/dev/null || ! command -v zsh >/dev/null

# Every example file the installed manual names is installed where it says.
named=$(sed 's/\\-/-/g' "$page" | grep -o 'examples/[A-Za-z0-9._-]*' | grep -v '/NAME$' | sort -u)
[ -n "$named" ] || { echo "the manual names no example file" >&2; exit 1; }
grep -q 'share/doc/ringwalk/examples' "$page" ||
  { echo "the manual does not say where the examples are installed" >&2; exit 1; }
for file in $named; do
  [ -f "$dest/usr/local/share/doc/ringwalk/$file" ] ||
    { echo "the manual names $file, which is not installed in share/doc/ringwalk" >&2; exit 1; }
done

# uninstall WANT_STATUS WANT_SAID [make uninstall's arguments...]: runs it
# from this build, into the DESTDIR, and checks its status (make's: 2 where
# the script failed) and what it said.
uninstall() {
  local status=$1 want=$2 got=0
  shift 2
  make -s -C "$source" uninstall BUILD="$build" DESTDIR="$dest" "$@" > "$work/said" 2>&1 || got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$want" "$work/said"; then
    printf 'make uninstall %s: status %d, not %d; it said (not "%s"):\n%s\n' \
      "$*" "$got" "$status" "$want" "$(cat "$work/said")" >&2
    exit 1
  fi
}
installed=$(grep -c . "$manifest")

# Another prefix's list is refused, removing nothing: /usr/local's for /usr,
# which holds it.
uninstall 2 "with the prefix /usr/local, not PREFIX=/usr" PREFIX=/usr
[ "$(files_below /)" = "$want" ] || { echo "make uninstall PREFIX=/usr removed files of /usr/local" >&2; exit 1; }
# With its own prefix, it removes every file it lists, and ringwalk's own
# folders, now empty; the folders other programs share stay.
uninstall 0 "removed $installed files and 4 folders" PREFIX=/usr/local
left=$(files_below /)
[ -z "$left" ] || { printf 'make uninstall left:\n%s\n' "$left" >&2; exit 1; }
for folder in share/doc/ringwalk/examples share/doc/ringwalk include/ringwalk "$libdir/cmake/ringwalk"; do
  [ ! -e "$dest/usr/local/$folder" ] || { echo "make uninstall left $folder" >&2; exit 1; }
done
for folder in bin share/man/man1 share/bash-completion/completions share/zsh/site-functions share/doc \
              include "$libdir/pkgconfig" "$libdir/cmake"; do
  [ -d "$dest/usr/local/$folder" ] || { echo "make uninstall removed the shared folder $folder" >&2; exit 1; }
done

# A sibling prefix is another prefix: /opt/ringwalk2's list is not
# /opt/ringwalk's.
rm -rf "${dest:?}"/*
DESTDIR="$dest" cmake --install "$build" --prefix /opt/ringwalk2 > /dev/null
uninstall 2 "with the prefix /opt/ringwalk2, not PREFIX=/opt/ringwalk" PREFIX=/opt/ringwalk
[ "$(files_below /opt/ringwalk2 | wc -l)" -eq "$installed" ] ||
  { echo "make uninstall PREFIX=/opt/ringwalk removed files of /opt/ringwalk2" >&2; exit 1; }

# A list by hand, below a prefix that is itself named ringwalk: a dangling
# link is removed (not followed), a file already gone is not counted, and
# only the folders named ringwalk below the prefix are ringwalk's own.
rm -rf "${dest:?}"/*
mkdir -p "$dest/opt/ringwalk/bin" "$dest/opt/ringwalk/share/doc/ringwalk"
touch "$dest/opt/ringwalk/bin/ringwalk"
ln -s nowhere "$dest/opt/ringwalk/share/doc/ringwalk/link"
printf '%s\n' /opt/ringwalk/bin/ringwalk /opt/ringwalk/share/doc/ringwalk/link \
  /opt/ringwalk/share/doc/ringwalk/gone > "$work/list"
said=$(DESTDIR="$dest" PREFIX=/opt/ringwalk bash "$source/scripts/uninstall" "$work/list")
[ "$said" = "uninstall: removed 2 files and 1 folders" ] ||
  { echo "uninstall of a dangling link and a file already gone said: $said" >&2; exit 1; }
[ -z "$(files_below /)" ] || { printf 'uninstall left:\n%s\n' "$(files_below /)" >&2; exit 1; }
[ -d "$dest/opt/ringwalk/bin" ] && [ ! -e "$dest/opt/ringwalk/share/doc/ringwalk" ] ||
  { echo "uninstall below /opt/ringwalk removed bin, or left share/doc/ringwalk" >&2; exit 1; }

# For the prefix /usr, as a Debian package installs, the zsh completion goes
# where Debian's zsh reads it. A file of the user's in ringwalk's folder
# keeps that folder.
rm -rf "${dest:?}"/*
DESTDIR="$dest" cmake --install "$build" --prefix /usr > /dev/null
[ -f "$dest/usr/share/zsh/vendor-completions/_ringwalk" ] ||
  { echo "with the prefix /usr, the zsh completion is not in share/zsh/vendor-completions" >&2; exit 1; }
touch "$dest/usr/share/doc/ringwalk/notes.txt"
uninstall 0 "removed $installed files and 3 folders" PREFIX=/usr
[ "$(files_below /)" = usr/share/doc/ringwalk/notes.txt ] ||
  { printf 'make uninstall below /usr left:\n%s\n' "$(files_below /)" >&2; exit 1; }
echo "installed files, binary, manual and completion as promised; uninstalled as promised"
