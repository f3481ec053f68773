// The outcome model: every order of the workers' shared steps, explored with
// the states deduplicated, and at full size a proved bound with schedules
// that reach its ends.
#include "model.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

namespace racelab {

namespace {

bool loops(const Build &build)
{
    return build.iterations.has_value();
}

// The default small sizes: exhaustive in well under a second.
constexpr unsigned small_workers = 3, small_additions = 2;
constexpr unsigned small_producers = 6, small_consumers = 2;

std::string plural(std::size_t n, const char *one, const char *many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

} // namespace

Size full_size(const Build &build)
{
    Size size;
    for (const WorkerKind &kind : build.worker_kinds)
        size.counts.push_back(kind.count);
    size.iterations = build.iterations;
    return size;
}

unsigned additions_per_pass(const Image &image)
{
    const Build &build = image.build();
    if (!loops(build))
        return 1;
    // Worker 1 alone, for k additions: the smallest k it finishes with, and
    // adds exactly k, is the loop's step (a counter stepping by 2 from 1
    // never reaches 0).
    for (unsigned k = 1; k <= 16; k++) {
        if (*build.iterations % k != 0)
            continue;
        Size size = full_size(build);
        size.counts[0] = std::min(2u, size.counts[0]);
        size.iterations = k;
        Machine machine(image, size);
        const std::size_t worker = machine.workers() - 1;
        for (unsigned n = 0; n < 64 * k + 64 && !machine.done(worker) && machine.enabled(worker);
             n++)
            machine.step(worker);
        if (machine.done(worker) && machine.result() == static_cast<long long>(k * worker))
            return k;
    }
    throw std::runtime_error(fmt::format(
        "{}: the model cannot tell how many additions a pass of its loop makes", build.name));
}

Size small_size(const Image &image)
{
    const Build &build = image.build();
    Size size = full_size(build);
    if (loops(build) && size.counts.size() == 1) {
        const unsigned pass = additions_per_pass(image);
        size.counts = {std::min(small_workers, size.counts[0])};
        size.iterations = std::min((small_additions + pass - 1) / pass * pass, *size.iterations);
    } else if (size.counts.size() == 2) {
        size.counts = {std::min(small_producers, size.counts[0]),
                       std::min(small_consumers, size.counts[1])};
    }
    return size;
}

Size parse_size(const Build &build, const std::string &text)
{
    const Size full = full_size(build);
    if (text == "full")
        return full;
    const auto comma = text.find(',');
    const auto part = [&](std::string item, const char *what, unsigned most) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || error != std::errc() || end != item.data() + item.size())
            throw UsageError(fmt::format("--size: \"{}\" is not a number of {}", item, what));
        if (value == 0)
            throw UsageError(fmt::format("--size: {} must be at least 1", what));
        if (value > most)
            throw UsageError(fmt::format("--size: {} {} is more than {} has ({}); the search "
                                         "would not finish, and the full size is --size full",
                                         value, what, build.name, most));
        return value;
    };
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        throw UsageError(fmt::format("--size: \"{}\" is not two numbers, A,B, or full", text));
    Size size = full;
    const std::string a = text.substr(0, comma), b = text.substr(comma + 1);
    if (loops(build) && full.counts.size() == 1) {
        size.counts = {part(a, "workers", full.counts[0])};
        size.iterations = part(b, "additions", *full.iterations);
    } else if (full.counts.size() == 2) {
        size.counts = {part(a, "producers", full.counts[0]), part(b, "consumers", full.counts[1])};
    } else {
        throw UsageError(fmt::format("--size: {} has no size to choose", build.name));
    }
    return size;
}

std::string size_text(const Build &build, const Size &size)
{
    if (size.iterations && size.counts.size() == 1)
        return fmt::format("{} x {}", plural(size.counts[0], "worker", "workers"),
                           plural(*size.iterations, "addition", "additions"));
    std::vector<std::string> parts;
    for (std::size_t k = 0; k < size.counts.size(); k++)
        parts.push_back(fmt::format("{} {}", size.counts[k], build.worker_kinds[k].routine));
    std::string text;
    for (const auto &p : parts)
        text += (text.empty() ? "" : ", ") + p;
    if (size.counts.size() == 2 && build.worker_kinds[0].routine == "produce")
        return fmt::format("{}, {}", plural(size.counts[0], "producer", "producers"),
                           plural(size.counts[1], "consumer", "consumers"));
    return text;
}

