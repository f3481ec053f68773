// How far the outcome model goes, in one place: every search, every run of
// the workers and every witness it prints stops at one of these, so that no
// program, however it is built, keeps the lab waiting for ever.
#pragma once

#include "base/cancel.hpp"

#include <chrono>
#include <cstddef>

namespace racelab {

// How far one exhaustive search goes before it gives up and says so: a
// time, and the memory its table of the states seen and the way to each
// may take; and, for every engine of the model, whether the caller asks
// it to stop (none: it never does).
struct SearchBudget {
    std::chrono::milliseconds time;
    std::size_t memory; // bytes
    Cancellation cancel{};

    // The same budget, stopped where `token` asks.
    SearchBudget stopped_by(Cancellation token) const
    {
        SearchBudget budget = *this;
        budget.cancel = token;
        return budget;
    }
};

struct Limits {
    // One search of `racelab --model` and `--witness`. Every size below the
    // default small ones takes a few thousand states, and the search goes
    // through two million or more a second (tools/bench/search_speed.sh):
    // 20 s is as far as one command a person waits for should go. A state
    // takes 8 or 16 bytes in the table of states seen, which is never more
    // than half full and is copied as it grows, and 8 for the way to it:
    // 2 GB holds 20 to 40 million, about as many as 20 s reaches. Under a
    // limit of the address space (ulimit -v) the memory is never more than
    // what the process may still have, less some room (model/search.cpp).
    SearchBudget state_budget{std::chrono::seconds(20), std::size_t{2} << 30};
    // The same for the report page, which models every build side by side
    // after the runs have taken their time: its default small sizes need
    // far fewer, and a build that needs more is shown as not exhaustive
    // sooner.
    SearchBudget page_state_budget{std::chrono::seconds(5), std::size_t{512} << 20};

    // The most steps one run of the workers takes, all of them together or
    // one alone: the longest run a full size needs is some 4 million steps
    // (lock, 10 workers x 100000 additions x 4 steps), and one in which
    // every waiting worker fails its lock's swap once a round ten times
    // that. At the model's 5 million steps a second or so, a run that goes
    // on without end stops within half a minute.
    std::size_t most_steps = 100000000;
    // The steps of an order of the workers tried (model/schedules.cpp: at
    // full size, or wherever the set is not known exactly), as a multiple of the longest schedule
    // found before it, the run in creation order: an order that runs every worker's steps in
    // another interleaving takes as many, and one that takes several times more only has workers
    // spinning on a lock another holds (a round of every worker for each step of the holder), which
    // at full size would take seconds to show the end the others show.
    // Rounds of one step each at two locks shared by halves of the workers
    // take about three times as many, and end where no other order does.
    std::size_t tried_steps_factor = 4;
    // Steps in a row that only wait (loads, compare-and-swaps that fail)
    // before a run is watched for a state that comes round again, as a swap
    // that fails for ever does. Far more than a round of loads of every
    // worker at full size (60 for checkact, each with two), so that a run
    // that goes on is never slowed by the watch, and few enough that a run
    // that is stuck is told at once.
    std::size_t waiting_steps_unwatched = 1000;
    // A run of the workers in creation order this short (checkact's, some
    // two hundred steps) is run in order beside the argument even where the
    // workers' runs from the start say it ends elsewhere: a check reads what
    // the earlier workers left, which they cannot say. A longer one (addup's
    // two million) is taken side by side or not at all.
    std::size_t short_in_order = 100000;

    // Steps of one worker read to show one pass of its loop (--model's
    // "steps of" lines and --explain): the longest pass, the lock's, takes
    // four or five, a pass unrolled sixteen times some sixty.
    std::size_t pass_steps_shown = 64;
    // The most additions one pass of a loop may make where the compiler
    // unrolled it, and the steps each of them may take while that is tried:
    // the compilers unroll by 2, 4 or 8 at most.
    unsigned widest_pass = 16;
    unsigned pass_steps_per_addition = 64;

    // A run of up to this many steps of one worker is shown step by step,
    // which keeps every run of the small sizes visible (two additions of
    // the longest loop, a lock's four or five steps each); a longer run
    // only repeats its loop, and is one row that sums it up.
    std::size_t listed_steps = 12;
    // Steps of a witness kept while a load before them is not yet known to
    // be a check or not (a few as a rule; beyond this, the witness's steps
    // are replayed twice rather than kept).
    std::size_t untold_steps = 1 << 16;
    // The classroom interleaving table, while a witness fits it: rows,
    // columns of workers that move, and characters of a line. Beyond them
    // the witness is a list of its runs.
    std::size_t table_rows = 400;
    std::size_t table_columns = 12;
    std::size_t table_width = 240;
    // A list of runs prints its first and last rows only, so that two
    // million steps take a few lines.
    std::size_t listing_head = 200;
    std::size_t listing_tail = 50;
    // The longest block of runs the list looks for repeating: four rounds
    // of every worker that moves (a round of loads and one of stores repeat
    // only together), and never more than this.
    std::size_t longest_block = 256;
    // The most parts (steps before the loop, kinds of passes) a run's
    // outline spells out before it only counts its steps.
    std::size_t outline_parts = 4;
    // Characters of a schedule that --model prints for the lowest and the
    // highest value; the JSON keeps all of it.
    std::size_t shown_schedule = 300;
    // Characters of a schedule in the notation of --schedule (model/
    // notation.hpp) beyond which --witness and the page do not offer the
    // command that replays it: one that switches every step or two (a
    // round of every worker, a million times) would be megabytes, far more
    // than anyone pastes. The JSON keeps all of it.
    std::size_t pasted_schedule = 4096;
    // The JSON lists the values of a set beside its ranges where they are
    // this few.
    long long listed_values = 100;

    // The page's explorer (model/explorer.hpp): the most bytes its states
    // may add to the page, and the most states it walks before it gives up,
    // as many as would fit at 15 bytes each (a state takes 25 to 50 with
    // its moves). At the small sizes addup's and the locks' states take 1
    // to 65 KB (2091 states at most); checkact's six producers and two
    // consumers, each told apart, reach 55105 states, 3 MB, and are left
    // out.
    std::size_t explorer_bytes = 200 * 1024;
    std::size_t explorer_states = explorer_bytes / 15;

    // The chains of updates (chains.cpp): the most values between the
    // bounds they are worked out for, a byte each (128 MB; addup's 4.5
    // million take a fraction of a second); the most ways of choosing how
    // many of each kind of checking worker count, tried for one value (11
    // for checkact); and the most looping workers whose sets are tried for a
    // schedule that stops less under the tracer (4096 sets; addup has 9).
    long long chain_values = 1LL << 27;
    std::size_t chain_choices = 4096;
    std::size_t chain_looping = 12;
};

// The limits the lab uses.
inline constexpr Limits limits{};

} // namespace racelab
