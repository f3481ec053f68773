// A witness as a person reads it: the schedule replayed from the start,
// each step with the shared value after it. While it is small, a classroom
// interleaving table; otherwise a list of its runs (witness_runs.cpp).
#include "model/witness.hpp"

#include "base/words.hpp"
#include "model/drive.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <stdexcept>

namespace racelab::witness {

namespace {

// Both suffixes are words that witness_text explains under the finished text, so a change here
// must be matched there.
const char *role_suffix(LoadRole role)
{
    switch (role) {
    case LoadRole::check:
        return " (check)";
    case LoadRole::fresh:
        return " (fresh)";
    case LoadRole::none:
        break;
    }
    return "";
}

// Offset 0 is left out: a load of sum reads "load sum", one at offset 4 "load sum+4". tally_text
// merges steps on this wording, so whatever is dropped here also stops telling steps apart there.
std::string accessed(StepKind kind, std::string_view variable, unsigned offset)
{
    std::string text = fmt::format("{} {}", step_name(kind), variable);
    if (offset != 0)
        text += fmt::format("+{}", offset);
    return text;
}

} // namespace

// A step with its value, as the program prints it: a step as wide as a
// signed result (num_items, an int) shows the signed value of its bytes.
std::string step_text(const Step &s, LoadRole role, const ResultType &type)
{
    // A step narrower than the result stays unsigned, because its top bit is not the result's
    // sign. With a four-byte signed result, a four-byte step of 0xffffffff shows -1, while a
    // one-byte 0xff shows 255.
    const auto shown = [&](std::uint64_t value) {
        if (type.is_signed() && s.width == type.bytes())
            return fmt::format("{}", type.value(value));
        return fmt::format("{}", value);
    };
    std::string what = accessed(s.kind, s.variable, s.offset);
    // A load shows the value it found, a write the value it left, a successful compare-and-swap
    // both. A failed one changes nothing, so only the value it met is shown. Locks and unlocks
    // carry no value.
    if (s.kind == StepKind::load)
        what += fmt::format(": {}", shown(s.before));
    else if (s.kind == StepKind::cas)
        what += s.succeeded ? fmt::format(" {}->{}", shown(s.before), shown(s.after))
                            : fmt::format(" fails ({})", shown(s.before));
    else if (s.kind == StepKind::lock && !s.succeeded)
        what += " fails";
    else if (s.kind != StepKind::lock && s.kind != StepKind::unlock)
        what += fmt::format(" {}", shown(s.after));
    return what + role_suffix(role);
}

namespace {

// The outline of a long run: the steps before its loop comes round, then its
// passes, equal passes in a row counted ("99999 x (load sum; store sum)").
// Beyond a few different passes, only how often each step came.
class RunOutline {
  public:
    RunOutline(const Build &build, std::optional<std::pair<std::uint64_t, StepKind>> start,
               const ResultType &type)
        : build_(build), start_(start), type_(type)
    {
    }

    void add(const Step &s, const StepShape &shape)
    {
        steps_++;
        // Counted ahead of the overflow return below, so both totals stay exact after the outline
        // is given up. The offset test makes a result written in pieces count once, at its first
        // piece.
        if (s.variable == build_.result_variable && s.offset == 0 && s.writes())
            writes_++;
        // The worker's first step coming again marks a new pass. A run that begins in the middle
        // of a pass therefore puts the rest of that pass in the head, and a run that begins on the
        // first step has an empty head.
        if (start_ && s.address == start_->first && s.kind == start_->second) {
            close();
            in_passes_ = true;
        }
        // From here on nothing more is stored, which keeps memory bounded however long the run is;
        // text() falls back on the tally.
        if (overflow_)
            return;
        if (!in_passes_) {
            head_.push_back(step_text(s, shape.role, type_));
            overflow_ = head_.size() > limits.outline_parts;
        } else {
            pass_.push_back(shape);
            // Bounds a single pass, for a loop that spins for long without coming back to its
            // first step.
            overflow_ = pass_.size() > 4 * limits.listed_steps;
        }
    }

