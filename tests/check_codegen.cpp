// Checks, in a built program's machine code, that the worker makes each
// addition with the steps its build stands for. The code is read by the race
// lab's own reader, and one worker is run alone on its model of the
// processor: each fact is stated per addition, whatever loop shape (an
// unrolled loop, say) the compiler chose.
//
//   check_codegen BIN_DIR NAME
//
// The kind of check is the build's codegen field:
//   locked-add           each addition one locked read-modify-write of the total
//   cmpxchg8b-loop       a 64-bit total on 32-bit x86: loads, then one
//                        lock cmpxchg8b of all 8 bytes, retried until it holds
//   plain-load-store     each addition a load, then a separate store of the total
//   plain-load-store-64  the same, each one 64-bit access
//   kernel-helper        ARMv5T: a call to the toolchain's atomic routine, whose
//                        load and compare-and-swap through the kernel's helper
//                        at 0xffff0fc0 make the addition; no ldrex or strex
//   cas-lock             a lock cmpxchg of the lock word retried at once, the
//                        addition, and an unlock that is a plain store of 0
//   spin-lock-calls      pthread_spin_lock, the addition, pthread_spin_unlock
//   check-then-act       the consumer sleeps, loads, acts only on more than 4,
//                        sleeps, loads again, takes 5 away and stores; the
//                        producer sleeps, loads, adds 1 and stores
#include "base/build.hpp"
#include "base/cpus.hpp"
#include "base/runs.hpp"
#include "checks.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "machine/abi.hpp"
#include "machine/disassembly.hpp"
#include "machine/machine.hpp"
#include "model/drive.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

