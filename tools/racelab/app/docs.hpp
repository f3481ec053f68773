// The man page and the bash completion of racelab, made from its options as
// they are declared: neither holds a list of its own, so neither can name
// an option --help does not, or leave one out.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace racelab {

// racelab(1) in roff: the synopsis of the forms, then every option with its
// placeholder, its help and its default. `programs` is the folder the
// installed racelab finds its programs in, relative to its own.
std::string man_page(const CLI::App &app, const std::string &programs);

// A bash completion script: the names of the options, and after an option
// what its placeholder asks for: the names of `programs` (NAMES, a comma
// list; NAME=VALUE, a name and its "="), a file (FILE, or a name with an
// extension such as A.json) or a folder (DIR).
std::string bash_completion(const CLI::App &app, const std::vector<std::string> &programs);

} // namespace racelab
