# Sourced by the benchmarks that go through every build's full-size model:
# full_size_ends LAB BIN_DIR prints "NAME VALUE" for the lowest and the
# highest value that racelab --model --size full gives each build.
full_size_ends() {
    local name=
    "$1" --model --size full --bin "$2" | while IFS= read -r line; do
        if [[ $line =~ ^([a-z0-9-]+)\ \( ]]; then
            name=${BASH_REMATCH[1]}
        elif [[ $line =~ ^\ \ (lowest|highest)\ (-?[0-9]+): ]]; then
            printf '%s %s\n' "$name" "${BASH_REMATCH[2]}"
        fi
    done
}