namespace {

using namespace racelab;

using checks::check;

// The worker that adds `addend` (worker i adds i), alone from `preset`.
std::vector<Step> alone(const Image &image, std::size_t worker, long long preset,
                        std::optional<Size> size = std::nullopt)
{
    Size s = size.value_or(full_size(image.build()));
    if (!size)
        s.counts[0] = std::max<unsigned>(s.counts[0], static_cast<unsigned>(worker + 1));
    return solo(image, s, worker, preset);
}

std::string shape(const std::vector<Step> &steps, std::size_t first = 6)
{
    std::string text;
    for (std::size_t i = 0; i < std::min(first, steps.size()); i++)
        text += fmt::format("{}{} {}{}", text.empty() ? "" : ", ", step_name(steps[i].kind),
                            steps[i].variable,
                            steps[i].offset ? fmt::format("+{}", steps[i].offset) : "");
    return text;
}

// The steps, cut into additions: each ends with the write that changes the
// total, and the lock's release right after it. Checks that there is one
// for each addition the worker makes, each of the form `expected` gives.
void per_addition(const std::vector<Step> &steps, unsigned additions, const std::string &what,
                  const std::function<bool(const std::vector<Step> &)> &expected,
                  std::string_view total = "sum")
{
    const auto writes_total = [&](const Step &s) {
        return s.variable == total && s.kind != StepKind::load && s.succeeded &&
               s.after != s.before;
    };
    const auto releases = [&](const Step &s) {
        return s.variable != total &&
               (s.kind == StepKind::unlock || (s.kind == StepKind::store && s.after == 0));
    };
    std::vector<std::vector<Step>> cut;
    std::vector<Step> current;
    bool closed = false;
    for (const Step &s : steps) {
        if (closed && !releases(s)) {
            cut.push_back(std::move(current));
            current.clear();
        }
        current.push_back(s);
        closed = writes_total(s) || (closed && releases(s));
    }
    if (!current.empty())
        cut.push_back(std::move(current));
    const auto good = std::count_if(cut.begin(), cut.end(), expected);
    check(cut.size() == additions && static_cast<std::size_t>(good) == cut.size(),
          fmt::format("{}: {} of {} additions so (the first: {})", what, good, additions,
                      cut.empty() ? "none" : shape(cut[0])));
}

bool is(const Step &s, StepKind kind, std::string_view variable)
{
    return s.kind == kind && s.variable == variable;
}

// Words of the worker's loop, as the reader sees them.
bool loop_has(const std::vector<Instruction> &loop, const std::regex &pattern)
{
    return std::any_of(loop.begin(), loop.end(),
                       [&](const Instruction &i) { return std::regex_search(i.text, pattern); });
}

// An instruction whose mnemonic is one of `mnemonics` (a regular expression
// of the processor's entry).
std::regex opening(std::string_view mnemonics)
{
    return std::regex(fmt::format(R"(^({})(\s|$))", mnemonics));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_codegen BIN_DIR NAME\n");
        return 2;
    }
    try {
        const auto builds = read_builds(argv[1]);
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const Build &b) { return b.name == argv[2]; });
        if (build == builds.end())
            throw std::runtime_error(fmt::format("no build named {}", argv[2]));
        const Image image(*build, run_tool);
        const std::string &kind = build->codegen;
        const unsigned additions = build->iterations.value_or(0);
        const auto &worker =
            image.routine(kind == "check-then-act" ? "(anonymous namespace)::consume(void*)"
                                                   : "(anonymous namespace)::thread_func(void*)");
        const auto loop = main_loop(worker);
        const std::regex call = opening(image.abi().calls);
        const std::regex fence = opening(image.abi().fences);
        const std::regex locked{std::string(image.abi().locked_forms)};
        for (const auto &i : kind == "check-then-act" ? worker : loop)
            std::printf("    %8llx:  %s\n", static_cast<unsigned long long>(i.address),
                        i.text.c_str());
        const std::size_t adder = 3; // worker 3 adds 3 each time
        const auto adds = [&](const Step &s) {
            return s.succeeded &&
                   static_cast<long long>(s.after - s.before) == static_cast<long long>(adder);
        };
        const auto no_call_or_fence = [&] {
            check(!loop_has(loop, call), "no call in the loop");
            check(!loop_has(loop, fence), "no fence in the loop");
        };

        if (kind == "locked-add") {
            per_addition(alone(image, adder, 0), additions, "one locked add to the total",
                         [&](const auto &a) {
                             return a.size() == 1 && is(a[0], StepKind::rmw, "sum") && adds(a[0]) &&
                                    a[0].text.starts_with("lock");
                         });
            check(!loop_has(loop, std::regex(R"(^lock\b(?! (add|xadd)\b))")),
                  "nothing else locked");
            no_call_or_fence();
        } else if (kind == "cmpxchg8b-loop") {
            per_addition(
                alone(image, adder, 0), additions,
                "loads of the total, then one lock cmpxchg8b of all of it", [&](const auto &a) {
                    const Step &last = a.back();
                    return a.size() >= 2 && is(last, StepKind::cas, "sum") && adds(last) &&
                           last.width == 8 && last.text.find("cmpxchg8b") != std::string::npos &&
                           std::all_of(a.begin(), a.end() - 1,
                                       [](const Step &s) { return is(s, StepKind::load, "sum"); });
                });
            // A swap that fails is retried: two workers in every order lose nothing.
            Size two = small_size(image);
            two.counts = {2};
            const Model both = explore(image, two, limits.state_budget);
            const long long total = *two.iterations; // worker 1 adds 1 each time
            check(both.exhaustive() &&
                      values_of(both.values.allowed) == std::vector<long long>{total},
                  fmt::format("a failed swap is retried: 2 workers always total {}, allowed {}",
                              total, both.values.text()));
            no_call_or_fence();
        } else if (kind == "plain-load-store" || kind == "plain-load-store-64") {
            const unsigned width = kind == "plain-load-store" ? image.variable("sum")->size : 8;
            per_addition(
                alone(image, adder, 0), additions,
                fmt::format("a load, then a separate store, of all {} bytes of the total", width),
                [&](const auto &a) {
                    return a.size() == 2 && is(a[0], StepKind::load, "sum") &&
                           is(a[1], StepKind::store, "sum") && a[0].width == width &&
                           a[1].width == width && a[0].offset == 0 && a[1].offset == 0 &&
                           a[1].after == a[0].before + adder;
                });
            check(!loop_has(loop, locked), "nothing locked");
            no_call_or_fence();
        } else if (kind == "kernel-helper") {
            static const std::regex routine(
                R"(^bl [0-9a-f]+ <__(sync_fetch_and_add|atomic_fetch_add)_4>)");
            check(loop_has(loop, routine), "the loop calls the toolchain's atomic routine");
            per_addition(alone(image, adder, 0), additions,
                         "a load, then the kernel helper's compare-and-swap (at 0xffff0fc0)",
                         [&](const auto &a) {
                             return a.size() == 2 && is(a[0], StepKind::load, "sum") &&
                                    is(a[1], StepKind::cas, "sum") && adds(a[1]) &&
                                    a[1].text.starts_with("blx");
                         });
            const Outcome whole =
                run_command({build->objdump, "-d", build->file.string()}, allowed_cpus(), 120);
            static const std::regex exclusive(R"(\s(ldrex|strex)[a-z]*\s)");
            check(whole.exit_status == 0 && !std::regex_search(whole.out, exclusive),
                  "no ldrex or strex anywhere in the file");
        } else if (kind == "cas-lock") {
            per_addition(
                alone(image, adder, 0), additions,
                "a lock cmpxchg of the lock word, the addition, a store of 0", [&](const auto &a) {
                    return a.size() == 4 && is(a[0], StepKind::cas, "glock") && a[0].before == 0 &&
                           a[0].after == 1 && is(a[1], StepKind::load, "sum") &&
                           is(a[2], StepKind::store, "sum") && a[2].after == a[1].before + adder &&
                           is(a[3], StepKind::store, "glock") && a[3].after == 0;
                });
            // Retried at once: a worker whose swap fails takes the same swap next.
            Size two = small_size(image);
            two.counts = {2};
            Machine machine(image, two);
            const Step taken = machine.step(0);
            const Step failed = machine.step(1);
            const std::string next = machine.pending(1);
            check(taken.succeeded && !failed.succeeded && next == std::string(failed.text),
                  "a failed lock cmpxchg is retried at once: " + next);
            check(!loop_has(loop, std::regex(R"(^pause\b)")), "no pause");
            check(!loop_has(loop, call) && !loop_has(loop, std::regex(R"(^syscall\b)")),
                  "no call or yield");
            check(!loop_has(loop, fence), "no fence");
        } else if (kind == "spin-lock-calls") {
            per_addition(
                alone(image, adder, 0), additions,
                "pthread_spin_lock, the addition, pthread_spin_unlock", [&](const auto &a) {
                    return a.size() == 4 && is(a[0], StepKind::lock, "spin") &&
                           is(a[1], StepKind::load, "sum") && is(a[2], StepKind::store, "sum") &&
                           a[2].after == a[1].before + adder && is(a[3], StepKind::unlock, "spin");
                });
            check(!loop_has(loop, locked), "nothing locked in the worker itself");
        } else if (kind == "check-then-act") {
            const Size size = full_size(*build);
            const std::size_t consumer = size.counts[0], producer = 0;
            const auto acts = alone(image, consumer, 5, size);
            check(acts.size() == 3 && is(acts[0], StepKind::load, "num_items") &&
                      is(acts[1], StepKind::load, "num_items") &&
                      is(acts[2], StepKind::store, "num_items") && acts[2].after == 0,
                  "a consumer that sees 5 loads, loads again and stores 0: " + shape(acts));
            const auto passes = alone(image, consumer, 4, size);
            check(passes.size() == 1 && is(passes[0], StepKind::load, "num_items"),
                  "a consumer that sees 4 only loads: " + shape(passes));
            const auto adds_one = alone(image, producer, 7, size);
            check(adds_one.size() == 2 && is(adds_one[0], StepKind::load, "num_items") &&
                      is(adds_one[1], StepKind::store, "num_items") && adds_one[1].after == 8,
                  "a producer loads 7 and stores 8: " + shape(adds_one));
            // The pauses: in the code, the order of the sleeps and the accesses.
            const Variable &items = *image.variable("num_items");
            const auto order = [&](const std::vector<Instruction> &code) {
                std::string text;
                for (const auto &i : code) {
                    if (i.callee.find("nanosleep") != std::string::npos)
                        text += "sleep ";
                    else if (i.note == items.address)
                        text += i.operands.size() == 2 && i.operands[1].starts_with("%") ? "load "
                                                                                         : "store ";
                }
                return text;
            };
            check(order(worker) == "sleep load sleep load store ",
                  "the consumer sleeps, loads, sleeps, loads again and stores: " + order(worker));
            const auto &produce = image.routine("(anonymous namespace)::produce(void*)");
            check(order(produce) == "sleep load store ",
                  "the producer sleeps, loads and stores: " + order(produce));
            check(!loop_has(worker, locked) && !loop_has(produce, locked), "nothing locked");
        } else {
            std::fprintf(stderr, "check_codegen: %s has no codegen kind this knows: \"%s\"\n",
                         build->name.c_str(), kind.c_str());
            return 2;
        }
    } catch (const std::exception &error) {
        std::printf("FAIL: %s\n", error.what());
        return 1;
    }
    return checks::verdict();
}
