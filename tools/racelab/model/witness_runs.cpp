// A witness too large for the table: the list of its runs, a block of runs
// that comes round again and again as one row of rounds, and only the first
// and last rows printed, so that two million steps take a few lines.
#include "model/witness.hpp"

#include "base/words.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace racelab::witness {

namespace {

// `text` in lines of at most `width` where it has spaces to break at, a
// group in parentheses, "(load sum; store sum)", kept whole where it fits
// a line.
std::vector<std::string> wrapped_words(const std::string &text, std::size_t width)
{
    std::vector<std::string> groups{""};
    int depth = 0;
    for (char c : text) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ' ' && depth <= 0)
            groups.emplace_back();
        else
            groups.back() += c;
    }
    std::vector<std::string> words;
    for (const std::string &group : groups) {
        if (group.size() <= width) {
            words.push_back(group);
            continue;
        }
        std::size_t start = 0;
        for (std::size_t space = group.find(' '); space != std::string::npos;
             start = space + 1, space = group.find(' ', start))
            words.push_back(group.substr(start, space - start));
        words.push_back(group.substr(start));
    }
    return filled(words, width);
}

// The rows a list of runs prints: however the schedule goes, at most the
// first and the last few (the limits' listing_head and listing_tail), with
// one row between saying what is left out.
class Listing {
  public:
    struct Row {
        std::size_t first, last; // the steps it covers
        std::string worker, line, what;
        long long value;
    };
    explicit Listing(bool lines_shown) : lines_shown_(lines_shown) {}

    void add(Row row)
    {
        if (head_.size() < limits.listing_head) {
            head_.push_back(std::move(row));
            return;
        }
        tail_.push_back(std::move(row));
        if (tail_.size() > limits.listing_tail) {
            if (left_out_ == 0)
                left_from_ = tail_.front().first;
            left_to_ = tail_.front().last;
            left_out_++;
            tail_.pop_front();
        }
    }

    // Where `width` is given and the rows are wider, what each row does is
    // wrapped onto lines of its own, so that the value stays in sight.
    std::string text(const std::string &variable, std::size_t width) const
    {
        std::vector<Row> rows(head_.begin(), head_.end());
        if (left_out_ != 0)
            rows.push_back({left_from_, left_to_, "", "",
                            fmt::format("({} left out)", plural(left_out_, "row", "rows")), 0});
        const std::size_t gap = rows.size() - 1;
        rows.insert(rows.end(), tail_.begin(), tail_.end());
        std::size_t label = 5, worker = 6, line = lines_shown_ ? 4 : 0, what = 4;
        const auto label_of = [](const Row &r) { return step_range(r.first, r.last); };
        for (const Row &r : rows) {
            label = std::max(label, label_of(r).size());
            worker = std::max(worker, r.worker.size());
            if (lines_shown_)
                line = std::max(line, r.line.size());
            what = std::max(what, r.what.size());
        }
        std::size_t value = variable.size();
        for (const Row &r : rows)
            value = std::max(value, fmt::format("{}", r.value).size());
        const std::size_t others = label + worker + (line == 0 ? 0 : line + 2) + value + 6;
        if (width != 0 && others + what > width)
            what = std::max(narrowest_what, width > others ? width - others : 0);
        // The source line's column, where the file names lines.
        const auto line_cell = [&](const std::string &cell) {
            return line == 0 ? std::string() : fmt::format("{:<{}}  ", cell, line);
        };
        std::string text = fmt::format("{:>{}}  {:<{}}  {}{:<{}}  {}\n", "steps", label, "worker",
                                       worker, line_cell("line"), "what", what, variable);
        for (std::size_t i = 0; i < rows.size(); i++) {
            const Row &r = rows[i];
            const bool elided = left_out_ != 0 && i == gap;
            const std::vector<std::string> lines = wrapped_words(r.what, what);
            text += fmt::format("{:>{}}  {:<{}}  {}{:<{}}  {}\n", label_of(r), label, r.worker,
                                worker, line_cell(r.line), lines.front(), what,
                                elided ? "" : fmt::format("{}", r.value));
            for (std::size_t j = 1; j < lines.size(); j++)
                text += fmt::format("{:>{}}  {:<{}}  {}{}\n", "", label, "", worker, line_cell(""),
                                    lines[j]);
        }
        return text;
    }

  private:
    static constexpr std::size_t narrowest_what = 24;
    bool lines_shown_;
    std::vector<Row> head_;
    std::deque<Row> tail_;
    std::size_t left_out_ = 0, left_from_ = 0, left_to_ = 0;
};

// One run as the list of runs holds it.
struct RunRecord {
    std::size_t worker, first, steps;
    RunView view;
};

bool same_run(const RunRecord &a, const RunRecord &b)
{
    return a.worker == b.worker && a.steps == b.steps && a.view.listed == b.view.listed &&
           a.view.shapes == b.view.shapes && (a.view.listed || a.view.outline == b.view.outline);
}

// The list of runs, with a block of runs that comes round again and again
// (one step of each worker in turn) as one row of rounds. A block is found
// once it repeats `least_repeats` times in a row, and may span up to four
// rounds of every worker that moves: a round of loads and one of stores
// repeat only together.
class RunList {
  public:
    RunList(const Image &image, const ScheduleReplay &replayed, Listing &listing, LineKey &key)
        : image_(image), replayed_(replayed), listing_(listing), key_(key),
          longest_(std::min<std::size_t>(limits.longest_block,
                                         4 * std::max<std::size_t>(1, replayed.moving.size())))
    {
    }

