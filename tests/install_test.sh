#!/usr/bin/env bash
# Installs the build into a DESTDIR, as `make install` does, and checks what
# the README promises: the binary, its manual, the documents and the shell
# completions, each where its kind goes, and nothing else; that the
# installed binary and manual work; that installing an up-to-date build
# writes nothing into it; and that uninstalling removes all of it.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

# What `make install` runs on an up-to-date build: it writes nothing in the
# build folder but CMake's list of what it installed (ctest's own logs aside).
stamp=$dest/stamp
touch "$stamp"
sleep 1
if [ "$build" = "$source/build" ]; then
  make -s -C "$source" install DESTDIR="$dest" PREFIX=/usr/local > /dev/null
else
  cmake --build "$build" --target ringwalk > /dev/null
  DESTDIR="$dest" cmake --install "$build" --prefix /usr/local > /dev/null
fi
written=$(find "$build" -newer "$stamp" -type f ! -path "$build/Testing/*" ! -name install_manifest.txt)
if [ -n "$written" ]; then
  printf 'make install on an up-to-date build wrote:\n%s\n' "$written" >&2
  exit 1
fi
rm "$stamp"
want="usr/local/bin/ringwalk
usr/local/share/bash-completion/completions/ringwalk
usr/local/share/doc/ringwalk/LICENSE
usr/local/share/doc/ringwalk/NEWS
usr/local/share/doc/ringwalk/README.md
usr/local/share/man/man1/ringwalk.1
usr/local/share/zsh/site-functions/_ringwalk"
got=$(cd "$dest" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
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

# `make uninstall` removes exactly what was installed: nothing is left but
# folders.
DESTDIR="$dest" PREFIX=/usr/local bash "$source/scripts/uninstall" "$build/install_manifest.txt" \
  > /dev/null
left=$(cd "$dest" && find . ! -type d)
[ -z "$left" ] || { printf 'make uninstall left:\n%s\n' "$left" >&2; exit 1; }

# For the prefix /usr, as a Debian package installs, the zsh completion goes
# where Debian's zsh reads it.
rm -rf "${dest:?}"/*
DESTDIR="$dest" cmake --install "$build" --prefix /usr > /dev/null
[ -f "$dest/usr/share/zsh/vendor-completions/_ringwalk" ] ||
  { echo "with the prefix /usr, the zsh completion is not in share/zsh/vendor-completions" >&2; exit 1; }
DESTDIR="$dest" PREFIX=/usr bash "$source/scripts/uninstall" "$build/install_manifest.txt" > /dev/null
[ -z "$(cd "$dest" && find . ! -type d)" ] || { echo "make uninstall left files below /usr" >&2; exit 1; }
echo "installed files, binary, manual and completion as promised"
