# shellcheck shell=bash
# What a cached build records of itself, for the releases' notices and SBOMs, which are written
# from it: the build record (build.json: what was built, from which Debian source, with which
# compiler and options) and the files its objects were compiled from.
#
# Offers
#   write_build_record [--note TEXT] FILE NAME VERSION SOURCE_PACKAGE SOURCE_VERSION COMPILER
#                      COMMAND OPTION...   writes the record as JSON
#   build_record_functions   an array: the functions above, for a cache key's list
#   ninja_compiled_files BUILD_DIR TARGET...   the files the objects of TARGETs were compiled from
#   json_string TEXT   TEXT as a JSON string
#
# Expects nothing of its caller.
[ -z "${litcube_lib_build_record:-}" ] || return 0
litcube_lib_build_record=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"

# shellcheck disable=SC2034 # for the cache keys of the scripts that source this
build_record_functions=(write_build_record record_string json_string)

# json_string TEXT: TEXT as a JSON string: backslash and quote escaped, and every control
# character (a note's line breaks and tabs among them).
json_string() {
    local text=$1 escaped="" char code i
    text=${text//\\/\\\\}
    text=${text//\"/\\\"}
    text=${text//$'\n'/\\n}
    text=${text//$'\r'/\\r}
    text=${text//$'\t'/\\t}
    if [[ $text == *[$'\x01'-$'\x1f']* ]]; then
        for ((i = 0; i < ${#text}; i++)); do
            char=${text:i:1}
            if [[ $char == [$'\x01'-$'\x1f'] ]]; then
                printf -v code '\\u%04x' "'$char"
                escaped+=$code
            else
                escaped+=$char
            fi
        done
        text=$escaped
    fi
    printf '"%s"' "$text"
}

# record_string TEXT: TEXT as a JSON string, with the cache's folder written as "<cache>".
record_string() {
    local cache
    cache=$(cache_root)
    json_string "${1//"$cache"/<cache>}"
}

# patches_note LIST FOLDER: the note a build record gives the patches that LIST names
# (apply_patches, cached-build.sh): "Patched with A B (FOLDER of the program's source)."; nothing
# where it names none.
patches_note() {
    local applied
    mapfile -t applied <"$1"
    [ "${#applied[@]}" -eq 0 ] || echo "Patched with ${applied[*]} ($2 of the program's source)."
}

# write_build_record [--note TEXT] FILE NAME VERSION SOURCE_PACKAGE SOURCE_VERSION COMPILER
# COMMAND OPTION...: what a cached build holds and how it was made, as JSON; the release's
# notice is written from these records. A non-empty TEXT is kept as its "note". The cache's folder
# is written as "<cache>", so that the record, and the release made from it, does not depend on
# where it is.
write_build_record() {
    local note=""
    if [ "$1" = --note ]; then
        note=$2
        shift 2
    fi
    local file=$1 option first=1
    mkdir -p "$(dirname "$file")"
    {
        printf '{\n'
        [ -z "$note" ] || printf '  "note": %s,\n' "$(record_string "$note")"
        printf '  "name": %s,\n' "$(record_string "$2")"
        printf '  "version": %s,\n' "$(record_string "$3")"
        printf '  "source_package": %s,\n' "$(record_string "$4")"
        printf '  "source_version": %s,\n' "$(record_string "$5")"
        printf '  "compiler": %s,\n' "$(record_string "$6")"
        printf '  "command": %s,\n' "$(record_string "$7")"
        printf '  "options": ['
        shift 7
        for option in "$@"; do
            [ $first = 1 ] || printf ','
            first=0
            printf '\n    %s' "$(record_string "$option")"
        done
        [ $first = 1 ] || printf '\n  '
        printf ']\n}\n'
    } >"$file"
}

# ninja_compiled_files BUILD_DIR TARGET...: every file that the object files the TARGETs of the
# ninja build in BUILD_DIR are made of were compiled from (sources and the headers they
# included), as ninja's dependency log names them (absolute, or relative to BUILD_DIR), sorted,
# one to a line. Fails, saying why, where ninja cannot list the targets' inputs or their
# dependencies, or the inputs hold no object file: the list would not be what was compiled.
ninja_compiled_files() {
    local build_dir=$1 inputs objects deps
    shift
    if ! inputs=$(cd "$build_dir" && ninja -t inputs "$@"); then
        echo "error: ninja could not list what $* are made of, in $build_dir" >&2
        return 1
    fi
    mapfile -t objects < <(grep -E '\.(o|obj)$' <<<"$inputs")
    if [ ${#objects[@]} -eq 0 ]; then
        echo "error: no object file among what $* are made of, in $build_dir" >&2
        return 1
    fi
    if ! deps=$(cd "$build_dir" && ninja -t deps "${objects[@]}"); then
        echo "error: ninja could not list the dependencies of the objects of $*" >&2
        return 1
    fi
    awk '/^    / { print $1 }' <<<"$deps" | LC_ALL=C sort -u
}
