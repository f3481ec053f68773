// Reading each worker as a chain of updates: one run of it alone, its steps
// on the result grouped into loads and the stores that follow them.
#include "model/chains.hpp"

#include "model/drive.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <future>
#include <limits>
#include <set>

namespace racelab {

namespace {

// One worker's steps on the result, read one by one into its check and its
// updates.
class UpdateReader {
  public:
    UpdateReader(std::string_view result, std::uint64_t size) : result_(result), size_(size) {}

    void step(const Step &s, long long value_after)
    {
        steps_++;
        if (!why_not_.empty())
            return;
        if (s.variable != result_)
            return fail(fmt::format("it touches {} besides the result", s.variable));
        if (s.width < size_)
            in_parts_ = true;
        if (s.kind == StepKind::load)
            return load(s, value_after);
        if (s.kind != StepKind::store)
            return fail(fmt::format("it updates the result with one {}", step_name(s.kind)));
        if (!loading_ && !storing_)
            return fail("it stores to the result what it did not just load");
        loading_ = false;
        storing_ = true;
        stored_ = value_after;
        last_store_ = steps_;
    }

    // Where the run ended: the last update is complete, or the worker only
    // looked at the result and left.
    void finish()
    {
        if (storing_)
            end_update();
        else if (loading_ && (!updates_.empty() || check_))
            fail("it loads the result and writes nothing from it");
        else if (loading_)
            check_ = steps_of_group_;
    }

    const std::string &why_not() const
    {
        return why_not_;
    }
    std::optional<std::size_t> check() const
    {
        return check_;
    }
    std::optional<long long> check_value() const
    {
        return check_value_;
    }
    // Whether it reads or writes the result a part at a time.
    bool in_parts() const
    {
        return in_parts_;
    }
    std::size_t steps() const
    {
        return steps_;
    }
    // Each update: its change, the steps through its loads, and through its
    // end.
    struct Update {
        long long change;
        std::size_t loaded, end;
    };
    const std::vector<Update> &updates() const
    {
        return updates_;
    }

  private:
    std::string_view result_;
    std::uint64_t size_;
    bool in_parts_ = false;
    std::string why_not_;
    std::size_t steps_ = 0;
    bool loading_ = false, storing_ = false;
    std::set<unsigned> offsets_; // loaded in this group
    long long loaded_ = 0, stored_ = 0;
    std::size_t steps_of_group_ = 0, last_store_ = 0;
    std::optional<std::size_t> check_;
    std::optional<long long> check_value_;
    std::vector<Update> updates_;

    void fail(std::string why)
    {
        why_not_ = std::move(why);
    }

    void load(const Step &s, long long value)
    {
        if (storing_) {
            end_update();
        } else if (loading_ && offsets_.count(s.offset) != 0) {
            // The same bytes loaded again before any store: what was loaded
            // first only decided whether to go on.
            if (check_ || !updates_.empty())
                return fail("it looks at the result more than once before an update");
            check_ = steps_of_group_;
            check_value_ = loaded_;
            offsets_.clear();
            loading_ = false;
        }
        if (!loading_) {
            loading_ = true;
            loaded_ = value;
        }
        offsets_.insert(s.offset);
        steps_of_group_ = steps_;
    }

