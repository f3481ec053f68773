// racelab_docs: writes racelab's man page or its bash completion for the
// build, from the options racelab declares for its --help.
//
//   racelab_docs man FILE PROGRAMS        PROGRAMS: where the installed
//                                         racelab finds its programs,
//                                         relative to its own folder
//   racelab_docs completion FILE NAME...  NAME: each program
#include "app/docs.hpp"
#include "app/options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace racelab;

bool write_file(const char *path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return !file.fail();
}

std::string document(const CLI::App &app, const std::string &kind,
                     const std::vector<std::string> &rest)
{
    if (kind == "man" && rest.size() == 1)
        return man_page(app, rest.front());
    if (kind == "completion")
        return bash_completion(app, rest);
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: racelab_docs man FILE PROGRAMS | completion FILE NAME...\n", stderr);
        return 2;
    }
    CLI::App app(lab_summary, "racelab");
    // Where the programs are without --bin depends on where racelab is: the
    // page says so in its own words.
    Options o;
    declare_options(app, o);
    const std::string text =
        document(app, argv[1], std::vector<std::string>(argv + 3, argv + argc));
    if (text.empty()) {
        std::fprintf(stderr, "racelab_docs: no document \"%s\" of these arguments\n", argv[1]);
        return 2;
    }
    if (!write_file(argv[2], text)) {
        std::fprintf(stderr, "racelab_docs: cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
