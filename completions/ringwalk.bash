# bash completion for ringwalk: its options, the values of --progress, and
# file names for the ring and the output. Bash hands "--progress=al" over
# as three words, "--progress", "=" and "al"; bash-completion's own helper
# joins them where it is loaded, and the few lines below do where it is not.

_ringwalk() {
  local cur prev words cword split=false
  if declare -F _comp_initialize >/dev/null; then
    _comp_initialize -s -- "$@" || return
  elif declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == = ]]; then
      cur= split=true
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
      prev=${COMP_WORDS[COMP_CWORD - 2]} split=true
    fi
  fi
  case $prev in
    --progress)
      COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
      return
      ;;
    --lines | --part | --digits)
      COMPREPLY=()
      return
      ;;
    -o | --output)
      _ringwalk_files
      return
      ;;
  esac
  # The value of an option that takes none.
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-c --count --by-flips --digits= --lines= --part= -o --output=
      --continue --check --size --progress= -h --help -V --version" -- "$cur"))
    # An option ending in "=" is followed by its value, not by a space.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
    return
  fi
  _ringwalk_files
}

# File names, quoted and marked as bash does for files.
_ringwalk_files() {
  if declare -F _comp_compgen_filedir >/dev/null; then
    _comp_compgen_filedir
  elif declare -F _filedir >/dev/null; then
    _filedir
  else
    compopt -o filenames
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _ringwalk ringwalk
