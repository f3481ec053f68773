// The outcome model: every order of the workers' shared steps, explored with
// the states deduplicated, and at full size a proved bound with schedules
// that reach its ends.
#include "model/model.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <deque>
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

namespace {

// What a load is for, read from what the same worker does next with the
// bytes it loaded: a load it never writes from, because its next access to
// them is another load or it finishes, is a check (a test of the value, as
// a consumer's of the count); the load after a check that its write does
// start from is fresh.
enum class LoadRole : std::uint8_t { none, check, fresh };

const char *role_suffix(LoadRole role)
{
    switch (role) {
    case LoadRole::check:
        return " (check)";
    case LoadRole::fresh:
        return " (fresh)";
    case LoadRole::none:
        break;
    }
    return "";
}

// A step without its values: what makes two passes of a loop, or two runs
// of a worker, the same.
struct StepShape {
    std::uint64_t address = 0;
    StepKind kind = StepKind::load;
    bool succeeded = true;
    LoadRole role = LoadRole::none;
    std::string_view variable;
    unsigned offset = 0;
    bool operator==(const StepShape &) const = default;
};

StepShape shape_of(const Step &s, LoadRole role)
{
    return {s.address, s.kind, s.succeeded, role, s.variable, s.offset};
}

std::string accessed(StepKind kind, std::string_view variable, unsigned offset)
{
    std::string text = fmt::format("{} {}", step_name(kind), variable);
    if (offset != 0)
        text += fmt::format("+{}", offset);
    return text;
}

std::string shape_text(const StepShape &s)
{
    return accessed(s.kind, s.variable, s.offset) +
           (s.kind == StepKind::cas && !s.succeeded ? " fails" : "") + role_suffix(s.role);
}

// A step with its value, as the program prints it: num_items is a signed int.
std::string step_text(const Step &s, LoadRole role, bool is_signed)
{
    const auto shown = [&](std::uint64_t value) {
        if (is_signed && s.width == 4)
            return fmt::format("{}", static_cast<std::int32_t>(value));
        return fmt::format("{}", value);
    };
    std::string what = accessed(s.kind, s.variable, s.offset);
    if (s.kind == StepKind::load)
        what += fmt::format(": {}", shown(s.before));
    else if (s.kind == StepKind::cas)
        what += s.succeeded ? fmt::format(" {}->{}", shown(s.before), shown(s.after))
                            : fmt::format(" fails ({})", shown(s.before));
    else if (s.kind != StepKind::lock && s.kind != StepKind::unlock)
        what += fmt::format(" {}", shown(s.after));
    return what + role_suffix(role);
}

// How often each kind of step came, in the order they first came.
using Tally = std::vector<std::pair<StepShape, std::size_t>>;

void count(Tally &tally, const StepShape &shape, std::size_t times = 1)
{
    for (auto &[seen, n] : tally)
        if (seen == shape) {
            n += times;
            return;
        }
    tally.emplace_back(shape, times);
}

std::string tally_text(const Tally &tally)
{
    // Steps that differ only in the instruction making them count as one.
    std::vector<std::pair<std::string, std::size_t>> merged;
    for (const auto &[shape, n] : tally) {
        const std::string text = shape_text(shape);
        const auto at = std::find_if(merged.begin(), merged.end(),
                                     [&](const auto &m) { return m.first == text; });
        if (at == merged.end())
            merged.emplace_back(text, n);
        else
            at->second += n;
    }
    std::string text;
    for (const auto &[what, n] : merged)
        text += fmt::format("{}{} x{}", text.empty() ? "" : ", ", what, n);
    return text;
}

// "0-5", "9, 7, 3-4": worker numbers as ascending ranges.
std::string ranges_text(const std::vector<std::size_t> &numbers)
{
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            j++;
        text +=
            (text.empty() ? "" : ", ") +
            (j == i ? fmt::format("{}", numbers[i]) : fmt::format("{}-{}", numbers[i], numbers[j]));
        i = j + 1;
    }
    return text;
}

