# Sourced by the check scripts: a named check that is reported and counted,
# the verdict at the end, a wait for a condition, the end of a script that
# failed, and a browser to look at a page with.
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

# Ends the script with why it failed and what the command it checks printed,
# kept in $dir/out and $dir/err. A script that keeps other things defines
# its own after this.
fail() {
    echo "FAIL: $*"
    echo "--- stdout:"; cat "$dir/out"
    echo "--- stderr:"; cat "$dir/err"
    exit 1
}

# Debian's Chromium, headless, with nothing reaching out to the network and
# its profile in a folder of the script's own; as root it cannot start
# without --no-sandbox.
headless_chromium() { # the browser, the profile's folder, then its arguments
    local chromium=$1 profile=$2
    shift 2
    local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
                 --disable-component-update --disable-sync --user-data-dir="$profile")
    ((EUID == 0)) && flags+=(--no-sandbox)
    timeout 60 "$chromium" "${flags[@]}" "$@"
}
