# shellcheck shell=bash
# npm packages the tests and the benchmark run with node (puppeteer-core, the CycloneDX
# validator), installed once per machine into the cache, outside the clone, at the versions and
# integrity hashes a package-lock.json pins, running nothing they download.
#
# Offers
#   npm_modules NAME FOLDER   the node_modules folder of FOLDER's pinned packages
#   web_driver_modules        the same for tests/web (puppeteer-core), with the browsers it drives
#
# Expects nothing of its caller. The install's lock is file descriptor 7.
[ -z "${litcube_lib_npm:-}" ] || return 0
litcube_lib_npm=1
# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"
# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# npm_modules NAME FOLDER: the node_modules folder of the npm packages that FOLDER's package.json
# and package-lock.json pin (versions and integrity hashes); npm ci installs them once per machine
# into the cache (NAME-HASH of the two files), outside the clone, running nothing it downloads.
# Stops when they cannot be installed; call it as an assignment of its own (modules=$(...)), so
# that the caller stops too: errexit does not reach into a command substitution.
npm_modules() {
    local name=$1 folder=$2 lock_hash install_dir
    ensure_packages nodejs >&2
    # npm comes with some builds of nodejs (NodeSource's), and as a package of its own with Debian's.
    command -v npm >/dev/null || ensure_packages npm >&2
    lock_hash=$(cat "$folder/package.json" "$folder/package-lock.json" | sha256sum | cut -c1-12)
    install_dir="$(cache_root)/$name-$lock_hash"
    if [ ! -f "$install_dir/.complete" ]; then
        mkdir -p "$install_dir"
        exec 7>"$install_dir/.lock"
        flock 7
        if [ ! -f "$install_dir/.complete" ]; then
            cp "$folder/package.json" "$folder/package-lock.json" "$install_dir/"
            if ! (cd "$install_dir" && npm ci --ignore-scripts --no-audit --no-fund \
                --loglevel=error) >&2; then
                echo "error: npm ci could not install the packages of $folder" >&2
                exit 1
            fi
            touch "$install_dir/.complete"
        fi
        exec 7>&-
    fi
    echo "$install_dir/node_modules"
}

# web_driver_modules: the node_modules folder of puppeteer-core and axe-core (pinned by
# tests/web/package-lock.json), with Debian's Chromium and Firefox ESR that puppeteer drives and
# WebKitGTK's MiniBrowser with its W3C WebDriver.
web_driver_modules() {
    ensure_packages chromium firefox-esr webkit2gtk-driver >&2
    npm_modules web-driver "$repo_root/tests/web" || exit $?
}
