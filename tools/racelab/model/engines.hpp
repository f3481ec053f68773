// The model's engines behind one interface. Each is handed the image, the
// size, the budget and what the engines before it proved, and says what it
// proved: a set of final values, witnesses, or why not; and, where it can,
// how it builds the witness of a value on asking (WitnessBuilder), which is
// how --witness and --force find theirs. Which engine runs at which size
// and for what is asked, and how their results combine, is the table in
// engines.cpp; a new engine is one file and one row there.
#pragma once

#include "model/model.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// What the caller asks the model for: only the argument's bounds (the
// table of a normal run), the set of final values (the verdicts), the set
// with its witnesses and everything the outputs tell, or a witness of one
// value (EngineInput::value) and only as much as it takes to find one: an
// engine asked for that may leave its set out. Each row of the table names
// the askings it runs for.
enum class Asked { argument, set, whole, witness };

struct EngineInput {
    const Image &image;
    const Size &size;
    const SearchBudget &budget;
    Asked asked;
    const Model &so_far; // what the engines before this one proved, assembled
    long long value = 0; // the value whose witness is asked for, where one is
};

// What one engine proved.
struct Proved {
    std::optional<ValueSet> set; // none: it proved nothing, for the reason in `why_not`
    std::string why_not;
    std::map<long long, Schedule> witnesses;
    // The witnesses it builds on asking, where it builds any.
    std::shared_ptr<const WitnessBuilder> builder;
    // What the outputs and the engines after it read beside the set.
    std::size_t states = 0;      // the search: distinct states visited
    bool budget_ran_out = false; // the search
    std::vector<std::shared_ptr<const WorkerPaths>> worker_paths; // the argument: each worker's
};

using Engine = Proved (*)(const EngineInput &input);

// The engines, one file each.
Proved argument_engine(const EngineInput &input);  // model/argument.cpp
Proved search_engine(const EngineInput &input);    // model/search.cpp
Proved chains_engine(const EngineInput &input);    // model/chains.cpp
Proved schedules_engine(const EngineInput &input); // model/schedules.cpp

// The model of the build at `size`: every engine of the table that runs
// at that size and for what is `asked`, their results combined as the
// table says; asked for the witness of `value`, the engines after the one
// that gave it, with what each of its entries leaves, are left out. Throws UsageError or InputError
// for a size that is not what it says (check_whole_passes), before any engine runs, NoProgress for
// a worker that cannot finish alone, and ModelInterrupted where the budget's token asked to stop.
Model assemble(const Image &image, const Size &size, const SearchBudget &budget, Asked asked,
               long long value = 0);

} // namespace racelab
