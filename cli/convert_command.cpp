#include "convert_command.h"

#include "convert_document.h"
#include "host_family.h"
#include "picked_path.h"
#include "report.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <optional>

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

// Writes text that is the command's whole answer (its help, its version); a failure if standard
// output refused it.
int written(const CommandOutput& output, std::string_view text) {
    if (auto error = output.out(text)) {
        output.err(report_line("cannot write to standard output: " + *error) + "\n");
        return SomeFailed;
    }
    return AllConverted;
}

// Reads the arguments the way people type them, before the parser does: an option is one of
// these, written exactly (or --name=value), and takes a value that is not empty; anything else
// that starts with "-" before "--" is a mistake, most often a template named "-x.xml" that came
// from a glob, which would otherwise be read as -x and so on. What is wrong, or nothing.
std::optional<std::string> misread_argument(const std::vector<std::string>& arguments) {
    static constexpr std::array<std::string_view, 3> valued{"--host", "--movie", "--name"};
    static constexpr std::array<std::string_view, 5> flags{"-h", "--help", "--version", "-v",
                                                           "--verbose"};
    const auto is_one_of = [](const auto& names, std::string_view word) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") {
            break;
        }
        if (!argument.starts_with('-') || argument == "-" || is_one_of(flags, argument)) {
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view option = argument.substr(0, equals);
        if (is_one_of(valued, option)) {
            const bool empty = equals != std::string_view::npos
                                   ? equals + 1 == argument.size()
                                   : i + 1 == arguments.size() || arguments[++i].empty();
            if (empty) {
                return std::string(option) + " needs a value that is not empty";
            }
            continue;
        }
        return "there is no option " + std::string(argument) +
               "; a template whose name begins "
               "with \"-\" goes after \"--\" (-- " +
               std::string(argument) + ") or as ./" + std::string(argument);
    }
    return std::nullopt;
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

    if (auto wrong = misread_argument(arguments)) {
        output.err(usage_line(*wrong) + "\n");
        return UsageError;
    }
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return written(output, app.help());
    } catch (const CLI::CallForVersion& version) {
        return written(output, std::string(version.what()) + "\n");
    } catch (const CLI::ParseError& error) {
        output.err(usage_line(one_line(error.what())) + "\n");
        return UsageError;
    }

    // The movie's path as the picker of that host would store it.
    const HostRules& rules = *host_by_command_name(host);
    const ChosenFile chosen = chosen_file(movie, rules.pathStyle);
    const std::string& movieName = nameOption->count() > 0 ? name : chosen.name;
    const HostFamily family = rules.family;

    int status = AllConverted;
    bool outputLost = false; // standard output refused a line: said once, and a failure
    for (const std::string& xmlfilepath : templates) {
        // The rule follows the extension, as for Start on this system.
        const DocumentKind kind = document_kind(extension_of(xmlfilepath, nativePathStyle));
        if (auto error = convert_document(family, kind, xmlfilepath, movieName, chosen.path)) {
            output.err(report_line(*error) + "\n");
            status = SomeFailed;
        } else if (verbose && !outputLost) {
            const std::string line =
                report_line("converted \"" + escape_for_report(xmlfilepath) + "\"") + "\n";
            if (auto refused = output.out(line)) {
                output.err(report_line("cannot write to standard output: " + *refused) + "\n");
                outputLost = true;
                status = SomeFailed;
            }
        }
    }
    return status;
}

} // namespace pradelix
