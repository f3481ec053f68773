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

stamp=build/configured-by-make
settings=$(printf '%q ' "$preset" "$@")
if [[ -f build/CMakeCache.txt && -f $stamp && ! CMakePresets.json -nt $stamp ]]; then
    last=$(<"$stamp")
    [[ $last == "$for_what $settings" || $last == "test $settings" ]] && exit 0
fi
rm -f "$stamp"
cmake --preset "$preset" --log-level=WARNING -DDEMO_REQUIRE_TEST_TOOLS=$required "$@" >/dev/null || exit
printf '%s\n' "$for_what $settings" >"$stamp"
