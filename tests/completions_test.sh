#!/usr/bin/env bash
# Checks the shell completions: the bash one is sourced after bash-completion's
# helpers (as bash-completion loads it) and asked to complete a table of
# command lines, as bash would with COMP_WORDS and COMP_CWORD set; the zsh one
# must parse, be registered by compinit for ddm2it, and complete what is typed
# into an interactive zsh (run on a pseudo-terminal by zsh's zpty module).
#
#   completions_test.sh BASH_COMPLETION ZSH_COMPLETION SCRATCH_DIR
#
# (the files of completions/, or those a package installs).
set -euo pipefail
bash_file=$(realpath "$1")
zsh_file=$(realpath "$2")
scratch=$3
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "missing $bash_completion (Debian package bash-completion)" >&2; exit 1; }
command -v zsh >/dev/null || { echo "missing zsh (Debian package zsh)" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/games/one" "$scratch/modules"
touch "$scratch/games/one/tune.mus" "$scratch/waves.wst" "$scratch/-odd.mus"
cd "$scratch"

# What the bash completion offers for the words of a command line, the last
# being the one completed, one a line, sorted.
complete_words() {
    bash -c '
        source "$1"
        source "$2"
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        _ddm2it ddm2it "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' \
        completion "$bash_completion" "$bash_file" "$@"
}

failures=0
# expect "WORD..." "EXPECTED" (the offers joined by spaces)
expect() {
    local -a words
    read -r -a words <<<"$1"
    # A trailing empty word is the one being completed.
    [[ $1 == *" " ]] && words+=("")
    local offered
    offered=$(complete_words ddm2it "${words[@]}" | paste -sd ' ')
    if [ "$offered" != "$2" ]; then
        echo "FAIL: ddm2it $1<TAB> offers \"$offered\", expected \"$2\"" >&2
        failures=$((failures + 1))
    fi
}

expect "--r" "--rows"
expect "--no" "--no-clobber"
expect "--ex" "--export-waves"
expect "-V" "-V"
expect "-r 1" "128 16 192"
expect "--rows=6" "64"
expect "-j " "$(printf '%s\n' 1 2 4 8 "$(nproc)" | sort -u | paste -sd ' ')"
expect "-d " "games modules"
expect "-b -e " "games modules"
expect "-b -m " "games modules"
expect "-m " "-odd.mus games modules waves.wst"
expect "-w wa" "waves.wst"
expect "games/one/" "games/one/tune.mus"
# After "--" a word beginning with a dash is a file name.
expect "-- -" "-odd.mus"
expect "-q -- -o" "-odd.mus"
expect "--help " ""

# Every option of the usage text is offered, short and long.
offered=$(complete_words ddm2it - | paste -sd ' ')
for option in -b --batch -w --waveset -s --list -r --rows -q --quiet -m --midi -e --export-waves \
    -d --directory -n --no-clobber -j --jobs -h --help -V --version --; do
    [[ " $offered " == *" $option "* ]] || { echo "FAIL: $option is not offered" >&2; failures=$((failures + 1)); }
done

zsh -n "$zsh_file" || { echo "FAIL: the zsh completion does not parse" >&2; failures=$((failures + 1)); }
mkdir -p zsh-functions
cp "$zsh_file" zsh-functions/_ddm2it
registered=$(HOME=$scratch zsh -f -c 'fpath=("$PWD/zsh-functions" $fpath); autoload -U compinit; compinit -u -d "$PWD/zcompdump"; print -r -- ${_comps[ddm2it]}')
[ "$registered" = _ddm2it ] || { echo "FAIL: compinit registers \"$registered\" for ddm2it" >&2; failures=$((failures + 1)); }

# Types a command line and a tab into an interactive zsh; succeeds when the
# line then reads as expected.
cat >zsh-complete.zsh <<'ZSH'
zmodload zsh/zpty
zmodload zsh/datetime
setopt extendedglob
typed=$1 expected=$2
zpty shell 'zsh -f -i'
zpty -w shell "fpath=(${(q)PWD}/zsh-functions \$fpath); autoload -U compinit; compinit -u -d ${(q)PWD}/zcompdump"
zpty -n -w shell "$typed"$'\t'
seen='' plain='' deadline=$((EPOCHREALTIME + 10))
while ((EPOCHREALTIME < deadline)); do
    zpty -r -t shell chunk && seen+=$chunk
    # The line as shown, without the terminal's escape sequences.
    plain=${seen//$'\e'\[[0-9;?]#[a-zA-Z]/}
    [[ $plain == *"$expected"* ]] && { zpty -d shell; exit 0 }
    sleep 0.05
done
zpty -d shell
exit 1
ZSH
zsh_expect() {
    HOME=$scratch zsh -f zsh-complete.zsh "ddm2it $1" "ddm2it $2" ||
        { echo "FAIL: in zsh, ddm2it $1<TAB> does not give ddm2it $2" >&2; failures=$((failures + 1)); }
}
zsh_expect "--r" "--rows="
zsh_expect "--no" "--no-clobber "
zsh_expect "-d g" "-d games/"
zsh_expect "-r 12" "-r 128 "
zsh_expect "-w wa" "-w waves.wst "
zsh_expect "-q -- -o" "-q -- -odd.mus "

((failures == 0)) && echo "completions: all checks passed"
exit $((failures > 0))
