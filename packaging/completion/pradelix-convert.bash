# bash completion for pradelix-convert: the options, the two hosts after --host, movies (.mov in
# any case) after --movie, any file or - after --files-from, folders after --output-dir, and
# templates (.xml, .fcpxml) and folders everywhere else.

# Adds to COMPREPLY the folders and the files matching each pattern that begin with $1.
_pradelix_convert_files() {
    local cur="$1" pattern line
    shift
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done < <(
        compgen -d -- "$cur" || :
        for pattern in "$@"; do
            compgen -f -X "!$pattern" -- "$cur" || :
        done
    )
}

_pradelix_convert() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}" i
    COMPREPLY=()
    case "$prev" in
    --host)
        mapfile -t COMPREPLY < <(compgen -W 'macos windows' -- "$cur")
        return
        ;;
    --movie)
        _pradelix_convert_files "$cur" '*.[mM][oO][vV]'
        return
        ;;
    --name)
        return
        ;;
    --output-dir)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --files-from)
        # Any file may be a list, and - is standard input.
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        if [[ "-" == "$cur"* ]]; then
            COMPREPLY+=(-)
        fi
        return
        ;;
    esac
    # After --, every word is a template.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [ "${COMP_WORDS[i]}" = -- ]; then
            _pradelix_convert_files "$cur" '*.xml' '*.fcpxml'
            return
        fi
    done
    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--host --movie --name --verbose --dry-run --no-progress
            --backup --output-dir --force --files-from --null --json --help --version --' -- "$cur")
        return
    fi
    _pradelix_convert_files "$cur" '*.xml' '*.fcpxml'
}

complete -o filenames -F _pradelix_convert pradelix-convert
