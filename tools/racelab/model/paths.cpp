// Following one worker alone over every path, with what it reads as
// unknowns: each write of the result is checked to be a read of it plus a
// constant, each branch on a read forks, and a compare-and-swap's or a
// trylock's failure that only comes back to where it was tried is left out.
#include "model/paths.hpp"

#include "machine/cpu.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>

namespace racelab {

namespace {

// The most paths and instructions one worker's argument follows: far more
// than any build's worker needs (a path for each outcome of a check, a
// hundred thousand passes of a loop), few enough to answer at once.
constexpr std::size_t most_paths = 256;
constexpr std::uint64_t most_instructions = 50000000;
constexpr std::uint64_t longest_retry = 10000;

// The locks a worker takes by a compare-and-swap are known by their
// addresses; a bit lock by its word's address with its bit's number above
// any address, so that two bits of one word are two locks, neither the
// lock a compare-and-swap of the word would be.
constexpr int lock_bit_shift = 56;

std::uint64_t bit_lock(std::uint64_t address, std::uint64_t bit)
{
    return address | static_cast<std::uint64_t>(std::countr_zero(bit) + 1) << lock_bit_shift;
}

std::uint64_t lock_address(std::uint64_t lock)
{
    return lock & ((std::uint64_t{1} << lock_bit_shift) - 1);
}

// Where a worker's path has come to.
struct State {
    Machine::Worker worker;
    Shadow shadow;
    Bytes shared;
    std::vector<std::uint64_t> held; // the library's locks
    std::set<std::uint64_t> swapped; // locks taken by a compare-and-swap or a test-and-set
};

// A worker's path being followed.
struct Walk : State {
    WorkerPath path;
    std::uint64_t instructions = 0;
    std::optional<std::uint32_t> last_read; // of the result, since its last write
    std::uint64_t last_releases = 0;        // locks given back before it
};

// Two states compared, their reads paired as they appear: the later may
// do no more than the earlier where everything is the same but the names
// of the reads, and each of its reads is torn only where the earlier's is.
class Comparison {
  public:
    Comparison(const State &later, const State &earlier) : a_(later), b_(earlier) {}

    bool same(const Taint &x, const Taint &y, std::uint64_t xv, std::uint64_t yv)
    {
        if (x.kind != y.kind)
            return false;
        if (x.kind == Taint::constant)
            return xv == yv;
        if (x.kind == Taint::unknown)
            return true;
        if (x.from != y.from || x.width != y.width || !paired(x.of, y.of))
            return false;
        const std::uint64_t m = mask_of(a_.shadow.reads.at(x.of).width);
        return ((x.plus - y.plus) & m) == 0;
    }

  private:
    const State &a_, &b_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;

