# SPDX-License-Identifier: ISC
# bash completion for quillmar. Before the command word it offers the global
# flags and the command words (named by the program itself, run with the
# marker --generate-bash-completion last); after it only that command's own
# flags. Each flag is offered once, and not at all once it is given under
# either of its names: the program refuses every other flag there.
# completions/_quillmar does the same for zsh.

# The flags of a command (none: the global flags), one "long short" pair a
# line; a third word "value" marks a flag that takes the next word as value.
_quillmar_flags() {
  case $1 in
    '') printf '%s\n' 'help h' 'version v' ;;
    generate | g | help | h) printf '%s\n' 'help h' ;;
    sign | s | sign-switcher | ss) printf '%s\n' 'key k value' 'help h' ;;
    verify | v) printf '%s\n' 'key k value' 'signature s value' 'help h' ;;
    *) return 1 ;;
  esac
}

_quillmar() {
  local cur cword word name line long short takes state=top command='' expects='' ended=''
  local -a words flags offer given=()
  local i
  # bash splits --key=a.pem at the "="; bash-completion puts it together again.
  if declare -F _get_comp_words_by_ref >/dev/null; then
    _get_comp_words_by_ref -n =: -w words -i cword -c cur
  else
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]}
  fi
  mapfile -t flags < <(_quillmar_flags '')

  # Replays the parse of the words before the cursor: global flags, the
  # command word, the command's flags with their values, then positional
  # words, after which nothing is read. After a command's "--" every word is
  # positional, one that starts with "-" too.
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -n $expects ]]; then expects=''; continue; fi
    case $state in
      top | command)
        if [[ -z $ended && $word == -- ]]; then
          [[ $state == top ]] && state=word || ended=1
        elif [[ -z $ended && $word == -?* ]]; then
          name=${word#-}
          name=${name#-}
          name=${name%%=*}
          for line in "${flags[@]}"; do
            read -r long short takes <<<"$line"
            if [[ $name == "$long" || $name == "$short" ]]; then
              given+=("$long")
              [[ $takes == value && $word != *=* ]] && expects=1
            fi
          done
        elif [[ $state == top ]]; then
          state=word
          ((i--))
        else
          state=args
        fi
        ;;
      word)
        # A word that names no command has nothing to complete after it.
        command=$word state=command given=()
        _quillmar_flags "$command" >/dev/null || return 0
        mapfile -t flags < <(_quillmar_flags "$command")
        ;;
      args) break ;;
    esac
  done
  COMPREPLY=()

  if [[ -n $expects ]]; then
    # The value of --key is a key file; a signature text cannot be completed.
    [[ $name == k || $name == key ]] && mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
  fi
  if [[ -z $ended && ($state == top || $state == command) && $cur == -* ]]; then
    for line in "${flags[@]}"; do
      read -r long short takes <<<"$line"
      [[ " ${given[*]} " == *" $long "* ]] || offer+=("--$long" "-$short")
    done
    mapfile -t COMPREPLY < <(compgen -W "${offer[*]}" -- "$cur")
    return 0
  fi
  case $state:$command in
    top: | word: | command:help | command:h)
      # A command word, or the command whose help screen is wanted.
      mapfile -t COMPREPLY < <(compgen -W "$("${words[0]}" --generate-bash-completion 2>/dev/null)" -- "$cur")
      ;;
    command:sign | command:s | command:verify | command:v) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    command:sign-switcher | command:ss) mapfile -t COMPREPLY < <(compgen -W 'true false' -- "$cur") ;;
  esac
  return 0
}
complete -o filenames -F _quillmar quillmar