bool Model::allows(long long value) const
{
    if (exhaustive)
        return std::binary_search(allowed.begin(), allowed.end(), value);
    return value >= bounds.first && value <= bounds.second;
}

std::string Model::allowed_text() const
{
    if (exhaustive) {
        if (allowed.size() == 1)
            return fmt::format("={}", allowed[0]);
        // Runs of consecutive values as ranges.
        std::string text;
        for (std::size_t i = 0; i < allowed.size();) {
            std::size_t j = i;
            while (j + 1 < allowed.size() && allowed[j + 1] == allowed[j] + 1)
                j++;
            text += (text.empty() ? "" : ",") +
                    (j == i ? fmt::format("{}", allowed[i])
                            : fmt::format("{}..{}", allowed[i], allowed[j]));
            i = j + 1;
        }
        return text;
    }
    if (bounds.first == bounds.second)
        return fmt::format("={}", bounds.first);
    return fmt::format("{}..{}", bounds.first, bounds.second);
}

std::optional<long long> replay(const Image &image, const Size &size, const Schedule &schedule)
{
    Machine machine(image, size);
    for (const auto &[worker, steps] : schedule) {
        if (worker >= machine.workers())
            return std::nullopt;
        for (std::size_t i = 0; i < steps; i++) {
            if (!machine.enabled(worker))
                return std::nullopt;
            machine.step(worker);
        }
    }
    if (!machine.all_done())
        return std::nullopt;
    return machine.result();
}

std::vector<Step> solo(const Image &image, const Size &size, std::size_t worker, long long preset,
                       std::size_t most)
{
    Machine machine(image, size);
    machine.set_result(preset);
    std::vector<Step> steps;
    while (!machine.done(worker) && steps.size() < most) {
        if (!machine.enabled(worker))
            throw std::runtime_error(
                fmt::format("{}: a worker alone waits for ever", image.build().name));
        steps.push_back(machine.step(worker));
    }
    return steps;
}

namespace {

void append(Schedule &schedule, std::size_t worker, std::size_t steps = 1)
{
    if (steps == 0)
        return;
    if (!schedule.empty() && schedule.back().first == worker)
        schedule.back().second += steps;
    else
        schedule.emplace_back(worker, steps);
}

// Exhaustive search: every state reachable by some order of steps, each
// counted once; workers of a kind in the same local state count once.
bool search(const Image &image, const Size &size, std::size_t budget, Model &model)
{
    struct Node {
        std::size_t parent;
        std::size_t worker;
    };
    std::vector<Node> nodes;
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::pair<Machine, std::size_t>> stack;
    std::map<long long, std::size_t> finals;

    Machine start(image, size);
    seen.emplace(start.key(), 0);
    nodes.push_back({0, 0});
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto [machine, id] = std::move(stack.back());
        stack.pop_back();
        if (machine.all_done()) {
            finals.emplace(machine.result(), id);
            continue;
        }
        for (std::size_t w = 0; w < machine.workers(); w++) {
            if (!machine.enabled(w))
                continue;
            Machine next = machine;
            next.step(w);
            auto [at, fresh] = seen.emplace(next.key(), nodes.size());
            if (!fresh)
                continue;
            if (nodes.size() >= budget) {
                model.states = nodes.size();
                model.budget_ran_out = true;
                return false;
            }
            nodes.push_back({id, w});
            stack.emplace_back(std::move(next), at->second);
        }
    }
    model.states = nodes.size();
    for (const auto &[value, id] : finals) {
        model.allowed.push_back(value);
        std::vector<std::size_t> moves;
        for (std::size_t n = id; n != 0; n = nodes[n].parent)
            moves.push_back(nodes[n].worker);
        Schedule schedule;
        for (auto m = moves.rbegin(); m != moves.rend(); ++m)
            append(schedule, *m);
        model.witnesses[value] = std::move(schedule);
    }
    if (!model.allowed.empty()) {
        model.bounds = {model.allowed.front(), model.allowed.back()};
        model.bounds_exact = model.allowed.size() == 1;
    }
    return true;
}

