#!/usr/bin/env bash
# Installs the build into a DESTDIR, as `make install` does, and checks what
# the README promises: the binary, its manual, the documents and the shell
# completions, each where its kind goes, and nothing else; then that the
# installed binary, manual and bash completion work.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr/local > /dev/null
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
else
  echo "man is not installed here: the manual page is not rendered"
fi

# The completion as bash runs it: the values of --progress, and the options.
completed=$(bash -c '
  source "$1"
  COMP_WORDS=(ringwalk --progress=); COMP_CWORD=1; _ringwalk; echo "${COMPREPLY[*]}"
  COMP_WORDS=(ringwalk --cou); COMP_CWORD=1; _ringwalk; echo "${COMPREPLY[*]}"
' _ "$dest/usr/local/share/bash-completion/completions/ringwalk")
if [[ $completed != $'auto always never\n--count' ]]; then
  printf 'bash completes:\n%s\n' "$completed" >&2
  exit 1
fi
if command -v zsh > /dev/null; then
  zsh -n "$dest/usr/local/share/zsh/site-functions/_ringwalk"
fi
echo "installed files, binary, manual and completion as promised"
