#!/usr/bin/env bash
# Builds one processor's tree under the first tree's build (see
# cmake/cross_trees.cmake), with each line it prints led by the tree's name:
# the trees build side by side, and their messages, and make demo's progress
# (tools/build-progress.sh), must tell one tree from another. The first line
# is the number of steps of the tree's build, as the Makefile generator
# counts them. The exit status is the build's.
#
#   tools/tree-build.sh NAME COMMAND [ARG...]     (in the tree's folder)
set -u
name=$1
shift
{
    [[ -r CMakeFiles/progress.marks ]] && echo "-- $(<CMakeFiles/progress.marks) steps to build in $PWD"
    "$@" 2>&1
} | sed -u "s/^/$name: /"
exit "${PIPESTATUS[0]}"
