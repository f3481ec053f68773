#!/usr/bin/env bash
# Prints how many steps building TARGET of the build tree TREE takes, as the
# Makefile generator counts them for its "[ 45%]" lines: `all`'s are in
# CMakeFiles/progress.marks, another target's where CMakeFiles/Makefile2
# starts its count. Prints nothing where the tree has no such count (another
# generator, a tree not configured yet).
#
#   tools/build-steps.sh TREE TARGET
set -u
tree=$1 target=$2
if [[ $target == all ]]; then
    [[ -r $tree/CMakeFiles/progress.marks ]] && echo "$(<"$tree/CMakeFiles/progress.marks")"
    exit 0
fi
# The target's rule, then its first command: cmake_progress_start DIR COUNT.
sed -n "\\|^CMakeFiles/${target//./\\.}\\.dir/rule:|{n;s/.*cmake_progress_start .* \\([0-9][0-9]*\\)\$/\\1/p;q;}" \
    "$tree/CMakeFiles/Makefile2" 2>/dev/null
exit 0
