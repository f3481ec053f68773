#!/usr/bin/env bash
# Checks the lab's report page in a real browser, on a small run of fake
# programs: it loads with no console error, every section, table row, chart
# and dot is in the rendered page, nothing in it refers outside the file, a
# screenshot is not blank, and no chart draws outside its box.
#
#   check_page.sh RACELAB FAKES CHROMIUM
set -uo pipefail
lab=$1 fakes=$2 chromium=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# Debian's Chromium, headless, with nothing reaching out to the network; as
# root it cannot start without --no-sandbox.
browse() {
    local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
                 --disable-component-update --disable-sync --user-data-dir="$dir/profile")
    ((EUID == 0)) && flags+=(--no-sandbox)
    timeout 60 "$chromium" "${flags[@]}" "$@"
}

# 1 and all CPUs: two counts, but one on a machine of one CPU.
counts=2
(($(nproc) == 1)) && counts=1
"$lab" --bin "$fakes" --runs 3 --cpus 1,all --only fake-exact,fake-plain,fake-count \
    --html "$dir/page.html" >/dev/null || { echo "FAIL: the lab did not write the page"; exit 1; }
page=$dir/page.html

browse --enable-logging=stderr --v=0 --dump-dom "file://$page" >"$dir/dom.html" 2>"$dir/log"
count() { grep -o -- "$1" "$dir/dom.html" | wc -l; }
check "the page loads in Chromium" test -s "$dir/dom.html"
check "no console message" bash -c "! grep -q 'CONSOLE' '$dir/log'"
check "one section a build: 3 ($(count '<section class="build"'))" test "$(count '<section class="build"')" -eq 3
check "the experiments: lost updates, exact totals, check-then-act" \
    bash -c "grep -q 'id=\"lost-updates\"' '$dir/dom.html' && grep -q 'id=\"atomic\"' '$dir/dom.html' &&
             grep -q 'id=\"check-then-act\"' '$dir/dom.html' && ! grep -q 'id=\"locks\"' '$dir/dom.html'"
check "a results row per build and CPU count: $((3 * counts)) ($(count '<tr><td>[0-9]'))" \
    test "$(count '<tr><td>[0-9]')" -eq $((3 * counts))
check "a dot per run of fake-exact and fake-plain: $((6 * counts)) ($(count 'class="dot"'))" \
    test "$(count 'class="dot"')" -eq $((6 * counts))
check "a bar of the histogram for -5 on each CPU count" test "$(count 'ended with -5 on')" -eq $counts
check "4 charts, each with a title and a description" \
    test "$(count '<svg ')" -eq 4 -a "$(count '<desc id=')" -eq 4 -a "$(count '<title id=')" -eq 4
check "nothing outside the file: no URL, script, link, image or import" \
    bash -c "! grep -qiE 'https?:|<script|<link|<img|<iframe|src=|@import|url\\(' '$page'"
check "under 1 MB ($(stat -c %s "$page") bytes)" test "$(stat -c %s "$page")" -lt 1000000

# A screenshot at a fixed size: a blank page compresses to almost nothing.
browse --window-size=1100,1600 --screenshot="$dir/shot.png" "file://$page" 2>/dev/null >/dev/null
check "a screenshot that is not blank ($(stat -c %s "$dir/shot.png" 2>/dev/null || echo 0) bytes)" \
    test "$(stat -c %s "$dir/shot.png" 2>/dev/null || echo 0)" -gt 40000

# Every chart's drawing inside its own box, measured by the browser's
# layout: a copy of the page with a script that compares boxes.
{
    sed 's|</body>||; s|</html>||' "$page"
    cat <<'SCRIPT'
<script>
let outside = [];
for (const svg of document.querySelectorAll("svg")) {
  const box = svg.getBoundingClientRect();
  for (const shape of svg.querySelectorAll("circle, rect, path, line, text")) {
    const b = shape.getBoundingClientRect();
    if (b.left < box.left - 1 || b.top < box.top - 1 || b.right > box.right + 1 ||
        b.bottom > box.bottom + 1)
      outside.push(svg.querySelector("title").textContent + ": " + shape.tagName);
  }
}
document.body.insertAdjacentHTML("beforeend",
  "<pre id=\"layout\">outside: " + outside.length + " " + outside.slice(0, 5).join("; ") + "</pre>");
</script></body></html>
SCRIPT
} >"$dir/measured.html"
browse --dump-dom "file://$dir/measured.html" >"$dir/measured-dom.html" 2>/dev/null
layout=$(grep -o 'id="layout">outside: [^<]*' "$dir/measured-dom.html")
check "no chart drawn outside its box (${layout#*>})" grep -q 'id="layout">outside: 0 ' "$dir/measured-dom.html"

all_checks_passed
