#!/usr/bin/env bash
# Installs the Debian packages of one set, those that are missing:
#
#   tools/setup.sh demo         what building and running need (make, make demo)
#   tools/setup.sh [test]       those and what only the tests and benchmarks
#                               need (make test, make bench, make test-fresh)
#   tools/setup.sh --list SET   prints the set, a package a line
#
# Silent when nothing is missing. Without root it says which packages are
# missing and what needs each, prints the one command that installs them
# all, to run as root, and exits 2.
set -euo pipefail

# Each package, then what needs it, one a line (a new processor's compiler
# or emulator is its line). What only the tests and benchmarks need
# is kept apart: the demo must not wait for a browser, valgrind and the
# like, which it never runs.
build_packages=(
    make "the build"
    cmake "the build"
    g++ "the build: the x86-64 compiler"
    g++-i686-linux-gnu "the build: the 32-bit x86 compiler"
    libc6-i386 "running the 32-bit x86 programs here: their C library"
    g++-arm-linux-gnueabi "the build: the ARMv5T soft-float (armel) compiler"
    qemu-user "running the ARM program here: qemu-arm, on a model of an ARMv5TE core"
    libcli11-dev "the build of the race lab: its options"
    libfmt-dev "the build of the race lab: its table"
    nlohmann-json3-dev "the build of the race lab: its JSON"
)
test_packages=(
    libgtest-dev "make test: the unit tests (GoogleTest)"
    libxml2-utils "make test: xmllint, which checks the lab's chart"
    clang-format "make test: the format test"
    chromium "make test: the report page's tests, in a real browser"
    util-linux "make test: taskset, for the runs on one CPU; make test-fresh: unshare"
    bsdutils "make test: script, which runs the race lab at a terminal"
    man-db "make test: man, which reads the installed racelab(1)"
    valgrind "make bench: callgrind's instruction counts"
    debootstrap "make test-fresh: the fresh chroots (and its test in make test)"
    git "make test-fresh: the clone of the committed HEAD"
    wget "make test-fresh: whether the Debian archive can be reached"
)

usage() {
    echo "usage: tools/setup.sh [demo | test | --list demo|test]" >&2
    exit 2
}

list=false
if [[ ${1-} == --list ]]; then
    list=true
    shift
fi
set_name=${1:-test}
(($# <= 1)) || usage
case $set_name in
    demo) chosen=("${build_packages[@]}") ;;
    test) chosen=("${build_packages[@]}" "${test_packages[@]}") ;;
    *) usage ;;
esac

declare -A needed_by=()
packages=()
for ((i = 0; i < ${#chosen[@]}; i += 2)); do
    packages+=("${chosen[i]}")
    needed_by[${chosen[i]}]=${chosen[i + 1]}
done

if $list; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

if ((EUID != 0)); then
    heading="These Debian packages are missing:" them=them
    ((${#missing[@]} == 1)) && heading="This Debian package is missing:" them=it
    width=0
    for package in "${missing[@]}"; do
        ((${#package} > width)) && width=${#package}
    done
    {
        echo "$heading"
        for package in "${missing[@]}"; do
            printf '  %-*s  %s\n' "$width" "$package" "${needed_by[$package]}"
        done
        if command -v sudo >/dev/null; then
            echo "Install $them, then run make again:"
            echo "  sudo apt-get install ${missing[*]}"
        else
            echo "Install $them as root, then run make again:"
            echo "  apt-get install ${missing[*]}"
        fi
    } >&2
    exit 2
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