    bool paired(std::uint32_t x, std::uint32_t y)
    {
        for (const auto &[px, py] : pairs_)
            if (px == x || py == y)
                return px == x && py == y;
        const Read &rx = a_.shadow.reads.at(x), &ry = b_.shadow.reads.at(y);
        if (rx.variable != ry.variable || rx.width != ry.width || rx.allowed != ry.allowed ||
            (rx.torn && !ry.torn) ||
            (rx.releases == a_.shadow.releases) != (ry.releases == b_.shadow.releases))
            return false;
        pairs_.emplace_back(x, y);
        return true;
    }
};

// The two stacks from `sp` up: the bytes that hold no read are the same
// where their values are, the others where their taints are.
bool same_stack(const State &later, const State &earlier, std::uint64_t sp, Comparison &c)
{
    const Bytes &a = later.worker.memory, &b = earlier.worker.memory;
    if (!a.holds(sp))
        return true;
    std::vector<std::uint64_t> marked;
    for (const ByteTaints *stack : {&later.shadow.stack, &earlier.shadow.stack})
        for (const auto &[address, taint] : *stack)
            if (address >= sp && a.holds(address))
                marked.push_back(address);
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    const std::uint64_t end = a.base + a.bytes.size();
    const auto plain_same = [&](std::uint64_t from, std::uint64_t to) {
        if (b.base != a.base || b.bytes.size() != a.bytes.size()) {
            for (std::uint64_t at = from; at < to; at++)
                if (a.get(at) != b.get(at))
                    return false;
            return true;
        }
        return std::equal(a.bytes.begin() + static_cast<std::ptrdiff_t>(from - a.base),
                          a.bytes.begin() + static_cast<std::ptrdiff_t>(to - a.base),
                          b.bytes.begin() + static_cast<std::ptrdiff_t>(from - b.base));
    };
    std::uint64_t from = sp;
    for (const std::uint64_t at : marked) {
        const Taint *ta = later.shadow.stack.at(at), *tb = earlier.shadow.stack.at(at);
        if (!plain_same(from, at) ||
            !c.same(ta ? *ta : Taint{}, tb ? *tb : Taint{}, a.get(at), b.get(at)))
            return false;
        from = at + 1;
    }
    return plain_same(from, end);
}

// What the instruction both states are at writes before it reads it: the
// flags `flags`, and the register `reg` where it is one (a call's value).
struct Overwritten {
    std::uint8_t flags = 0;
    int reg = no_register;
};

// Whether `later` can do no more than `earlier`, what the instruction both
// are at overwrites left out.
bool subsumed(const State &later, const State &earlier, const Machine::Program &p,
              Overwritten overwritten)
{
    const std::uint8_t ignored = overwritten.flags;
    const Machine::Worker &a = later.worker, &b = earlier.worker;
    const Shadow &sa = later.shadow, &sb = earlier.shadow;
    if (a.at != b.at || a.rmw_loaded.has_value() != b.rmw_loaded.has_value() ||
        later.held != earlier.held || later.swapped != earlier.swapped ||
        a.x87.size() != b.x87.size() || sa.x87.size() != sb.x87.size())
        return false;
    Comparison c(later, earlier);
    for (int r = 0; r < p.isa->registers; r++) {
        const auto i = static_cast<std::size_t>(r);
        if (r != overwritten.reg && !c.same(sa.regs[i], sb.regs[i], a.r[i], b.r[i]))
            return false;
    }
    const FlagTaint &fa = sa.flags, &fb = sb.flags;
    const std::uint8_t known = fa.known & ~ignored;
    const auto bits = [&](const Flags &f) {
        return (f.zero ? FlagTaint::zero : 0) | (f.sign ? FlagTaint::sign : 0) |
               (f.carry ? FlagTaint::carry : 0) | (f.overflow ? FlagTaint::overflow : 0);
    };
    if (known != (fb.known & ~ignored) || (bits(a.flags) & known) != (bits(b.flags) & known))
        return false;
    const bool related_a = fa.related && (fa.defined & ~ignored),
               related_b = fb.related && (fb.defined & ~ignored);
    if (related_a != related_b ||
        (related_a && (fa.op != fb.op || fa.arm != fb.arm || fa.k != fb.k || fa.width != fb.width ||
                       fa.defined != fb.defined || !c.same(fa.value, fb.value, 0, 0))))
        return false;
    const std::uint64_t sp = a.r.at(static_cast<std::size_t>(p.abi->stack_pointer));
    if (!same_stack(later, earlier, sp, c))
        return false;
    for (std::size_t i = 0; i < a.x87.size() && i < sa.x87.size(); i++)
        if (!c.same(sa.x87[i], sb.x87[i], a.x87[i], b.x87[i]))
            return false;
    for (std::size_t i = 0; i < sa.xmm.size(); i++)
        if (!c.same(sa.xmm[i], sb.xmm[i], a.xmm[i], b.xmm[i]))
            return false;
    return !a.rmw_loaded || c.same(sa.rmw_loaded, sb.rmw_loaded, *a.rmw_loaded, *b.rmw_loaded);
}

class Follower {
  public:
    Follower(const Machine::Program &p, const Variable &result, const ResultType &type,
             const Cancellation &cancel)
        : program_(p), result_(result), type_(type), cancel_(cancel)
    {
    }

