# bash completion for flatcrypt: commands, the options each command's --help
# lists, the algorithms of `hash --list` and `mac --list`, enc's ciphers, and
# file names.
_flatcrypt() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local prog=${COMP_WORDS[0]} cmd=${COMP_WORDS[1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "hash mac kdf age enc selftest bench --help --version" -- "$cur"))
        return
    fi
    # Options that take a value; the word after one of them is not an operand.
    local valued=" -k --key-file -l --length --salt --salt-hex --salt-file --password-file --hash"
    valued+=" -i --iterations -N -r -p --threads --maxmem --svg --json --bench --filter"
    valued+=" -o --output --iter --md --work-factor --max-work-factor "
    # -c is hash's --check, enc's --cipher; -p is kdf's scrypt cost, age's --passphrase.
    [[ $cmd == enc ]] && valued+="-c --cipher "
    [[ $cmd == age ]] && valued=${valued/ -p / }
    case $prev in
        -k | --key-file | --salt-file | --password-file | --svg | --json | --bench | -o | --output)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --hash | --md)
            COMPREPLY=($(compgen -W "sha256 md5" -- "$cur"))
            return
            ;;
        -c | --cipher)
            [[ $cmd == enc ]] || return
            COMPREPLY=($(compgen -W "aes-128-cbc aes-192-cbc aes-256-cbc aes-128-ctr aes-192-ctr aes-256-ctr" -- "$cur"))
            return
            ;;
    esac
    [[ $valued == *" $prev "* ]] && return
    if [[ $cur == -* ]]; then
        local opts
        opts=$("$prog" "$cmd" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,' | sort -u)
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    # Is the word the first operand (the algorithm or the function)?
    local i operands=0 skip=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        if ((skip)); then
            skip=0
        elif [[ ${COMP_WORDS[i]} == -?* ]]; then
            [[ $valued == *" ${COMP_WORDS[i]} "* ]] && skip=1
        else
            ((operands++))
        fi
    done
    if ((operands == 0)); then
        case $cmd in
            hash | mac)
                COMPREPLY=($(compgen -W "$("$prog" "$cmd" --list 2>/dev/null | awk '{print $1}')" -- "$cur"))
                return
                ;;
            kdf)
                COMPREPLY=($(compgen -W "pbkdf2 scrypt" -- "$cur"))
                return
                ;;
        esac
    fi
    case $cmd in
        hash | mac | age | enc)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
    esac
}
complete -F _flatcrypt flatcrypt
