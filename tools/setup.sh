#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are
# missing. Silent when nothing is; without root it prints the one command
# that would install them (to run as root) and exits 2.
set -euo pipefail

packages=(
    make cmake g++                 # build, and the x86-64 compiler
    g++-i686-linux-gnu libc6-i386  # 32-bit x86: compiler, and its C library to run here
    g++-arm-linux-gnueabi          # ARMv5T soft-float (armel) compiler
    qemu-user                      # qemu-arm, which runs the ARM build on an ARMv5TE core model
    libgtest-dev                   # unit tests
    libcli11-dev libfmt-dev nlohmann-json3-dev  # the race lab's options, table and JSON
    libxml2-utils                  # xmllint, which checks the lab's chart in the tests
    clang-format                   # the format test
    chromium                       # the report page's tests, in a real browser
    valgrind                       # make bench: callgrind's instruction counts
    util-linux                     # taskset, and unshare for test-fresh
    debootstrap git wget           # test-fresh: the fresh chroots and the clone
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

if ((EUID != 0)); then
    echo "apt-get install ${missing[*]}" >&2
    exit 2
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
