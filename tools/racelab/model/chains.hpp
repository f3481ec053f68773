// The exact set of final values at any size, where no search can go, for
// programs whose workers change the result only by updates: a load of it,
// then a store of what was loaded plus the worker's own change. The final
// value is then the start plus the changes along one chain of updates, each
// reading what the one before it stored, the first reading the start. Which
// sums of changes can end a chain is read from each worker's updates, and
// each is shown reachable by a schedule built for it.
#pragma once

#include "model/model.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace racelab {

// One worker, as the chains read it. It may first look at the result (a
// check); where the check lets it through, or where it has none, it makes
// `updates` updates, each adding `change`.
struct ChainWorker {
    std::optional<Range> passes; // the values its check lets through
    long long change = 0;
    std::size_t updates = 0;
    // Its steps, counted from its start on the path with its updates:
    // through its check, through the loads of each update and through its
    // end; and the steps of each of its paths in all.
    std::size_t check_steps = 0;
    std::vector<std::size_t> update_loaded, update_end;
    std::size_t passing_steps = 0;
    std::size_t failing_steps = 0;
    std::string routine;
    bool in_parts = false; // it reads or writes the result a part at a time

    bool admits(long long value) const
    {
        return !passes || (value >= passes->first && value <= passes->second);
    }
};

struct ChainProgram {
    long long start = 0;
    Range type;            // the values the result's type holds
    bool in_parts = false; // a worker reads or writes it a part at a time
    std::vector<ChainWorker> workers;

    // The workers whose first update could be the first write of a chain
    // (it reads the start, after a check that read the start too): one of
    // each kind of update, those that add least first.
    std::vector<std::size_t> first_writers() const;
    // No worker need write at all: each stops at its check, which reads the
    // start, or has nothing to update.
    bool nothing_written() const;
    // The result after each entry of `schedule`, as the workers' updates
    // say: what each run of a witness built from them is expected to leave.
    std::vector<long long> results_along(const Schedule &schedule) const;
};

// Reads the workers of `image` at `size` as chains of updates, or says why
// they are not: a worker whose writes are not proved to be a value it read
// plus its change, that touches another shared variable, makes an
// indivisible update, checks more than once, or writes what it did not
// just load.
// Each worker's paths are those `worker_paths` proved (the argument's, one for
// each worker). Its runs of the workers stop where `cancel` asks.
std::variant<ChainProgram, std::string>
read_chains(const Image &image, const Size &size,
            const std::vector<std::shared_ptr<const WorkerPaths>> &worker_paths,
            const Cancellation &cancel = {});

// The final values of the program's chains of updates, within the span of
// every sum of their changes: those the sums allow, each shown reachable
// where a schedule is built for it; or why they cannot be listed.
std::variant<ValueSet, std::string> chain_set(const ChainProgram &program);

// Schedules built from the workers' updates in a few long runs (the way is
// told in chains.cpp), for one value after another.
class ChainBuilder {
  public:
    explicit ChainBuilder(const ChainProgram &program);
    ~ChainBuilder();
    // Whether a schedule built so ends with `value`.
    bool reaches(long long value);
    // That schedule; none where the way of building them finds none.
    std::optional<Schedule> witness(long long value);

  private:
    struct HolderRoles;
    const ChainProgram &program_;
    std::vector<HolderRoles> holder_roles_;
    bool nothing_written_ = false;
    std::vector<std::size_t> counted_; // of each worker, the updates that count
    bool waste_on_top_ = false;        // the updates that do not count go on top of the chain

    bool count_unchecked(const HolderRoles &h, long long needed);
    bool choose_counted(const HolderRoles &h, long long value);
    std::size_t stops() const;
    void fewer_stops(const HolderRoles &h, long long value);
};

// The argument at the build's full size, and its chains where it has
// them: what a run of the real program may print. Throws as explore does.
Model full_size_set(const Image &image, const Cancellation &cancel = {});

// The schedule built for `value` from the program's updates, replayed to
// check that it ends there; none where the way of building them finds
// none. Throws std::runtime_error where it ends elsewhere.
std::optional<Schedule> checked_witness(const Image &image, const Size &size,
                                        const ChainProgram &program, long long value,
                                        const Cancellation &cancel = {});

} // namespace racelab
