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
#include "model/argument.hpp"

#include "model/drive.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

namespace racelab {

namespace {

// What one worker's steps say of the argument, read one by one.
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

// What the workers' readings add up to.
struct Changes {
    long long lowest = 0, highest = 0, total = 0;
    bool premise = true, guarded = true, indivisible = true;
};

std::vector<long long> first(const std::vector<long long> &changes, std::size_t n)
{
    return std::vector<long long>(changes.begin(),
                                  changes.begin() +
                                      static_cast<std::ptrdiff_t>(std::min(n, changes.size())));
}

// The premise for worker `w`: its first changes are the same from two other
// values of the result, and the same as in the creation-order run.
bool premise_holds(const Image &image, const Size &size, std::size_t w, const Reading &reading)
{
    Reading from[2] = {Reading(reading.result), Reading(reading.result)};
    for (int run = 0; run < 2; run++)
        for (const Step &s : solo(image, size, w, run == 0 ? 1000 : 2000, limits.premise_steps))
            from[run].read(s);
    const std::size_t n = std::min(from[0].changes.size(), from[1].changes.size());
    return reading.premise && from[0].premise && from[1].premise &&
           first(from[0].changes, n) == first(from[1].changes, n) &&
           first(reading.changes, n) == first(from[0].changes, n);
}

void add(Changes &all, const Reading &reading, bool premise, const Variable &variable,
         bool is_signed)
{
    all.premise = all.premise && premise;
    all.guarded = all.guarded && reading.guarded;
    all.indivisible = all.indivisible && reading.indivisible;
    for (long long change : reading.changes) {
        // A change is a difference modulo the variable's width.
        if (variable.size == 4)
            change = is_signed ? static_cast<std::int32_t>(change)
                               : static_cast<long long>(static_cast<std::uint32_t>(change));
        (change < 0 ? all.lowest : all.highest) += change;
        all.total += change;
    }
}

// The bounds the changes prove from `start`, and why.
void conclude(const Build &build, const Variable &variable, long long start, const Changes &all,
              Model &model)
{
    const bool is_signed = build.result_min < 0;
    const auto fits = [&](long long v) {
        return is_signed || variable.size == 8 || (v >= 0 && v <= 0xffffffffLL);
    };
    if (!all.premise || !fits(start + all.lowest) || !fits(start + all.highest)) {
        model.argument = "no bound is proved: a write to the result is not a value read plus a "
                         "fixed change";
        model.bounds = {build.result_min, build.result_max};
        return;
    }
    if (all.indivisible || all.guarded) {
        model.bounds = {start + all.total, start + all.total};
        model.bounds_exact = true;
        model.argument = all.indivisible
                             ? "every write to the total is one read-modify-write or a "
                               "compare-and-swap that succeeds only on the value it read: none "
                               "is lost"
                             : "every access to the total is made while holding a lock that "
                               "one worker at a time can hold: the additions never interleave";
        return;
    }
    model.bounds = {start + all.lowest, start + all.highest};
    model.argument = "each store writes a value some worker loaded plus its own change, so the "
                     "result is the start plus the changes along one chain of stores";
}

} // namespace

void bound(const Image &image, const Size &size, Model &model)
{
    const Build &build = image.build();
    const Variable &variable = *image.variable(build.result_variable);
    Machine machine(image, size);
    const long long start = machine.result();
    std::vector<Reading> readings(machine.workers(), Reading(build.result_variable));
    CreationOrder order;
    Drive run = drive(machine, order, [&](std::size_t w, const Step &step, const Machine &) {
        readings[w].read(step);
    });
    if (run.ending != Ending::complete)
        throw no_progress(build, run);
    Changes all;
    for (std::size_t w = 0; w < readings.size(); w++)
        add(all, readings[w], premise_holds(image, size, w, readings[w]), variable,
            build.result_min < 0);
    if (machine.all_done())
        model.witnesses.emplace(machine.result(), std::move(run.schedule));
    conclude(build, variable, start, all, model);
}

Model argue(const Image &image, const Size &size)
{
    check_whole_passes(image, size);
    Model model;
    model.build = &image.build();
    model.size = size;
    const Size full = full_size(image.build());
    model.full = size.counts == full.counts && size.iterations == full.iterations;
    bound(image, size, model);
    return model;
}

} // namespace racelab
