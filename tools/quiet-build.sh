#!/usr/bin/env bash
# Runs a build with all it prints going to a log, and shows instead how far
# it is (tools/build-progress.sh, on standard error): one line redrawn at a
# terminal, a few lines otherwise, nothing at all for a build that has
# nothing to do. The exit status is the build's.
#
#   tools/quiet-build.sh LOG TREE TARGET -- COMMAND [ARG...]
#
# TREE is the build's folder, where the Makefile generator keeps its count
# of the steps of building TARGET there (tools/build-steps.sh), which COMMAND
# builds (the trees it builds beside it count their own).
set -u
log=$1 tree=$2 target=$3
shift 3
[[ ${1-} == -- ]] && shift

# Where make demo runs at a terminal, make says so to the makes under it,
# and CMake colours its lines: not in a log.
unset MAKE_TERMOUT MAKE_TERMERR
form=--lines
[[ -t 2 ]] && form=--terminal
tools=$(dirname "${BASH_SOURCE[0]}")
# If the progress line fails, tee keeps writing the log and the build goes
# on, and its status is still the one returned.
{
    steps=$("$tools/build-steps.sh" "$tree" "$target")
    [[ -n $steps ]] && echo "-- $steps steps to build in $tree"
    "$@" 2>&1
} | tee -p "$log" | "$tools/build-progress.sh" "$form"
exit "${PIPESTATUS[0]}"