std::string step_range(std::size_t first, std::size_t last)
{
    return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

// What a schedule's workers do, read once from the start before it is shown.
struct Facts {
    std::vector<LoadRole> roles; // of every step, in the schedule's order
    // Each worker's first step, where its loop starts again each pass.
    std::vector<std::optional<std::pair<std::uint64_t, StepKind>>> first_step;
    std::set<std::size_t> moving;
    std::vector<std::size_t> kind; // of each worker
    bool roles_shown = false;
};

Facts read_facts(const Image &image, const Size &size, const Schedule &schedule)
{
    Machine machine(image, size);
    Facts facts;
    const std::size_t n = machine.workers();
    facts.first_step.resize(n);
    for (std::size_t w = 0; w < n; w++)
        facts.kind.push_back(machine.kind_of(w));
    struct Loaded {
        std::size_t index;
        std::string_view variable;
        unsigned offset, width;
        bool after_check;
    };
    std::vector<std::vector<Loaded>> loaded(n);
    std::vector<std::set<std::string_view>> checked(n);
    const auto settle = [&](std::size_t w, const Loaded &l, bool check) {
        if (check) {
            facts.roles[l.index] = LoadRole::check;
            checked[w].insert(l.variable);
            return;
        }
        if (l.after_check)
            facts.roles[l.index] = LoadRole::fresh;
        checked[w].erase(l.variable);
    };
    const auto overlap = [](unsigned a, unsigned a_width, unsigned b, unsigned b_width) {
        return a < b + std::max(b_width, 1u) && b < a + std::max(a_width, 1u);
    };
    for (const auto &[w, steps] : schedule) {
        if (steps != 0)
            facts.moving.insert(w);
        for (std::size_t i = 0; i < steps; i++) {
            const Step s = machine.step(w);
            const std::size_t index = facts.roles.size();
            facts.roles.push_back(LoadRole::none);
            if (!facts.first_step[w])
                facts.first_step[w] = std::make_pair(s.address, s.kind);
            if (s.kind == StepKind::lock || s.kind == StepKind::unlock)
                continue;
            auto &list = loaded[w];
            for (auto at = list.begin(); at != list.end();) {
                if (at->variable == s.variable &&
                    overlap(at->offset, at->width, s.offset, s.width)) {
                    settle(w, *at, s.kind == StepKind::load);
                    at = list.erase(at);
                } else {
                    ++at;
                }
            }
            if (s.kind == StepKind::load)
                list.push_back(
                    {index, s.variable, s.offset, s.width, checked[w].count(s.variable) != 0});
        }
    }
    // A load the worker never went on from was only looked at.
    for (std::size_t w = 0; w < n; w++)
        for (const Loaded &l : loaded[w])
            settle(w, l, true);
    facts.roles_shown = std::any_of(facts.roles.begin(), facts.roles.end(),
                                    [](LoadRole r) { return r != LoadRole::none; });
    return facts;
}

// A run of up to this many steps of one worker is shown step by step, which
// keeps every run of the small sizes visible (two additions of the longest
// loop, a lock's four or five steps each); a longer run only repeats its
// loop, and is one row that sums it up.
constexpr std::size_t listed_steps = 12;

// One run of one worker, taken on `machine`.
struct RunView {
    bool listed = false;
    std::vector<std::string> lines; // each step with its value, when listed
    std::vector<long long> values;  // the result after each listed step
    std::vector<StepShape> shapes;  // each step, when listed
    std::string summary;            // otherwise
    Tally tally;
    long long value = 0; // the result after the run
};

// The summary of a long run: the steps before its loop comes round, then its
// passes, equal passes in a row counted ("99999 x (load sum; store sum)").
// Beyond a few different passes, only how often each step came.
class RunSummary {
  public:
    RunSummary(const Build &build, std::optional<std::pair<std::uint64_t, StepKind>> start,
               bool is_signed)
        : build_(build), start_(start), is_signed_(is_signed)
    {
    }

    void add(const Step &s, const StepShape &shape)
    {
        steps_++;
        if (s.variable == build_.result_variable && s.offset == 0 &&
            (s.kind == StepKind::store || s.kind == StepKind::rmw ||
             (s.kind == StepKind::cas && s.succeeded)))
            writes_++;
        if (start_ && s.address == start_->first && s.kind == start_->second) {
            close();
            in_passes_ = true;
        }
        if (overflow_)
            return;
        if (!in_passes_) {
            head_.push_back(step_text(s, shape.role, is_signed_));
            overflow_ = head_.size() > most_parts;
        } else {
            pass_.push_back(shape);
            overflow_ = pass_.size() > 4 * listed_steps;
        }
    }

    std::string text(const Tally &tally)
    {
        close();
        std::string text = plural(steps_, "step", "steps");
        // A looping build's writes of its result are its additions.
        if (loops(build_))
            text += ", " + plural(writes_, "addition", "additions");
        text += ": ";
        if (overflow_)
            return text + tally_text(tally);
        std::vector<std::string> parts = head_;
        for (const auto &[times, pass] : passes_) {
            std::string steps;
            for (const StepShape &shape : pass)
                steps += (steps.empty() ? "" : "; ") + shape_text(shape);
            parts.push_back(times == 1 ? steps : fmt::format("{} x ({})", times, steps));
        }
        for (std::size_t i = 0; i < parts.size(); i++)
            text += (i == 0 ? "" : "; ") + parts[i];
        return text;
    }

  private:
    static constexpr std::size_t most_parts = 4;
    const Build &build_;
    std::optional<std::pair<std::uint64_t, StepKind>> start_;
    bool is_signed_;
    std::size_t steps_ = 0, writes_ = 0;
    bool in_passes_ = false, overflow_ = false;
    std::vector<std::string> head_;
    std::vector<StepShape> pass_;
    std::vector<std::pair<std::size_t, std::vector<StepShape>>> passes_;

    void close()
    {
        if (pass_.empty() || overflow_)
            return;
        if (!passes_.empty() && passes_.back().second == pass_)
            passes_.back().first++;
        else if (head_.size() + passes_.size() < most_parts)
            passes_.emplace_back(1, pass_);
        else
            overflow_ = true;
        pass_.clear();
    }
};

RunView take_run(Machine &machine, const Image &image, const Facts &facts, std::size_t worker,
                 std::size_t steps, std::size_t &index)
{
    const Build &build = image.build();
    const bool is_signed = build.result_min < 0;
    RunView view;
    view.listed = steps <= listed_steps;
    RunSummary summary(build, facts.first_step[worker], is_signed);
    for (std::size_t i = 0; i < steps; i++) {
        const Step s = machine.step(worker);
        const LoadRole role = facts.roles[index++];
        const StepShape shape = shape_of(s, role);
        count(view.tally, shape);
        if (view.listed) {
            view.lines.push_back(step_text(s, role, is_signed));
            view.values.push_back(machine.result());
            view.shapes.push_back(shape);
        } else {
            summary.add(s, shape);
        }
    }
    if (!view.listed)
        view.summary = summary.text(view.tally);
    view.value = machine.result();
    return view;
}

std::string worker_routine(const Image &image, const Facts &facts, std::size_t worker)
{
    return image.build().worker_kinds[facts.kind[worker]].routine;
}

// The classroom interleaving table: one column per worker that moves, one
// row per step (or per long run), while it stays this small; a larger
// schedule is a list of its runs.
constexpr std::size_t table_rows = 400, table_columns = 12, table_width = 240;

std::optional<std::string> witness_table(const Image &image, const Size &size,
                                         const Schedule &schedule, const Facts &facts)
{
    std::size_t rows_needed = 0;
    for (const auto &[w, steps] : schedule)
        rows_needed += steps <= listed_steps ? steps : 1;
    if (rows_needed > table_rows || facts.moving.size() > table_columns)
        return std::nullopt;
    struct Row {
        std::string label;
        std::size_t worker;
        std::string what;
        long long value;
    };
    std::vector<Row> rows;
    Machine machine(image, size);
    std::size_t index = 0;
    for (const auto &[worker, steps] : schedule) {
        const std::size_t first = index + 1;
        RunView view = take_run(machine, image, facts, worker, steps, index);
        if (!view.listed) {
            rows.push_back({step_range(first, index), worker, view.summary, view.value});
            continue;
        }
        for (std::size_t i = 0; i < view.lines.size(); i++)
            rows.push_back(
                {fmt::format("{}", first + i), worker, std::move(view.lines[i]), view.values[i]});
    }
    const bool kinds = image.build().worker_kinds.size() > 1;
    std::map<std::size_t, std::size_t> width;
    std::size_t label_width = 4;
    for (std::size_t w : facts.moving) {
        width[w] = fmt::format("worker {}", w).size();
        if (kinds)
            width[w] = std::max(width[w], worker_routine(image, facts, w).size() + 2);
    }
    for (const Row &r : rows) {
        width[r.worker] = std::max(width[r.worker], r.what.size());
        label_width = std::max(label_width, r.label.size());
    }
    std::size_t line_width = label_width + 2 + image.build().result_variable.size();
    for (const auto &[w, cells] : width)
        line_width += cells + 2;
    if (line_width > table_width)
        return std::nullopt;
    std::string text = fmt::format("{:>{}}", "step", label_width);
    for (const auto &[w, cells] : width)
        text += fmt::format("  {:<{}}", fmt::format("worker {}", w), cells);
    text += fmt::format("  {}\n", image.build().result_variable);
    // Under each worker, the routine it runs, where there is more than one.
    if (kinds) {
        std::string line = fmt::format("{:>{}}", "", label_width);
        for (const auto &[w, cells] : width)
            line += fmt::format("  {:<{}}", "(" + worker_routine(image, facts, w) + ")", cells);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    for (const Row &r : rows) {
        text += fmt::format("{:>{}}", r.label, label_width);
        for (const auto &[w, cells] : width)
            text += fmt::format("  {:<{}}", w == r.worker ? r.what : "", cells);
        text += fmt::format("  {}\n", r.value);
    }
    return text;
}

// The rows a list of runs prints: however the schedule goes, at most the
// first `head` and the last `tail`, with one row between saying what is
// left out.
class Listing {
  public:
    struct Row {
        std::size_t first, last; // the steps it covers
        std::string worker, what;
        long long value;
    };

    void add(Row row)
    {
        if (head_.size() < head) {
            head_.push_back(std::move(row));
            return;
        }
        tail_.push_back(std::move(row));
        if (tail_.size() > tail) {
            if (left_out_ == 0)
                left_from_ = tail_.front().first;
            left_to_ = tail_.front().last;
            left_out_++;
            tail_.pop_front();
        }
    }

    std::string text(const std::string &variable) const
    {
        std::vector<Row> rows(head_.begin(), head_.end());
        if (left_out_ != 0)
            rows.push_back({left_from_, left_to_, "",
                            fmt::format("({} left out)", plural(left_out_, "row", "rows")), 0});
        const std::size_t gap = rows.size() - 1;
        rows.insert(rows.end(), tail_.begin(), tail_.end());
        std::size_t label = 5, worker = 6, what = 4;
        const auto label_of = [](const Row &r) { return step_range(r.first, r.last); };
        for (const Row &r : rows) {
            label = std::max(label, label_of(r).size());
            worker = std::max(worker, r.worker.size());
            what = std::max(what, r.what.size());
        }
        std::string text = fmt::format("{:>{}}  {:<{}}  {:<{}}  {}\n", "steps", label, "worker",
                                       worker, "what", what, variable);
        for (std::size_t i = 0; i < rows.size(); i++) {
            const Row &r = rows[i];
            const bool elided = left_out_ != 0 && i == gap;
            text += fmt::format("{:>{}}  {:<{}}  {:<{}}  {}\n", label_of(r), label, r.worker,
                                worker, r.what, what, elided ? "" : fmt::format("{}", r.value));
        }
        return text;
    }

  private:
    static constexpr std::size_t head = 200, tail = 50;
    std::vector<Row> head_;
    std::deque<Row> tail_;
    std::size_t left_out_ = 0, left_from_ = 0, left_to_ = 0;
};

// One run as the list of runs holds it.
struct RunRecord {
    std::size_t worker, first, steps;
    RunView view;
};

bool same_run(const RunRecord &a, const RunRecord &b)
{
    return a.worker == b.worker && a.steps == b.steps && a.view.listed == b.view.listed &&
           a.view.shapes == b.view.shapes && (a.view.listed || a.view.summary == b.view.summary);
}

// The list of runs, with a block of runs that comes round again and again
// (one step of each worker in turn) as one row of rounds. A block is found
// once it repeats `least_repeats` times in a row, and may span up to four
// rounds of every worker that moves: a round of loads and one of stores
// repeat only together.
class RunList {
  public:
    RunList(const Image &image, const Facts &facts, Listing &listing)
        : image_(image), facts_(facts), listing_(listing),
          longest_(std::min<std::size_t>(256, 4 * std::max<std::size_t>(1, facts.moving.size())))
    {
    }

    void add(RunRecord record)
    {
        input_.push_back(std::move(record));
        drain(false);
    }
    void finish()
    {
        drain(true);
    }

  private:
    static constexpr std::size_t least_repeats = 3;
    const Image &image_;
    const Facts &facts_;
    Listing &listing_;
    std::size_t longest_;
    std::deque<RunRecord> input_, window_;
    bool repeating_ = false;
    std::vector<RunRecord> block_;   // the block that repeats
    std::vector<RunRecord> partial_; // its next repetition, so far
    std::size_t repeats_ = 0, first_ = 0, steps_ = 0;
    Tally tally_;
    long long value_ = 0;

    void drain(bool end)
    {
        for (;;) {
            if (!input_.empty()) {
                RunRecord record = std::move(input_.front());
                input_.pop_front();
                if (repeating_) {
                    if (same_run(record, block_[partial_.size()])) {
                        partial_.push_back(std::move(record));
                        if (partial_.size() == block_.size())
                            fold();
                        continue;
                    }
                    input_.push_front(std::move(record));
                    close();
                    continue;
                }
                window_.push_back(std::move(record));
                if (window_.size() >= longest_ * least_repeats)
                    head();
                continue;
            }
            if (!end)
                return;
            if (repeating_) {
                close();
                continue;
            }
            if (window_.empty())
                return;
            head();
        }
    }

    // The window's first run: the start of a block that repeats, or a row.
    void head()
    {
        for (std::size_t p = 1; p <= longest_ && p * least_repeats <= window_.size(); p++) {
            bool repeats = true;
            for (std::size_t i = 0; repeats && i + p < p * least_repeats; i++)
                repeats = same_run(window_[i], window_[i + p]);
            if (!repeats)
                continue;
            repeating_ = true;
            block_.assign(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(p));
            repeats_ = 0;
            first_ = window_.front().first;
            steps_ = 0;
            tally_.clear();
            // The block's first repetitions are taken again from the input.
            while (!window_.empty()) {
                input_.push_front(std::move(window_.back()));
                window_.pop_back();
            }
            return;
        }
        row(window_.front());
        window_.pop_front();
    }

    void fold()
    {
        for (const RunRecord &r : partial_) {
            steps_ += r.steps;
            for (const auto &[shape, n] : r.view.tally)
                count(tally_, shape, n);
            value_ = r.view.value;
        }
        partial_.clear();
        repeats_++;
    }

    void close()
    {
        repeating_ = false;
        for (auto r = partial_.rbegin(); r != partial_.rend(); ++r)
            input_.push_front(std::move(*r));
        partial_.clear();
        if (repeats_ == 0)
            return;
        // The workers of one round: the shortest sequence the block repeats.
        std::vector<std::size_t> workers;
        for (const RunRecord &r : block_)
            workers.push_back(r.worker);
        std::size_t round = workers.size();
        for (std::size_t q = 1; q < workers.size(); q++) {
            if (workers.size() % q != 0)
                continue;
            bool fits = true;
            for (std::size_t i = q; fits && i < workers.size(); i++)
                fits = workers[i] == workers[i % q];
            if (fits) {
                round = q;
                break;
            }
        }
        workers.resize(round);
        const bool even = std::all_of(block_.begin(), block_.end(), [&](const RunRecord &r) {
            return r.steps == block_.front().steps;
        });
        const std::size_t rounds = repeats_ * block_.size() / round;
        listing_.add({first_, first_ + steps_ - 1, ranges_text(workers),
                      fmt::format("{} in {}, {} in turn: {}", plural(steps_, "step", "steps"),
                                  plural(rounds, "round", "rounds"),
                                  even ? plural(block_.front().steps, "step", "steps") + " each"
                                       : "a run each",
                                  tally_text(tally_)),
                      value_});
        repeats_ = 0;
    }

    void row(const RunRecord &r)
    {
        std::string worker = fmt::format("{}", r.worker);
        if (image_.build().worker_kinds.size() > 1)
            worker += " (" + worker_routine(image_, facts_, r.worker) + ")";
        std::string what;
        if (r.view.listed)
            for (const std::string &line : r.view.lines)
                what += (what.empty() ? "" : "; ") + line;
        else
            what = r.view.summary;
        listing_.add({r.first, r.first + r.steps - 1, worker, what, r.view.value});
    }
};

std::string witness_runs(const Image &image, const Size &size, const Schedule &schedule,
                         const Facts &facts)
{
    Listing listing;
    RunList list(image, facts, listing);
    Machine machine(image, size);
    std::size_t index = 0;
    for (const auto &[worker, steps] : schedule) {
        if (steps == 0)
            continue;
        const std::size_t first = index + 1;
        list.add({worker, first, steps, take_run(machine, image, facts, worker, steps, index)});
    }
    list.finish();
    return listing.text(image.build().result_variable);
}

} // namespace

std::string witness_text(const Image &image, const Size &size, const Schedule &schedule)
{
    const Facts facts = read_facts(image, size, schedule);
    std::optional<std::string> text = witness_table(image, size, schedule, facts);
    if (!text)
        text = witness_runs(image, size, schedule, facts);
    if (facts.roles_shown)
        *text += "\n(check): a load the worker only tests; (fresh): its load after such a test, "
                 "the one its write starts from\n";
    return *text;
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
