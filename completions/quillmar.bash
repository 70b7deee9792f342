# SPDX-License-Identifier: ISC
# bash completion for quillmar. The program itself names the candidates: it is
# run with the words typed so far and the marker --generate-bash-completion last.
_quillmar() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

  # A key file is a path.
  case $prev in
    -k | --k | -key | --key)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
  esac

  # The program completes flags from the word just before the marker, so a
  # word that starts with "-" is handed over as that word.
  local -a typed=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
  [[ $cur == -* ]] && typed+=("$cur")

  local IFS=$'\n'
  local -a candidates
  candidates=($("${COMP_WORDS[0]}" "${typed[@]}" --generate-bash-completion 2>/dev/null))
  COMPREPLY=($(compgen -W "${candidates[*]}" -- "$cur"))

  # After a command, plain words are the file to sign or check.
  if ((${#COMPREPLY[@]} == 0 && COMP_CWORD > 1)) && [[ $cur != -* ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}
complete -o filenames -F _quillmar quillmar