// What one worker's steps say of the argument below, read one by one.
struct Reading {
    explicit Reading(std::string_view result) : result(result) {}
    std::string_view result;
    std::vector<long long> changes; // of the result, write by write
    bool premise = true;            // every write is a value read plus a change
    bool guarded = true;            // every access of the result is under a lock
    bool indivisible = true;        // no write of the result is a plain store
    std::uint64_t loaded = 0;
    bool has_loaded = false;
    std::set<std::string_view> locks; // held now

    void read(const Step &s)
    {
        if (s.kind == StepKind::lock)
            locks.insert(s.variable);
        if (s.kind == StepKind::unlock)
            locks.erase(s.variable);
        if (s.variable != result) {
            // A lock made by hand: a compare-and-swap from 0 to 1 takes it,
            // a store of 0 gives it back.
            if (s.kind == StepKind::cas && s.succeeded && s.before == 0 && s.after == 1)
                locks.insert(s.variable);
            if (s.kind == StepKind::store && s.after == 0)
                locks.erase(s.variable);
            return;
        }
        if (locks.empty())
            guarded = false;
        if (s.kind == StepKind::load) {
            loaded = s.before;
            has_loaded = true;
        } else if (s.kind == StepKind::store) {
            indivisible = false;
            if (!has_loaded) {
                premise = false;
                return;
            }
            changes.push_back(static_cast<long long>(s.after - loaded));
            has_loaded = false;
        } else if (s.succeeded && (s.kind == StepKind::rmw || s.kind == StepKind::cas)) {
            changes.push_back(static_cast<long long>(s.after - s.before));
        }
    }
};

// The sound bound at any size. Every write to the result variable writes a
// value read from it by the same worker plus that worker's own change (the
// premise: checked on each worker alone, from two different values, where
// the changes must be the same). Then the final value is the initial value
// plus the changes along one chain of writes, each write in it once: it lies
// between the initial value plus every negative change and the initial
// value plus every positive one. When no write is a plain store (every one
// is a read-modify-write, or a compare-and-swap that succeeds only on the
// value it read), or when every access to the result variable is made while
// holding a lock that one worker at a time can hold, no change is ever lost:
// the final value is the initial value plus all the changes.
//
// The changes are read from one run of the workers one after another, in
// creation order (each alone, from what the earlier ones left), which is
// also the first schedule kept as a witness.
void bound(const Image &image, const Size &size, Model &model)
{
    const std::string_view result = image.build().result_variable;
    const Variable &variable = *image.variable(image.build().result_variable);
    const bool is_signed = image.build().result_min < 0;
    Machine machine(image, size);
    const long long start = machine.result();
    long long lowest = 0, highest = 0, total = 0;
    bool premise = true, guarded = true, indivisible = true;
    Schedule schedule;
    for (std::size_t w = 0; w < machine.workers(); w++) {
        Reading reading(result);
        std::size_t steps = 0;
        while (!machine.done(w)) {
            if (!machine.enabled(w))
                throw std::runtime_error(
                    fmt::format("{}: a worker alone waits for ever", image.build().name));
            reading.read(machine.step(w));
            steps++;
        }
        append(schedule, w, steps);
        // The same worker's first steps from two other values.
        Reading from[2] = {Reading(result), Reading(result)};
        for (int run = 0; run < 2; run++)
            for (const Step &s : solo(image, size, w, run == 0 ? 1000 : 2000, 1000))
                from[run].read(s);
        const auto first = [](const std::vector<long long> &c, std::size_t n) {
            return std::vector<long long>(
                c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min(n, c.size())));
        };
        const std::size_t n = std::min(from[0].changes.size(), from[1].changes.size());
        premise = premise && reading.premise && from[0].premise && from[1].premise &&
                  first(from[0].changes, n) == first(from[1].changes, n) &&
                  first(reading.changes, n) == first(from[0].changes, n);
        guarded = guarded && reading.guarded;
        indivisible = indivisible && reading.indivisible;
        for (long long change : reading.changes) {
            // A change is a difference modulo the variable's width.
            if (variable.size == 4)
                change = is_signed ? static_cast<std::int32_t>(change)
                                   : static_cast<long long>(static_cast<std::uint32_t>(change));
            (change < 0 ? lowest : highest) += change;
            total += change;
        }
    }
    if (machine.all_done())
        model.witnesses.emplace(machine.result(), std::move(schedule));
    const auto fits = [&](long long v) {
        return is_signed || variable.size == 8 || (v >= 0 && v <= 0xffffffffLL);
    };
    if (!premise || !fits(start + lowest) || !fits(start + highest)) {
        model.argument = "no bound is proved: a write to the result is not a value read plus a "
                         "fixed change";
        model.bounds = {image.build().result_min, image.build().result_max};
        return;
    }
    if (indivisible || guarded) {
        model.bounds = {start + total, start + total};
        model.bounds_exact = true;
        model.argument = indivisible
                             ? "every write to the total is one read-modify-write or a "
                               "compare-and-swap that succeeds only on the value it read: none "
                               "is lost"
                             : "every access to the total is made while holding a lock that "
                               "one worker at a time can hold: the additions never interleave";
        return;
    }
    model.bounds = {start + lowest, start + highest};
    model.argument = "each store writes a value some worker loaded plus its own change, so the "
                     "result is the start plus the changes along one chain of stores";
}

