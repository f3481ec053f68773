#!/bin/sh
# The lab's folders are layers: a folder includes only itself and the
# folders below it, so that the includes between them never form a cycle.
# A quoted include names a layer's file as <layer>/file: one that climbs
# out of its folder ("../lab/run.hpp") or names no folder would pass unseen.
#   check_layers.sh SOURCE_DIR LAYER...   (the layers from the bottom up)
set -eu
dir=$1
shift
below=""
status=0
for layer in "$@"; do
    allowed="$below $layer"
    for file in "$dir/$layer"/*.cpp "$dir/$layer"/*.hpp; do
        [ -e "$file" ] || continue
        name=${file#"$dir"/}
        for path in $(sed -n 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*@\1@p' "$file" | sort -u); do
            case $path in
            */*/* | ../* | ./* | */../* | */./*)
                folder="" ;;
            [a-z_]*/?*)
                folder=${path%%/*}
                case $folder in *[!a-z_]*) folder="" ;; esac
                ;;
            *) folder="" ;;
            esac
            if [ -z "$folder" ]; then
                echo "$name includes \"$path\", which is not <layer>/file" >&2
                status=1
                continue
            fi
            case " $allowed " in
            *" $folder "*) ;;
            *)
                echo "$name includes $folder/, which is not below $layer/" >&2
                status=1
                ;;
            esac
        done
    done
    below=$allowed
done
exit $status
