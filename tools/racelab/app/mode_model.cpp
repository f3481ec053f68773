// --model: runs nothing, and shows which results each build's machine code
// allows, with a schedule for each end; with --json, writes the models.
#include "app/modes.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <future>
#include <stdexcept>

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
            throw std::runtime_error(
                fmt::format("{}: its description names no workers to model", build->name));
        const Size size = o.size.empty() ? full_size(*build) : parse_size(*build, o.size);
        pending.push_back(std::async(std::launch::async, [build, size] {
            const Image image(*build);
            return explore(image, size, limits.state_budget);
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
    return 0;
}

} // namespace racelab
