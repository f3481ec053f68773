// The sizes of a build's experiment, read from its declaration: the full
// ones, the small default ones, those asked for on the command line, and
// how each is said.
#include "model/sizes.hpp"

#include "base/build.hpp"
#include "base/errors.hpp"
#include "base/number.hpp"
#include "base/words.hpp"
#include "machine/cpu.hpp"
#include "model/drive.hpp"
#include "model/limits.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <string_view>

namespace racelab {

namespace {

// The default small sizes: exhaustive in well under a second.
constexpr unsigned small_workers = 3, small_additions = 2;
constexpr unsigned small_producers = 6, small_consumers = 2;

// One number of a size: a positive whole number, at most what the build has.
unsigned size_part(const Build &build, const std::string &item, const char *what, unsigned most)
{
    const std::optional<unsigned> read = number_in<unsigned>(item);
    if (!read)
        throw UsageError(fmt::format("--size: \"{}\" is not a number of {}", item, what));
    const unsigned value = *read;
    if (value == 0)
        throw UsageError(fmt::format("--size: {} must be at least 1", what));
    if (value > most)
        throw UsageError(fmt::format("--size: {} {} is more than {} has ({}); the search "
                                     "would not finish, and without --size the model is of the "
                                     "full size",
                                     value, what, build.name, most));
    return value;
}

// A worker alone at `size`: how many times it wrote the result (each
// addition writes it once: a store, a read-modify-write or a swap that
// took), what it left there, and whether it finished within the steps its
// additions may take. One that waits for ever is none of this check's
// business: the model says so itself.
struct Alone {
    unsigned writes = 0;
    std::set<unsigned> parts; // the offsets in the result its writes began at
    long long result = 0;
    bool finished = false;
    bool out_of_steps = false;
    std::size_t most = 0;   // the steps it was given
    std::size_t worker = 0; // which worker it was
};

Alone run_alone(const Image &image, const Size &size, std::size_t worker)
{
    Machine machine(image, size);
    const std::string_view result = image.result_variable().name;
    Alone alone;
    alone.worker = worker;
    alone.most = limits.pass_steps_per_addition * (*size.iterations + limits.widest_pass);
    SoloOrder order(worker, alone.most);
    const DrivenRun run =
        drive(machine, order, [&](std::size_t, const Step &step, const Machine &) {
            if (step.variable == result && step.writes()) {
                alone.writes++;
                alone.parts.insert(step.offset);
            }
        });
    alone.finished = machine.done(worker);
    alone.out_of_steps =
        !alone.finished && (run.ending == Ending::complete || run.ending == Ending::step_limit);
    alone.result = machine.result();
    return alone;
}

Size with_passes(Size size, unsigned additions)
{
    size.iterations = additions;
    return size;
}

// Two workers (or the one there is), set to make `additions` each.
Size last_of_two(const Image &image, unsigned additions)
{
    Size size = full_size(image.build());
    size.counts[0] = std::min(2u, size.counts[0]);
    return with_passes(size, additions);
}

// Worker 1 (or 0, the only one) alone, set to make `additions`.
Alone last_alone(const Image &image, unsigned additions)
{
    const Size size = last_of_two(image, additions);
    return run_alone(image, size, size.counts[0] - 1);
}

// Why worker `worker`'s additions at `size` are not the size's, from a
// second run at twice the additions: those made outside the loop come back
// at every size.
std::string why_not_the_size(const Image &image, const Size &size, std::size_t worker,
                             const Alone &alone)
{
    const unsigned asked = *size.iterations;
    if (!alone.finished)
        return fmt::format("had not finished after {} steps: a count of its loop that the model "
                           "does not shorten",
                           alone.most);
    const Alone twice = run_alone(image, with_passes(size, 2 * asked), worker);
    const std::string made =
        fmt::format("made {} (and {} set to make {})", alone.writes,
                    twice.finished ? std::to_string(twice.writes) : "no end", 2 * asked);
    if (twice.finished && alone.writes > asked && twice.writes == alone.writes + asked)
        return fmt::format("{}: {} more than its loop's passes, made outside its loop", made,
                           plural(alone.writes - asked, "addition", "additions"));
    if (twice.finished && twice.writes == alone.writes)
        return made + ": as many whatever its loop's count, which is not what makes them";
    return made + ": its loop's passes do not each make one addition";
}

// How the additions the workers make alone at `size` differ from the
// size's: "" where each worker makes them all, and no more.
std::string additions_mismatch(const Image &image, const Size &size)
{
    for (std::size_t worker = 0; worker < size.counts[0]; worker++) {
        const Alone alone = run_alone(image, size, worker);
        if ((alone.finished && alone.writes == *size.iterations) ||
            (!alone.finished && !alone.out_of_steps))
            continue;
        return fmt::format("worker {} alone, set to make {}, {}", worker,
                           plural(*size.iterations, "addition", "additions"),
                           why_not_the_size(image, size, worker, alone));
    }
    return "";
}

// The build's description of its additions against what its workers make
// at `size`: "" where they fit.
std::string description_mismatch(const Image &image, const Size &size)
{
    const std::string why = additions_mismatch(image, size);
    if (why.empty())
        return "";
    return fmt::format("{}: its workers do not make the {} additions each that its description "
                       "gives: {}",
                       image.build().name, *image.build().iterations, why);
}

// The shortest loop, one pass (`alone`, the last_alone of one addition):
// where a worker that finishes it makes other than one addition, each of
// its index, its passes are not its additions. "" where it makes one, or
// where what it leaves is not its additions (the description names another
// variable, or another step).
std::string one_pass_mismatch(const Image &image, const Alone &alone)
{
    const bool its_additions =
        alone.result == static_cast<long long>(alone.writes) * static_cast<long long>(alone.worker);
    return alone.finished && alone.writes != 1 && its_additions
               ? description_mismatch(image, last_of_two(image, 1))
               : "";
}

// Where the model finds the count of the workers' loop, every smaller size
// is that loop shortened: the build's additions are what the shortened
// loop makes, or its description is not its code's.
bool count_found(const Image &image)
{
    return !image.worker_code()->bound_sites.empty();
}

// Each worker run alone at `size`, its writes of the result counted: throws
// InputError, saying how they differ, where one makes other than the size's
// additions (a count the model did not shorten, additions outside the
// loop, passes that do not add), so that no size is taken for what it is
// not.
void check_additions_made(const Image &image, const Size &size)
{
    const Build &build = image.build();
    if (size_shape(build) != SizeShape::workers_and_additions)
        return;
    if (const std::string why = additions_mismatch(image, size); !why.empty())
        throw InputError(fmt::format("{}: the model cannot make {} of it: {}", build.name,
                                     size_phrase(build, size), why));
}

} // namespace

SizeShape size_shape(const Build &build)
{
    // The callers rely on this choice when they read a size: `iterations` is set in the first
    // shape, and `counts` has two entries in the second.
    if (build.iterations && build.worker_kinds.size() == 1)
        return SizeShape::workers_and_additions;
    if (build.worker_kinds.size() == 2)
        return SizeShape::producers_and_consumers;
    return SizeShape::fixed;
}

Size full_size(const Build &build)
{
    Size size;
    // The counts stand in the order of `worker_kinds`, which size_text() relies on to pair each
    // count with its routine.
    for (const WorkerKind &kind : build.worker_kinds)
        size.counts.push_back(kind.count);
    size.iterations = build.iterations;
    return size;
}

namespace {

// Why a run alone for `additions` additions is not a pass of whole
// additions, each one write of the result.
std::string not_a_pass(const Image &image, unsigned additions, const Alone &run)
{
    const Build &build = image.build();
    const std::string alone = fmt::format("worker {} alone, set to make {}", run.worker,
                                          plural(additions, "addition", "additions"));
    if (!run.finished)
        return fmt::format("{}, had not finished after {} steps (its loop's count, {}, is not a "
                           "constant the model finds in its code)",
                           alone, run.most, *build.iterations);
    // Writes a part at a time of a variable read whole as the result (one
    // wider than the registers: a number in halves, or a struct of the
    // total and a neighbour; Image's part_result) are each counted.
    const std::string apart = run.parts.size() > 1
                                  ? fmt::format(" (at {} of its {} bytes, all read as the result)",
                                                plural(run.parts.size(), "offset", "offsets"),
                                                image.result_type().bytes())
                                  : "";
    return fmt::format("{}, wrote {} {}{}, not once for each addition", alone,
                       build.result_variable, plural(run.writes, "time", "times"), apart);
}

// The small size of a build whose loop makes `pass` additions a pass
// (additions_per_pass), where it loops.
Size small_size(const Build &build, unsigned pass)
{
    Size size = full_size(build);
    switch (size_shape(build)) {
    case SizeShape::workers_and_additions:
        size.counts = {std::min(small_workers, size.counts[0])};
        size.iterations = std::min((small_additions + pass - 1) / pass * pass, *size.iterations);
        break;
    case SizeShape::producers_and_consumers:
        size.counts = {std::min(small_producers, size.counts[0]),
                       std::min(small_consumers, size.counts[1])};
        break;
    case SizeShape::fixed:
        break;
    }
    return size;
}

} // namespace

unsigned additions_per_pass(const Image &image)
{
    const Build &build = image.build();
    if (!build.iterations)
        return 1;
    // Worker 1 alone, for k additions: the smallest k it finishes with,
    // having written the result once for each addition, is the loop's step
    // (a counter stepping by 2 from 1 never reaches 0). What each addition
    // adds is the worker's own: any constant, the model reads them all.
    // What the first try did, for the message when none succeeds.
    std::string first_try;
    // The fewest additions a try finished with, having made fewer.
    std::optional<unsigned> first_finished;
    const Alone one_pass = last_alone(image, 1);
    for (unsigned k = 1; k <= limits.widest_pass; k++) {
        if (*build.iterations % k != 0)
            continue;
        const Alone run = k == 1 ? one_pass : last_alone(image, k);
        if (run.finished && run.writes == k)
            return k;
        if (first_try.empty())
            first_try = not_a_pass(image, k, run);
        if (run.finished && run.writes < k && !first_finished)
            first_finished = k;
    }
    // The row's iterations, workers' arguments or result variable are not
    // the file's: no model of that row would be the program's.
    if (const std::string why = one_pass_mismatch(image, one_pass); !why.empty())
        throw InputError(why);
    // Passes that do not each add (one of two skipped), told from the
    // fewest additions the worker finished with.
    if (first_finished)
        if (const std::string why =
                description_mismatch(image, last_of_two(image, *first_finished));
            !why.empty())
            throw InputError(why);
    throw InputError(
        fmt::format("{}: the model cannot tell how many additions a pass of its loop makes: {}",
                    build.name, first_try));
}

void check_description(const Image &image)
{
    Size size = full_size(image.build());
    for (unsigned &count : size.counts)
        count = std::min(count, 2u);
    Machine reads_what_it_names(image, size);
    const unsigned pass = additions_per_pass(image);
    if (size_shape(image.build()) == SizeShape::workers_and_additions && count_found(image))
        if (const std::string why = description_mismatch(image, small_size(image.build(), pass));
            !why.empty())
            throw InputError(why);
}

void check_whole_passes(const Image &image, const Size &size)
{
    if (!size.iterations)
        return;
    const unsigned pass = additions_per_pass(image);
    if (*size.iterations % pass != 0)
        throw UsageError(fmt::format("--size: {}'s loop makes {} additions a pass (the compiler "
                                     "unrolled it): give the additions as a multiple of {}",
                                     image.build().name, pass, pass));
    if (!is_full_size(image.build(), size))
        check_additions_made(image, size);
}

bool is_full_size(const Build &build, const Size &size)
{
    const Size full = full_size(build);
    return size.counts == full.counts && size.iterations == full.iterations;
}

Size small_size(const Image &image)
{
    const bool loops = size_shape(image.build()) == SizeShape::workers_and_additions;
    return small_size(image.build(), loops ? additions_per_pass(image) : 1);
}

Size parse_size(const Build &build, const std::string &text)
{
    const Size full = full_size(build);
    // Taken before the shape is looked at, so "full" works for a build of fixed shape too, which
    // refuses any pair of numbers at the end.
    if (text == "full")
        return full;
    const auto comma = text.find(',');
    // Exactly one comma is accepted: "3" and "3,2,1" both fail here.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        throw UsageError(fmt::format("--size: \"{}\" is not two numbers, A,B, or full", text));
    Size size = full;
    const std::string a = text.substr(0, comma), b = text.substr(comma + 1);
    switch (size_shape(build)) {
    case SizeShape::workers_and_additions:
        // The full size is the upper limit for each number. Whether the additions are whole passes
        // is not checked here, as that needs the image: check_whole_passes() does it.
        size.counts = {size_part(build, a, "workers", full.counts[0])};
        size.iterations = size_part(build, b, "additions", *full.iterations);
        return size;
    case SizeShape::producers_and_consumers:
        size.counts = {size_part(build, a, "producers", full.counts[0]),
                       size_part(build, b, "consumers", full.counts[1])};
        return size;
    case SizeShape::fixed:
        break;
    }
    throw UsageError(fmt::format("--size: {} has no size to choose", build.name));
}

std::string size_text(const Build &build, const Size &size)
{
    switch (size_shape(build)) {
    case SizeShape::workers_and_additions:
        return fmt::format("{} x {}", plural(size.counts[0], "worker", "workers"),
                           plural(*size.iterations, "addition", "additions"));
    case SizeShape::producers_and_consumers:
        return fmt::format("{}, {}", plural(size.counts[0], "producer", "producers"),
                           plural(size.counts[1], "consumer", "consumers"));
    case SizeShape::fixed:
        break;
    }
    // A fixed shape can have any number of kinds, so each count is listed with its routine's name.
    // `size` must not have more counts than the build has kinds.
    std::string text;
    for (std::size_t k = 0; k < size.counts.size(); k++)
        text += fmt::format("{}{} {}", k == 0 ? "" : ", ", size.counts[k],
                            build.worker_kinds[k].routine);
    return text;
}

std::string size_argument(const Build &build, const Size &size)
{
    if (is_full_size(build, size))
        return "full";
    switch (size_shape(build)) {
    case SizeShape::workers_and_additions:
        return fmt::format("{},{}", size.counts[0], *size.iterations);
    case SizeShape::producers_and_consumers:
        return fmt::format("{},{}", size.counts[0], size.counts[1]);
    case SizeShape::fixed:
        break;
    }
    return "full";
}

std::string size_phrase(const Build &build, const Size &size)
{
    return is_full_size(build, size) ? fmt::format("full size ({})", size_text(build, size))
                                     : "the small size " + size_text(build, size);
}

} // namespace racelab
