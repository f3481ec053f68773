#!/usr/bin/env bash
# Checks the lab's report page in a real browser, on a small run of fake
# programs: it loads with no console error, every section and table row is
# in the rendered page, nothing in it refers outside the file, and a
# screenshot is not blank. The page of a short run of real programs tells
# their numbers right: the workers' indexes and their sum, and the schedule
# of each build's lowest value ending there. Then both pages (the real
# programs' has the model's schedules and the instructions) are laid out at
# a laptop's width, a phone's, and on paper: no wider than the
# window, every chart shown once with its title and description, drawn
# inside its box, with text a phone can read, and every schedule's shared
# value in sight.
#
#   check_page.sh RACELAB FAKES CHROMIUM
set -uo pipefail
lab=$1 fakes=$2 chromium=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

browse() { headless_chromium "$chromium" "$dir/profile" "$@"; }

# 1 and all CPUs: two counts, but one on a machine of one CPU.
counts=2
(($(nproc) == 1)) && counts=1
timeout 60 "$lab" --bin "$fakes" --runs 3 --cpus 1,all --only fake-exact,fake-plain,fake-count \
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
check "a phone lays it out at its own width" \
    grep -q '<meta name="viewport" content="width=device-width, initial-scale=1">' "$page"
check "nothing outside the file: no URL, script, link, image or import" \
    bash -c "! grep -qiE 'https?:|<script|<link|<img|<iframe|src=|@import|url\\(' '$page'"
check "under 1 MB ($(stat -c %s "$page") bytes)" test "$(stat -c %s "$page")" -lt 1000000

# A screenshot at a fixed size: a blank page compresses to almost nothing.
browse --window-size=1100,1600 --screenshot="$dir/shot.png" "file://$page" 2>/dev/null >/dev/null
check "a screenshot that is not blank ($(stat -c %s "$dir/shot.png" 2>/dev/null || echo 0) bytes)" \
    test "$(stat -c %s "$dir/shot.png" 2>/dev/null || echo 0)" -gt 40000

# One build of each experiment, once: every section with its instructions
# and the model's schedule. (What the runs printed changes nothing checked.)
timeout 300 "$lab" --runs 1 --cpus 1 --timeout 10 --only addup-plain,addup-armv5t,lock-spin,checkact \
    --html "$dir/real.html" --force-ends >/dev/null 2>&1
check "the lab wrote a page of real programs" test -s "$dir/real.html"
# The ends forced on the real programs: both of addup-plain's, checkact's
# lowest; the exact builds have none to force.
check "addup-plain forced to print its lowest and highest totals" \
    bash -c "grep -q 'ends with 0: forced: the program printed <b>sum is: 0</b>' '$dir/real.html' &&
             grep -q 'ends with 4500000: forced: the program printed <b>sum is: 4500000</b>' '$dir/real.html'"
check "checkact forced to print its lowest count, -49" \
    grep -q 'forced: the program printed <b>Num items at the end: -49</b>' "$dir/real.html"
