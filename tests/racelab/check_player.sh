#!/usr/bin/env bash
# Drives the page's step players and explorers in a real browser, at a
# laptop's width and a phone's, and checks what they show against the lab:
# each player, stepped to its end with "next step", shows at each step the
# shared value the lab's --schedule prints for that schedule, and ends with
# the value its label names; "previous step" and "play" go back and to the
# end; an explorer starts with every value the model allows still possible,
# and a random schedule clicked in with "step worker N" ends where
# `racelab --schedule NAME=SCHED --size A,B` says, with only that value
# still possible; undo and reset go back. Every button is a named button
# that takes the focus, nothing sticks out of the phone's width, and the
# page refers to nothing outside itself.
#
#   check_player.sh RACELAB CHROMIUM
set -uo pipefail
lab=$1 chromium=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

browse() { headless_chromium "$chromium" "$dir/profile" "$@"; }

# One build whose additions are lost, one with a lock, and the count, whose
# explorer is left out at its small size.
timeout 120 "$lab" --runs 1 --cpus 1 --timeout 10 --only addup-plain,lock-spin,checkact \
    --html "$dir/page.html" >/dev/null 2>&1 || { echo "FAIL: the lab did not write the page"; exit 1; }
page=$dir/page.html
check "nothing outside the file: no URL, script source, link, image or import" \
    bash -c "! grep -qiE 'https?:|<script[^>]*src|<link|<img|<iframe|src=|@import|url\\(' '$page'"
check "checkact's explorer left out, with what its states would cost" \
    grep -q 'No explorer of your own schedule at this size: its workers, each told apart, reach more than [0-9]* states, more than the page&#39;s 200 KB for them\.' "$page"
check "the others' explorers say what their states cost the page" \
    test "$(grep -c 'states, [0-9]* bytes of this page' "$page")" -eq 2

# The page in a frame of a given width, driven by a script of the frame
# around it, which writes what it found into the title: a line for each
# player and each explorer, and the facts of the whole.
drive() { # width, seed, where the findings go
    {
        cat <<'SCRIPT'
<!DOCTYPE html><html><head><title>driving</title></head><body style="margin:0"><script>
let seed = SEED;
const random = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return Math.floor(seed / 65536) % n; };
const off = b => b.getAttribute("aria-disabled") === "true";
const found = [];
function players(doc) {
  for (const g of doc.querySelectorAll('div.player[role="group"]')) {
    const shared = () => g.querySelector('[aria-label="shared value"]').textContent;
    const next = g.querySelector('button[aria-label="next step"]');
    const prev = g.querySelector('button[aria-label="previous step"]');
    const seen = [];
    while (!off(next) && seen.length < 10000) { next.click(); seen.push(shared()); }
    const rows = [...g.parentElement.querySelectorAll("table.witness")[0].rows].filter(r => r.cells[0].tagName === "TD");
    const current = rows.findIndex(r => r.classList.contains("current")) + 1;
    prev.click();
    const back = shared();
    const command = g.parentElement.querySelector("code.schedule").textContent;
    found.push(`player|${g.getAttribute("aria-label")}|${seen.join(",")}|${current}|${back}|${command}`);
  }
}
function explorers(doc) {
  for (const g of doc.querySelectorAll('div.explorer[role="group"]')) {
    const shared = () => g.querySelector('[aria-label="shared value"]').textContent;
    const still = () => g.querySelector('[aria-label="still possible"]').textContent;
    const allowed = [...g.closest("section").querySelectorAll("p")]
      .find(p => p.textContent.startsWith("Every order of the steps")).querySelector("b").textContent;
    const first = [shared(), still()], workers = [], values = [];
    for (;;) {
      const able = [...g.querySelectorAll('button[aria-label^="step worker "]')].filter(b => !off(b));
      if (able.length === 0 || workers.length > 10000) break;
      const b = able[random(able.length)];
      values.push(shared());
      b.click();
      workers.push(b.getAttribute("aria-label").replace("step worker ", ""));
    }
    const end = [shared(), still()];
    g.querySelector('button[aria-label="undo"]').click();
    const undone = shared() === values[values.length - 1];
    g.querySelector('button[aria-label="reset"]').click();
    const reset = shared() === first[0] && still() === first[1];
    found.push(`explorer|${g.dataset.name}|${g.dataset.size}|${workers.join(" ")}|${end[0]}|${end[1]}|${first[1]}|${allowed}|${undone}|${reset}`);
  }
}
// Every button of a player or an explorer: a button, named, that takes the
// focus; and nothing of them wider than the frame.
function facts(doc, win) {
  const buttons = [...doc.querySelectorAll('[role="group"] button')].filter(b => b.checkVisibility());
  let named = 0, focusable = 0;
  for (const b of buttons) {
    if ((b.computedName || "").trim() === b.getAttribute("aria-label")) named++;
    b.focus();
    if (doc.activeElement === b) focusable++;
  }
  const wider = [...doc.querySelectorAll('[role="group"], [role="group"] *')].filter(g => g.getBoundingClientRect().right > win.innerWidth + 1).map(e => e.tagName + "." + e.className).join(" ");
  found.push(`facts|buttons=${buttons.length}|named=${named}|focusable=${focusable}|wider=${wider}|document=${doc.documentElement.scrollWidth}|window=${win.innerWidth}`);
}
// Play runs a player to its end by itself: polled, never waited for a time.
function played(doc, then) {
  const g = doc.querySelector('div.player[role="group"]');
  g.querySelector('button[aria-label="first step"]').click();
  g.querySelector('button[aria-label="play"]').click();
  const last = g.querySelector(".count");
  const poll = () => /^step (\d+) of \1$/.test(last.textContent) ? then(g.querySelector('[aria-label="shared value"]').textContent) : setTimeout(poll, 100);
  poll();
}
function drive(frame) {
  const doc = frame.contentDocument, win = frame.contentWindow;
  players(doc);
  explorers(doc);
  facts(doc, win);
  played(doc, value => {
    found.push(`played|${value}`);
    document.title = found.join(" ## ");
  });
}
</script>
SCRIPT
        printf '<iframe width="%s" height="3000" scrolling="no" onload="drive(this)" srcdoc="' "$1"
        sed 's/&/\&amp;/g; s/"/\&quot;/g' "$page"
        echo '"></iframe></body></html>'
    } | sed "s/^let seed = SEED;/let seed = $2;/" >"$dir/frame.html"
    browse --enable-blink-features=ComputedAccessibilityInfo --virtual-time-budget=120000 \
        --window-size=1400,1000 --dump-dom "file://$dir/frame.html" 2>/dev/null |
        sed -n 's:.*<title>\(.*\)</title>.*:\1:p' | sed 's/ ## /\n/g; s/&amp;/\&/g; s/&quot;/"/g' >"$3"
}

