// --model: runs nothing, and shows which results each build's machine code
// allows, with a schedule for each end; with --json, writes the models.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "lab/beside.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <future>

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
        std::optional<Size> size;
        if (!o.size.empty())
            size = parse_size(*build, o.size);
        pending.push_back(beside([build, size] {
            const Image image(*build);
            check_description(image);
            return explore(image, size ? *size : small_size(image), limits.state_budget);
        }));
    }
    std::vector<Model> models;
    std::string text;
    for (auto &model : pending) {
        models.push_back(model.get());
        text += model_text(models.back()) + "\n";
    }
    if (json_file)
        json_file->write(models_json(models));
    print_out(text);
    return status_done;
}

} // namespace racelab
