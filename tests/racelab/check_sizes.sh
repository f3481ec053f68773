#!/usr/bin/env bash
# Checks that the outcome model's full sizes are the constants in the
# programs' own sources, read here independently of the build.
#
#   check_sizes.sh CHECK_MODEL BIN_DIR MODELS_JSON SOURCE_DIR
set -uo pipefail
check_model=$1 bin=$2 models=$3 source=$4
constant() { sed -n "s/.*constexpr .* $2 = \([0-9]*\);.*/\1/p" "$source/$1/$1.cpp"; }
failures=0
while read -r name a b; do
    case $name in
    addup-*) want="$(constant addup NUM_THREADS) $(constant addup NUM_ITER)" ;;
    lock-*) want="$(constant lock NUM_THREADS) $(constant lock NUM_ITER)" ;;
    checkact) want="$(constant checkact NUM_PRODUCERS) $(constant checkact NUM_CONSUMERS)" ;;
    *) continue ;;
    esac
    if [[ "$a $b" == "$want" ]]; then
        echo "ok: $name: $a, $b"
    else
        echo "FAIL: $name: the model's size is $a, $b; the source says $want"
        failures=$((failures + 1))
    fi
done < <("$check_model" "$bin" "$models" sizes | grep -v '^ok: \|^FAIL: ')
((failures == 0))
