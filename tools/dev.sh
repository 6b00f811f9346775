#!/usr/bin/env bash
# One entry point for people working on Pradelix on Debian 12 or Ubuntu.
#
#   tools/dev.sh run     install what is missing, build a release, open the window
#   tools/dev.sh test    install what is missing, build, run every test
#   tools/dev.sh deps    only install what is missing for those two
#   tools/dev.sh install GROUP...   install what a group of checks needs (groups below)
#
# Every Debian package the project uses is named here, once, in its group.
set -euo pipefail

cd "$(dirname "$0")/.."

declare -A groups=(
    # Building and testing the program: the two commands above.
    [build]="cmake ninja-build g++ pkg-config qt6-base-dev fonts-dejavu-core libgtest-dev
             libgmock-dev libbenchmark-dev libcli11-dev libxxhash-dev strace"
    # The window's one message on Linux is in Japanese: without a CJK font it is empty boxes.
    [run]="fonts-ipafont-gothic"
    # The file systems that tests/tools/file_systems_test.sh mounts: FAT, exFAT and NTFS through
    # their FUSE drivers (the kernel may have none of its own), the others from loop images.
    [file-systems]="e2fsprogs xfsprogs btrfs-progs exfat-fuse exfatprogs fusefat dosfstools
                    ntfs-3g bindfs acl attr util-linux"
    # The power-loss test: a FUSE program that records a disk's writes, three file systems,
    # Linux 6.1 as a process (user-mode-linux, with kmod to load its modules), and an earlier
    # build of pradelix-convert made from the project's history.
    [power-loss]="g++ pkg-config libfuse3-dev fuse3 e2fsprogs xfsprogs btrfs-progs attr util-linux
                  user-mode-linux kmod cmake ninja-build libcli11-dev libxxhash-dev"
    [format]="clang-format"
    [tidy]="clang-tidy"
    # clang brings libFuzzer only with its runtime package, which is merely recommended.
    [fuzz]="cmake ninja-build clang libclang-rt-14-dev libcli11-dev libxxhash-dev"
    # GoogleTest's sources (googletest) serve every build that compiles it with its own
    # toolchain; CLI11 is header-only, so the host's copy serves the cross builds too.
    [libcxx]="cmake ninja-build clang libc++-dev libc++abi-dev googletest libcli11-dev libxxhash-dev"
    [windows]="cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest libcli11-dev libxxhash-dev
               xvfb fonts-dejavu-core"
    # Wine's own fonts: without them the window's text is not drawn.
    [windows-smoke]="wine wine64 xvfb xdotool x11-apps imagemagick fonts-wine"
    # The installer (wixl, msibuild, msiextract; faketime runs them at the source's time, which
    # wixl cannot be told), the signatures (osslsigncode, a throwaway certificate from openssl)
    # and the ZIP.
    [windows-package]="wixl msitools faketime osslsigncode openssl unzip"
    # What two builds of a download that should be the same bytes differ in.
    [reproducible]="diffoscope-minimal"
    # llvm-lipo-14 joins the architectures; Zig itself comes from npm (tools/macos-cross.sh).
    [macos-cross]="cmake ninja-build googletest libcli11-dev libxxhash-dev llvm-14"
    # Where Node.js came without npm.
    [npm]="nodejs npm"
    # help2man writes the manual page of pradelix-convert; lintian and desktop-file-validate check
    # the package by Debian's rules, zsh reads its completion.
    [package]="cmake ninja-build g++ qt6-base-dev fonts-dejavu-core dpkg-dev file libcli11-dev libxxhash-dev
               help2man lintian desktop-file-utils zsh
               qt6-qpa-plugins xvfb xdotool imagemagick fonts-noto-cjk"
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

# Installs the packages of the named groups.
install_groups() {
    local packages=()
    for group in "$@"; do
        if [ -z "${groups[$group]+set}" ]; then
            echo "$0: no group \"$group\"; the groups: ${!groups[*]}" >&2
            exit 2
        fi
        # shellcheck disable=SC2206 # the group's words are package names
        packages+=(${groups[$group]})
    done
    install_missing "${packages[@]}"
}

case "${1:-}" in
deps)
    install_groups build
    ;;
install)
    shift
    install_groups "$@"
    ;;
run)
    install_groups build run
    cmake --workflow --preset release
    exec build/release/app/pradelix
    ;;
test)
    install_groups build
    cmake --workflow --preset dev
    ;;
*)
    echo "usage: $0 run|test|deps|install GROUP..." >&2
    exit 2
    ;;
esac