    std::string text(const Tally &tally)
    {
        // Only the start of the next pass closes a pass, so the last one is still open here. This
        // must come before overflow_ is tested, since closing can set it.
        close();
        std::string text = plural(steps_, "step", "steps");
        // A looping build's writes of its result are its additions.
        if (build_.iterations)
            text += ", " + plural(writes_, "addition", "additions");
        text += ": ";
        if (overflow_)
            return text + tally_text(tally);
        std::vector<std::string> parts = head_;
        for (const auto &[times, pass] : passes_) {
            std::string steps;
            for (const StepShape &shape : pass)
                steps += (steps.empty() ? "" : "; ") + shape_text(shape);
            parts.push_back(times == 1 ? steps : fmt::format("{} x ({})", times, steps));
        }
        for (std::size_t i = 0; i < parts.size(); i++)
            text += (i == 0 ? "" : "; ") + parts[i];
        return text;
    }

  private:
    // Held by reference: the build must outlive the outline.
    const Build &build_;
    std::optional<std::pair<std::uint64_t, StepKind>> start_;
    ResultType type_;
    std::size_t steps_ = 0, writes_ = 0;
    bool in_passes_ = false, overflow_ = false;
    // The head keeps finished text with values, as its steps are told once. Passes keep shapes
    // without values, because a sum that grows on each pass would make no two of them equal.
    std::vector<std::string> head_;
    std::vector<StepShape> pass_;
    std::vector<std::pair<std::size_t, std::vector<StepShape>>> passes_;

    void close()
    {
        if (pass_.empty() || overflow_)
            return;
        // Only the pass just before is compared, so order is kept: passes A A B A become 2 x A, B,
        // A, which is three parts. Head steps and distinct passes share one limit.
        if (!passes_.empty() && passes_.back().second == pass_)
            passes_.back().first++;
        else if (head_.size() + passes_.size() < limits.outline_parts)
            passes_.emplace_back(1, pass_);
        else
            overflow_ = true;
        pass_.clear();
    }
};

} // namespace

// The shape keeps the variable's name as a view, so the characters must outlive it. The address is
// part of equality: the same access made by two instructions gives two shapes.
StepShape shape_of(const Step &s, LoadRole role)
{
    return {s.address, s.kind, s.succeeded, role, s.variable, s.offset};
}

std::string shape_text(const StepShape &s)
{
    return accessed(s.kind, s.variable, s.offset) +
           (Step::failed_try(s.kind, s.succeeded) ? " fails" : "") + role_suffix(s.role);
}

// A linear search that keeps the order of first appearance. Its cost grows with the number of
// different shapes, not with the steps already counted.
void count(Tally &tally, const StepShape &shape, std::size_t times)
{
    for (auto &[seen, n] : tally)
        if (seen == shape) {
            n += times;
            return;
        }
    tally.emplace_back(shape, times);
}

std::string tally_text(const Tally &tally)
{
    // Steps that differ only in the instruction making them count as one.
    std::vector<std::pair<std::string, std::size_t>> merged;
    // Two loads of sum at different addresses, seen 3 and 2 times, come out as "load sum x5". The
    // role suffix is part of the text, so a check and a fresh load stay apart.
    for (const auto &[shape, n] : tally) {
        const std::string text = shape_text(shape);
        const auto at = std::find_if(merged.begin(), merged.end(),
                                     [&](const auto &m) { return m.first == text; });
        if (at == merged.end())
            merged.emplace_back(text, n);
        else
            at->second += n;
    }
    std::string text;
    for (const auto &[what, n] : merged)
        text += fmt::format("{}{} x{}", text.empty() ? "" : ", ", what, n);
    return text;
}

std::string ranges_text(const std::vector<std::size_t> &numbers)
{
    std::string text;
    // Numbers are taken in the order given, without sorting: 3, 4, 5, 8 becomes "3-5, 8". A
    // repeated number does not extend a range, so 5, 5 gives "5, 5". No numbers give an empty
    // text.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            j++;
        text +=
            (text.empty() ? "" : ", ") +
            (j == i ? fmt::format("{}", numbers[i]) : fmt::format("{}-{}", numbers[i], numbers[j]));
        i = j + 1;
    }
    return text;
}

