# Sourced by the check scripts: a named check that is reported and counted,
# the verdict at the end, and a wait for a condition.
failures=0

check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

all_checks_passed() {
    ((failures == 0))
}

# Waits until a command succeeds, trying it again and again: a busy machine
# may take long for what an idle one does at once. Fails once the deadline
# (seconds) has passed.
wait_until() { # deadline, then the command
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}