    // Runs the walk to its end; forks go on `todo`.
    void run(Walk &walk, std::vector<Walk> &todo)
    {
        Cpu cpu(program_, walk.worker, walk.shared, &walk.held);
        cpu.track(&walk.shadow);
        while (!walk.worker.finished) {
            if (++walk.instructions > most_instructions)
                throw Unproved("a path runs too long to follow");
            // An interrupt is answered within a few milliseconds, as the
            // runs of the workers answer it.
            if (walk.instructions % 65536 == 0)
                if (const int signal = cancel_.signal(); signal != 0)
                    throw ModelInterrupted(signal);
            const Decoded &d = program_.decoded->code[walk.worker.at];
            const std::optional<SharedAccess> access =
                d.may_share ? cpu.shared_access(d) : std::nullopt;
            if (access && may_fail(cpu, d, *access, walk)) {
                if (walk.shadow.reads.size() > 4)
                    walk.shadow.forget_unused(program_.isa->registers);
                State failed = walk;
                failed.shadow.swap_succeeds = false;
                if (!retries(failed, walk, overwritten_by(d))) {
                    Walk other = walk;
                    other.shadow.swap_succeeds = false;
                    follow_later(std::move(other), todo);
                }
                walk.shadow.swap_succeeds = true;
            }
            Step step{};
            try {
                cpu.execute(d, access ? &step : nullptr, access);
            } catch (const Undecided &u) {
                fork(walk, u, todo);
                continue;
            }
            walk.shadow.swap_succeeds.reset();
            if (access)
                account(walk, step, access->address);
            if (access && walk.shadow.reads.size() > 16)
                walk.shadow.forget_unused(program_.isa->registers);
        }
        if (!walk.held.empty() || !walk.swapped.empty())
            throw Unproved("a lock is still held at the end");
    }

  private:
    const Machine::Program &program_;
    const Variable &result_;
    ResultType type_;
    const Cancellation &cancel_;

    // A compare-and-swap, or a trylock of a lock the worker does not hold,
    // which another worker may hold: each may succeed or fail.
    bool may_fail(const Cpu &cpu, const Decoded &d, const SharedAccess &access,
                  const State &walk) const
    {
        if (d.call == CallKind::trylock)
            return std::find(walk.held.begin(), walk.held.end(), access.address) == walk.held.end();
        return d.swaps || program_.isa->helper_address(cpu, d);
    }

    // What a step that may fail writes before it reads it: a call's callee
    // leaves none of the flags as they were, and returns its value.
    Overwritten overwritten_by(const Decoded &d) const
    {
        if (d.call == CallKind::trylock)
            return {FlagTaint::all, program_.abi->return_value};
        return {d.swap_flags, no_register};
    }

    void narrow(Walk &walk, std::uint32_t of, const Values &values)
    {
        Read &r = walk.shadow.reads.at(of);
        r.allowed = values;
        walk.path.guards.push_back(Guard{of, values});
        const bool inside = std::any_of(values.begin(), values.end(), [&](const auto &v) {
            return r.value >= v.first && r.value <= v.second;
        });
        if (!inside)
            walk.shadow.reassign(of, values.front().first, walk.worker, program_.isa->registers);
    }

    // Each side of a branch on a read, but a side that only comes back to
    // the branch, having written nothing, as a wait for a lock does.
    void fork(Walk &walk, const Undecided &u, std::vector<Walk> &todo)
    {
        const State before = walk;
        Walk other = walk;
        narrow(other, u.of, u.not_taken);
        narrow(walk, u.of, u.taken);
        State probe = other;
        const bool other_waits = retries(probe, before, {});
        probe = walk;
        const bool this_waits = retries(probe, before, {});
        if (other_waits && this_waits)
            throw Unproved("a worker can wait for ever");
        if (this_waits)
            walk = std::move(other);
        else if (!other_waits)
            follow_later(std::move(other), todo);
    }

