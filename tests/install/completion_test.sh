#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The completion scripts, installed where bash-completion and zsh's compinit
# find them, offer the same lists in real interactive shells: TAB is typed
# into bash and zsh running in tmux, and what they list (or insert) is read
# off the screen. Usage: completion_test.sh PROGRAM COMPLETIONS_DIR
set -euo pipefail
# Absolute: the shells below start in folders of their own.
program=$(realpath "$1") completions=$(realpath "$2")
tmp=$(mktemp -d)
socket=$tmp/tmux.socket
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/share/bash-completion/completions" "$tmp/zsh" "$tmp/work" "$tmp/home"
ln -s "$program" "$tmp/bin/quillmar"
cp "$completions/quillmar.bash" "$tmp/share/bash-completion/completions/quillmar"
cp "$completions/_quillmar" "$tmp/zsh/_quillmar"
touch "$tmp/work/notes.txt" "$tmp/work/private.pem" "$tmp/work/release 1.0.zip"

# A plain prompt, one candidate a line in bash, every list shown on the
# first TAB and never paged or questioned.
cat >"$tmp/bashrc" <<EOF
PS1='QP> '
source /usr/share/bash-completion/bash_completion
bind 'set completion-display-width 0'
bind 'set show-all-if-ambiguous on'
bind 'set completion-query-items 1000'
bind 'set page-completions off'
bind 'set bell-style none'
# TAB completes, then leaves a mark that the completion has finished.
bind '"\C-x\C-c": complete'
bind -x '"\C-x\C-d": : > "$tmp/done"'
bind '"\t": "\C-x\C-c\C-x\C-d"'
cd "$tmp/work"
EOF
cat >"$tmp/home/.zshrc" <<EOF
PS1='QP> '
unsetopt PROMPT_SP LIST_AMBIGUOUS BEEP
LISTMAX=1000
fpath=("$tmp/zsh" \$fpath)
autoload -Uz compinit
compinit -u -d "$tmp/zcompdump"
# TAB completes, then leaves a mark that the completion has finished.
complete-then-mark() { zle expand-or-complete; : >"$tmp/done"; }
zle -N complete-then-mark
bindkey '^I' complete-then-mark
cd "$tmp/work"
EOF

# A clean environment, but the sanitizers' settings reach a sanitized program.
environment=(env -i "HOME=$tmp/home" "ZDOTDIR=$tmp/home" TERM=xterm LANG=C.UTF-8
  "PATH=$tmp/bin:/usr/bin:/bin" "XDG_DATA_DIRS=$tmp/share")
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [[ -v $name ]] && environment+=("$name=${!name}")
done
tmux -S "$socket" -f /dev/null new-session -d -s bash -x 200 -y 60 \
  "$(printf '%q ' "${environment[@]}" bash --noprofile --rcfile "$tmp/bashrc" -i)"
tmux -S "$socket" new-session -d -s zsh -x 200 -y 60 "$(printf '%q ' "${environment[@]}" zsh -i)"

# The screen once the shell has marked the completion finished and the
# screen has stopped changing.
settled_screen() {
  local pane=$1 previous='' now stable=0 tries=0
  while [[ ! -e $tmp/done ]] && ((tries < 300)); do
    sleep 0.05
    tries=$((tries + 1))
  done
  while ((stable < 3 && tries < 600)); do
    sleep 0.05
    now=$(tmux -S "$socket" capture-pane -p -J -t "$pane")
    if [[ $now == "$previous" ]]; then stable=$((stable + 1)); else stable=0; fi
    previous=$now
    tries=$((tries + 1))
  done
  printf '%s\n' "$now"
}

# The shell's first prompt looks just like the one after `clear`: the mark
# that `clear` has run tells them apart, so no key typed next can reach the
# shell while it is still busy with `clear`.
fresh_prompt() {
  rm -f "$tmp/cleared"
  tmux -S "$socket" send-keys -t "$1" C-e C-u "clear; : >$tmp/cleared" Enter
  local tries=0
  until [[ -e $tmp/cleared && $(tmux -S "$socket" capture-pane -p -t "$1" | sed '/^$/d') == 'QP>' ]]; do
    sleep 0.1
    tries=$((tries + 1))
    ((tries < 200)) || { echo "no prompt in $1"; return 1; }
  done
}

