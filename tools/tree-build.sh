#!/usr/bin/env bash
# Builds a target of one processor's tree under the first tree's build (see
# cmake/cross_trees.cmake), with each line it prints led by the tree's name:
# the trees build side by side, and their messages, and make demo's progress
# (tools/build-progress.sh), must tell one tree from another. The first line
# is the number of steps of the target's build, as the Makefile generator
# counts them (tools/build-steps.sh). The exit status is the build's.
#
#   tools/tree-build.sh NAME TARGET COMMAND [ARG...]     (in the tree's folder)
#
# COMMAND ARG... TARGET is what builds the target.
set -u
name=$1 target=$2
shift 2
{
    # A tree configured by an older checkout may not know the target yet:
    # make names only the targets of the Makefile it reads, so the build
    # system is brought up to date first. Ninja does so on its own.
    if grep -qs '^cmake_check_build_system:' Makefile; then
        "$@" cmake_check_build_system 2>&1 || exit
    fi
    steps=$("$(dirname "${BASH_SOURCE[0]}")/build-steps.sh" . "$target")
    [[ -n $steps ]] && echo "-- $steps steps to build in $PWD"
    "$@" "$target" 2>&1
} | sed -u "s/^/$name: /"
exit "${PIPESTATUS[0]}"
