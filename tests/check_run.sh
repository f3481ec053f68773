#!/usr/bin/env bash
# Runs one demo program once and checks its output and exit status.
#
#   check_run.sh [options] -- COMMAND [ARG...]
#
# What a normal run prints:
#   --line TEXT              a line printed before the result (repeatable, in order)
#   --result PREFIX MIN MAX  the last line: PREFIX and a number from MIN to MAX
# How to run it:
#   --one-cpu                confine it to one CPU
#   --limits 'ARGS'          ulimit ARGS first (otherwise the stack limit is
#                            the usual 8 MiB, whatever the caller's is)
#   --preload LIB            LD_PRELOAD LIB (with --env for its settings)
#   --env NAME=VALUE         set in its environment (repeatable)
#   --stdout closed|FILE     close its standard output, or send it to FILE
#   --time-limit S           kill it after S seconds (default 30: the slowest
#                            honest run, the ARM build under the emulator,
#                            takes about 1 s on an idle machine), a failure
#                            that says so
# A run that must fail:
#   --fails SOURCE LINE CALL TEXT KEPT
#        exit status 1, exactly one line "(SOURCE, LINE): CALL: TEXT" on
#        standard error, and only the first KEPT --line lines on standard output
set -uo pipefail

lines=()
result_prefix="" result_min=0 result_max=0
one_cpu="" limits="-s 8192" preload="" stdout_to="" time_limit=30
envs=()
fails=""

while (($#)); do
    case $1 in
    --line) lines+=("$2"); shift 2 ;;
    --result) result_prefix=$2 result_min=$3 result_max=$4; shift 4 ;;
    --one-cpu) one_cpu=1; shift ;;
    --limits) limits=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --stdout) stdout_to=$2; shift 2 ;;
    --time-limit) time_limit=$2; shift 2 ;;
    --fails) fails=1 fail_source=$2 fail_line=$3 fail_call=$4 fail_text=$5 fail_kept=$6; shift 6 ;;
    --) shift; break ;;
    *) echo "check_run.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
(($#)) || { echo "check_run.sh: no command" >&2; exit 2; }
command_line="$*"

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# The settings go to the program alone: the subshell applies them and then
# becomes the program, under timeout (and taskset for --one-cpu). A preloaded
# library is set by env, the last helper, so that it is loaded into the
# program only: a 32-bit library cannot be loaded into a 64-bit helper.
run() {
    (
        # shellcheck disable=SC2086
        ulimit $limits || exit 125
        for setting in ${envs[@]+"${envs[@]}"}; do
            export "${setting?}"
        done
        helpers=(timeout -k 2 "$time_limit")
        if [[ -n $one_cpu ]]; then
            allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
            helpers+=(taskset --cpu-list "${allowed%%[-,]*}")
        fi
        [[ -z $preload ]] || helpers+=(env "LD_PRELOAD=$preload")
        exec "${helpers[@]}" "$@"
    )
}

started=$EPOCHREALTIME
case $stdout_to in
"") run "$@" >"$out" 2>"$err" ;;
closed) run "$@" >&- 2>"$err" ;;
*) run "$@" >"$stdout_to" 2>"$err" ;;
esac
status=$?
elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')

fail() {
    echo "FAIL: $*"
    echo "--- command: $command_line"
    echo "--- exit status: $status"
    echo "--- stdout:"
    cat "$out"
    echo "--- stderr:"
    cat "$err"
    exit 1
}

# timeout's own status when the limit ended the program.
if ((status == 124 || status == 137)) && awk -v e="$elapsed" -v l="$time_limit" 'BEGIN { exit !(e >= l) }'; then
    fail "killed after its time limit of $time_limit s (ran $elapsed s)"
fi

mapfile -t got <"$out"
if [[ -s $out && -n $(tail -c 1 "$out") ]]; then
    fail "standard output does not end with a newline"
fi

if [[ -z $fails ]]; then
    ((status == 0)) || fail "exit status $status, expected 0"
    [[ ! -s $err ]] || fail "standard error is not empty"
    ((${#got[@]} == ${#lines[@]} + 1)) || fail "${#got[@]} lines, expected $((${#lines[@]} + 1))"
    for i in "${!lines[@]}"; do
        [[ ${got[i]} == "${lines[i]}" ]] || fail "line $((i + 1)) is not \"${lines[i]}\""
    done
    last=${got[-1]}
    [[ $last == "$result_prefix"* ]] || fail "the last line does not start with \"$result_prefix\""
    value=${last#"$result_prefix"}
    [[ $value =~ ^-?[0-9]+$ ]] || fail "\"$value\" is not a number"
    ((value >= result_min && value <= result_max)) ||
        fail "$value is outside $result_min..$result_max"
    echo "ok: $last"
else
    ((status == 1)) || fail "exit status $status, expected 1"
    expected="($fail_source, $fail_line): $fail_call: $fail_text"
    mapfile -t reports <"$err"
    ((${#reports[@]} == 1)) || fail "${#reports[@]} lines on standard error, expected 1"
    [[ ${reports[0]} == "$expected" ]] || fail "standard error is not \"$expected\""
    ((${#got[@]} == fail_kept)) || fail "${#got[@]} lines on standard output, expected $fail_kept"
    for ((i = 0; i < fail_kept; i++)); do
        [[ ${got[i]} == "${lines[i]}" ]] || fail "line $((i + 1)) is not \"${lines[i]}\""
    done
    echo "ok: ${reports[0]}"
fi
