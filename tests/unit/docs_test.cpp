// The man page and the completion hold whatever the table of options holds:
// options declared after the lab's own, as a new one would be, are in both,
// each with its placeholder, its help and the kind of its value.
#include "app/docs.hpp"
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace racelab {
namespace {

struct DeclaredOptions : ::testing::Test {
    CLI::App app{lab_summary, "racelab"};
    Options o;
    std::string made_up_file, made_up_folder;
    bool made_up_flag = false;
    DeclaredOptions()
    {
        declare_options(app, o);
        app.add_option("--made-up-file", made_up_file, "A file only this test knows")
            ->type_name("FILE");
        app.add_option("--made-up-folder", made_up_folder, "A folder only this test knows")
            ->type_name("DIR");
        app.add_flag("--made-up-flag", made_up_flag, "A flag only this test knows");
    }

    std::set<std::string> declared_long_names() const
    {
        std::set<std::string> names;
        for (const CLI::Option *option : app.get_options())
            for (const std::string &name : option->get_lnames())
                names.insert("--" + name);
        return names;
    }
};

// "--made-up" as roff sets it in bold: \fB\-\-made\-up\fR.
std::string bold_option(const std::string &name)
{
    std::string text = "\\fB";
    for (const char c : name)
        text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text + "\\fR";
}

// The words of the completion's options='...'.
std::set<std::string> offered_options(const std::string &script)
{
    const std::string lead = "options='";
    const auto start = script.find(lead);
    if (start == std::string::npos)
        return {};
    const auto end = script.find('\'', start + lead.size());
    std::istringstream words(script.substr(start + lead.size(), end - start - lead.size()));
    std::set<std::string> names;
    for (std::string word; words >> word;)
        if (word.starts_with("--"))
            names.insert(word);
    return names;
}

TEST_F(DeclaredOptions, ManPageListsEveryDeclaredOption)
{
    const std::string page = man_page(app, "../libexec/racelab");
    for (const std::string &name : declared_long_names())
        EXPECT_TRUE(page.find(".TP\n" + bold_option(name)) != std::string::npos ||
                    page.find(", " + bold_option(name)) != std::string::npos)
            << name << " has no entry in the man page";
    EXPECT_NE(
        page.find(bold_option("--made-up-file") + " \\fIFILE\\fR\nA file only this test knows."),
        std::string::npos)
        << page;
}

// Help that roff would read as requests or escapes is set as text.
TEST_F(DeclaredOptions, ManPageSetsHelpAsText)
{
    std::string odd;
    app.add_option("--made-up-odd", odd, "Two lines,\n.the second a dot's, with a \\ in it");
    const std::string page = man_page(app, "../libexec/racelab");
    EXPECT_NE(page.find("Two lines,\n\\&.the second a dot's, with a \\e in it."), std::string::npos)
        << page;
}

TEST_F(DeclaredOptions, CompletionOffersEveryDeclaredOptionAndItsValue)
{
    const std::string script = bash_completion(app, {"one-program", "another"});
    EXPECT_EQ(offered_options(script), declared_long_names());
    EXPECT_NE(script.find("['--made-up-file']=file"), std::string::npos) << script;
    EXPECT_NE(script.find("['--made-up-folder']=folder"), std::string::npos) << script;
    EXPECT_EQ(script.find("['--made-up-flag']"), std::string::npos) << "a flag takes no value";
    EXPECT_NE(script.find("programs='one-program another'"), std::string::npos) << script;
}

} // namespace
} // namespace racelab