// Schedules tried at full size, where no search can go: each replayed, and
// its value kept as a witness.
void try_schedules(const Image &image, const Size &size, Model &model)
{
    Machine probe(image, size);
    const std::size_t n = probe.workers();
    const auto run = [&](auto &&choose) {
        Machine machine(image, size);
        Schedule schedule;
        std::size_t guard = 0;
        while (!machine.all_done() && guard++ < 100000000) {
            const std::size_t w = choose(machine);
            if (w >= n || !machine.enabled(w))
                return;
            machine.step(w);
            append(schedule, w);
        }
        if (machine.all_done())
            model.witnesses.emplace(machine.result(), std::move(schedule));
    };
    const auto first_enabled = [&](const Machine &m, auto order) {
        for (std::size_t i = 0; i < n; i++) {
            const std::size_t w = order(i);
            if (m.enabled(w))
                return w;
        }
        return n;
    };
    // The argument's own run is in creation order; when it proved one value,
    // that run shows it. Otherwise: in reverse order, each worker to its end.
    if (model.bounds_exact)
        return;
    run([&](const Machine &m) {
        return first_enabled(m, [&](std::size_t i) { return n - 1 - i; });
    });
    // The lost-update pattern: worker 0 takes its first step (its first
    // load), every other worker runs to its end, then worker 0 finishes,
    // storing what it loaded at the start.
    {
        bool started = false;
        run([&](const Machine &m) {
            if (!started) {
                started = true;
                return std::size_t{0};
            }
            return first_enabled(m, [&](std::size_t i) { return i + 1 == n ? 0 : i + 1; });
        });
    }
    // Round robin: one step each in turn.
    std::size_t turn = 0;
    run([&](const Machine &m) {
        for (std::size_t i = 0; i < n; i++) {
            const std::size_t w = (turn + i) % n;
            if (m.enabled(w)) {
                turn = w + 1;
                return w;
            }
        }
        return n;
    });
}

