#!/usr/bin/env bash
# Configures build/ from a preset, as make does, for the demo (where a tool
# only the tests need may be missing: cmake/required_tool.cmake) or for the
# tests (where it may not), unless make last configured it the same way.
# Configuring again rewrites files that some test programs are built from,
# and so rebuilds them, where nothing changed; the build itself configures
# again when a CMakeLists.txt or a file it reads changes. A tree configured
# for the tests is one for the demo too: it has every tool. Prints nothing
# but errors.
#
# A build/ that cannot be built here stops it first, with its cause in one
# line: one configured in another checkout (a copy, or a checkout moved),
# whose Makefiles write into that one's tree, or one this user may not write
# (made by another user). Either would fail the build with a page of
# "Permission denied".
#
#   tools/configure.sh demo|test PRESET [SETTING...]   (settings: cmake's -D options)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit
for_what=$1 preset=$2
shift 2
case $for_what in
    demo) required=OFF ;;
    test) required=ON ;;
    *) echo "usage: tools/configure.sh demo|test PRESET [SETTING...]" >&2; exit 2 ;;
esac

# What mends a build/ that cannot be built here, by whoever may remove it.
mend() { echo "make clean (or removing build/)${1:+ as $1} mends it"; }
if [[ -f build/CMakeCache.txt ]]; then
    made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' build/CMakeCache.txt)
    if [[ -n $made_in && ! $made_in -ef build ]]; then
        echo "build/ is the build of another checkout, ${made_in%/build} (copied or moved from there): $(mend)" >&2
        exit 1
    fi
fi
# build/ and what lies just below it, where the build writes (deeper, a test
# may leave a folder that no one may list).
if [[ -d build ]]; then
    unwritable=$(find build -maxdepth 2 ! -writable -print -quit 2>/dev/null)
    if [[ -n $unwritable ]]; then
        owner=$(stat -c %U "$unwritable")
        [[ -d $unwritable ]] && unwritable+=/
        if [[ $owner == "$(id -un)" ]]; then
            echo "you may not write $unwritable: $(mend)" >&2
        else
            echo "you may not write $unwritable (it is $owner's): $(mend "$owner")" >&2
        fi
        exit 1
    fi
fi

stamp=build/configured-by-make
settings=$(printf '%q ' "$preset" "$@")
if [[ -f build/CMakeCache.txt && -f $stamp && ! CMakePresets.json -nt $stamp ]]; then
    last=$(<"$stamp")
    [[ $last == "$for_what $settings" || $last == "test $settings" ]] && exit 0
fi
rm -f "$stamp"
cmake --preset "$preset" --log-level=WARNING -DDEMO_REQUIRE_TEST_TOOLS=$required "$@" >/dev/null || exit
printf '%s\n' "$for_what $settings" >"$stamp"
