#include "convert_command.h"

#include "convert_document.h"
#include "host_family.h"
#include "picked_path.h"
#include "report.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace pradelix {

namespace {

constexpr std::string_view program = "pradelix-convert";

// Reports are single lines, whatever the parser's message holds.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// What --host takes: every host's names ("macos, darwin, windows"), or the first of each joined
// by sep ("macos|windows").
std::string command_names(bool all, std::string_view sep) {
    std::string names;
    for (const HostRules& rules : hosts()) {
        for (const std::string_view name : rules.commandNames) {
            names.append(names.empty() ? "" : sep).append(name);
            if (!all) {
                break;
            }
        }
    }
    return names;
}

} // namespace

int run_convert_command(const std::vector<std::string>& arguments, const CommandOutput& output) {
    CLI::App app("Rewrites each TEMPLATE in place so that it names the movie and points at its "
                 "location, as the Start button of Pradelix does on the given host.",
                 std::string(program));
    app.set_version_flag("--version", std::string(program) + " " + PRADELIX_VERSION);
    app.footer("Exit status: 0 when every template was converted, 1 when any failed, 2 for a "
               "usage error.\n\nExample:\n  pradelix-convert --host windows --movie "
               "\"C:\\Clips\\cut 1.mov\" board.xml cut.fcpxml");

    std::string host;
    app.add_option("--host", host,
                   "The system whose rules apply: macos (or darwin) or windows; templates for "
                   "either can be prepared on any system")
        ->required()
        ->type_name(command_names(false, "|"))
        ->check(CLI::Validator(
            [](std::string& value) {
                return host_by_command_name(value) != nullptr
                           ? std::string()
                           : value + " is not one of " + command_names(true, ", ");
            },
            "", "HOST"));
    std::string movie;
    app.add_option("--movie", movie,
                   "The movie's path as the templates should point to it, taken as given; a "
                   "Windows path may use \\ or /")
        ->required()
        ->type_name("MOVIE_PATH");
    std::string name;
    CLI::Option* nameOption =
        app.add_option("--name", name,
                       "The movie's name written into the templates (default: the last "
                       "component of MOVIE_PATH)")
            ->type_name("MOVIE_NAME");
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "One line on standard output per converted template");
    std::vector<std::string> templates;
    app.add_option("TEMPLATE", templates,
                   "An .xml or .fcpxml template, rewritten in place, all or nothing")
        ->required();

    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        output.out(app.help());
        return AllConverted;
    } catch (const CLI::CallForVersion& version) {
        output.out(std::string(version.what()) + "\n");
        return AllConverted;
    } catch (const CLI::ParseError& error) {
        output.err(
            report_line(one_line(error.what()) + " (see \"" + std::string(program) + " --help\")") +
            "\n");
        return UsageError;
    }

    // The movie's path as the picker of that host would store it.
    const HostRules& rules = *host_by_command_name(host);
    const ChosenFile chosen = chosen_file(movie, rules.pathStyle);
    const std::string& movieName = nameOption->count() > 0 ? name : chosen.name;
    const HostFamily family = rules.family;

    int status = AllConverted;
    for (const std::string& xmlfilepath : templates) {
        // The rule follows the extension, as for Start on this system.
        const DocumentKind kind = document_kind(extension_of(xmlfilepath, nativePathStyle));
        if (auto error = convert_document(family, kind, xmlfilepath, movieName, chosen.path)) {
            output.err(report_line(*error) + "\n");
            status = SomeFailed;
        } else if (verbose) {
            output.out(report_line("converted \"" + xmlfilepath + "\"") + "\n");
        }
    }
    return status;
}

} // namespace pradelix