    static void follow_later(Walk &&walk, std::vector<Walk> &todo)
    {
        if (todo.size() >= most_paths)
            throw Unproved("it takes too many paths to follow");
        todo.push_back(std::move(walk));
    }

    // A failed compare-and-swap or trylock that only comes back to try again:
    // followed until it is back at the instruction, having written nothing.
    bool retries(State &failed, const State &before, Overwritten ignored)
    {
        const std::size_t at = failed.worker.at;
        Cpu cpu(program_, failed.worker, failed.shared, &failed.held);
        cpu.track(&failed.shadow);
        try {
            for (std::uint64_t n = 0; n < longest_retry && !failed.worker.finished; n++) {
                const Decoded &d = program_.decoded->code[failed.worker.at];
                if (n > 0 && failed.worker.at == at)
                    return subsumed(failed, before, program_, ignored);
                const auto access = d.may_share ? cpu.shared_access(d) : std::nullopt;
                if (n > 0 && access && may_fail(cpu, d, *access, failed))
                    return false;
                Step step{};
                cpu.execute(d, access ? &step : nullptr, access);
                failed.shadow.swap_succeeds.reset();
                if (access && step.kind != StepKind::load && !step.fails())
                    return false;
            }
        } catch (const Undecided &) {
            return false;
        } catch (const Unproved &) {
            return false;
        }
        return false;
    }

    // A change is made modulo the type's bytes: it is the value of the type
    // those bytes are.
    long long change_of(std::uint64_t raw) const
    {
        return type_.value(raw);
    }

    void lock_step(Walk &walk, const Step &s, std::uint64_t address)
    {
        Shadow &sh = walk.shadow;
        if (s.kind == StepKind::lock || s.kind == StepKind::unlock) {
            if (s.kind == StepKind::unlock)
                sh.releases++;
            // Given back by a worker that did not take it, it may be another
            // worker's, taken from it: the worker's accesses are not kept
            // apart by it.
            if (s.kind == StepKind::unlock && !s.succeeded)
                not_locks.insert(address);
            return;
        }
        if (!s.writes())
            return;
        const std::optional<Written> &w = sh.written;
        const bool constant = w && !w->value.tainted();
        const std::uint64_t bit = w && w->indivisible ? w->lock_bit : 0;
        const std::optional<std::uint64_t> held = held_at(walk, address);
        if (s.kind == StepKind::cas && constant && !w->expected.tainted() && s.before == 0 &&
            s.after == 1 && !held) {
            walk.swapped.insert(address);
        } else if (s.kind == StepKind::rmw && bit != 0 && (s.after & bit) != 0 && !held) {
            walk.swapped.insert(bit_lock(address, bit)); // a test-and-set found it clear
        } else if (s.kind == StepKind::rmw && bit != 0 && (s.after & bit) == 0 &&
                   held == bit_lock(address, bit)) {
            walk.swapped.erase(*held); // its bit cleared by the one holding it
            sh.releases++;
        } else if ((s.kind == StepKind::store || s.kind == StepKind::rmw) && constant &&
                   s.after == 0 && held) {
            // Given back by a store of 0, or by an exchange with 0 (whose
            // read of what it gives back changes nothing of the lock).
            walk.swapped.erase(*held);
            sh.releases++;
        } else {
            not_a_lock(address);
        }
    }

    // The lock taken at `address` that the walk holds, if any.
    static std::optional<std::uint64_t> held_at(const Walk &walk, std::uint64_t address)
    {
        for (const std::uint64_t lock : walk.swapped)
            if (lock_address(lock) == address)
                return lock;
        return std::nullopt;
    }

    // The word at `address` is written as no lock is: no lock there, by a
    // compare-and-swap or of any of its bits, is one.
    void not_a_lock(std::uint64_t address)
    {
        not_locks.insert(address);
        for (int at = 0; at < 64; at++)
            not_locks.insert(bit_lock(address, 1ULL << at));
    }