    void end_update()
    {
        updates_.push_back({stored_ - loaded_, steps_of_group_, last_store_});
        storing_ = false;
        offsets_.clear();
    }
};

// The workers at their start, each run alone from a copy: copies share the
// decoded program and read nothing more of the file, so that workers can
// be read side by side.
struct Start {
    const Image &image;
    const Machine machine;
    Start(const Image &image, const Size &size) : image(image), machine(image, size) {}
};

// One run of worker `w` alone from `preset`, read.
UpdateReader read_alone(const Start &start, std::size_t w, long long preset)
{
    const Build &build = start.image.build();
    Machine machine = start.machine;
    machine.set_result(preset);
    UpdateReader reader(build.result_variable, start.image.variable(build.result_variable)->size);
    SoloOrder alone(w);
    const Drive run = drive(machine, alone, [&](std::size_t, const Step &s, const Machine &m) {
        reader.step(s, m.result());
    });
    if (run.ending != Ending::complete)
        throw no_progress(build, run);
    reader.finish();
    return reader;
}

} // namespace

Range type_range(const Image &image)
{
    const Variable &v = *image.variable(image.build().result_variable);
    const bool is_signed = image.build().result_min < 0;
    if (v.size >= 8)
        return {is_signed ? std::numeric_limits<long long>::min() : 0,
                std::numeric_limits<long long>::max()};
    const long long span = 1LL << (8 * v.size);
    return is_signed ? Range{-span / 2, span / 2 - 1} : Range{0, span - 1};
}

namespace {

bool lets_through(const Start &start, std::size_t w, long long value)
{
    return !read_alone(start, w, value).updates().empty();
}

// The values a worker's check lets through to its updates, where it lets
// `start` through or not (`start_passes`): on each side of the start, the
// nearest value where that changes, found by doubling the distance and then
// halving it.
Range passing_values(const Start &from, std::size_t w, long long start, bool start_passes)
{
    // Far enough into a 64-bit type that no distance overflows.
    const Range type = type_range(from.image);
    const Range all = {std::max(type.first, -(1LL << 62)), std::min(type.second, 1LL << 62)};
    Range passes = type;
    for (const long long toward : {all.second, all.first}) {
        const int dir = toward > start ? 1 : -1;
        long long same = start, other = start;
        bool found = false;
        for (long long step = 1; other != toward && !found; step *= 2) {
            same = other;
            other = dir > 0 ? (toward - start > step ? start + step : toward)
                            : (start - toward > step ? start - step : toward);
            found = lets_through(from, w, other) != start_passes;
        }
        if (!found)
            continue;
        while (other - same > 1 || same - other > 1) {
            const long long mid = same + (other - same) / 2;
            (lets_through(from, w, mid) == start_passes ? same : other) = mid;
        }
        // `same` and `other` are neighbours, on the start's side and past it.
        const long long inner = start_passes ? same : other;
        if ((dir > 0) == start_passes)
            passes.second = std::min(passes.second, inner);
        else
            passes.first = std::max(passes.first, inner);
    }
    return passes;
}

// The worker's chain, from its runs alone: the start, and where it has a
// check that stops it there, a value its check lets through.
std::variant<ChainWorker, std::string> read_worker(const Start &from, std::size_t w)
{
    const long long start = from.machine.result();
    const UpdateReader from_start = read_alone(from, w, start);
    if (!from_start.why_not().empty())
        return from_start.why_not();
    ChainWorker worker;
    UpdateReader passing = from_start;
    if (from_start.check()) {
        const bool start_passes = !from_start.updates().empty();
        worker.passes = passing_values(from, w, start, start_passes);
        if (worker.passes->first > worker.passes->second)
            return std::string("its check lets nothing through");
        if (!start_passes) {
            worker.failing_steps = from_start.steps();
            passing = read_alone(from, w, worker.passes->first);
            if (!passing.why_not().empty())
                return passing.why_not();
        } else if (const Range all = type_range(from.image); worker.passes != all) {
            const long long stopped =
                worker.passes->first > all.first ? all.first : worker.passes->second + 1;
            worker.failing_steps = read_alone(from, w, stopped).steps();
        }
    }
    const auto &updates = passing.updates();
    if (updates.empty())
        return worker;
    worker.in_parts = passing.in_parts();
    worker.change = updates.front().change;
    for (const auto &update : updates) {
        if (update.change != worker.change)
            return std::string("its updates add different amounts");
        worker.update_loaded.push_back(update.loaded);
        worker.update_end.push_back(update.end);
    }
    worker.updates = updates.size();
    worker.check_steps = passing.check().value_or(0);
    worker.passing_steps = passing.steps();
    return worker;
}

} // namespace

std::variant<ChainProgram, std::string> read_chains(const Image &image, const Size &size)
{
    const Start from(image, size);
    ChainProgram program;
    program.start = from.machine.result();
    program.type = type_range(image);
    // Each worker is read on its own: a long loop alone takes a while.
    std::vector<std::future<std::variant<ChainWorker, std::string>>> reading;
    for (std::size_t w = 0; w < from.machine.workers(); w++)
        reading.push_back(
            std::async(std::launch::async, [&from, w] { return read_worker(from, w); }));
    std::vector<std::variant<ChainWorker, std::string>> read;
    for (auto &worker : reading)
        read.push_back(worker.get());
    for (std::size_t w = 0; w < read.size(); w++) {
        if (auto *why = std::get_if<std::string>(&read[w]))
            return fmt::format("worker {} is not a chain of updates: {}", w, *why);
        ChainWorker &worker = std::get<ChainWorker>(read[w]);
        worker.routine = image.build().worker_kinds.at(from.machine.kind_of(w)).routine;
        program.in_parts = program.in_parts || worker.in_parts;
        program.workers.push_back(std::move(worker));
    }
    return program;
}

} // namespace racelab
