// Following one worker alone over every path, with what it reads as
// unknowns: each write of the result is checked to be a read of it plus a
// constant, each branch on a read forks, and a compare-and-swap's failure
// that only comes back to where it was tried is left out.
#include "model/summary.hpp"

#include "machine/cpu.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace racelab {

namespace {

// The most paths and instructions one worker's argument follows: far more
// than any build's worker needs (a path for each outcome of a check, a
// hundred thousand passes of a loop), few enough to answer at once.
constexpr std::size_t most_paths = 256;
constexpr std::uint64_t most_instructions = 50000000;
// A trial that runs this long without coming back makes retries answer false, so the failure is
// not left out. Unlike most_instructions, passing this bound does not end the proof.
constexpr std::uint64_t longest_retry = 10000;

// Where a worker's path has come to.
struct State {
    Machine::Worker worker;
    Shadow shadow;
    Bytes shared;
    std::vector<std::uint64_t> held;    // the library's spin locks
    std::set<std::string_view> swapped; // locks taken by a compare-and-swap
};

// A worker's path being followed.
struct Walk : State {
    WorkerPath path;
    // A fork copies this count along with the rest, so most_instructions bounds the whole path
    // from the worker's start and not the stretch since the last fork.
    std::uint64_t instructions = 0;
};

// Appends the eight raw bytes of the number. The fixed width keeps neighbouring numbers apart in a
// key without a separator.
void put(std::string &k, std::uint64_t v)
{
    k.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// A taint in a state's key, its read named by where it first appears.
void put_taint(std::string &k, const Taint &t, std::vector<std::uint32_t> &names, const Shadow &s,
               std::uint64_t value)
{
    // A constant is told apart by its value; an unknown, below, leaves its value out, so two
    // states that differ just there get the same key.
    if (t.kind == Taint::constant) {
        k += 'c';
        return put(k, value);
    }
    if (t.kind == Taint::unknown) {
        k += '?';
        return;
    }
    // Reads are renamed by their place in `names`: reads 7, 3, 7 become 0, 1, 0. Two passes of a
    // loop that hold different reads in the same places then give the same key.
    auto at = std::find(names.begin(), names.end(), t.of);
    if (at == names.end())
        at = names.insert(names.end(), t.of);
    k += 'r';
    // The place goes above bit 16, the start of the part in the next byte and its width in the
    // lowest: place 1, from 0, width 4 gives 0x10004.
    put(k, static_cast<std::uint64_t>(at - names.begin()) << 16 | t.from << 8 | t.width);
    // The constant is cut to the read's width, so sums that differ just in bits the read does not
    // have count as equal.
    put(k, t.plus & mask_of(s.reads.at(t.of).width));
}

// The state of a walk with its reads named in the order they appear, the
// flags `ignored` left out; the reads named, in that order.
std::string state_key(const State &w, const Machine::Program &p, std::uint8_t ignored,
                      std::vector<std::uint32_t> &reads)
{
    reads.clear();
    const Shadow &s = w.shadow;
    std::string k;
    k.reserve(512);
    put(k, w.worker.at);
    for (int r = 0; r < p.isa->registers; r++)
        put_taint(k, s.regs[static_cast<std::size_t>(r)], reads, s,
                  w.worker.r[static_cast<std::size_t>(r)]);
    const FlagTaint &f = s.flags;
    const std::uint8_t known = f.known & ~ignored;
    const Flags &v = w.worker.flags;
    // Which flags are known goes in before their values: a flag that is not known adds a zero bit
    // below, and without this byte it would look like one known to be clear.
    k += static_cast<char>(known);
    k += static_cast<char>(((known & FlagTaint::zero) && v.zero) |
                           ((known & FlagTaint::sign) && v.sign) << 1 |
                           ((known & FlagTaint::carry) && v.carry) << 2 |
                           ((known & FlagTaint::overflow) && v.overflow) << 3);
    if (f.related && (f.defined & ~ignored)) {
        k += static_cast<char>(f.op * 2 + f.arm);
        put(k, f.k);
        put_taint(k, f.value, reads, s, 0);
    }
    // The stack is keyed from the stack pointer upwards, so what returned calls left below it does
    // not keep two states apart. A byte with no taint recorded goes in as its plain value.
    const std::uint64_t sp = w.worker.r.at(static_cast<std::size_t>(p.abi->stack_pointer));
    for (std::uint64_t a = sp; w.worker.memory.holds(a); a++) {
        const auto t = s.stack.find(a);
        if (t == s.stack.end())
            k += static_cast<char>(w.worker.memory.get(a));
        else
            put_taint(k, t->second, reads, s, 0);
    }
    for (std::size_t i = 0; i < w.worker.x87.size(); i++)
        put_taint(k, i < s.x87.size() ? s.x87[i] : Taint::anything(), reads, s, w.worker.x87[i]);
    for (std::size_t i = 0; i < s.xmm.size(); i++)
        put_taint(k, s.xmm[i], reads, s, w.worker.xmm[i]);
    if (w.worker.half)
        put_taint(k, s.half, reads, s, *w.worker.half);
    k += '|';
    for (std::uint64_t l : w.held)
        put(k, l);
    for (std::string_view l : w.swapped)
        k += std::string(l) + ",";
    // Taints name reads by place alone, so what each place stands for is added here. Whether a
    // read is torn is left out on purpose: subsumed compares that itself, in one direction.
    for (std::uint32_t of : reads) {
        const Read &r = s.reads.at(of);
        put(k, reinterpret_cast<std::uintptr_t>(r.variable));
        k += static_cast<char>(r.width);
        // Whether a lock was released since the read, not the count itself, which grows at each
        // unlock and would keep otherwise equal states apart.
        k += static_cast<char>(r.releases == s.releases);
        for (const auto &[lo, hi] : r.allowed) {
            put(k, lo);
            put(k, hi);
        }
    }
    return k;
}

// Whether `later` can do no more than `earlier`: the same state, each of
// its reads torn only where the earlier one's is.
bool subsumed(const State &later, const State &earlier, const Machine::Program &p,
              std::uint8_t ignored)
{
    std::vector<std::uint32_t> a, b;
    if (state_key(later, p, ignored, a) != state_key(earlier, p, ignored, b))
        return false;
    // Equal keys mean the reads appear in the same order, so a[i] and b[i] are the same place in
    // both states and can be compared in pairs.
    for (std::size_t i = 0; i < a.size(); i++)
        if (later.shadow.reads.at(a[i]).torn && !earlier.shadow.reads.at(b[i]).torn)
            return false;
    return true;
}

// Follows walks one instruction at a time on a Cpu that works on the walk's own state, with the
// shadow noting which values come from which read. Shared accesses go through account, which sorts
// them into writes of the result and uses of locks; a branch the reads leave open splits the walk
// through narrow. What cannot be followed is thrown as Unproved, which summarize turns into the
// reason.
class Follower {
  public:
    Follower(const Machine::Program &p, const Variable &result, bool is_signed)
        : p_(p), result_(result), signed_(is_signed)
    {
    }

    // Runs the walk to its end; forks go on `todo`.
    void run(Walk &walk, std::vector<Walk> &todo)
    {
        Cpu cpu(p_, walk.worker, walk.shared, &walk.held);
        cpu.track(&walk.shadow);
        while (!walk.worker.finished) {
            if (++walk.instructions > most_instructions)
                throw Unproved("a path runs too long to follow");
            const Decoded &d = p_.code[walk.worker.at];
            const std::optional<SharedAccess> access =
                d.may_share ? cpu.shared_access(d) : std::nullopt;
            const bool swap = access && (d.swaps || p_.isa->helper_address(cpu, d));
            if (swap) {
                walk.shadow.forget_unused(p_.isa->registers);
                // Copies just the State part of the walk: the trial in retries runs on it and
                // changes it, while the walk stays as it was for the comparison.
                State failed = walk;
                failed.shadow.swap_succeeds = false;
                if (!retries(failed, walk, d.swap_flags)) {
                    Walk other = walk;
                    other.shadow.swap_succeeds = false;
                    todo.push_back(std::move(other));
                }
                walk.shadow.swap_succeeds = true;
            }
            Step step{};
            try {
                cpu.execute(d, access ? &step : nullptr, access);
            } catch (const Undecided &u) {
                // The branch goes both ways for the values the read may have. Each side gets its
                // share of them, and the same instruction is then executed again, now decided;
                // this relies on execute throwing before it has changed the walk.
                Walk other = walk;
                narrow(other, u.of, u.not_taken);
                todo.push_back(std::move(other));
                narrow(walk, u.of, u.taken);
                continue;
            }
            walk.shadow.swap_succeeds.reset();
            if (access)
                account(walk, step);
            // Reads no longer in use are dropped once more than 16 have gathered, so a long loop
            // does not pile them up. This comes after account, which still looks up the reads of
            // this step.
            if (access && walk.shadow.reads.size() > 16)
                walk.shadow.forget_unused(p_.isa->registers);
        }
        if (!walk.held.empty() || !walk.swapped.empty())
            throw Unproved("a lock is still held at the end");
    }

  private:
    const Machine::Program &p_;
    const Variable &result_;
    bool signed_;

    // Limits a read to `values` and records that as a guard of the path. `values` must not be
    // empty, since its first range may be needed below.
    void narrow(Walk &walk, std::uint32_t of, const Values &values)
    {
        Read &r = walk.shadow.reads.at(of);
        r.allowed = values;
        walk.path.guards.push_back(Guard{of, values});
        const bool inside = std::any_of(values.begin(), values.end(), [&](const auto &v) {
            return r.value >= v.first && r.value <= v.second;
        });
        // The concrete value must agree with the side taken: a read that held 0 and may now be 1
        // to 5 becomes 1, wherever the worker still holds it.
        if (!inside)
            walk.shadow.reassign(of, values.front().first, walk.worker, p_.isa->registers);
    }

    // A failed compare-and-swap that only comes back to try again: followed
    // until it is back at the instruction, having written nothing.
    bool retries(State &failed, const State &before, std::uint8_t ignored)
    {
        const std::size_t at = failed.worker.at;
        Cpu cpu(p_, failed.worker, failed.shared, &failed.held);
        cpu.track(&failed.shadow);
        try {
            for (std::uint64_t n = 0; n < longest_retry && !failed.worker.finished; n++) {
                const Decoded &d = p_.code[failed.worker.at];
                if (n > 0 && failed.worker.at == at)
                    return subsumed(failed, before, p_, ignored);
                const auto access = d.may_share ? cpu.shared_access(d) : std::nullopt;
                if (n > 0 && access && (d.swaps || p_.isa->helper_address(cpu, d)))
                    return false;
                Step step{};
                cpu.execute(d, access ? &step : nullptr, access);
                failed.shadow.swap_succeeds.reset();
                const bool failed_swap = step.kind == StepKind::cas && !step.succeeded;
                // Any shared step but a load or a failed swap ends the trial: a pass that changes
                // something others can see cannot be left out.
                if (access && step.kind != StepKind::load && !failed_swap)
                    return false;
            }
        } catch (const Undecided &) {
            // A branch that depends on a read, like anything not followed, gives false: the
            // failure is then not taken for a plain retry, and the proof itself goes on.
            return false;
        } catch (const Unproved &) {
            return false;
        }
        return false;
    }

    // Reads a masked difference as a change of the result: for four bytes, 0xffffffff is -1 where
    // the result is signed and 4294967295 where it is not.
    long long change_of(std::uint64_t raw) const
    {
        if (result_.size == 4)
            return signed_ ? static_cast<std::int32_t>(raw)
                           : static_cast<long long>(static_cast<std::uint32_t>(raw));
        return static_cast<long long>(raw);
    }

    // Handles shared steps on variables other than the result. Library locks just count their
    // releases here; other variables are watched for use as a lock made by hand.
    void lock_step(Walk &walk, const Step &s)
    {
        Shadow &sh = walk.shadow;
        if (s.kind == StepKind::lock || s.kind == StepKind::unlock) {
            if (s.kind == StepKind::unlock)
                sh.releases++;
            return;
        }
        const bool writes = s.kind == StepKind::store || s.kind == StepKind::rmw ||
                            (s.kind == StepKind::cas && s.succeeded);
        if (!writes)
            return;
        const std::optional<Written> &w = sh.written;
        const bool constant = w && !w->value.tainted();
        // Taking such a lock is a compare-and-swap from 0 to 1, both constants, by a worker that
        // does not hold it yet; releasing it is a store of constant 0 while held. Any other write
        // puts the variable in not_locks.
        if (s.kind == StepKind::cas && constant && !w->expected.tainted() && s.before == 0 &&
            s.after == 1 && !walk.swapped.contains(s.variable)) {
            walk.swapped.insert(s.variable);
        } else if (s.kind == StepKind::store && constant && s.after == 0 &&
                   walk.swapped.contains(s.variable)) {
            walk.swapped.erase(s.variable);
            sh.releases++;
        } else {
            not_locks.insert(s.variable);
        }
    }

    void account(Walk &walk, const Step &s)
    {
        if (s.variable != result_.name)
            return lock_step(walk, s);
        std::set<std::string_view> held(walk.swapped.begin(), walk.swapped.end());
        for (std::uint64_t address : walk.held)
            if (const Variable *v = p_.image->variable_at(address))
                held.insert(v->name);
        // Keeps the locks held at every access of the result so far, loads included: {a, b} at the
        // first and {b} at the next leave {b}. Unset means no access yet, which differs from an
        // empty set.
        auto &guarded = walk.path.guarded_by;
        if (!guarded)
            guarded = held;
        else
            for (auto it = guarded->begin(); it != guarded->end();)
                it = held.contains(*it) ? std::next(it) : guarded->erase(it);
        if (s.kind == StepKind::load || (s.kind == StepKind::cas && !s.succeeded))
            return;
        const Shadow &sh = walk.shadow;
        if (!sh.written)
            throw Unproved(fmt::format("\"{}\" writes the result in a way not followed", s.text));
        if (s.offset != 0 || s.width != std::min<std::uint64_t>(result_.size, 8))
            throw Unproved(fmt::format("\"{}\" writes part of the result", s.text));
        const Written &w = *sh.written;
        const std::uint64_t m = mask_of(static_cast<int>(std::min<std::uint64_t>(result_.size, 8)));
        // Whether a value is one entire read of the result, perhaps with a constant added; a part
        // of it, or a read of another variable, does not count.
        const auto whole = [&](const Taint &t) {
            return t.kind == Taint::read && t.from == 0 && t.width == sh.reads.at(t.of).width &&
                   sh.reads.at(t.of).variable == &result_;
        };
        // The number of guards so far goes with the write, telling which of the path's branches
        // came before it.
        ResultWrite write{0, w.indivisible, walk.path.guards.size(), 0};
        if (s.kind == StepKind::cas) {
            if (!w.value.tainted() && !w.expected.tainted())
                write.change = change_of((s.after - s.before) & m);
            else if (whole(w.value) && whole(w.expected) && w.value.of == w.expected.of)
                write.change = change_of((w.value.plus - w.expected.plus) & m);
            else
                throw Unproved(fmt::format("\"{}\" swaps in what is not the value it expects "
                                           "plus a constant",
                                           s.text));
            write.read = w.expected.of;
        } else {
            if (!whole(w.value))
                throw Unproved(fmt::format("\"{}\" writes what is not a value read from the "
                                           "result plus a constant",
                                           s.text));
            const Read &r = sh.reads.at(w.value.of);
            // Reads are numbered as they are made, so a lower number means the value was read in
            // an earlier step. Swapping in such a value is not one indivisible addition, even
            // though the write itself is.
            if (w.indivisible && w.value.of < sh.reads_before_step)
                write.indivisible = false;
            if (!w.indivisible && r.torn)
                throw Unproved(fmt::format("\"{}\" writes a value read in two halves", s.text));
            // Some lock was released between the read and this write, so no one section covers
            // both. The path is marked and still followed.
            if (!w.indivisible && r.releases != sh.releases)
                walk.path.one_section = false;
            write.change = change_of(w.value.plus & m);
            write.read = w.value.of;
        }
        // Rises and falls are summed apart as well as together: changes of 2 and -1 add 2 to
        // positive, -1 to negative and 1 to total.
        WorkerPath &path = walk.path;
        (write.change < 0 ? path.negative : path.positive) += write.change;
        path.total += write.change;
        path.writes.push_back(write);
    }

  public:
    // Gathered over all the walks of one Follower; summarize takes it after the last one.
    std::set<std::string_view> not_locks;
};

} // namespace

// Follows the worker from where `machine` has it now, taking the newest waiting walk first, until
// none is left.
WorkerSummary summarize(const Machine &machine, std::size_t worker)
{
    const Machine::Program &p = machine.program();
    WorkerSummary summary;
    Follower follower(p, *p.result, p.result_signed);
    std::vector<Walk> todo;
    todo.push_back(Walk{machine.worker(worker), {}, machine.shared(), {}, {}, {}, 0});
    try {
        while (!todo.empty()) {
            Walk walk = std::move(todo.back());
            todo.pop_back();
            follower.run(walk, todo);
            summary.paths.push_back(std::move(walk.path));
            // Walks still waiting count too: 250 finished and 7 waiting are 257, over the limit,
            // so forks that multiply stop the search early.
            if (summary.paths.size() + todo.size() > most_paths)
                throw Unproved("it takes too many paths to follow");
        }
    } catch (const Unproved &why) {
        summary.why_not = why.what();
        // One path that cannot be followed spoils the whole summary, as the others no longer cover
        // everything the worker may do; the caller gets the reason and no paths.
        summary.paths.clear();
        return summary;
    }
    summary.proved = true;
    summary.not_locks = std::move(follower.not_locks);
    return summary;
}

} // namespace racelab