# Types LINE and waits until the shell shows it, so TAB never comes before the
# line has reached the shell's line editor; a line that does not show is
# typed once more.
typed() {
  local pane=$1 line=$2 tries=0 shown
  tmux -S "$socket" send-keys -t "$pane" C-e C-u
  tmux -S "$socket" send-keys -t "$pane" -l "$line"
  while ((tries < 50)); do
    shown=$(tmux -S "$socket" capture-pane -p -t "$pane" | sed '/^$/d' | tail -n 1)
    [[ $shown == "QP> ${line%"${line##*[! ]}"}" ]] && return 0
    sleep 0.1
    tries=$((tries + 1))
  done
  return 1
}

# Types LINE and one TAB. Prints "list:" and the listed candidates, sorted,
# or "line:" and the command line when nothing is listed.
complete_line() {
  local pane=$1 line=$2 screen
  fresh_prompt "$pane"
  rm -f "$tmp/done"
  typed "$pane" "$line" || typed "$pane" "$line" || { echo "the line never showed"; return; }
  tmux -S "$socket" send-keys -t "$pane" Tab
  screen=$(settled_screen "$pane")
  [[ -e $tmp/done ]] || { echo "no completion within 15 s"; return; }
  # Lines below the first prompt that are not a prompt again are the list;
  # zsh ends a candidate's names with " -- " and its description, and quotes
  # a blank in a file name with a backslash.
  local listed
  listed=$(sed '1d; /^QP> /d; s/ -- .*//; s/\\ / /g' <<<"$screen" | tr -s ' \t' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
  if [[ -n $listed ]]; then
    echo "list: ${listed% }"
  else
    echo "line: $(sed -n '/^QP> /{s/^QP> //; s/ *$//; h}; ${x; p}' <<<"$screen")"
  fi
}

# The command line typed, then what both shells must show.
cases=(
  'quillmar '                          'list: g generate h help s sign sign-switcher ss v verify'
  'quillmar si'                        'list: sign sign-switcher'
  'quillmar -'                         'list: --help --version -h -v'
  'quillmar -v '                       'list: g generate h help s sign sign-switcher ss v verify'
  'quillmar generate -'                'list: --help -h'
  'quillmar sign -'                    'list: --help --key -h -k'
  'quillmar s -'                       'list: --help --key -h -k'
  'quillmar sign-switcher -'           'list: --help --key -h -k'
  'quillmar sign-switcher '            'list: false true'
  'quillmar verify -'                  'list: --help --key --signature -h -k -s'
  'quillmar verify -k x -'             'list: --help --signature -h -s'
  'quillmar verify --key=x -s y -'     'list: --help -h'
  'quillmar -v sign --k'               'line: quillmar -v sign --key'
  'quillmar sign -k '                  'list: 1.0.zip notes.txt private.pem release'
  'quillmar sign '                     'list: 1.0.zip notes.txt private.pem release'
  'quillmar sign -- '                  'list: 1.0.zip notes.txt private.pem release'
  'quillmar sign -- -'                 'line: quillmar sign -- -'
  'quillmar sign-switcher -- '         'list: false true'
  'quillmar verify -s x -- no'         'line: quillmar verify -s x -- notes.txt'
  'quillmar verify -s x rel'           'line: quillmar verify -s x release\ 1.0.zip'
  'quillmar verify notes.txt -'        'line: quillmar verify notes.txt -'
  'quillmar help si'                   'list: sign sign-switcher'
  'quillmar help -'                    'list: --help -h'
  'quillmar Sign -'                    'line: quillmar Sign -'
)

failures=0 passed=0
check() {
  local what=$1 got=$2 want=$3
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: got [$got], want [$want]"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

for shell in bash zsh; do
  # The very first TAB a shell gets may leave a blank screen once in a while
  # (bash, with bash-completion loading): one untested TAB first.
  complete_line "$shell" 'quillmar ' >/dev/null
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    check "$shell: ${cases[i]}<TAB>" "$(complete_line "$shell" "${cases[i]}")" "${cases[i + 1]}"
  done
done

# Readline and zsh show a candidate once however often it is offered, so the
# bash script's own answer is checked for repeats directly, once it is known
# that the script defined its function and that the function answered: a
# list is two answers or more, an inserted word one, an unchanged line none.
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  read -ra words <<<"${cases[i]}"
  [[ ${cases[i]} == *' ' ]] && words+=('')
  answer=$(cd "$tmp/work" && PATH="$tmp/bin:$PATH" bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    declare -F _quillmar >/dev/null || { echo "no function _quillmar"; exit; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _quillmar || echo "_quillmar failed"
    printf "%s\n" "${COMPREPLY[@]}" | sort | uniq -d | sed "s/^/repeated: /"
    echo "${#COMPREPLY[@]} answers"' _ "$completions/quillmar.bash" "${words[@]}" 2>&1)
  case ${cases[i + 1]} in
    list:*) [[ $answer =~ ^([2-9]|[1-9][0-9]+)\ answers$ ]] && answer=answered ;;
    "line: ${cases[i]}") [[ $answer == '0 answers' ]] && answer=answered ;;
    *) [[ $answer == '1 answers' ]] && answer=answered ;;
  esac
  check "bash's own answer: ${cases[i]}<TAB>" "$answer" answered
done

# The flags offered after each command word are exactly those its help screen
# lists, so the scripts' table follows the program.
for command in generate sign sign-switcher verify help; do
  accepted=$("$program" "$command" -h | sed -n '/^OPTIONS:/,$p' | grep -oE -- '-{1,2}[a-z]+' | sort | tr '\n' ' ')
  check "flags of $command -h" "$(complete_line bash "quillmar $command -")" "list: ${accepted% }"
done

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
