// The explorer's walk of every state, and the graph as the page carries it.
#include "model/explorer.hpp"

#include "base/value_set.hpp"
#include "machine/source_lines.hpp"
#include "model/model.hpp"
#include "model/witness.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace racelab {

namespace {

using json = nlohmann::json;

// The whole state with every worker told apart: Machine::key() folds
// workers of a kind in the same local state into one, which the student,
// naming each worker, does not.
std::string state_key(const Machine &machine)
{
    // Workers go in by number, so the same local states held by different workers give different
    // keys. The separator keeps neighbouring parts apart: without it, local keys "a" and "bc"
    // would join to the same text as "ab" and "c".
    std::string key = machine.shared_key();
    for (std::size_t w = 0; w < machine.workers(); w++)
        key += '\x1f' + machine.local_key(w);
    return key;
}

std::uint64_t done_bits(const Machine &machine)
{
    // Bit w stands for worker w: with workers 0 and 2 finished the result is 5. The 1 is widened
    // to 64 bits before the shift, so worker 31 is still an ordinary bit.
    std::uint64_t bits = 0;
    for (std::size_t w = 0; w < machine.workers(); w++)
        if (machine.done(w))
            bits |= std::uint64_t{1} << w;
    return bits;
}

// Numbers each distinct value once, in the order they first come.
template <typename V> class Numbering {
  public:
    std::size_t number(const V &value)
    {
        // The size is read before the value is appended, so a new value's number is its index in
        // values_; a known value keeps the number it has.
        const auto [at, added] = numbers_.try_emplace(value, values_.size());
        if (added)
            values_.push_back(value);
        return at->second;
    }
    std::vector<V> take()
    {
        // Empties values_ but not numbers_, so this comes last: a number given out afterwards
        // would no longer match an index.
        return std::move(values_);
    }

  private:
    std::map<V, std::size_t> numbers_;
    std::vector<V> values_;
};

// Gives ShownStep the order that Numbering's map needs. All four fields take part: one left out
// would merge steps that differ only there, and moves would then show the wrong step.
struct StepKey {
    ShownStep step;
    bool operator<(const StepKey &other) const
    {
        return std::tie(step.what, step.instruction, step.holds, step.source) <
               std::tie(other.step.what, other.step.instruction, other.step.holds,
                        other.step.source);
    }
};

// The final values still possible from each state: those of the finished
// states it leads to. The moves may go round (a lock tried again), so the
// sets grow until no state's changes.
std::vector<std::set<long long>> still_possible(const std::vector<ExplorerState> &states,
                                                std::uint64_t all_done)
{
    std::vector<std::set<long long>> sets(states.size());
    // Finished states seed the sets with their own value. A state from which no finished state can
    // be reached keeps an empty set.
    for (std::size_t s = 0; s < states.size(); s++)
        if (states[s].done == all_done)
            sets[s].insert(states[s].shared);
    for (bool grew = true; grew;) {
        grew = false;
        // Goes backwards because a state is numbered when first reached, so many moves lead to
        // higher numbers and one pass carries values far. The insert stands left of the || so that
        // it still runs once grew is true. The loop ends because sets only grow, and only by
        // values seeded above.
        for (std::size_t s = states.size(); s-- > 0;)
            for (const ExplorerMove &move : states[s].moves)
                for (long long value : sets[move.to])
                    grew = sets[s].insert(value).second || grew;
    }
    return sets;
}

std::uint64_t every_worker(std::size_t workers)
{
    // Three workers give 7. The shift needs fewer than 64 workers, which the check against
    // explorer_most_workers ensures both in the walk and in decoded().
    return (std::uint64_t{1} << workers) - 1;
}

} // namespace

ShownStep shown_step(const Image &image, const Step &s)
{
    const ResultType type = image.result_type();
    ShownStep shown{witness::step_text(s, witness::LoadRole::none, type), std::string(s.text),
                    std::nullopt, ""};
    if (const SourceLine *line = image.source_lines().find(s.address))
        shown.source = place_text(*line) + (line->text.empty() ? "" : "  " + line->text);
    // An access to only part of the result variable carries no value the program would print, so
    // it leaves `holds` empty; so does any step on it that is neither a load nor a store.
    const bool whole_result =
        s.variable == image.build().result_variable && s.offset == 0 && s.width == type.bytes();
    if (whole_result && s.kind == StepKind::load)
        shown.holds = type.value(s.before);
    else if (whole_result && s.kind == StepKind::store)
        shown.holds = type.value(s.after);
    return shown;
}

