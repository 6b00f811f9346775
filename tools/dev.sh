#!/usr/bin/env bash
# One entry point for people working on Pradelix on Debian 12 or Ubuntu.
#
#   tools/dev.sh run     install what is missing, build a release, open the window
#   tools/dev.sh test    install what is missing, build, run every test
#   tools/dev.sh deps    only install what is missing
#   tools/dev.sh install PACKAGE...   install those of the named packages that are missing
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev strace
)

# Installs those of the given Debian packages that are not installed yet.
install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

case "${1:-}" in
deps)
    install_missing "${packages[@]}"
    ;;
install)
    shift
    install_missing "$@"
    ;;
run)
    install_missing "${packages[@]}"
    cmake --workflow --preset release
    exec build/release/app/pradelix
    ;;
test)
    install_missing "${packages[@]}"
    cmake --workflow --preset dev
    ;;
*)
    echo "usage: $0 run|test|deps|install PACKAGE..." >&2
    exit 2
    ;;
esac
