# Reads the runs of a race lab JSON record (as racelab --json writes it, one
# field a line) and prints one line for each run of checkact: its CPU count
# and the count it printed ("null" when it printed none).
/^  "runs": / { in_runs = 1 }
/^  "summaries": / { in_runs = 0 }
/^    \{$/ { program = ""; cpus = ""; value = "" }
/"program": / { program = $2; gsub(/[",]/, "", program) }
/"cpus": [0-9]/ { cpus = $2; gsub(/,/, "", cpus) }
/"value": / { value = $2; gsub(/,/, "", value) }
/^    \}/ && in_runs && program == "checkact" { print cpus, value }
