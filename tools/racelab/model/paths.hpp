// What one worker does to the result variable over every path it can take,
// whatever values its reads of shared memory find: the premise of the
// argument (model/argument.cpp), proved by following the worker alone with
// each value it reads as an unknown (machine/taint.hpp). Each branch on a
// read forks the path, and each compare-and-swap may succeed or fail, as
// may each trylock of a lock the worker does not hold.
#pragma once

#include "base/cancel.hpp"
#include "machine/machine.hpp"
#include "machine/taint.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace racelab {

// A check a path passed: the read numbered `read` on that path (its reads
// in order, of any shared variable) found one of `values` (raw bytes of the
// variable, as unsigned ranges).
struct Guard {
    std::size_t read = 0;
    Values values;
};

// One write of the result: the value some read of it found plus `change`
// (modulo the variable's width, taken as the result's type).
struct ResultWrite {
    long long change = 0;
    bool indivisible = false; // a locked read-modify-write, or a compare-and-swap that succeeded
    std::size_t guards_before = 0; // the path's first guards, which came before it
    std::size_t read = 0;          // which read it adds its change to
};

// One way the worker goes from its start to its end.
struct WorkerPath {
    std::vector<Guard> guards;                       // in order
    std::vector<ResultWrite> writes;                 // of the result, in order
    long long negative = 0, positive = 0, total = 0; // sums of the changes
    // The locks held at every access of the result (none where it has none),
    // and whether each write is made under the lock its read was made under.
    // Each lock by its address, a bit lock's with its bit above it
    // (paths.cpp).
    std::optional<std::set<std::uint64_t>> guarded_by;
    bool one_section = true;
    // Pairs (later, earlier) of reads of the result between which the
    // worker held a lock it never gave back and wrote nothing: where one
    // lock guards every access of every worker, both found the same value.
    std::vector<std::pair<std::size_t, std::size_t>> same_reads;
};

// Every path of one worker, where the premise is proved for all of them.
struct WorkerPaths {
    bool proved = false;
    std::string why_not; // where not proved
    std::vector<WorkerPath> paths;
    // Variables the worker writes otherwise than a lock is taken (a
    // compare-and-swap from 0 to 1, a locked bts of a clear bit) and given
    // back (a store of 0, an exchange with 0, a locked btr of the bit
    // taken): no lock, nor any of their bits.
    std::set<std::uint64_t> not_locks; // as guarded_by names them
};

// The paths of worker `worker` of `machine`, as it stands before any step.
// A compare-and-swap or a trylock that fails, or a side of a branch on a
// read, that only comes back to where it was tried in a state that can do no
// more, having written nothing (a lock's retry, a wait), is a path left out:
// whatever follows it also follows the other outcome. Throws ModelInterrupted where
// `cancel` asks to stop.
WorkerPaths follow_paths(const Machine &machine, std::size_t worker, const Cancellation &cancel);

} // namespace racelab
