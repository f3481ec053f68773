// racelab(1) and the bash completion, both read from the declared options
// and the forms of the command line.
#include "app/docs.hpp"

#include "app/options.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

namespace racelab {

namespace {

// Every name of an option as the command line takes it: -h, --help.
std::vector<std::string> names_of(const CLI::Option &option)
{
    std::vector<std::string> names;
    for (const std::string &name : option.get_snames())
        names.push_back("-" + name);
    for (const std::string &name : option.get_lnames())
        names.push_back("--" + name);
    return names;
}

// Text set as it reads: a backslash is roff's escape, a hyphen in roff may
// print as another dash (an option must be typed as it is shown), and a
// line that starts with a dot or a quote would be a request.
std::string roff(const std::string &text)
{
    std::string out;
    bool line_start = true;
    for (const char c : text) {
        if (line_start && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

std::string bold(const std::string &text)
{
    return "\\fB" + roff(text) + "\\fR";
}

std::string italic(const std::string &text)
{
    return "\\fI" + roff(text) + "\\fR";
}

// An option as the synopsis and the list show it: its name in bold, its
// placeholder in italics, held together on one line.
std::string option_word(const CLI::App &app, const std::string &name)
{
    const std::string placeholder = app.get_option(name)->get_type_name();
    return placeholder.empty() ? bold(name) : bold(name) + "\\ " + italic(placeholder);
}

std::string synopsis_lines(const CLI::App &app)
{
    // Each form a paragraph of its own, its later lines under its options.
    std::string text = ".nh\n.ad l\n";
    for (const Form &form : forms()) {
        std::string line = bold("racelab");
        if (form.lead)
            line += " " + option_word(app, form.lead);
        for (const auto &choice : form.items) {
            std::string item;
            for (const std::string &option : choice)
                item += (item.empty() ? "" : " | ") + option_word(app, option);
            line += " [" + item + "]";
        }
        text += ".HP 8\n" + line + "\n";
    }
    return text + ".ad\n.hy\n";
}

std::string option_entries(const CLI::App &app)
{
    std::string text;
    for (const CLI::Option *option : app.get_options()) {
        std::string tag;
        for (const std::string &name : names_of(*option))
            tag += (tag.empty() ? "" : ", ") + bold(name);
        if (const std::string placeholder = option->get_type_name(); !placeholder.empty())
            tag += " " + italic(placeholder);
        std::string description = option->get_description();
        if (!description.empty() && description.back() != '.')
            description += '.';
        text += ".TP\n" + tag + "\n" + roff(description) + "\n";
        if (const std::string fallback = option->get_default_str(); !fallback.empty())
            text += "Without it: " + italic(fallback) + ".\n";
    }
    return text;
}

// The summary as the NAME line takes it: in lower case, without its stop.
std::string name_line(std::string summary)
{
    if (!summary.empty())
        summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
    if (summary.ends_with('.'))
        summary.pop_back();
    return "racelab \\- " + roff(summary);
}

} // namespace

std::string man_page(const CLI::App &app, const std::string &programs)
{
    const std::string summary = app.get_description();
    return ".TH RACELAB 1 \"\" threadrace \"User Commands\"\n"
           ".SH NAME\n" +
           name_line(summary) + "\n.SH SYNOPSIS\n" + synopsis_lines(app) + ".SH DESCRIPTION\n" +
           roff(summary) +
           "\n.PP\n"
           "Each line of the synopsis is one form of the command line, chosen by its first "
           "option; an option of another form is refused.\n"
           ".SH OPTIONS\n" +
           option_entries(app) + ".SH FILES\n.TP\n" + italic(programs) +
           "\nThe programs and their manifests, " + bold("deliverables-") + italic("processor") +
           bold(".tsv") + ", that racelab runs without " + bold("--bin") +
           ": the folder is relative to the one racelab itself is in, so that the installed "
           "tree can move. Where racelab has manifests beside it, as in its build tree, it "
           "runs those.\n";
}

namespace {

// A word as the shell reads it back, whatever it holds.
std::string shell_quoted(const std::string &word)
{
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool names_a_file(const std::string &placeholder)
{
    if (placeholder.find("FILE") != std::string::npos)
        return true;
    const auto dot = placeholder.rfind('.');
    return dot != std::string::npos && dot + 1 < placeholder.size() &&
           std::isalpha(static_cast<unsigned char>(placeholder[dot + 1]));
}

// What the completion offers for an option's value, from its placeholder.
std::string value_kind(const std::string &placeholder)
{
    if (placeholder == "NAMES")
        return "names";
    if (placeholder.starts_with("NAME="))
        return "name";
    if (placeholder == "DIR")
        return "folder";
    if (names_a_file(placeholder))
        return "file";
    return "value";
}

} // namespace

std::string bash_completion(const CLI::App &app, const std::vector<std::string> &programs)
{
    std::string takes, kinds, options;
    for (const CLI::Option *option : app.get_options()) {
        // An option of any number of values takes words up to the next option.
        const int values = std::min(option->get_items_expected_max(), 1000);
        for (const std::string &name : names_of(*option)) {
            options += " " + name;
            if (values == 0)
                continue;
            takes += fmt::format(" [{}]={}", shell_quoted(name), values);
            kinds +=
                fmt::format(" [{}]={}", shell_quoted(name), value_kind(option->get_type_name()));
        }
    }
    std::string names;
    for (const std::string &program : programs)
        names += " " + program;
    return fmt::format(R"(# bash completion of racelab: its options, and after one what its value
# is: a program's name, a file or a folder. Made by its build, from the
# lab's own table of options and the list of its programs.
_racelab()
{{
    local -A takes=({}) kinds=({})
    local options={} programs={}
    local word=${{COMP_WORDS[COMP_CWORD]}} end=$COMP_CWORD split= before i
    COMPREPLY=()
    # "=" breaks words: --only=a reaches here as --only, = and a, and
    # NAME=VALUE as NAME, = and VALUE, where there is nothing to offer.
    if [[ $word == = ]]; then
        word= split=$COMP_CWORD
    elif [[ ${{COMP_WORDS[COMP_CWORD - 1]-}} == = ]]; then
        split=$((COMP_CWORD - 1))
    fi
    if [[ -n $split ]]; then
        end=$split before=${{COMP_WORDS[split - 1]-}}
        [[ -n $before && -n ${{takes[$before]-}} ]] || return 0
    fi
    # The option whose value this word is: the nearest before it, if it
    # takes that many values.
    local kind=option
    for ((i = end - 1; i > 0; i--)); do
        before=${{COMP_WORDS[i]}}
        if [[ -n $before && -n ${{takes[$before]-}} ]]; then
            ((end - i <= takes[$before])) && kind=${{kinds[$before]}}
            break
        fi
        [[ $before == -* ]] && break
    done
    case $kind in
    names)
        local head=
        [[ $word == *,* ]] && head=${{word%,*}},
        COMPREPLY=($(compgen -P "$head" -W "$programs" -- "${{word##*,}}"))
        ;;
    name)
        COMPREPLY=($(compgen -S = -W "$programs" -- "$word"))
        compopt -o nospace 2>/dev/null
        ;;
    file)
        COMPREPLY=($(compgen -f -- "$word"))
        compopt -o filenames 2>/dev/null
        ;;
    folder)
        COMPREPLY=($(compgen -d -- "$word"))
        compopt -o filenames 2>/dev/null
        ;;
    option)
        COMPREPLY=($(compgen -W "$options" -- "$word"))
        ;;
    esac
    return 0
}}
complete -F _racelab racelab
)",
                       takes.empty() ? "" : takes.substr(1), kinds.empty() ? "" : kinds.substr(1),
                       shell_quoted(options.empty() ? "" : options.substr(1)),
                       shell_quoted(names.empty() ? "" : names.substr(1)));
}

} // namespace racelab