    void add(RunRecord record)
    {
        input_.push_back(std::move(record));
        drain(false);
    }
    void finish()
    {
        drain(true);
    }

  private:
    static constexpr std::size_t least_repeats = 3;
    const Image &image_;
    const ScheduleReplay &replayed_;
    Listing &listing_;
    LineKey &key_;
    std::size_t longest_;
    std::deque<RunRecord> input_, window_;
    bool repeating_ = false;
    std::vector<RunRecord> block_;   // the block that repeats
    std::vector<RunRecord> partial_; // its next repetition, so far
    std::size_t repeats_ = 0, first_ = 0, steps_ = 0;
    Tally tally_;
    long long value_ = 0;

    void drain(bool end)
    {
        for (;;) {
            if (!input_.empty()) {
                RunRecord record = std::move(input_.front());
                input_.pop_front();
                if (repeating_) {
                    if (same_run(record, block_[partial_.size()])) {
                        partial_.push_back(std::move(record));
                        if (partial_.size() == block_.size())
                            fold();
                        continue;
                    }
                    input_.push_front(std::move(record));
                    close();
                    continue;
                }
                window_.push_back(std::move(record));
                if (window_.size() >= longest_ * least_repeats)
                    head();
                continue;
            }
            if (!end)
                return;
            if (repeating_) {
                close();
                continue;
            }
            if (window_.empty())
                return;
            head();
        }
    }

    // The window's first run: the start of a block that repeats, or a row.
    void head()
    {
        for (std::size_t p = 1; p <= longest_ && p * least_repeats <= window_.size(); p++) {
            bool repeats = true;
            for (std::size_t i = 0; repeats && i + p < p * least_repeats; i++)
                repeats = same_run(window_[i], window_[i + p]);
            if (!repeats)
                continue;
            repeating_ = true;
            block_.assign(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(p));
            repeats_ = 0;
            first_ = window_.front().first;
            steps_ = 0;
            tally_.clear();
            // The block's first repetitions are taken again from the input.
            while (!window_.empty()) {
                input_.push_front(std::move(window_.back()));
                window_.pop_back();
            }
            return;
        }
        row(window_.front());
        window_.pop_front();
    }

    void fold()
    {
        for (const RunRecord &r : partial_) {
            steps_ += r.steps;
            for (const auto &[shape, n] : r.view.tally)
                count(tally_, shape, n);
            value_ = r.view.value;
        }
        partial_.clear();
        repeats_++;
    }

    void close()
    {
        repeating_ = false;
        for (auto r = partial_.rbegin(); r != partial_.rend(); ++r)
            input_.push_front(std::move(*r));
        partial_.clear();
        if (repeats_ == 0)
            return;
        // The workers of one round: the shortest sequence the block repeats.
        std::vector<std::size_t> workers;
        for (const RunRecord &r : block_)
            workers.push_back(r.worker);
        std::size_t round = workers.size();
        for (std::size_t q = 1; q < workers.size(); q++) {
            if (workers.size() % q != 0)
                continue;
            bool fits = true;
            for (std::size_t i = q; fits && i < workers.size(); i++)
                fits = workers[i] == workers[i % q];
            if (fits) {
                round = q;
                break;
            }
        }
        workers.resize(round);
        const bool even = std::all_of(block_.begin(), block_.end(), [&](const RunRecord &r) {
            return r.steps == block_.front().steps;
        });
        const std::size_t rounds = repeats_ * block_.size() / round;
        listing_.add({first_, first_ + steps_ - 1, ranges_text(workers),
                      key_.cell(tally_addresses(tally_)),
                      fmt::format("{} in {}, {} in turn: {}", plural(steps_, "step", "steps"),
                                  plural(rounds, "round", "rounds"),
                                  even ? plural(block_.front().steps, "step", "steps") + " each"
                                       : "a run each",
                                  tally_text(tally_)),
                      value_});
        repeats_ = 0;
    }

    void row(const RunRecord &r)
    {
        std::string worker = fmt::format("{}", r.worker);
        if (image_.build().worker_kinds.size() > 1)
            worker += " (" + worker_routine(image_, replayed_, r.worker) + ")";
        std::string what;
        if (r.view.listed)
            for (const std::string &line : r.view.lines)
                what += (what.empty() ? "" : "; ") + line;
        else
            what = r.view.outline;
        listing_.add({r.first, r.first + r.steps - 1, worker, key_.cell(step_addresses(r.view)),
                      what, r.view.value});
    }
};

} // namespace

std::string witness_runs(const Image &image, const Size &size, const Schedule &schedule,
                         const ScheduleReplay &replayed, std::size_t width, LineKey &key)
{
    Listing listing(key.shown());
    RunList list(image, replayed, listing, key);
    std::size_t first = 1;
    take_runs(image, size, schedule, replayed, [&](std::size_t entry, RunView &&view) {
        const auto [worker, steps] = schedule[entry];
        if (steps != 0)
            list.add({worker, first, steps, std::move(view)});
        first += steps;
    });
    list.finish();
    return listing.text(image.build().result_variable, width);
}

} // namespace racelab::witness
