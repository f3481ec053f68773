#!/bin/sh
# The lab's folders are layers: a folder includes only itself and the
# folders below it, so that the includes between them never form a cycle.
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
        for folder in $(sed -n 's@^#include "\([a-z_]*\)/.*"@\1@p' "$file" | sort -u); do
            case " $allowed " in
            *" $folder "*) ;;
            *)
                echo "${file#"$dir"/} includes $folder/, which is not below $layer/" >&2
                status=1
                ;;
            esac
        done
    done
    below=$allowed
done
exit $status
