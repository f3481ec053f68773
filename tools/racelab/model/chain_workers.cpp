// Reading each worker as a chain of updates: one run of it alone, its steps
// on the result grouped into loads and the stores that follow them.
#include "model/chains.hpp"

#include "base/beside.hpp"
#include "model/drive.hpp"
#include "model/paths.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <future>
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
        // An exchange with the result (what -O0 makes of a store) only
        // stores: the reader runs only workers whose writes are proved to be
        // a value read before plus a change (proved_paths).
        if (s.kind != StepKind::store && s.kind != StepKind::rmw)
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
    const Cancellation &cancel;
    Start(const Image &image, const Size &size, const Cancellation &cancel)
        : image(image), machine(image, size), cancel(cancel)
    {
    }
};

// One run of worker `w` alone from `preset`, read.
UpdateReader read_alone(const Start &start, std::size_t w, long long preset)
{
    const Build &build = start.image.build();
    Machine machine = start.machine;
    machine.set_result(preset);
    UpdateReader reader(build.result_variable, start.image.result_type().bytes());
    SoloOrder alone(w);
    const DrivenRun run = drive(
        machine, alone,
        [&](std::size_t, const Step &s, const Machine &m) { reader.step(s, m.result()); },
        limits.most_steps, start.cancel);
    if (run.ending != Ending::complete)
        throw no_progress(build, run);
    reader.finish();
    return reader;
}

} // namespace

namespace {

// What the argument proved of a worker, as the chains read it: its one
// path of updates, or its two where it checks the result first, one
// writing nothing and one updating where its check lets it through (the
// values of the type it lets through, proved over every value read).
struct ProvedPaths {
    const WorkerPath *updating = nullptr;
    std::optional<Range> passes;
};

// The raw values of a check as one range of the result's type, where they
// are one. Those no long long holds are beyond every value the chains follow.
std::optional<Range> as_range(const Values &values, const ResultType &type)
{
    std::vector<Range> ranges;
    const Range held = type.range();
    for (const auto &[lo, hi] : values)
        for (const auto &[first, last] : type.values(lo, hi))
            if (first <= held.second && last >= held.first)
                ranges.push_back({std::max(first, held.first), std::min(last, held.second)});
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); i++)
        if (ranges[i].first != ranges[0].second + 1)
            return std::nullopt;
        else
            ranges[0].second = ranges[i].second;
    return ranges.empty() ? std::nullopt : std::optional(ranges[0]);
}

std::variant<ProvedPaths, std::string> proved_paths(const WorkerPaths &followed,
                                                    const ResultType &type)
{
    if (!followed.proved)
        return "what it writes is not proved: " + followed.why_not;
    ProvedPaths proved;
    if (followed.paths.size() == 1 && followed.paths[0].guards.empty()) {
        proved.updating = &followed.paths[0];
    } else if (followed.paths.size() == 2) {
        const bool first_writes = !followed.paths[0].writes.empty();
        const WorkerPath &updating = followed.paths[first_writes ? 0 : 1];
        const WorkerPath &silent = followed.paths[first_writes ? 1 : 0];
        if (!silent.writes.empty() || updating.guards.size() != 1 || silent.guards.size() != 1 ||
            updating.guards[0].read != silent.guards[0].read)
            return std::string("its paths are not one check and its updates");
        proved.updating = &updating;
        proved.passes = as_range(updating.guards[0].values, type);
        if (!proved.passes)
            return std::string("its check lets through more than one range of values");
    } else {
        return std::string("its paths are not one check and its updates");
    }
    for (const ResultWrite &w : proved.updating->writes)
        if (w.indivisible || (proved.passes && w.read == proved.updating->guards[0].read))
            return std::string("an update is not a load and a later store of it");
    return proved;
}

// The worker's chain: its paths as proved, and where its steps are, from
// its runs alone on each path.
std::variant<ChainWorker, std::string> read_worker(const Start &from, std::size_t w,
                                                   const WorkerPaths &followed)
{
    const ResultType result_type = from.image.result_type();
    const Range type = result_type.range();
    auto proof = proved_paths(followed, result_type);
    if (const auto *why = std::get_if<std::string>(&proof))
        return *why;
    const ProvedPaths &proved = std::get<ProvedPaths>(proof);
    const long long start = from.machine.result();
    ChainWorker worker;
    worker.passes = proved.passes;
    UpdateReader passing = read_alone(from, w, start);
    if (worker.passes) {
        const Range p = *worker.passes;
        const long long stopped = p.first > type.first ? p.first - 1 : p.second + 1;
        if (p == type)
            return std::string("its check lets every value through");
        if (!worker.admits(start))
            passing = read_alone(from, w, p.first);
        worker.failing_steps = read_alone(from, w, worker.admits(start) ? stopped : start).steps();
    }
    if (!passing.why_not().empty())
        return passing.why_not();
    if (passing.check().has_value() != worker.passes.has_value())
        return std::string("its check is not where its steps show it");
    const auto &updates = passing.updates();
    const auto &writes = proved.updating->writes;
    if (writes.size() != updates.size())
        return std::string("its run alone does not make the updates proved");
    if (updates.empty())
        return worker;
    worker.in_parts = passing.in_parts();
    // A change is made modulo the type's bytes, as the paths prove it: an
    // 8-bit total's 255 + 1 is a change of 1, not of -255.
    const auto change_of = [&](long long change) {
        return result_type.value(static_cast<std::uint64_t>(change));
    };
    worker.change = change_of(updates.front().change);
    for (const auto &update : updates) {
        if (change_of(update.change) != worker.change)
            return std::string("its updates add different amounts");
        worker.update_loaded.push_back(update.loaded);
        worker.update_end.push_back(update.end);
    }
    worker.updates = updates.size();
    if (std::any_of(writes.begin(), writes.end(),
                    [&](const ResultWrite &write) { return write.change != worker.change; }))
        return std::string("its run alone does not make the updates proved");
    worker.check_steps = passing.check().value_or(0);
    worker.passing_steps = passing.steps();
    return worker;
}

} // namespace

std::variant<ChainProgram, std::string>
read_chains(const Image &image, const Size &size,
            const std::vector<std::shared_ptr<const WorkerPaths>> &worker_paths,
            const Cancellation &cancel)
{
    const Start from(image, size, cancel);
    ChainProgram program;
    program.start = from.machine.result();
    program.type = image.result_type().range();
    // Each worker is read on its own: a long loop alone takes a while.
    std::vector<std::future<std::variant<ChainWorker, std::string>>> reading;
    if (worker_paths.size() != from.machine.workers())
        return std::string("the argument proved nothing of the workers");
    for (std::size_t w = 0; w < from.machine.workers(); w++)
        reading.push_back(
            beside([&from, &worker_paths, w] { return read_worker(from, w, *worker_paths[w]); }));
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