std::vector<std::string> worker_steps(const Image &image, const Size &size)
{
    // One pass of the first worker of each kind that changes something (the
    // second where worker i adds i, since worker 0 adds nothing), from a
    // start where a consumer acts.
    std::vector<std::string> lines;
    std::size_t first = 0; // of the kind
    for (std::size_t k = 0; k < image.build().worker_kinds.size(); k++) {
        const WorkerKind &kind = image.build().worker_kinds[k];
        const std::size_t w = first + (kind.index_argument && size.counts[k] > 1 ? 1 : 0);
        first += size.counts[k];
        const auto steps = solo(image, size, w, 5, 64);
        std::string line = image.build().worker_kinds[k].routine + ":";
        // One pass of the loop: up to the first step's return.
        for (std::size_t i = 0; i < steps.size(); i++) {
            const Step &s = steps[i];
            if (i > 0 && s.address == steps[0].address && s.kind == steps[0].kind)
                break;
            line += fmt::format(" {} {};", step_name(s.kind), s.variable);
        }
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

namespace {

void check_fits(const Image &image, const Size &size)
{
    if (!size.iterations)
        return;
    const unsigned pass = additions_per_pass(image);
    if (*size.iterations % pass != 0)
        throw UsageError(fmt::format("--size: {}'s loop makes {} additions a pass (the compiler "
                                     "unrolled it): give the additions as a multiple of {}",
                                     image.build().name, pass, pass));
}

} // namespace

Model argue(const Image &image, const Size &size)
{
    check_fits(image, size);
    Model model;
    model.build = &image.build();
    model.size = size;
    const Size full = full_size(image.build());
    model.full = size.counts == full.counts && size.iterations == full.iterations;
    bound(image, size, model);
    return model;
}

Model explore(const Image &image, const Size &size, std::size_t state_budget)
{
    Model model = argue(image, size);
    model.steps_of_worker = worker_steps(image, size);
    // The full sizes are far beyond any search: they are bounded by the
    // argument, and the schedules tried show which ends are reached.
    if (!model.full && search(image, size, state_budget, model)) {
        model.exhaustive = true;
        return model;
    }
    model.allowed.clear();
    if (model.budget_ran_out) {
        model.witnesses.clear();
        Model argued;
        bound(image, size, argued);
        model.witnesses = argued.witnesses;
    }
    try_schedules(image, size, model);
    for (auto it = model.witnesses.begin(); it != model.witnesses.end();)
        it = model.allows(it->first) ? std::next(it) : model.witnesses.erase(it);
    return model;
}

std::string witness_text(const Image &image, const Size &size, const Schedule &schedule)
{
    std::size_t total = 0;
    std::set<std::size_t> moving;
    for (const auto &[w, steps] : schedule) {
        total += steps;
        moving.insert(w);
    }
    // A value as the program prints it: num_items is a signed int.
    const bool is_signed = image.build().result_min < 0;
    const auto shown = [&](const Step &s, std::uint64_t value) {
        if (is_signed && s.width == 4)
            return fmt::format("{}", static_cast<std::int32_t>(value));
        return fmt::format("{}", value);
    };
    struct Row {
        std::string label;
        std::size_t worker;
        std::string what;
        long long value;
    };
    std::vector<Row> rows;
    const bool each_step = total <= 400;
    Machine machine(image, size);
    std::size_t number = 0;
    for (const auto &[worker, steps] : schedule) {
        if (!each_step) {
            for (std::size_t i = 0; i < steps; i++)
                machine.step(worker);
            rows.push_back({fmt::format("{}-{}", number + 1, number + steps), worker,
                            plural(steps, "step", "steps"), machine.result()});
            number += steps;
            continue;
        }
        for (std::size_t i = 0; i < steps; i++) {
            const Step s = machine.step(worker);
            std::string what = fmt::format("{} {}", step_name(s.kind), s.variable);
            if (s.offset != 0)
                what += fmt::format("+{}", s.offset);
            if (s.kind == StepKind::load)
                what += fmt::format(": {}", shown(s, s.before));
            else if (s.kind == StepKind::cas)
                what += s.succeeded ? fmt::format(" {}->{}", shown(s, s.before), shown(s, s.after))
                                    : fmt::format(" fails ({})", shown(s, s.before));
            else if (s.kind != StepKind::lock && s.kind != StepKind::unlock)
                what += fmt::format(" {}", shown(s, s.after));
            rows.push_back({fmt::format("{}", ++number), worker, what, machine.result()});
        }
    }
    std::map<std::size_t, std::size_t> width;
    std::size_t label_width = each_step ? 4 : 5;
    for (std::size_t w : moving)
        width[w] = fmt::format("worker {}", w).size();
    for (const Row &r : rows) {
        width[r.worker] = std::max(width[r.worker], r.what.size());
        label_width = std::max(label_width, r.label.size());
    }
    std::string text = fmt::format("{:>{}}", each_step ? "step" : "steps", label_width);
    for (const auto &[w, cells] : width)
        text += fmt::format("  {:<{}}", fmt::format("worker {}", w), cells);
    text += fmt::format("  {}\n", image.build().result_variable);
    for (const Row &r : rows) {
        text += fmt::format("{:>{}}", r.label, label_width);
        for (const auto &[w, cells] : width)
            text += fmt::format("  {:<{}}", w == r.worker ? r.what : "", cells);
        text += fmt::format("  {}\n", r.value);
    }
    return text;
}

std::string model_text(const Model &m)
{
    const Build &b = *m.build;
    std::string text = fmt::format("{} ({}): {}{}, ", b.name, b.processor, size_text(b, m.size),
                                   m.full ? " (full size)" : "");
    if (m.exhaustive)
        text += fmt::format("exhaustive, {} distinct states\n", m.states);
    else if (m.budget_ran_out)
        text += fmt::format("not exhaustive: the state budget ran out after {} states\n", m.states);
    else
        text += "not searched: far beyond any search\n";
    for (const std::string &line : m.steps_of_worker)
        text += fmt::format("  steps of {}\n", line);
    if (m.exhaustive) {
        text += fmt::format("  allowed: {}\n", m.allowed_text());
    } else {
        text += fmt::format("  bounds: {} ({}{})\n", m.allowed_text(),
                            m.bounds_exact ? "exact: " : "sound: ", m.argument);
        std::string reached;
        for (const auto &[value, schedule] : m.witnesses)
            reached += (reached.empty() ? "" : ", ") + fmt::format("{}", value);
        text += fmt::format("  reached by the schedules tried: {}\n",
                            reached.empty() ? "none" : reached);
        if (!m.bounds_exact)
            text += "  which other values in the bounds can occur is not known at this size\n";
    }
    const auto show = [&](const char *which, long long value) {
        const auto found = m.witnesses.find(value);
        if (found == m.witnesses.end())
            return;
        std::string schedule;
        for (const auto &[w, steps] : found->second)
            schedule += fmt::format("{}[{},{}]", schedule.empty() ? "" : ",", w, steps);
        if (schedule.size() > 300)
            schedule = schedule.substr(0, 300) + "...";
        text += fmt::format("  {} {}: [{}]\n", which, value, schedule);
    };
    if (!m.witnesses.empty()) {
        show("lowest", m.witnesses.begin()->first);
        if (m.witnesses.size() > 1)
            show("highest", m.witnesses.rbegin()->first);
    }
    return text;
}

std::string models_json(const std::vector<Model> &models)
{
    using json = nlohmann::ordered_json;
    json all = json::array();
    for (const Model &m : models) {
        const Build &b = *m.build;
        json size;
        if (m.size.iterations && m.size.counts.size() == 1)
            size = {{"workers", m.size.counts[0]}, {"additions", *m.size.iterations}};
        else if (m.size.counts.size() == 2)
            size = {{"producers", m.size.counts[0]}, {"consumers", m.size.counts[1]}};
        json witnesses = json::object();
        for (const auto &[value, schedule] : m.witnesses) {
            json steps = json::array();
            for (const auto &[w, n] : schedule)
                steps.push_back({w, n});
            witnesses[fmt::format("{}", value)] = std::move(steps);
        }
        json entry = {{"build", b.name},
                      {"size", size},
                      {"full", m.full},
                      {"exhaustive", m.exhaustive},
                      {"states", m.states},
                      {"bounds", {m.bounds.first, m.bounds.second}},
                      {"argument", m.exhaustive ? json(nullptr) : json(m.argument)},
                      {"witnesses", witnesses}};
        if (m.exhaustive)
            entry["allowed"] = m.allowed;
        all.push_back(std::move(entry));
    }
    return json({{"schema", 1}, {"models", all}}).dump(2) + "\n";
}

} // namespace racelab