    // A read of the result made holding a lock since the last one, which
    // nothing has written since.
    static void note_read(Walk &walk)
    {
        const Shadow &sh = walk.shadow;
        if (sh.next_read == sh.reads_before_step)
            return;
        const std::uint32_t read = sh.next_read - 1;
        if (walk.last_read && *walk.last_read != read && walk.last_releases == sh.releases &&
            (!walk.held.empty() || !walk.swapped.empty()))
            walk.path.same_reads.emplace_back(read, *walk.last_read);
        walk.last_read = read;
        walk.last_releases = sh.releases;
    }

    void account(Walk &walk, const Step &s, std::uint64_t address)
    {
        if (s.variable != result_.name)
            return lock_step(walk, s, address);
        const auto holds = [&](std::uint64_t lock) {
            return walk.swapped.contains(lock) ||
                   std::find(walk.held.begin(), walk.held.end(), lock) != walk.held.end();
        };
        auto &guarded = walk.path.guarded_by;
        if (!guarded) {
            guarded.emplace(walk.swapped.begin(), walk.swapped.end());
            guarded->insert(walk.held.begin(), walk.held.end());
        } else {
            for (auto it = guarded->begin(); it != guarded->end();)
                it = holds(*it) ? std::next(it) : guarded->erase(it);
        }
        if (s.kind == StepKind::load)
            return note_read(walk);
        if (s.kind == StepKind::cas && !s.succeeded)
            return;
        walk.last_read.reset();
        const Shadow &sh = walk.shadow;
        if (!sh.written)
            throw Unproved(fmt::format("\"{}\" writes the result in a way not followed", s.text));
        if (s.offset != 0 || s.width != type_.bytes())
            throw Unproved(fmt::format("\"{}\" writes part of the result", s.text));
        const Written &w = *sh.written;
        const std::uint64_t m = type_.mask();
        const auto whole = [&](const Taint &t) {
            return t.kind == Taint::read && t.from == 0 && t.width == sh.reads.at(t.of).width &&
                   sh.reads.at(t.of).variable == &result_;
        };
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
            if (w.indivisible && w.value.of < sh.reads_before_step)
                write.indivisible = false;
            if (!w.indivisible && r.torn)
                throw Unproved(fmt::format("\"{}\" writes a value read in two halves", s.text));
            if (!w.indivisible && r.releases != sh.releases)
                walk.path.one_section = false;
            write.change = change_of(w.value.plus & m);
            write.read = w.value.of;
        }
        WorkerPath &path = walk.path;
        long long &side = write.change < 0 ? path.negative : path.positive;
        if (__builtin_add_overflow(side, write.change, &side) ||
            __builtin_add_overflow(path.total, write.change, &path.total))
            throw Unproved("the changes can overflow the result");
        path.writes.push_back(write);
    }

  public:
    std::set<std::uint64_t> not_locks;
};

} // namespace

WorkerPaths follow_paths(const Machine &machine, std::size_t worker, const Cancellation &cancel)
{
    const Machine::Program &p = machine.program();
    WorkerPaths followed;
    Follower follower(p, *p.result, *p.result_type, cancel);
    std::vector<Walk> todo;
    todo.push_back(Walk{machine.worker(worker), {}, machine.shared(), {}, {}, {}, 0, {}, 0});
    try {
        while (!todo.empty()) {
            Walk walk = std::move(todo.back());
            todo.pop_back();
            follower.run(walk, todo);
            followed.paths.push_back(std::move(walk.path));
            if (followed.paths.size() + todo.size() > most_paths)
                throw Unproved("it takes too many paths to follow");
        }
    } catch (const Unproved &why) {
        followed.why_not = why.what();
        followed.paths.clear();
        return followed;
    }
    followed.proved = true;
    followed.not_locks = std::move(follower.not_locks);
    return followed;
}

} // namespace racelab