std::string step_range(std::size_t first, std::size_t last)
{
    return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

// The key stores pointers into `lines` and copies no source text, so `lines` must outlive it.
LineKey::LineKey(const SourceLines &lines) : lines_(&lines)
{
    std::map<std::string, std::size_t> instructions;
    for (const auto &[address, line] : lines.at) {
        // Several instructions can come from one line; emplace keeps the first entry for each file
        // and number.
        known_.emplace(std::pair(line.file, line.line), &line);
        if (++instructions[line.file] > instructions[own_file_])
            own_file_ = line.file;
    }
}

bool LineKey::shown() const
{
    return !lines_->at.empty();
}

// Asking for a cell also records its lines for the key, so every row must be built before text()
// is called. An address without a known line adds nothing.
std::string LineKey::cell(const std::vector<std::uint64_t> &addresses)
{
    // The set drops duplicates and sorts by file and number, which gives ranges_text the ascending
    // numbers it needs to join neighbours.
    std::set<std::pair<std::string, unsigned>> lines;
    for (std::uint64_t address : addresses)
        if (const SourceLine *line = lines_->find(address))
            lines.emplace(line->file, line->line);
    used_.insert(lines.begin(), lines.end());
    std::vector<std::size_t> own;
    std::string elsewhere;
    for (const auto &line : lines)
        if (line.first == own_file_)
            own.push_back(line.second);
        else
            elsewhere += ", " + place_text(*known_.at(line));
    const std::string numbers = ranges_text(own);
    // Each place from another file brings its own leading comma and space. They separate it from
    // the numbers before it, and are cut off where there are none.
    return numbers.empty() && !elsewhere.empty() ? elsewhere.substr(2) : numbers + elsewhere;
}

std::vector<std::string> filled(const std::vector<std::string> &words, std::size_t width)
{
    // Starting with one empty line means the result is never empty, so LineKey::text can take its
    // front() even for a blank source line.
    std::vector<std::string> lines{""};
    for (const std::string &word : words) {
        std::string &line = lines.back();
        // The 1 is the joining space: at width 5, "ab" and "cd" fill a line exactly (2 + 1 + 2)
        // and "ef" starts the next. A word too long for the width is never split.
        if (width == 0 || line.empty() || line.size() + 1 + word.size() <= width)
            line += (line.empty() ? "" : " ") + word;
        else
            lines.push_back(word);
    }
    return lines;
}

namespace {

// `text` in lines of at most `width` columns where it has spaces to break
// at; one line where `width` is 0.
std::vector<std::string> broken(const std::string &text, std::size_t width)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    // The comparison includes the end, so an empty text still yields one empty word. Double spaces
    // inside a line survive as empty words between two joins; leading spaces are lost.
    while (start <= text.size()) {
        const std::size_t space = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return filled(words, width);
}

} // namespace

std::string LineKey::text(std::size_t width) const
{
    std::size_t place_width = 0;
    for (const auto &used : used_)
        place_width = std::max(place_width, place_text(*known_.at(used)).size());
    std::string text = used_.empty() ? "" : "Source lines:\n";
    for (const auto &used : used_) {
        const SourceLine &line = *known_.at(used);
        const std::size_t indent = 2 + place_width + 2;
        // Text wraps only if more than 20 columns remain beside the places. With places 12 wide
        // the indent is 16: a width of 80 leaves 64 columns, while a width of 36 leaves the text
        // unbroken.
        const std::vector<std::string> parts =
            broken(line.text, width > indent + 20 ? width - indent : 0);
        text += fmt::format("  {:<{}}  {}", place_text(line), place_width, parts.front());
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        text += "\n";
        for (std::size_t i = 1; i < parts.size(); i++)
            text += fmt::format("{:>{}}{}\n", "", indent, parts[i]);
    }
    // Notes are added even when no cell named a line, so the key can be nonempty without its
    // heading.
    for (const std::string &note : lines_->notes)
        for (const std::string &part : broken(note, width))
            text += part + "\n";
    return text;
}

std::vector<std::uint64_t> tally_addresses(const Tally &tally)
{
    std::vector<std::uint64_t> addresses;
    for (const auto &[shape, times] : tally)
        addresses.push_back(shape.address);
    return addresses;
}

std::vector<std::uint64_t> step_addresses(const RunView &view)
{
    // An unlisted run keeps no shapes, so its addresses come from the tally, one for each
    // different shape.
    if (!view.listed)
        return tally_addresses(view.tally);
    std::vector<std::uint64_t> addresses;
    for (const StepShape &shape : view.shapes)
        addresses.push_back(shape.address);
    return addresses;
}

// Completes the type that the header only declares, so RunOutline can stay local to this file.
struct RunTeller::Outline : RunOutline {
    using RunOutline::RunOutline;
};

RunTeller::RunTeller(const Image &image, const ScheduleReplay &replayed, std::size_t worker,
                     std::size_t steps)
    : build_(image.build()), type_(image.result_type()), replayed_(replayed), worker_(worker)
{
    // Fixed from the planned length before any step comes, so a run is told in one form
    // throughout. witness_table counts its rows by the same limit, and the two must agree.
    view_.listed = steps <= limits.listed_steps;
}

// Defined here, where Outline is complete, because the unique_ptr member needs that to destroy it.
RunTeller::RunTeller(RunTeller &&) noexcept = default;
RunTeller::~RunTeller() = default;

void RunTeller::add(const Step &s, LoadRole role, long long value_after)
{
    const StepShape shape = shape_of(s, role);
    count(view_.tally, shape);
    if (view_.listed) {
        // Lines, values and shapes grow together; table_rows reads all three by one index.
        view_.lines.push_back(step_text(s, role, type_));
        view_.values.push_back(value_after);
        view_.shapes.push_back(shape);
        return;
    }
    // Made at its first step, when the worker's first step is known.
    if (!outline_)
        outline_ = std::make_unique<Outline>(build_, replayed_.first_step[worker_], type_);
    outline_->add(s, shape);
}

RunView RunTeller::finish(long long value_after_run)
{
    if (!view_.listed)
        view_.outline = outline_ ? outline_->text(view_.tally)
                                 : Outline(build_, std::nullopt, type_).text(view_.tally);
    view_.value = value_after_run;
    // Moves the view out, so a teller is finished once.
    return std::move(view_);
}

void replay_run(Machine &machine, std::size_t worker, std::size_t steps, const StepSeen &seen,
                const Cancellation &cancel)
{
    const std::pair<std::size_t, std::size_t> run{worker, steps};
    // The order is given a span over the local `run`, which has to live until drive returns.
    ReplayOrder order(std::span(&run, 1));
    if (drive(machine, order, seen, limits.most_steps, cancel).ending != Ending::complete)
        throw std::logic_error("a witness that does not fit its program");
}

RunView take_run(Machine &machine, const Image &image, const ScheduleReplay &replayed,
                 std::size_t worker, std::size_t steps, std::size_t &taken)
{
    RunTeller teller(image, replayed, worker, steps);
    replay_run(
        machine, worker, steps,
        [&](std::size_t, const Step &s, const Machine &m) {
            // Roles are numbered over all of a worker's runs, so its runs must share one counter:
            // after a first run of 3 steps, the second starts at role 3.
            teller.add(s, replayed.roles[worker].at(taken++), m.result());
        },
        replayed.cancel);
    return teller.finish(machine.result());
}

const std::string &worker_routine(const Image &image, const ScheduleReplay &replayed,
                                  std::size_t worker)
{
    return image.build().worker_kinds[replayed.kind[worker]].routine;
}

namespace {

// One row of the table: a step, or a long run of one worker summed up.
struct TableRow {
    std::string label;
    std::string line; // the source line it comes from
    std::size_t worker;
    std::string what;
    // The result after the row's step, or after the whole run where the row sums one up.
    long long value;
};

std::vector<TableRow> table_rows(const Image &image, const Size &size, const Schedule &schedule,
                                 const ScheduleReplay &replayed, LineKey &key)
{
    std::vector<TableRow> rows;
    // Step numbers run on across entries, which relies on take_runs telling them in schedule
    // order. Runs of 3, 200000 and 1 steps, the middle one too long to list, are labelled 1, 2, 3,
    // then 4-200003, then 200004.
    std::size_t first = 1;
    take_runs(image, size, schedule, replayed, [&](std::size_t entry, RunView &&view) {
        const std::size_t worker = schedule[entry].first, steps = schedule[entry].second;
        if (!view.listed)
            rows.push_back({step_range(first, first + steps - 1), key.cell(step_addresses(view)),
                            worker, view.outline, view.value});
        else
            for (std::size_t i = 0; i < view.lines.size(); i++)
                rows.push_back({fmt::format("{}", first + i), key.cell({view.shapes[i].address}),
                                worker, std::move(view.lines[i]), view.values[i]});
        first += steps;
    });
    return rows;
}

// The classroom interleaving table: one column per worker that moves, one
// row per step (or per long run) with the source line it comes from, while
// it stays within the table's limits; none for a larger schedule.
std::optional<std::string> witness_table(const Image &image, const Size &size,
                                         const Schedule &schedule, const ScheduleReplay &replayed,
                                         LineKey &key)
{
    // Counted from the schedule alone, so one that is too large is turned away before its runs are
    // told. An entry of no steps needs no row and gets none.
    std::size_t rows_needed = 0;
    for (const auto &[w, steps] : schedule)
        rows_needed += steps <= limits.listed_steps ? steps : 1;
    if (rows_needed > limits.table_rows || replayed.moving.size() > limits.table_columns)
        return std::nullopt;
    const std::vector<TableRow> rows = table_rows(image, size, schedule, replayed, key);
    const bool kinds = image.build().worker_kinds.size() > 1;
    // Ordered by worker, so the headings, the routines and every row walk the same columns in the
    // same order.
    std::map<std::size_t, std::size_t> width;
    std::size_t label_width = 4;
    std::size_t line_cells = 0; // no column where no step names its line
    if (key.shown())
        line_cells = std::string_view("line").size();
    for (std::size_t w : replayed.moving) {
        width[w] = fmt::format("worker {}", w).size();
        // The 2 is for the parentheses put around the routine's name.
        if (kinds)
            width[w] = std::max(width[w], worker_routine(image, replayed, w).size() + 2);
    }
    for (const TableRow &r : rows) {
        width[r.worker] = std::max(width[r.worker], r.what.size());
        label_width = std::max(label_width, r.label.size());
        if (line_cells != 0)
            line_cells = std::max(line_cells, r.line.size());
    }
    // Two spaces go before each column after the first. With labels of 4, line cells of 5, two
    // workers of 12 and a result named sum, the width is 4 + 2 + 3 + 7 + 14 + 14 = 44.
    std::size_t line_width = label_width + 2 + image.build().result_variable.size() +
                             (line_cells == 0 ? 0 : line_cells + 2);
    for (const auto &[w, cells] : width)
        line_width += cells + 2;
    // Known only once the rows are built, so by now the key has already recorded their lines.
    if (line_width > limits.table_width)
        return std::nullopt;
    const auto line_cell = [&](const std::string &cell) {
        return line_cells == 0 ? std::string() : fmt::format("  {:<{}}", cell, line_cells);
    };
    std::string text = fmt::format("{:>{}}", "step", label_width) + line_cell("line");
    for (const auto &[w, cells] : width)
        text += fmt::format("  {:<{}}", fmt::format("worker {}", w), cells);
    text += fmt::format("  {}\n", image.build().result_variable);
    // Under each worker, the routine it runs, where there is more than one.
    if (kinds) {
        std::string line = fmt::format("{:>{}}", "", label_width) + line_cell("");
        for (const auto &[w, cells] : width)
            line += fmt::format("  {:<{}}", "(" + worker_routine(image, replayed, w) + ")", cells);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    for (const TableRow &r : rows) {
        text += fmt::format("{:>{}}", r.label, label_width) + line_cell(r.line);
        for (const auto &[w, cells] : width)
            text += fmt::format("  {:<{}}", w == r.worker ? r.what : "", cells);
        text += fmt::format("  {}\n", r.value);
    }
    return text;
}

} // namespace

} // namespace racelab::witness

namespace racelab {

std::string witness_text(const Image &image, const Size &size, const Schedule &schedule,
                         std::optional<long long> ends_at, const std::vector<long long> *results,
                         std::size_t width, const Cancellation &cancel)
{
    // The whole schedule is read before anything is shown, because what a load is for appears only
    // in the worker's later steps.
    const witness::ScheduleReplay replayed =
        witness::replay_schedule(image, size, schedule, results, limits.untold_steps, cancel);
    if (ends_at && replayed.ends_at != *ends_at)
        throw std::runtime_error(fmt::format("the schedule built for {} ends at {}: the model "
                                             "misreads the workers' code",
                                             *ends_at, replayed.ends_at));
    witness::LineKey key(image.source_lines());
    std::optional<std::string> text = witness::witness_table(image, size, schedule, replayed, key);
    if (!text) {
        // The list gets a fresh key, as a table given up for its width has left its own lines in
        // the first one.
        witness::LineKey runs_key(image.source_lines());
        text = witness::witness_runs(image, size, schedule, replayed, width, runs_key);
        key = std::move(runs_key);
    }
    if (replayed.roles_shown)
        *text += "\n(check): a load the worker only tests\n"
                 "(fresh): its load after such a test, the one its write starts from\n";
    // Comes last, since the key holds only the lines that the rows above have asked for.
    if (const std::string lines = key.text(width); !lines.empty())
        *text += "\n" + lines;
    return *text;
}

} // namespace racelab
