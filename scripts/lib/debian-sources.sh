# shellcheck shell=bash
# Debian's archive as this machine's apt sources name it: the sources themselves, the archive
# that serves the machine's release, and Debian source packages fetched from it, all without
# changing the machine's own apt setup.
#
# Offers
#   machine_apt_sources    prints the machine's apt sources as one-line entries
#   machine_archive        prints the URI of the archive that serves the machine's release
#   fetch_debian_source [--orig-if-no-dsc] PACKAGE VERSION DEST
#                          downloads and unpacks a source package into DEST
#
# Expects nothing of its caller, but that fetch_debian_source runs in a subshell of its own (a
# cached build's stage is one): it sets traps, whose exit removes its private apt files.
[ -z "${litcube_lib_debian_sources:-}" ] || return 0
litcube_lib_debian_sources=1

# machine_apt_sources: the machine's own apt sources, deb822 files and one-line lists alike, as
# one-line entries ("deb [signed-by=KEYRING] URI SUITE COMPONENT..."), a suite to a line: the one
# place the scripts and tests read them from.
machine_apt_sources() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas are separated by blank lines; comment lines are skipped.
        awk '
            function flush(    i, j, n, m, s, t, options) {
                options = key == "" ? "" : " [signed-by=" key "]"
                n = split(types, t, " ")
                m = split(suites, s, " ")
                for (i = 1; i <= n; i++)
                    for (j = 1; j <= m; j++)
                        if (uris != "" && (t[i] == "deb" || t[i] == "deb-src"))
                            printf "%s%s %s %s %s\n", t[i], options, uris, s[j], components
                types = ""; uris = ""; suites = ""; components = ""; key = ""
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { $1 = ""; types = substr($0, 2) }
            /^URIs:/ { uris = $2 }
            /^Suites:/ { $1 = ""; suites = substr($0, 2) }
            /^Components:/ { $1 = ""; components = substr($0, 2) }
            /^Signed-By:/ { key = $2 }
            END { flush() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^[[:space:]]*\(deb\(-src\)\{0,1\}[[:space:]].*\)/\1/p' "$file"
    done
}

# machine_archive: the URI of the first of the machine's Debian archives that serves its own
# release (another release comes from the same archive); stops when there is none.
machine_archive() {
    local suite uri
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    uri=$(machine_apt_sources | sed 's/ \[[^]]*\]//' |
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }')
    if [ -z "$uri" ]; then
        echo "error: no Debian archive for ${suite:-this release} among this machine's apt sources" >&2
        exit 1
    fi
    echo "$uri"
}

# fetch_debian_source [--orig-if-no-dsc] PACKAGE VERSION DEST: downloads a Debian source package
# and unpacks it into DEST, through a private apt configuration made from the machine's own sources
# (their deb lines turned into deb-src), so the machine's apt setup stays as it is. Run it in a
# subshell of its own (run_logged does): its exit removes the private lists and downloads.
# With --orig-if-no-dsc, an archive that serves the upstream tarball but not the package's .dsc
# and Debian changes still gives the upstream source (apt checks its hash against the archive's
# signed index), unpacked alone; DEST/.orig-only then says so.
fetch_debian_source() {
    local orig_if_no_dsc=no
    if [ "$1" = --orig-if-no-dsc ]; then
        orig_if_no_dsc=yes
        shift
    fi
    local package=$1 version=$2 dest=$3
    # Not local: the trap runs after the function has returned.
    apt_dir=$(mktemp -d)
    trap 'rm -rf "$apt_dir"' EXIT
    # A stop ends this through its EXIT trap, which then removes the private files too.
    trap 'exit 143' TERM
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    machine_apt_sources | sed -n 's/^deb[[:space:]]/deb-src /p' >"$apt_dir/sources.list"
    local apt_options=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State=$apt_dir/state"
        -o "Dir::State::status=/var/lib/dpkg/status"
        -o "Dir::Cache=$apt_dir/cache"
    )
    apt-get "${apt_options[@]}" update
    rm -rf "$dest"
    mkdir -p "$apt_dir/download"
    if ! (cd "$apt_dir/download" &&
        apt-get "${apt_options[@]}" source --download-only "$package=$version"); then
        local upstream=${version#*:} origs orig=""
        upstream=${upstream%-*}
        origs=("$apt_dir/download/${package}_${upstream}.orig.tar."*)
        [ ! -e "${origs[0]}" ] || orig=${origs[0]}
        if [ "$orig_if_no_dsc" = yes ] && [ -n "$orig" ] &&
            ! ls "$apt_dir/download/${package}_"*.dsc >/dev/null 2>&1; then
            echo "The archive serves $(basename "$orig") but not the .dsc of $package $version:" \
                "unpacking the upstream source alone, without Debian's changes" >&2
            mkdir -p "$dest"
            tar -C "$dest" --strip-components=1 -xf "$orig"
            basename "$orig" >"$dest/.orig-only"
            return 0
        fi
        echo "error: the archive serves no source $package $version; if this machine's package" \
            "lists are old, apt-get update brings them up to date" >&2
        return 1
    fi
    dpkg-source --no-copy -x "$apt_dir/download/${package}_"*.dsc "$dest"
}