# The shared value after each step, as the lab prints the schedule.
shared_values() { # NAME=SCHED, size
    timeout 60 "$lab" --schedule "$1" --size "$2" | awk '/^ *[0-9]+ / { values = values sep $NF; sep = "," } END { print values }'
}
# What the lab's --schedule says it ends with.
ends_with() { timeout 60 "$lab" --schedule "$1" --size "$2" | tail -n 1 | grep -o -- '-\{0,1\}[0-9]*$'; }

players_agree() { # findings
    local label seen current back command seen_players=0 name sched size expected
    while IFS='|' read -r _ label seen current back command; do
        seen_players=$((seen_players + 1))
        [[ $command =~ ^racelab\ --schedule\ ([a-z0-9-]+)=\"([^\"]*)\"\ --size\ ([0-9]+,[0-9]+)$ ]] ||
            { echo "  no command beside the player \"$label\": $command"; return 1; }
        name=${BASH_REMATCH[1]} sched=${BASH_REMATCH[2]} size=${BASH_REMATCH[3]}
        expected=$(shared_values "$name=$sched" "$size")
        [[ $seen == "$expected" ]] || { echo "  $name: the player shows $seen, the lab $expected"; return 1; }
        [[ $label == *" ${seen##*,}" ]] || { echo "  \"$label\" ends at ${seen##*,}"; return 1; }
        [[ ${label##* } == "$(ends_with "$name=$sched" "$size")" ]] ||
            { echo "  \"$label\": the lab ends elsewhere"; return 1; }
        local count=${seen//[^,]/}
        ((current == ${#count} + 1)) || { echo "  $name: row $current highlighted at the last step"; return 1; }
        IFS=, read -ra values <<<"$seen"
        [[ $back == "${values[-2]}" ]] || { echo "  $name: back one step shows $back, not ${values[-2]}"; return 1; }
    done < <(grep '^player|' "$1")
    ((seen_players == 3)) || { echo "  $seen_players players"; return 1; }
}

explorers_agree() { # findings
    local name size sched value still first allowed undone reset seen=0 printed
    while IFS='|' read -r _ name size sched value still first allowed undone reset; do
        seen=$((seen + 1))
        printed=$(ends_with "$name=$sched" "$size")
        echo "  $name: clicked \"$sched\": $value; racelab --schedule $name=\"$sched\" --size $size: $printed"
        [[ $value == "$printed" ]] || return 1
        [[ $still == "$value" ]] || { echo "  still possible at the end: $still"; return 1; }
        [[ $first == "${allowed#only }" ]] || { echo "  still possible at the start: $first, allowed: $allowed"; return 1; }
        [[ $undone == true && $reset == true ]] || { echo "  undo $undone, reset $reset"; return 1; }
    done < <(grep '^explorer|' "$1")
    ((seen == 2)) || { echo "  $seen explorers"; return 1; }
}

fact() { grep '^facts|' "$2" | tr '|' '\n' | sed -n "s/^$1=//p"; }

seed=$((RANDOM * 32768 + RANDOM))
echo "the random schedules' seed: $seed"
for width in 1280 390; do
    findings=$dir/found-$width
    drive "$width" "$seed" "$findings"
    check "at $width px: the players and explorers were driven ($(wc -l <"$findings") lines)" grep -q '^played|' "$findings"
    check "at $width px: each player shows the lab's shared value at each step, and ends with its label's" \
        players_agree "$findings"
    check "at $width px: a random schedule clicked in each explorer ends where --schedule says" \
        explorers_agree "$findings"
    check "at $width px: play runs the first player to its end, 0" grep -qx 'played|0' "$findings"
    buttons=$(fact buttons "$findings")
    check "at $width px: every one of the $buttons buttons shown named and taking the focus ($(grep '^facts' "$findings"))" \
        test "${buttons:-0}" -gt 0 -a "$(fact named "$findings")" = "$buttons" -a "$(fact focusable "$findings")" = "$buttons"
    check "at $width px: no player or explorer wider than the window, nor the page ($(grep "^facts" "$findings"))" \
        test -z "$(fact wider "$findings")" -a "$(fact document "$findings")" -le "$(fact window "$findings")"
done

all_checks_passed
