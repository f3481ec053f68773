// The page's step players and explorers: the data each carries, in its own
// attributes, and the one script that makes them, inline, so that the page
// stays one file that works offline. Without the script the tables beside
// them still read, and on paper only the tables are printed.
#include "report/cells.hpp"
#include "report/page.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

namespace racelab {

namespace {

using json = nlohmann::json;

// What the record holds of a step may be missing (an older record) or
// fewer than the table's steps: then the player shows the table's alone.
json shown_json(const std::vector<ShownStep> &shown, std::size_t at, std::size_t steps)
{
    // The fillers are values the script takes as absent: an empty instruction adds no brackets, a
    // null holds is skipped, and an empty source hides its line. Giving three entries in both
    // cases keeps every position in a step fixed. The test also keeps the index below in range,
    // since the caller's at stays under the number of table steps.
    if (shown.size() != steps)
        return {"", nullptr, ""};
    const ShownStep &s = shown[at];
    // A step without a held value sends null, not 0, so the script can tell it from a worker that
    // holds zero.
    return {s.instruction, s.holds ? json(*s.holds) : json(nullptr), s.source};
}

// JSON in an attribute: escaped() leaves no quote to end the attribute
// early, and the browser gives the script back the JSON as it was.
std::string data_attribute(const char *name, const std::string &text)
{
    // The result begins with a space, so it can directly follow another attribute's closing quote.
    // Only the text is escaped; the name goes in as it is and has to be a plain literal.
    return fmt::format(" data-{}=\"{}\"", name, escaped(text));
}
std::string data_attribute(const char *name, const json &value)
{
    // With its default handler dump throws on bytes that are not valid UTF-8; replace writes the
    // replacement character instead, so one bad byte in a step's text does not stop the page. The
    // -1 keeps the JSON compact, and false leaves non-ASCII text unescaped.
    return data_attribute(name, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace

// Builds the attribute in full and takes its length, so the count covers the name, the quotes and
// what escaping adds. It has to stay the same expression as in explorer_html, or this size and the
// bytes stated on the page would differ.
std::size_t explorer_bytes(const ExplorerGraph &graph)
{
    return data_attribute("graph", graph.encoded()).size();
}

// Writes an empty element that the script fills. Position k means k steps taken: 0 shows start as
// the shared value, and any later k shows the one in entry k - 1. The same index picks the row to
// highlight in each witness table under the player's parent element, so steps must be in the order
// of the table's rows, and the player must share a parent with its table.
std::string player_html(long long value, long long start, const std::vector<TableStep> &steps,
                        const std::vector<ShownStep> &shown)
{
    // Without steps the player would be a row of buttons stuck at step 0 of 0.
    if (steps.empty())
        return "";
    json data = json::array();
    for (std::size_t i = 0; i < steps.size(); i++) {
        // Each step becomes a flat array of six that the script reads by position: worker 1 doing
        // "read", with 0 shared afterwards and nothing recorded, gives [1,"read",0,"",null,""]. A
        // change of order here needs the same change in the script.
        json step = {steps[i].worker, steps[i].what, steps[i].shared};
        // The parts are appended one by one, since pushing the returned array whole would nest it
        // at position 3. The loop keeps that temporary alive until it ends and nothing reads it
        // later, so its parts can be moved out.
        for (json &part : shown_json(shown, i, steps.size()))
            step.push_back(std::move(part));
        data.push_back(std::move(step));
    }
    // The element stays hidden until the script has filled it, so a reader without the script does
    // not see an empty bordered box.
    return fmt::format("<div class=\"player\" role=\"group\" aria-label=\"step by step, the "
                       "schedule that ends with {}\" data-start=\"{}\"{} hidden></div>\n",
                       value, start, data_attribute("steps", data));
}

// Gives the explorer with its heading and explanation, or a note of why there is none, or nothing
// when no reason was recorded either. The reason is set before a full stop, so it should be a
// phrase without one of its own.
std::string explorer_html(const Build &build, const SmallModel &model)
{
    if (!model.explorer)
        return model.explorer_left_out.empty()
                   ? ""
                   : "<p class=\"explorer-note\">No explorer of your own schedule at this size: " +
                         escaped(model.explorer_left_out) + ".</p>\n";
    // Built once and used twice: as markup, and for the byte count told to the reader. The script
    // starts an empty path at state 0, so that has to be the state before any step. The second
    // entry of a state is a bit mask of finished workers: 5 means workers 0 and 2. JavaScript's
    // bit operations work on 32 bits, so the mask can tell apart only workers 0 to 31.
    const std::string graph = data_attribute("graph", model.explorer->encoded());
    // The name goes in twice, for the label and for data-name. From data-name and data-size the
    // script writes the command that replays the reader's path, folding repeats: the choices 0, 0,
    // 1, 0 become "0*2 1 0". That is why data-size takes size_argument while the prose takes size.
    return fmt::format(
        "<h4 class=\"explorer-note\">Your own schedule</h4>\n<p class=\"explorer-note\">Choose "
        "which worker takes the "
        "next step, and see the shared value, what each worker holds, and which final values "
        "are still possible from there, out of every order of the steps at {}: {} states, {} "
        "bytes of this page.<noscript> (This needs the page's script.)</noscript></p>\n"
        "<div class=\"explorer\" role=\"group\" aria-label=\"your own schedule of {}: choose "
        "the worker that takes the next step\" data-name=\"{}\" data-size=\"{}\"{} hidden></div>\n",
        escaped(model.size), model.explorer->states.size(), graph.size(), escaped(build.name),
        escaped(build.name), escaped(model.size_argument), graph);
}

// The class names are shared with the script, which sets current on witness rows and acts on
// worker rows, so a rename must be made in both. The .player, .explorer and .now rules set no
// display on purpose of the hidden attribute: a display given here would override it and show
// boxes and source lines that should stay out of sight. Print needs its own rule because by then
// the script has removed hidden. The raw string ends at the first closing bracket followed by a
// double quote, so that pair cannot appear inside it.
const char *const player_style = R"(
.player, .explorer { border: 1px solid #888; padding: 0.5em; margin: 0.5em 0; }
.controls { display: flex; flex-wrap: wrap; gap: 0.4em; align-items: center; margin-bottom: 0.4em; }
.player button, .explorer button { font: inherit; padding: 0.3em 0.7em; border: 1px solid #1f5f99; border-radius: 3px; background: #e8eef5; color: #1a1a1a; cursor: pointer; }
.player button[aria-disabled="true"], .explorer button[aria-disabled="true"] { opacity: 0.45; cursor: default; }
.player button:focus-visible, .explorer button:focus-visible { outline: 3px solid #b35900; outline-offset: 2px; }
.player output, .explorer output { font-weight: bold; }
.now { margin: 0.3em 0; } .now code, code.source { white-space: normal; overflow-wrap: anywhere; }
table.workers th, table.workers td { text-align: left; white-space: normal; } table.workers td { overflow-wrap: anywhere; } table.workers tr.acts td { background: #f6f1e4; }
table.witness tr.current td { background: #fde9b8; font-weight: bold; }
ol.history { max-height: 12em; overflow-y: auto; font-size: 0.85em; margin: 0.3em 0; padding-left: 2.5em; }
ol.history li[aria-current] { background: #fde9b8; }
code.command { white-space: normal; overflow-wrap: anywhere; }
@media print { .player, .explorer, .explorer-note { display: none !important; } }
)";

// The players and explorers, each made from its element's data. Buttons
// that cannot act now are marked aria-disabled rather than disabled, so that
// the focus stays where it was and the keyboard goes on from there.
const char *const player_script = R"(
"use strict";
(() => {
  const make = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const named = (e, name) => { e.setAttribute("aria-label", name); return e; };
  const button = (name, text, act) => {
    const b = named(make("button", "", text), name);
    b.type = "button";
    b.addEventListener("click", () => { if (b.getAttribute("aria-disabled") !== "true") act(); });
    return b;
  };
  const able = (b, on) => b.setAttribute("aria-disabled", on ? "false" : "true");
  const line = (...parts) => { const p = make("p", "now"); p.append(...parts); return p; };
  // One row a worker: its steps, what it holds, where it is.
  const workersTable = numbers => {
    const table = make("table", "workers"), rows = new Map();
    const head = table.insertRow();
    for (const name of ["worker", "steps taken", "holds", "now"]) head.append(make("th", "", name));
    for (const w of numbers) {
      const row = table.insertRow();
      row.insertCell().textContent = w;
      rows.set(w, [row, row.insertCell(), row.insertCell(), row.insertCell()]);
    }
    return { table, rows };
  };
  const schedule = workers => {
    const items = [];
    for (let i = 0; i < workers.length;) {
      let n = 1;
      while (i + n < workers.length && workers[i + n] === workers[i]) n++;
      items.push(n === 1 ? `${workers[i]}` : `${workers[i]}*${n}`);
      i += n;
    }
    return items.join(" ");
  };
  const told = (what, instruction) => instruction ? `${what} (${instruction})` : what;

  // steps: [worker, what, shared after, instruction, holds, source]
  const player = box => {
    const steps = JSON.parse(box.dataset.steps);
    const numbers = [...new Set(steps.map(s => s[0]))].sort((a, b) => a - b);
    const tables = [...box.parentElement.querySelectorAll("table.witness")]
      .map(t => [...t.rows].filter(r => r.cells[0] && r.cells[0].tagName === "TD"));
    let at = 0, timer = null;
    const prev = button("previous step", "\u25c0 previous", () => show(at - 1));
    const next = button("next step", "next \u25b6", () => show(at + 1));
    const play = button("play", "play", () => timer ? stop() : start());
    const reset = button("first step", "start", () => { stop(); show(0); });
    const count = make("span", "count");
    count.setAttribute("aria-live", "polite");
    const shared = named(make("output"), "shared value");
    const now = make("code"), source = make("code", "source");
    const { table, rows } = workersTable(numbers);
    const stop = () => {
      clearInterval(timer);
      timer = null;
      play.textContent = "play";
      named(play, "play");
    };
    const start = () => {
      if (at === steps.length) show(0);
      timer = setInterval(() => show(at + 1), 900);
      play.textContent = "pause";
      named(play, "pause");
    };
    const show = k => {
      at = Math.max(0, Math.min(steps.length, k));
      const s = steps[at - 1];
      count.textContent = `step ${at} of ${steps.length}`;
      shared.textContent = s ? s[2] : box.dataset.start;
      now.textContent = s ? `worker ${s[0]}: ${told(s[1], s[3])}` : "before the first step";
      source.textContent = s && s[5] ? s[5] : "";
      source.parentElement.hidden = !(s && s[5]);
      for (const w of numbers) {
        const own = steps.filter(t => t[0] === w), taken = steps.slice(0, at).filter(t => t[0] === w);
        const held = taken.filter(t => t[4] !== null && t[4] !== undefined).pop();
        const [row, steps_, holds, where] = rows.get(w);
        row.classList.toggle("acts", !!s && s[0] === w);
        steps_.textContent = `${taken.length} of ${own.length}`;
        holds.textContent = held ? held[4] : "-";
        where.textContent = taken.length === own.length ? "finished" : taken.length === 0 ? "not started"
          : `next: ${own[taken.length][1]}`;
      }
      for (const list of tables) list.forEach((r, i) => r.classList.toggle("current", i === at - 1));
      able(prev, at > 0);
      able(next, at < steps.length);
      able(reset, at > 0);
      if (at === steps.length && timer) stop();
    };
    box.addEventListener("keydown", e => {
      if (e.key === "ArrowRight") show(at + 1);
      else if (e.key === "ArrowLeft") show(at - 1);
    });
    box.append(make("div", "controls"), line("shared value: ", shared), line(now), line(source), table);
    box.firstChild.append(reset, prev, next, play, count);
    box.hidden = false;
    show(0);
  };

  // graph: {workers, steps: [[what, instruction, holds, source]], possible:
  // [set as text], states: [[shared, done, still, worker, to, step, ...]]}
  const explorer = box => {
    const g = JSON.parse(box.dataset.graph);
    const numbers = [...Array(g.workers).keys()];
    let path = [];
    const here = () => path.length ? path[path.length - 1].to : 0;
    const movesOf = s => {
      const state = g.states[s], moves = new Map();
      for (let i = 3; i < state.length; i += 3) moves.set(state[i], { to: state[i + 1], step: state[i + 2] });
      return moves;
    };
    const steppers = numbers.map(w => button(`step worker ${w}`, `worker ${w}`, () => {
      const m = movesOf(here()).get(w);
      if (m) { path.push({ worker: w, to: m.to, step: m.step }); show(); }
    }));
    const undo = button("undo", "undo", () => { path.pop(); show(); });
    const reset = button("reset", "reset", () => { path = []; show(); });
    const shared = named(make("output"), "shared value");
    const still = named(make("output"), "still possible");
    const said = make("span");
    said.setAttribute("aria-live", "polite");
    const typed = named(make("code", "command"), "schedule so far");
    const history = make("ol", "history");
    const { table, rows } = workersTable(numbers);
    const show = () => {
      const s = here(), state = g.states[s], moves = movesOf(s);
      const finished = w => ((state[1] >>> w) & 1) === 1;
      shared.textContent = state[0];
      still.textContent = g.possible[state[2]] || "none";
      for (const w of numbers) {
        const m = moves.get(w), taken = path.filter(p => p.worker === w);
        const held = taken.map(p => g.steps[p.step][2]).filter(h => h !== null).pop();
        steppers[w].textContent = `worker ${w}: ` + (m ? g.steps[m.step][0] : finished(w) ? "finished" : "waits");
        able(steppers[w], !!m);
        const [row, steps_, holds, where] = rows.get(w);
        row.classList.toggle("acts", path.length > 0 && path[path.length - 1].worker === w);
        steps_.textContent = taken.length;
        holds.textContent = held === undefined ? "-" : held;
        where.textContent = finished(w) ? "finished" : m ? `next: ${told(g.steps[m.step][0], g.steps[m.step][1])}` : "waits";
      }
      history.replaceChildren(...path.map((p, i) => {
        const step = g.steps[p.step], item = make("li", "", `worker ${p.worker}: ${told(step[0], step[1])}`);
        if (step[3]) item.append(make("br"), make("code", "source", step[3]));
        if (i === path.length - 1) item.setAttribute("aria-current", "step");
        return item;
      }));
      if (history.lastChild) history.scrollTop = history.scrollHeight;
      const workers = path.map(p => p.worker);
      typed.textContent = workers.length
        ? `racelab --schedule ${box.dataset.name}="${schedule(workers)}" --size ${box.dataset.size}` : "";
      said.textContent = numbers.every(finished) ? `every worker has finished: it ends with ${state[0]}`
        : moves.size === 0 ? "no worker can go on" : `${path.length} steps taken`;
      able(undo, path.length > 0);
      able(reset, path.length > 0);
    };
    const controls = make("div", "controls");
    controls.append(...steppers, undo, reset);
    box.append(controls, line("shared value: ", shared, "; still possible: ", still),
               line(said), table, history, line("As a schedule to replay: ", typed));
    box.hidden = false;
    show();
  };

  document.querySelectorAll("div.player[data-steps]").forEach(player);
  document.querySelectorAll("div.explorer[data-graph]").forEach(explorer);
})();
)";

} // namespace racelab
