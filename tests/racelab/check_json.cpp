// Checks the race lab's JSON record of the fake programs against what they
// print, run by run and summary by summary.
//
//   check_json FILE RUNS CPU_COUNTS     every run of fake-exact, fake-plain and
//                                       fake-count, RUNS times on CPU_COUNTS counts
//   check_json FILE --partial RUNS      an interrupted record holding RUNS runs
//   check_json FILE --consistent        of any programs: every summary agrees
//                                       with the runs it came from
#include "checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using checks::check;

// The tolerance is absolute, and anything that is not a number, null included, gives false instead
// of throwing. A summary field left null therefore fails its check and the run of checks goes on.
bool near(const json &value, double expected)
{
    return value.is_number() && std::fabs(value.get<double>() - expected) < 1e-4;
}

// What each fake prints, and what the summary of its runs must say.
struct Fake {
    // One number is enough because a fake prints the same value in every run: it is also the
    // expected median, min and max of each summary.
    long long value;
    json lost_median;         // null, or the share lost
    json exact_runs;          // null, or a count (given as runs or 0)
    json exact_interval_high; // null, or the Wilson bound
    json failure_rate_bound;  // null, or 3/n where that is below 1
};

// Each summary against its own runs: the median is the lower middle value,
// the loss is that run's, and the interval holds it.
void check_consistent(const json &record)
{
    // A summary's runs are found by scanning the whole record for the same program and the same
    // cpus, so runs of other programs may lie between them without upsetting the count.
    for (const auto &s : record.at("summaries")) {
        std::vector<long long> values;
        std::size_t runs = 0, exact = 0;
        double slowest = 0;
        bool in_order = true; // runs side by side are recorded in the order they started
        for (const auto &run : record.at("runs"))
            if (run.at("program") == s.at("program") && run.at("cpus") == s.at("cpus")) {
                // Counted before the comparison below, so the first matching run must carry the
                // number 1. A run with no value still counts here and keeps its place in the
                // numbering.
                runs++;
                in_order = in_order && run.at("run") == runs;
                if (!run.at("value").is_null())
                    values.push_back(run.at("value"));
                if (!run.at("wall_ms").is_null())
                    slowest = std::max(slowest, run.at("wall_ms").get<double>());
                // Without the null test, a run with no value would equal a total that is null too
                // and be counted as exact.
                if (!s.at("total_without_loss").is_null() &&
                    run.at("value") == s.at("total_without_loss"))
                    exact++;
            }
        std::sort(values.begin(), values.end());
        const std::string which = s.at("program").get<std::string>() + " on " + s.at("cpus").dump();
        check(in_order,
              which + ": its runs are numbered 1 to " + std::to_string(runs) + " in order");
        // A null wall_ms_max is accepted only if no run of the group recorded a time above 0,
        // since slowest then still holds its starting value.
        check(s.at("wall_ms_max").is_null() ? slowest == 0 : near(s.at("wall_ms_max"), slowest),
              which + ": wall_ms_max " + s.at("wall_ms_max").dump() + " is the slowest run's, " +
                  std::to_string(slowest));
        // Checked before the test for empty values, so a summary whose runs all lack a value is
        // still held to an exact_runs of 0.
        if (!s.at("total_without_loss").is_null())
            check(s.at("exact_runs") == exact, which + ": exact_runs " + s.at("exact_runs").dump() +
                                                   " counts the runs that printed the total, " +
                                                   std::to_string(exact));
        // This must come before the median is picked: size() is unsigned, so size() - 1 on an
        // empty vector would wrap to a huge index.
        if (values.empty()) {
            check(s.at("median").is_null(), which + ": no value, no median");
            continue;
        }
        // For four sorted values the index is 3 / 2 = 1, the second; for five it is 2, the true
        // middle.
        const long long median = values[(values.size() - 1) / 2];
        check(s.at("runs") == runs && s.at("median") == median && s.at("min") == values.front() &&
                  s.at("max") == values.back(),
              which + ": runs, median, min and max are the runs'");
        if (s.at("total_without_loss").is_null())
            continue;
        const double total = s.at("total_without_loss");
        // With a total of 4500000 and a median of 1234567 this is 3265433 / 4500000, about 0.7257.
        // A median above the total gives a negative loss.
        const double lost = (total - static_cast<double>(median)) / total;
        const auto &interval = s.at("lost_interval");
        // The size is tested before the ends are read, so a null or short interval fails without
        // being indexed. The 1e-9 absorbs rounding where the loss sits exactly on an end.
        check(near(s.at("lost_median"), lost) && interval.size() == 2 &&
                  interval[0].get<double>() <= lost + 1e-9 &&
                  lost <= interval[1].get<double>() + 1e-9,
              which + ": the loss is the median run's, " + std::to_string(lost) + ", inside " +
                  interval.dump());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: check_json FILE RUNS CPU_COUNTS | FILE --partial RUNS | FILE "
                             "--consistent\n");
        return 2;
    }
    const auto record = json::parse(std::ifstream(argv[1]));
    if (argc == 3) {
        // This mode stops here: nothing about the schema, the machine or the fakes is asked, so
        // the record may hold any programs.
        check_consistent(record);
        return checks::verdict();
    }
    check(record.at("schema") == 3, "schema version 3");
    check(record.at("machine").contains("cpus_allowed"), "describes the machine");
    // A record without a load average falls back to an empty object, so the check below fails with
    // a message where at() would throw.
    const json load = record.value("load_average", json::object());
    const auto is_load = [&](const char *end) {
        return load.contains(end) && load.at(end).is_number() && load.at(end) >= 0;
    };
    check(is_load("start") && is_load("end"),
          "the load average at the start and the end: " + load.dump());

    // Tested before argv[2] is read as a number, because std::stoul throws on this word. Only the
    // count of runs is compared in this mode, not the summaries.
    if (std::string(argv[2]) == "--partial") {
        const std::size_t runs = std::stoul(argv[3]);
        check(record.at("partial") == true, "marked as partial");
        check(record.at("runs").size() == runs,
              "holds the " + std::to_string(runs) + " runs finished");
        return checks::verdict();
    }

    const std::size_t runs = std::stoul(argv[2]), counts = std::stoul(argv[3]);
    // Wilson's upper bound for 0 of n and the rule of three, for n = runs.
    const double n = static_cast<double>(runs), z2 = 1.959963984540054 * 1.959963984540054;
    // With 0 successes the centre and the half-width of Wilson's interval are both z2 / (2n)
    // before scaling, hence the factor 2. For 10 runs: 0.3841 / 1.3841, about 0.278.
    const double wilson_high = 2 * (z2 / (2 * n)) / (1 + z2 / n);
    // fake-exact loses nothing, so it alone can have a failure rate bound: 0.3 for 10 runs, null
    // for 3, where 3/n reaches 1. fake-plain never reaches the total, so it alone has an exact
    // interval. fake-count has no total to compare with, which leaves every derived field null.
    const std::map<std::string, Fake> fakes = {
        {"fake-exact", {4500000, 0.0, runs, nullptr, runs > 3 ? json(3 / n) : json(nullptr)}},
        {"fake-plain", {1234567, (4500000.0 - 1234567) / 4500000, 0, wilson_high, nullptr}},
        {"fake-count", {-5, nullptr, nullptr, nullptr, nullptr}},
    };
    check(record.at("partial") == false, "not partial");
    check_consistent(record);

    const auto &all = record.at("runs");
    // For 10 runs on 2 CPU counts the three fakes make 60 runs.
    check(all.size() == runs * counts * fakes.size(),
          "holds every run: " + std::to_string(all.size()));
    for (const auto &run : all) {
        const std::string name = run.at("program");
        const auto fake = fakes.find(name);
        if (fake == fakes.end()) {
            check(false, "a run of an unknown program " + name);
            continue;
        }
        const std::string which =
            name + " run " + run.at("run").dump() + " on " + run.at("cpus").dump();
        check(run.at("value") == fake->second.value && run.at("exit_status") == 0 &&
                  !run.contains("failure") && run.at("wall_ms").get<double>() > 0,
              which + ": value " + run.at("value").dump() + ", exit status " +
                  run.at("exit_status").dump());
    }

    const auto &summaries = record.at("summaries");
    check(summaries.size() == counts * fakes.size(), "one summary per program and CPU count");
    for (const auto &s : summaries) {
        const std::string name = s.at("program");
        const Fake &fake = fakes.at(name);
        // An expected null is met only by null, and an expected number never by null, so an absent
        // figure cannot pass for 0.
        const auto same = [](const json &got, const json &expected) {
            return expected.is_null() ? got.is_null() : near(got, expected.get<double>());
        };
        const json interval = s.at("lost_interval");
        // Identical runs leave the interval no width, so both ends must equal the median loss.
        const bool interval_ok = fake.lost_median.is_null()
                                     ? interval.is_null()
                                     : interval.size() == 2 &&
                                           same(interval[0], fake.lost_median) &&
                                           same(interval[1], fake.lost_median);
        const json exact_interval = s.at("exact_interval");
        const bool exact_interval_ok = fake.exact_interval_high.is_null()
                                           ? exact_interval.is_null()
                                           : exact_interval.size() == 2 &&
                                                 near(exact_interval[0], 0) &&
                                                 same(exact_interval[1], fake.exact_interval_high);
        check(s.at("runs") == runs && s.at("failed") == 0 && s.at("median") == fake.value &&
                  s.at("min") == fake.value && s.at("max") == fake.value,
              name + " on " + s.at("cpus").dump() + ": runs, median, min and max");
        check(same(s.at("lost_median"), fake.lost_median) && interval_ok,
              name + ": lost_median and lost_interval " + s.at("lost_median").dump() + " " +
                  interval.dump());
        // Plain equality serves here because exact_runs is a whole number or null, and two JSON
        // nulls compare equal.
        check(s.at("exact_runs") == fake.exact_runs && exact_interval_ok,
              name + ": exact_runs and exact_interval " + s.at("exact_runs").dump() + " " +
                  exact_interval.dump());
        check(same(s.at("failure_rate_bound"), fake.failure_rate_bound),
              name + ": failure_rate_bound " + s.at("failure_rate_bound").dump());
    }
    return checks::verdict();
}
