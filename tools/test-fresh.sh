#!/usr/bin/env bash
# Runs the README's `make test` on a fresh minimal install of each supported
# Debian release: a debootstrap minbase system in a chroot, a clone of the
# committed HEAD, and only `make` installed by hand. Prints one line per
# release and exits non-zero if any of them fails.
#
#   tools/test-fresh.sh [RELEASE...]      (default: bookworm trixie; make test-fresh)
#
# Settings, from the environment:
#   FRESH_CACHE   where base systems, downloaded packages and logs are kept
#                 (default ~/.cache/threadrace-fresh)
#   FRESH_MIRROR  the Debian archive (default http://deb.debian.org/debian)
#
# Every mount is made in a private mount namespace that ends with the run, so
# none of them is ever seen outside it, and none outlives it, however the run
# ends. The releases are tested side by side.
set -uo pipefail

releases=("$@")
((${#releases[@]})) || releases=(bookworm trixie)
cache=${FRESH_CACHE:-${HOME:-/root}/.cache/threadrace-fresh}
mirror=${FRESH_MIRROR:-http://deb.debian.org/debian}
repo=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." 2>/dev/null && pwd)
attempts=3

say() { echo "test-fresh: $*" >&2; }
missing() { say "$*"; exit 2; }

((EUID == 0)) || missing "needs root (debootstrap and chroot): run it as root"
for tool in debootstrap unshare chroot git wget; do
    command -v "$tool" >/dev/null || missing "needs $tool: apt-get install ${tool/unshare/util-linux}"
done
for release in "${releases[@]}"; do
    wget -q --tries=2 --timeout=20 --spider "$mirror/dists/$release/Release" ||
        missing "cannot reach the Debian archive at $mirror/dists/$release (set FRESH_MIRROR)"
done
head=$(git -C "$repo" rev-parse --verify HEAD 2>/dev/null) || missing "$repo is not a git checkout"

mkdir -p "$cache/logs" || missing "cannot create $cache"
# What a run that was killed outright left behind (its mounts ended with it).
for old in "$cache"/run.*; do
    [[ -d $old ]] && ! kill -0 "$(cat "$old/pid" 2>/dev/null || echo 0)" 2>/dev/null &&
        rm -rf --one-file-system "$old"
done
scratch=$(mktemp -d "$cache/run.XXXXXX") || missing "cannot create a folder in $cache"
echo $$ >"$scratch/pid"
children=()
finish() {
    trap - EXIT INT TERM
    # Each release runs in a process group of its own. unshare ignores
    # SIGINT and SIGTERM while it waits, so the group is killed outright:
    # unshare's death kills its child, the namespace's first process, and
    # with it every process and mount of the namespace.
    local child
    for child in "${children[@]}"; do
        kill -KILL -- "-$child" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf --one-file-system "$scratch"
}
trap finish EXIT
trap 'finish; exit 130' INT
trap 'finish; exit 143' TERM

# Retries a command that downloads, a few times.
retry() {
    local attempt
    for ((attempt = 1; attempt <= attempts; attempt++)); do
        "$@" && return 0
        ((attempt < attempts)) && say "retrying: $*" && sleep $((attempt * 5))
    done
    return 1
}

# The release's minimal base system, made once and kept in the cache.
base_of() {
    local release=$1 base=$cache/$release/base
    if [[ ! -e $cache/$release/base.complete ]]; then
        rm -rf --one-file-system "$base"
        mkdir -p "$base"
        retry debootstrap --variant=minbase "$release" "$base" "$mirror" >&2 || return 1
        rm -rf --one-file-system "$base"/var/cache/apt/archives/*.deb
        touch "$cache/$release/base.complete"
    fi
    echo "$base"
}

# Inside the private namespaces: a throw-away layer over the base, the
# machine's devices and the kept packages mounted in, then what a new user
# does: install make, clone, make test.
inside() {
    local release=$1 base=$2 layer=$3 root=$3/root
    mkdir -p "$layer/upper" "$layer/work" "$root" "$cache/$release/archives/partial" || return 1
    mount -t overlay overlay -o "lowerdir=$base,upperdir=$layer/upper,workdir=$layer/work" "$root" &&
        mount --rbind /dev "$root/dev" &&
        mount -t proc proc "$root/proc" &&
        mount -t sysfs sysfs "$root/sys" &&
        mount -t tmpfs tmpfs "$root/tmp" &&
        mount --bind "$cache/$release/archives" "$root/var/cache/apt/archives" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # Downloads are retried, and the packages are kept for the next run.
    printf 'Acquire::Retries "%d";\nBinary::apt::APT::Keep-Downloaded-Packages "true";\n' \
        "$attempts" >"$root/etc/apt/apt.conf.d/80test-fresh"
    rm -f "$root/etc/apt/apt.conf.d/docker-clean"
    git clone -q --no-local "$repo" "$root/root/threadrace" &&
        git -C "$root/root/threadrace" checkout -q "$head" || return 1
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        /bin/bash -c '
            set -e
            export DEBIAN_FRONTEND=noninteractive
            apt-get update -qq
            apt-get install -y -qq --no-install-recommends make >/dev/null
            cd /root/threadrace
            make test
            echo "compiler: $(g++ --version | head -n 1)"'
}

# One release, start to end; its output goes to its log.
test_release() {
    local release=$1 base
    base=$(base_of "$release") || { echo "debootstrap of $release failed"; return 1; }
    mkdir -p "$scratch/$release"
    unshare --mount --pid --fork --kill-child --propagation private \
        bash -c "$(declare -f inside); $(declare -p cache attempts repo head); inside \"\$@\"" \
        inside "$release" "$base" "$scratch/$release"
}

set -m # a process group for each release
for release in "${releases[@]}"; do
    test_release "$release" >"$cache/logs/$release.log" 2>&1 &
    children+=($!)
done

set +m
failed=0
for i in "${!releases[@]}"; do
    release=${releases[i]} log=$cache/logs/${releases[i]}.log
    wait "${children[i]}"
    status=$?
    compiler=$(sed -n 's/^compiler: //p' "$log" | tail -n 1)
    tally=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
    if ((status == 0)); then
        echo "$release: ${compiler:-compiler unknown}: ${tally:-no test ran}"
    else
        failed=1
        echo "$release: FAILED (exit $status)${tally:+: $tally}; log: $log"
        grep -E '\*\*\*Failed|\*\*\*Timeout|^FAIL|error:|^E: |failed$' "$log" | head -n 15 | sed 's/^/    /'
    fi
done
children=()
exit "$failed"