std::optional<ExplorerGraph> explorer_graph(const Image &image, const Size &size,
                                            std::size_t most_states, const Cancellation &cancel)
{
    const Machine start(image, size);
    // Comes before the first done_bits, which has one bit per worker to give.
    if (start.workers() > explorer_most_workers)
        return std::nullopt;
    ExplorerGraph graph;
    graph.workers = start.workers();
    std::unordered_map<std::string, std::size_t> numbers{{state_key(start), 0}};
    // Filled in step with graph.states and popped once per state walked, so the front is the
    // machine of state `walked`. Only the frontier keeps whole machines.
    std::deque<Machine> machines{start}; // of the states not yet walked, in order
    Numbering<StepKey> steps;
    graph.states.push_back({start.result(), done_bits(start), 0, {}});
    for (std::size_t walked = 0; walked < graph.states.size(); walked++) {
        // Asked once per state, so a cancelled walk stops before the next state is expanded.
        if (const int signal = cancel.signal(); signal != 0)
            throw ModelInterrupted(signal);
        const Machine here = std::move(machines.front());
        machines.pop_front();
        for (std::size_t w = 0; w < here.workers(); w++) {
            if (!here.enabled(w))
                continue;
            // Each worker steps from its own copy, so all moves start from the same state.
            Machine next = here;
            // This call also advances `next`, so it must come before the key is taken from it.
            const std::size_t step = steps.number({shown_step(image, next.step(w))});
            const auto [at, added] = numbers.try_emplace(state_key(next), graph.states.size());
            if (added) {
                // Only a new state beyond the limit gives up, with no partial graph; exactly
                // most_states states still pass.
                if (graph.states.size() == most_states)
                    return std::nullopt;
                // Reads `next` before the line below moves it away. The set number 0 is a
                // placeholder until the whole graph is known.
                graph.states.push_back({next.result(), done_bits(next), 0, {}});
                machines.push_back(std::move(next));
            }
            // Recorded for states already known too, so loops and joins are kept. The state is
            // reached by index because the push_back above may have moved the vector's elements.
            graph.states[walked].moves.push_back({w, at->second, step});
        }
    }
    for (StepKey &key : steps.take())
        graph.steps.push_back(std::move(key.step));
    // Needs every move in place, since a state's values come from the states after it.
    const auto sets = still_possible(graph.states, every_worker(graph.workers));
    Numbering<std::string> texts;
    for (std::size_t s = 0; s < graph.states.size(); s++)
        graph.states[s].still =
            texts.number(ranges_text(ranges_of({sets[s].begin(), sets[s].end()})));
    graph.possible = texts.take();
    return graph;
}

std::vector<long long> final_values(const ExplorerGraph &graph)
{
    std::set<long long> values;
    std::vector<bool> seen(graph.states.size());
    std::vector<std::size_t> pending = {0};
    const std::uint64_t all_done = every_worker(graph.workers);
    // A state can be pending several times; `seen` lets it through once, which also ends loops. A
    // graph without states gives an empty list.
    while (!graph.states.empty() && !pending.empty()) {
        const std::size_t s = pending.back();
        pending.pop_back();
        if (seen[s])
            continue;
        seen[s] = true;
        if (graph.states[s].done == all_done)
            values.insert(graph.states[s].shared);
        for (const ExplorerMove &move : graph.states[s].moves)
            pending.push_back(move.to);
    }
    return {values.begin(), values.end()};
}

// The page reads it as it is: each state [shared, done, still, then worker,
// state and step of each move], each step [what, instruction, holds or
// null, source].
std::string ExplorerGraph::encoded() const
{
    json j = {{"workers", workers},
              {"steps", json::array()},
              {"possible", possible},
              {"states", json::array()}};
    for (const ShownStep &s : steps)
        j["steps"].push_back(
            {s.what, s.instruction, s.holds ? json(*s.holds) : json(nullptr), s.source});
    for (const ExplorerState &s : states) {
        // One flat array: [2, 3, 1, 0, 4, 7] is value 2, workers 0 and 1 finished, set 1, and one
        // move by worker 0 to state 4 with step 7. decoded() relies on this order.
        json state = {s.shared, s.done, s.still};
        for (const ExplorerMove &m : s.moves) {
            state.push_back(m.worker);
            state.push_back(m.to);
            state.push_back(m.step);
        }
        j["states"].push_back(std::move(state));
    }
    return j.dump();
}

ExplorerGraph ExplorerGraph::decoded(const std::string &text)
{
    const auto fault = [](const std::string &why) { return std::runtime_error(why); };
    // Parsing without exceptions yields a discarded value for bad text, which the next line turns
    // into the fault.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw fault("is not JSON");
    ExplorerGraph graph;
    try {
        graph.workers = j.at("workers").get<std::size_t>();
        graph.possible = j.at("possible").get<std::vector<std::string>>();
        for (const json &s : j.at("steps")) {
            ShownStep step{s.at(0).get<std::string>(), s.at(1).get<std::string>(), std::nullopt,
                           s.at(3).get<std::string>()};
            if (!s.at(2).is_null())
                step.holds = s.at(2).get<long long>();
            graph.steps.push_back(std::move(step));
        }
        for (const json &s : j.at("states")) {
            // Three fields, then three per move: 6 entries pass, 7 do not. This also keeps s[i +
            // 2] below within the array.
            if (s.size() < 3 || (s.size() - 3) % 3 != 0)
                throw fault("has a state that is not its value, its finished workers, its set "
                            "and its moves");
            ExplorerState state{s.at(0).get<long long>(),
                                s.at(1).get<std::uint64_t>(),
                                s.at(2).get<std::size_t>(),
                                {}};
            for (std::size_t i = 3; i < s.size(); i += 3)
                state.moves.push_back({s[i].get<std::size_t>(), s[i + 1].get<std::size_t>(),
                                       s[i + 2].get<std::size_t>()});
            graph.states.push_back(std::move(state));
        }
    } catch (const json::exception &error) {
        throw fault(std::string("is not such a graph: ") + error.what());
    }
    if (graph.workers > explorer_most_workers)
        throw fault("has more workers than a state tells apart");
    // Runs after all lists are read, since a move may lead to a later state. final_values()
    // indexes by these numbers without checking them.
    for (const ExplorerState &state : graph.states) {
        if (state.still >= graph.possible.size())
            throw fault("has a set that is not there");
        for (const ExplorerMove &move : state.moves)
            if (move.worker >= graph.workers || move.to >= graph.states.size() ||
                move.step >= graph.steps.size())
                throw fault("has a move to a worker, a state or a step that is not there");
    }
    return graph;
}

} // namespace racelab