# Each forced end's command for --schedule ends, on the model, where the
# real program was made to.
forced_schedules_replay() {
    local value text printed seen=0
    while read -r value text; do
        seen=$((seen + 1))
        text=${text//&quot;/\"}
        [[ $text =~ ^racelab\ --schedule\ ([a-z0-9-]+)=\"([^\"]*)\"$ ]] ||
            { echo "  not a full-size --schedule command: $text"; return 1; }
        printed=$(timeout 60 "$lab" --schedule "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}" | tail -n 1)
        [[ $printed =~ \ (-?[0-9]+)$ && ${BASH_REMATCH[1]} == "$value" ]] ||
            { echo "  $text prints \"$printed\", not $value"; return 1; }
    done < <(sed -n 's/.*The schedule that ends with \(-\{0,1\}[0-9][0-9]*\): forced.*step by step: <code[^>]*>\([^<]*\)<\/code>.*/\1 \2/p' "$1")
    ((seen == 3))
}
check "each forced end's --schedule command ends with its value" \
    forced_schedules_replay "$dir/real.html"
check "checkact's -50 ruled out, with why" \
    grep -q '<li>Ruled out within its bounds: -50: the final value is the start, 0, changed by a line of updates' \
    "$dir/real.html"
# checkact's lesson as it is: the stale check alone cannot take the count
# below 0; the additions overwritten by an older load's store are needed too.
for told in "never below 0, since 10 consumers take no more than the 50 items made" \
            "Two faults together take the count below 0" \
            "by then the count may be below five" \
            "stores over their additions, and they are lost" \
            "Either fault alone leaves the count at 0 or above"; do
    check "checkact's lesson: $told" grep -qF "$told" "$dir/real.html"
done
# The model is introduced once, before the page first speaks of it; Never
# is what it rules out, never what the runs did not show.
intro=$(grep -b -o 'id="model"' "$dir/real.html" | head -1 | cut -d: -f1)
first=$(grep -b -o -i 'the model' "$dir/real.html" | head -1 | cut -d: -f1)
check "the model introduced before its first use" test "${intro:-999999999}" -lt "${first:-0}"
check "the model introduced once" test "$(grep -c 'id="model"' "$dir/real.html")" -eq 1
check "Never only for what the model rules out" \
    bash -c "! grep -o 'Never[^<]*' '$dir/real.html' | grep -qv '^Never: the model rules it out'"
check "checkact's negative count not called Never: the model allows it" \
    grep -q 'class="verdict">A negative final count: [^<]*(the model allows it)' "$dir/real.html"
# checkact's bounds, -50..50, are what every run is checked against; the
# model proves the exact set within them.
check "the bounds every run is checked against told apart from what the model proves" \
    bash -c "grep -q 'No run can print a count outside -50..50' '$dir/real.html' &&
             grep -q 'The model allows, at full size, exactly <b>-49..50</b>: it proves its bounds, -50..50' '$dir/real.html'"
check "no =4500000 in prose" bash -c "! grep -q '<b>=[0-9]' '$dir/real.html'"
check "no schedule that was not followed" bash -c "! grep -q 'not followed' '$dir/real.html'"
check "a forced section only for the builds that lose updates or count" \
    test "$(grep -c '<h4>Forced on this machine</h4>' "$dir/real.html")" -eq 2

# The text of the page of real programs: the full-size sentence's indexes
# and sum agree with its worker count, and each build's schedule shown for
# its lowest value is for the lowest the small model allows, and ends there.
full_size_sentences() {
    sed -n 's/.*At full size \([0-9]*\) workers each add their own index, 0 to \([0-9]*\), to one shared total \([0-9]*\) times: with no addition lost it ends at (0 + 1 + &hellip; + \([0-9]*\)) &times; [0-9]* = \([0-9]*\) &times; [0-9]* = \([0-9]*\)\..*/\1 \2 \3 \4 \5 \6/p' "$1"
}
sentences_agree() {
    local workers last times also_last indexes total seen=0
    while read -r workers last times also_last indexes total; do
        seen=$((seen + 1))
        ((last == workers - 1 && also_last == workers - 1 && indexes == workers * (workers - 1) / 2 &&
          indexes * times == total)) || { echo "  $workers workers: 0 to $last, 0 + ... + $also_last = $indexes, x $times = $total"; return 1; }
    done < <(full_size_sentences "$1")
    ((seen == 3))
}
check "the full-size sentence of each experiment of additions: 0 to N-1 of N workers, their sum, the total" \
    sentences_agree "$dir/real.html"
# One line a build: the lowest it allows, the value said to be the lowest,
# and the shared value at the end of its schedule.
lowest_schedules() {
    awk '/allowed: <b>/ { match($0, /allowed: <b>[^<]*/); allowed = substr($0, RSTART + 12, RLENGTH - 12)
                          match(allowed, /-?[0-9]+/); lowest = substr(allowed, RSTART, RLENGTH) }
         /How the lowest value at / { match($0, /, -?[0-9]+, comes about/); said = substr($0, RSTART + 2, RLENGTH - 15)
                                      inside = 1; last = "" }
         inside && /<\/tr>$/ { n = split($0, cells, "<td>"); last = cells[n]; sub(/<\/td><\/tr>$/, "", last) }
         inside && /<\/table>/ { print lowest, said, last; inside = 0 }' "$1"
}
schedules_end_lowest() {
    local lowest said last seen=0
    while read -r lowest said last; do
        seen=$((seen + 1))
        [[ $said == "$lowest" && $last == "$lowest" ]] ||
            { echo "  allowed from $lowest, said lowest $said, the schedule ends with $last"; return 1; }
    done < <(lowest_schedules "$1")
    ((seen == 4))
}
check "each build's lowest schedule is for the lowest value allowed, and ends with it" \
    schedules_end_lowest "$dir/real.html"
# Each schedule's command, as a student would paste it, gives that schedule:
# the size the page shows it at, said as a small size, and the same value.
witness_commands_replay() {
    local line name value size seen=0
    while read -r line; do
        seen=$((seen + 1))
        [[ $line =~ at\ (the\ small\ size\ [^,]*(,\ [0-9]+\ consumers)?),\ (-?[0-9]+),\ comes\ about.*racelab\ --witness\ ([a-z0-9-]+)=(-?[0-9]+)\ --size\ ([0-9]+,[0-9]+) ]] ||
            { echo "  not a small size's command: $line"; return 1; }
        name=${BASH_REMATCH[4]} value=${BASH_REMATCH[5]} size=${BASH_REMATCH[6]}
        [[ ${BASH_REMATCH[3]} == "$value" ]] || { echo "  $name: shown for ${BASH_REMATCH[3]}, command for $value"; return 1; }
        local answer
        answer=$(timeout 60 "$lab" --witness "$name=$value" --size "$size" 2>&1; echo "exit status $?")
        head -n 1 <<<"$answer" |
            grep -q "^$name at ${BASH_REMATCH[1]}: a schedule that ends with $value\$" ||
            { echo "  racelab --witness $name=$value --size $size does not answer for ${BASH_REMATCH[1]}:"
              head -n 3 <<<"$answer" | sed 's/^/    /'; tail -n 1 <<<"$answer" | sed 's/^/    /'; return 1; }
    done < <(grep 'How the lowest value' "$1")
    ((seen == 4))
}
check "each schedule's command replays it, at the small size it is shown at" \
    witness_commands_replay "$dir/real.html"
# The command shown beside each schedule prints that schedule: at the small
# size the page shows, not the full size --witness answers for without
# --size. One line a build: the command's arguments, then the page's last
# step.
witness_commands() {
    awk '/How the lowest value at / { match($0, /racelab --witness [^<]*/); command = substr($0, RSTART + 8, RLENGTH - 8)
                                      inside = 1; last = "" }
         inside && /^<tr><td>/ { split($0, cells, "</td>"); last = cells[1]; sub(/^<tr><td>/, "", last) }
         inside && /<\/table>/ { print command " | " last; inside = 0 }' "$1"
}
commands_print_the_schedules() {
    local command last printed seen=0
    while IFS='|' read -r command last; do
        seen=$((seen + 1))
        # shellcheck disable=SC2086 # the command's words, as the page shows them
        printed=$(timeout 60 "$lab" $command | awk '/^ *[0-9]/ { step = $1 } END { print step }')
        [[ $printed == "${last# }" ]] ||
            { echo "  racelab $command: its last step is $printed, the page's ${last# }"; return 1; }
    done < <(witness_commands "$1")
    ((seen == 4))
}
check "each schedule's command prints the steps the page shows" \
    commands_print_the_schedules "$dir/real.html"
# The command beside each schedule in the notation of --schedule replays
# it: at the small size shown, it ends with the value it is shown for.
schedules_replay() {
    local kind text value seen=0 printed
    while read -r kind text; do
        if [[ $kind == value ]]; then
            value=$text
            continue
        fi
        seen=$((seen + 1))
        text=${text//&quot;/\"}
        [[ $text =~ ^racelab\ --schedule\ ([a-z0-9-]+)=\"([^\"]*)\"\ --size\ ([0-9]+,[0-9]+)$ ]] ||
            { echo "  not a small size's --schedule command: $text"; return 1; }
        printed=$(timeout 60 "$lab" --schedule "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}" --size "${BASH_REMATCH[3]}" | tail -n 1)
        [[ $printed =~ \ (-?[0-9]+)$ && ${BASH_REMATCH[1]} == "$value" ]] ||
            { echo "  $text prints \"$printed\", not $value"; return 1; }
    done < <(sed -n -e 's/.*How the lowest value at .*, \(-\{0,1\}[0-9][0-9]*\), comes about.*/value \1/p' \
                    -e 's/.*To replay it[^<]*<code[^>]*>\([^<]*\)<\/code>.*/command \1/p' "$1")
    ((seen == 4))
}
check "each schedule's --schedule command ends with its value" \
    schedules_replay "$dir/real.html"
check "the small model's size said to be small, beside what is said of full size" \
    test "$(grep -c '<p>Every order of the steps at the small size [0-9]' "$dir/real.html")" -eq 4
check "no reason promised for values the model rules out where it rules none out" \
    bash -c "grep -q 'exactly <b>0..4500000</b>: it proves its bounds, 0..4500000, and within them has a schedule for each of these values\\.' '$dir/real.html' &&
             grep -q 'exactly <b>-49..50</b>: [^<]* and a reason for each other\\.' '$dir/real.html'"
# A build whose runs printed nothing readable: not "Never" but what was so.
timeout 60 "$lab" --bin "$fakes" --runs 1 --cpus 1 --only fake-garbled --html "$dir/garbled.html" >/dev/null 2>&1
check "runs that printed no value said so" \
    grep -q 'class="verdict">A total below 4500000: no run printed a value (1 ran)\.' "$dir/garbled.html"
# The rule of three's bound only where it says much: not after 3 runs, after 30.
check "no failure bound after 3 runs" bash -c "! grep -q 'fails &lt; [0-9]' '$page'"
timeout 60 "$lab" --bin "$fakes" --runs 30 --cpus 1 --only fake-exact --html "$dir/thirty.html" >/dev/null 2>&1
check "the failure bound after 30 runs" grep -q '30 of 30 <span class="interval">fails &lt; 10.0%</span>' "$dir/thirty.html"

# The page laid out by the browser in a frame of a given width (a headless
# window is never narrower than 500), measured by a script of the frame
# around it: one line of facts, in a copy of that frame.
measure() { # page, width, where the facts go
    {
        cat <<'SCRIPT'
<!DOCTYPE html><html><body style="margin:0"><script>
function measure(frame) {
  const doc = frame.contentDocument, win = frame.contentWindow;
  const charts = [...doc.querySelectorAll("svg")].filter(svg => svg.getClientRects().length > 0);
  let titled = 0, dots = 0, hatched = 0, bars = 0, outside = [], smallest = Infinity;
  for (const svg of charts) {
    const box = svg.getBoundingClientRect(), scale = box.width / svg.viewBox.baseVal.width;
    if (svg.querySelector(":scope > title") && svg.querySelector(":scope > desc")) titled++;
    dots += svg.querySelectorAll(".dot").length;
    hatched += svg.querySelectorAll(".hatch").length;
    bars += [...svg.querySelectorAll("rect > title")].filter(t => t.textContent.includes("ended with -5 on")).length;
    for (const shape of svg.querySelectorAll("circle, rect, path, line, text")) {
      const b = shape.getBoundingClientRect();
      if (b.left < box.left - 1 || b.top < box.top - 1 || b.right > box.right + 1 || b.bottom > box.bottom + 1)
        outside.push(svg.querySelector("title").textContent + ": " + shape.tagName);
    }
    for (const text of svg.querySelectorAll("text"))
      smallest = Math.min(smallest, parseFloat(win.getComputedStyle(text).fontSize) * scale);
  }
  // The shared value ends each row of a schedule: in sight without scrolling.
  let hidden = 0;
  for (const row of doc.querySelectorAll("table.witness tr")) {
    const box = row.closest(".scroll").getBoundingClientRect();
    if (row.lastElementChild.getBoundingClientRect().right > box.right + 1) hidden++;
  }
  // The key numbers of a result table, and the worker that moves in each
  // step of a schedule, in sight without scrolling.
  let keys = 0, actors = 0;
  for (const cell of doc.querySelectorAll("table.results td.key, table.witness td.act")) {
    if (cell.getClientRects().length === 0) continue;
    const box = cell.closest(".scroll").getBoundingClientRect();
    if (cell.getBoundingClientRect().right > box.right + 1) cell.matches(".key") ? keys++ : actors++;
  }
  // Each control shown has a name, takes the focus (so Enter and Space reach
  // it) and opens and closes what it folds.
  const controls = [...doc.querySelectorAll("summary")].filter(s => s.getClientRects().length > 0);
  let named = 0, focusable = 0, toggles = 0;
  for (const control of controls) {
    if ((control.computedName || "").trim()) named++;
    control.focus();
    if (control.tabIndex >= 0 && doc.activeElement === control) focusable++;
    const folder = control.parentElement, open = folder.open;
    control.click();
    if (folder.open !== open) toggles++;
    control.click();
  }
  const shut = [...doc.querySelectorAll("details")].filter(d =>
    ![...d.querySelectorAll(":scope > :not(summary)")].some(e => e.checkVisibility() && e.getBoundingClientRect().height > 0)).length;
  const scrolling = [...doc.querySelectorAll(".scroll, pre, code")].filter(e => e.scrollWidth > e.clientWidth + 1).length;
  // What sticks out, unless a box of its own scrolls it.
  const scrolled = e => { for (let p = e.parentElement; p; p = p.parentElement)
                            if (win.getComputedStyle(p).overflowX !== "visible") return true;
                          return false; };
  const wider = [...doc.body.querySelectorAll("*")].filter(e => e.getBoundingClientRect().right > win.innerWidth + 1 && !scrolled(e))
                  .map(e => e.tagName + " in " + (e.closest("section[id]") || doc.body).id);
  document.body.insertAdjacentHTML("beforeend", "<pre id=\"facts\">" +
    `charts=${charts.length} titled=${titled} dots=${dots} hatched=${hatched} bars=${bars} hidden=${hidden} ` +
    `keys=${keys} actors=${actors} controls=${controls.length} named=${named} focusable=${focusable} toggles=${toggles} shut=${shut} ` +
    `scrolling=${scrolling} ` +
    `document=${doc.documentElement.scrollWidth} window=${win.innerWidth} ` +
    `text=${smallest === Infinity ? 0 : Math.floor(smallest * 10) / 10} outside=${outside.length} ` +
    `(${outside.slice(0, 3).join("; ")}) wider=(${wider.slice(0, 3).join(", ")})</pre>`);
}
</script>
SCRIPT
        printf '<iframe width="%s" height="4000" scrolling="no" onload="measure(this)" srcdoc="' "$2"
        sed 's/&/\&amp;/g; s/"/\&quot;/g' "$1"
        echo '"></iframe></body></html>'
    } >"$dir/frame.html"
    browse --enable-blink-features=ComputedAccessibilityInfo --dump-dom "file://$dir/frame.html" 2>/dev/null | grep -o 'id="facts">[^<]*' | sed 's/^id="facts">//' >"$3"
}
fact() { grep -o "\b$1=[0-9.]*" "$2" | cut -d= -f2; }

# Paper: the page with its print rules applied on screen, in a frame as wide
# as an A4 page inside its margins.
sed 's/@media print/@media all/' "$page" >"$dir/page-print.html"
sed 's/@media print/@media all/' "$dir/real.html" >"$dir/real-print.html"
# Each: what is laid out, the page, the width, and the charts it shows.
layouts=("a laptop|page.html|1280|4" "a phone|page.html|390|4" "paper|page-print.html|680|4"
         "a laptop, real programs|real.html|1280|6" "a phone, real programs|real.html|390|6"
         "paper, real programs|real-print.html|680|6")
for layout in "${layouts[@]}"; do
    IFS='|' read -r where file width charts <<<"$layout"
    facts=$dir/facts-$width-$file
    measure "$dir/$file" "$width" "$facts"
    check "$where: the page is laid out ($(cat "$facts"))" test -s "$facts"
    check "$where: no wider than the window" test "$(fact document "$facts")" -le "$(fact window "$facts")"
    check "$where: each of the $charts charts shown once, with its title and description" \
        test "$(fact charts "$facts")" -eq "$charts" -a "$(fact titled "$facts")" -eq "$charts"
    check "$where: no chart drawn outside its box" test "$(fact outside "$facts")" -eq 0
    check "$where: no chart text under 10 pixels" awk -v px="$(fact text "$facts")" 'BEGIN { exit !(px >= 10) }'
    check "$where: every schedule's shared value in sight" test "$(fact hidden "$facts")" -eq 0
    check "$where: each result table's runs, median, loss and outcome in sight" test "$(fact keys "$facts")" -eq 0
    check "$where: the worker that moves in each step of a schedule in sight" test "$(fact actors "$facts")" -eq 0
    # On paper everything folded is shown, and there is nothing to press.
    if [[ $where == paper* ]]; then
        check "$where: every folded part shown" test "$(fact shut "$facts")" -eq 0
    else
        controls=$(fact controls "$facts")
        check "$where: folded parts, each with a control that is named, takes the focus and opens it" \
            test "$controls" -gt 0 -a "$(fact named "$facts")" -eq "$controls" \
                 -a "$(fact focusable "$facts")" -eq "$controls" -a "$(fact toggles "$facts")" -eq "$controls"
    fi
    # A phone may scroll them in their boxes; paper cannot.
    if ((width != 390)); then
        check "$where: no table, listing or command scrolls sideways" test "$(fact scrolling "$facts")" -eq 0
    fi
    if [[ $file == page.html ]]; then
        check "$where: a dot per run of fake-exact and fake-plain: $((6 * counts))" \
            test "$(fact dots "$facts")" -eq $((6 * counts))
        check "$where: a bar of the histogram for -5 on each CPU count" test "$(fact bars "$facts")" -eq $counts
        ((counts == 1)) ||
            check "$where: the histogram's CPU counts told apart by stripes too" test "$(fact hatched "$facts")" -gt 0
    fi
done

all_checks_passed
