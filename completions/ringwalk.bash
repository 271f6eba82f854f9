# bash completion for ringwalk: its options, the values of --progress, and
# file names for the ring and the output.

_ringwalk() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} option=
  # Bash may split "--progress=al" at the "=" into three words.
  if [[ $cur == *=* ]]; then
    option=${cur%%=*}
    cur=${cur#*=}
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == = ]]; then
    option=$prev
    cur=
  fi
  case $option in
    --progress)
      COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
      return
      ;;
    --lines | --part)
      COMPREPLY=()
      return
      ;;
    --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-c --count --lines= --part= -o --output= --continue --check --progress= -h --help -V --version" -- "$cur"))
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _ringwalk ringwalk
