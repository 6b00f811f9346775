# Sourced by the steps that make a download: the same commit built twice must give the same
# bytes. The first build is the step's own, in this clone, under umask 077, a UTF-8 locale and
# UTC; the second is made from the source release (35-source-release.sh), unpacked without git
# into a folder of its own, later, under umask 022, the POSIX locale and a time zone 14 hours
# ahead.
#   first_build COMMAND...           runs COMMAND as the first build
#   second_tree                      unpacks the source release into a new folder; prints the
#                                    tree's path (removed when the step ends)
#   second_build TREE COMMAND...     runs COMMAND in TREE as the second build
#   same_bytes FIRST SECOND          passes when the two files are the same bytes; otherwise
#                                    prints what differs (diffoscope) and fails

reproducible_trees=()
reproducible_release="$PWD/build/source-release"

first_build() {
    (umask 0077 && LC_ALL=C.UTF-8 TZ=UTC "$@")
}

second_tree() {
    local release work
    release="$(ls "$reproducible_release"/pradelix-*.tar.gz 2>/dev/null | head -n 1)"
    [ -n "$release" ] || { echo "no source release in $reproducible_release: run 35-source-release.sh first" >&2; return 1; }
    work="$(mktemp -d /tmp/pradelix-second.XXXXXX)"
    reproducible_trees+=("$work")
    tar -xzf "$release" -C "$work"
    echo "$work/$(basename "$release" .tar.gz)"
}

second_build() {
    local tree="$1"
    shift
    (cd "$tree" && umask 0022 && LC_ALL=POSIX LANG= TZ=Pacific/Kiritimati "$@")
}

reproducible_cleanup() {
    [ ${#reproducible_trees[@]} -eq 0 ] || rm -rf "${reproducible_trees[@]}"
}

same_bytes() {
    local first="$1" second="$2"
    [ -f "$first" ] || { echo "no $first" >&2; return 1; }
    [ -f "$second" ] || { echo "no $second" >&2; return 1; }
    if cmp -s "$first" "$second"; then
        echo "the same bytes twice: $(basename "$first"), $(stat -c %s "$first") bytes," \
            "sha256 $(sha256sum <"$first" | cut -d' ' -f1)"
        return 0
    fi
    echo "two builds of one commit differ: $first and $second" >&2
    # diffoscope opens every archive down to each program's sections; the first lines of its
    # account name what differs, and a program's whole disassembly would bury them.
    timeout 900 diffoscope --no-progress --text - --max-diff-block-lines 40 --max-page-diff-block-lines 40 "$first" "$second" |
        head -n 400 >&2 || true
    return 1
}
