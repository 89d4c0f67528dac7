# Bash completion for ddm2it: every option, the values of -r and -j, and file
# names (directories for -d and -e, and for -m with -b). Installed as
# share/bash-completion/completions/ddm2it, where bash-completion loads it on
# the first use of the command.

_ddm2it() {
    local cur prev words cword split
    _init_completion -s || return

    # After "--" every argument is a file name.
    local i batch=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --)
                _filedir
                return
                ;;
            -b | --batch) batch=1 ;;
        esac
    done

    case $prev in
        -w | --waveset)
            _filedir
            return
            ;;
        -m | --midi)
            # With -b the MIDI files go into a directory.
            if ((batch)); then _filedir -d; else _filedir; fi
            return
            ;;
        -e | --export-waves | -d | --directory)
            _filedir -d
            return
            ;;
        -r | --rows)
            COMPREPLY=($(compgen -W '16 32 48 64 96 128 192 200' -- "$cur"))
            return
            ;;
        -j | --jobs)
            local processors
            processors=$(nproc 2>/dev/null || echo 1)
            COMPREPLY=($(compgen -W "$(printf '%s\n' 1 2 4 8 "$processors" | sort -nu)" -- "$cur"))
            return
            ;;
        -h | --help | -V | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-b --batch -w --waveset -s --list -r --rows -q --quiet
            -m --midi -e --export-waves -d --directory -n --no-clobber -j --jobs
            -h --help -V --version --' -- "$cur"))
        return
    fi
    _filedir
} && complete -F _ddm2it ddm2it
