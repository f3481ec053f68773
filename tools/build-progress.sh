#!/usr/bin/env bash
# Shows how far a build is, from what it prints, read on standard input: the
# Makefile generator's lines "[ 45%] Building CXX object ...", of this tree
# and, led by their names ("i686: [ 45%] ..."), of the trees built beside it
# (tools/tree-build.sh). Each tree weighs its number of steps, read from its
# line "-- N steps to build in DIR", and counts from that line on.
#
#   tools/build-progress.sh --terminal   one line on standard error, redrawn
#                                        as the build goes, cleared at its end
#   tools/build-progress.sh --lines      a line when building starts, and at
#                                        each quarter of the way
#
# The figure never goes back, though parallel steps print out of order and a
# tree whose count comes late adds to the whole, and never passes 100%. A
# build with nothing to do shows nothing: its lines only say that targets
# are built and that the other trees' builds, which always run, are done.
set -u
shopt -s extglob

form=${1-}
if [[ $form != --terminal && $form != --lines ]] || (($# != 1)); then
    echo "usage: build-progress.sh --terminal|--lines" >&2
    exit 2
fi

declare -A steps=() percent=() # by tree, "." for this one
shown=-1                       # the figure last shown, none yet
working=false
label=""
next_quarter=25
drawn=""  # the line now on the terminal
width=80  # the terminal's, so that the line never wraps
if [[ $form == --terminal ]]; then
    size=$(stty size 0<&2 2>/dev/null) && width=${size#* }
    ((width > 1)) || width=80
fi

clear_line() {
    [[ -n $drawn ]] && printf '\r%*s\r' "${#drawn}" "" >&2
    drawn=""
}
trap 'clear_line; exit 130' INT
trap 'clear_line; exit 143' TERM

show() {
    local text="building: $1%  $label"
    if [[ $form == --lines ]]; then
        echo "$text" >&2
        return
    fi
    text=${text:0:width-1}
    [[ $text == "$drawn" ]] && return
    # Written over the last line, with spaces where it was longer.
    printf '\r%-*s' "$((${#drawn} > ${#text} ? ${#drawn} : ${#text}))" "$text" >&2
    drawn=$text
}

while IFS= read -r line || [[ -n $line ]]; do
    # Without colours: CMake's, where it thinks make is at a terminal.
    line=${line//$'\e['*([0-9;])[mK]/}
    tree=. rest=$line
    if [[ $line =~ ^([A-Za-z0-9_-]+):\ (.*)$ ]]; then
        tree=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]}
    fi
    if [[ $rest =~ ^--\ ([0-9]+)\ steps\ to\ build ]]; then
        steps[$tree]=$((10#${BASH_REMATCH[1]}))
        continue
    fi
    [[ $rest =~ ^\[\ *([0-9]+)%\]\ (.*)$ ]] || continue
    value=$((10#${BASH_REMATCH[1]})) message=${BASH_REMATCH[2]}
    ((value > ${percent[$tree]:-0})) && percent[$tree]=$value

    case $message in
        "Built target "* | "Performing build step for "* | "No install step for "* | "Completed '"*) ;;
        *)
            working=true
            if [[ $message =~ ([^/ ]+)\.dir/ || $message =~ \'([^\']+)\' ]]; then
                label=${BASH_REMATCH[1]}
            else
                label=${message##*[ /]}
            fi
            [[ $tree == . ]] || label+=" ($tree)"
            ;;
    esac
    $working || continue

    done_steps=0 all_steps=0
    for counted in "${!steps[@]}"; do
        done_steps=$((done_steps + ${percent[$counted]:-0} * steps[$counted]))
        all_steps=$((all_steps + steps[$counted]))
    done
    figure=0
    ((all_steps)) && figure=$((done_steps / all_steps))
    ((figure < shown)) && figure=$shown

    if [[ $form == --terminal ]]; then
        show "$figure"
    elif ((shown < 0 || figure >= next_quarter)); then
        show "$figure"
        while ((next_quarter <= figure)); do
            next_quarter=$((next_quarter + 25))
        done
    fi
    shown=$figure
done
clear_line
