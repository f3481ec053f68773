// --model: runs nothing, and shows which results each build's machine code
// allows, with a schedule for each end; with --json, writes the models.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "base/beside.hpp"
#include "base/build.hpp"
#include "base/errors.hpp"
#include "lab/run.hpp"
#include "model/model.hpp"
#include "report/cells.hpp"
#include "report/outputs.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <future>
#include <new>

namespace racelab {

int model_mode(const Options &o, const std::vector<const Build *> &chosen)
{
    std::optional<OutputFile> json_file;
    if (const std::string &json = o.outputs.at("--json"); !json.empty())
        json_file.emplace(json);
    // The builds are modelled side by side: each search is on its own.
    std::vector<std::future<Model>> pending;
    for (const Build *build : chosen) {
        if (build->worker_kinds.empty())
            throw UsageError(fmt::format("--model: {} names no workers to model", build->name));
        const Size size = o.size.empty() ? full_size(*build) : parse_size(*build, o.size);
        pending.push_back(beside([build, size] {
            const Image image(*build, run_tool);
            check_description(image);
            return explore(image, size,
                           limits.state_budget.stopped_by(Cancellation(interrupting_signal)));
        }));
    }
    // A build the lab fails at is said, and the others are still shown; a
    // description that does not fit its file stops it all, as bad input.
    std::vector<Model> models;
    std::string text;
    bool failed = false;
    for (auto &model : pending) {
        try {
            models.push_back(model.get());
            text += model_text(models.back()) + "\n";
        } catch (const UsageError &) {
            throw;
        } catch (const InputError &) {
            throw;
        } catch (const std::bad_alloc &) {
            say("racelab: out of memory\n");
            failed = true;
        } catch (const std::exception &error) {
            say("racelab: {}\n", error.what());
            failed = true;
        }
    }
    if (json_file)
        json_file->write(models_json(models));
    // At a terminal each long line is broken under itself (a schedule's
    // line ends read as the spaces between its items); in a file or a pipe
    // each stays one line.
    const std::optional<std::size_t> width = terminal_columns(STDOUT_FILENO);
    print_out(width ? fitted_lines(text, *width) : text);
    return failed ? status_lab_failed : status_done;
}

} // namespace racelab
