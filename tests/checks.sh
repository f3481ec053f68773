# Sourced by the check scripts: a named check that is reported and counted,
# and the verdict at the end.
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
