#include "convert_command.h"

#include "conversion_batch.h"
#include "convert_document.h"
#include "host_family.h"
#include "picked_path.h"
#include "progress_line.h"
#include "report.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace pradelix {

namespace {

constexpr std::string_view program = "pradelix-convert";

// A usage error, without its line break: the program's name, what is wrong, and where to read
// more.
std::string usage_line(std::string_view text) {
    std::string line(program);
    line.append(": ").append(text).append(" (see \"").append(program).append(" --help\")");
    return line;
}

// Within 80 columns, and naming what each kind of template must hold.
constexpr std::string_view helpText =
    R"(Usage: pradelix-convert --host macos|windows --movie MOVIE_PATH
                        [--name MOVIE_NAME] [-v] [--dry-run] [--no-progress]
                        [--] TEMPLATE...

Rewrites each TEMPLATE in place so that it names the movie and points at its
location, as the Start button of Pradelix does on that host: all or nothing for
each template, whatever becomes of the others. Templates are written to the
disk together, up to a thousand at a time, and each is reported in the order
given once it is there.

Options:
  --host macos|windows  whose rules apply (darwin is taken for macos);
                        templates for either are prepared on any system
  --movie MOVIE_PATH    the movie's path, absolute in that host's form
                        (/Users/me/cut.mov; C:\Clips\cut.mov, C:/Clips/cut.mov
                        or \\server\share\cut.mov), or relative to the working
                        folder when --host names the system this runs on
  --name MOVIE_NAME     the name written in (default: MOVIE_PATH's last part)
  -v, --verbose         one line on standard output per converted template
  --dry-run             convert nothing: say for each template how many names
                        and locations it would replace, or why it would fail
  --no-progress         no progress line on a terminal (it is shown on standard
                        error when that is a terminal and a run takes a while)
  --                    what follows is a TEMPLATE, even if it begins with -
  -h, --help            this text
  --version             the version

What a template must hold (see docs/examples):
  .xml     QuibrelBoardMovie.mov where the movie's name goes and
           file:///Users/Documents/QuibrelBoard.mov where its location goes:
           <name>QuibrelBoardMovie.mov</name>
           <pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>
  .fcpxml  QuibrelBoard.mov for the name, and the folder URL alone for the
           location, which becomes the movie's whole location:
           <asset name="QuibrelBoard.mov" src="file:///Users/Documents"/>

Ctrl-C stops the run: each template is left converted or as it was, and
nothing beside it.

Exit status: 0 when every template was converted, 1 when any failed, 2 for a
usage error, 130 when stopped by Ctrl-C.

Example:
  pradelix-convert --host windows --movie 'C:\Clips\cut 1.mov' *.xml
)";

// Reports are single lines, whatever the parser's message holds.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// What --host takes: every host's names, "macos, darwin, windows".
std::string command_names() {
    std::string names;
    for (const HostRules& rules : hosts()) {
        for (const std::string_view name : rules.commandNames) {
            names.append(names.empty() ? "" : ", ").append(name);
        }
    }
    return names;
}

// Writes text to standard output; a failure, reported on standard error, if it was refused.
int written(const CommandOutput& output, std::string_view text) {
    if (auto error = output.out(text)) {
        output.err(report_line("cannot write to standard output: " + *error) + "\n");
        return SomeFailed;
    }
    return AllConverted;
}

// Reads the arguments the way people type them, before the parser does: an option is one of
// these, written exactly (or --name=value), given once, and takes a value that is not empty;
// anything else that starts with "-" before "--" is a mistake, most often a template named
// "-x.xml" that came from a glob, which would otherwise be read as -x and so on. What is wrong,
// or nothing. The options are the ones app defines.
std::optional<std::string> misread_argument(const CLI::App& app,
                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> valued;
    std::vector<std::string> flags;
    for (const CLI::Option* option : app.get_options()) {
        std::vector<std::string>& names = option->get_expected_max() == 0 ? flags : valued;
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    const auto isOneOf = [](const auto& names, std::string_view word) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    std::vector<std::string_view> seen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") {
            break;
        }
        if (!argument.starts_with('-') || argument == "-") {
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view option =
            isOneOf(flags, argument) ? argument : argument.substr(0, equals);
        if (!isOneOf(flags, option) && !isOneOf(valued, option)) {
            return "there is no option " + std::string(argument) +
                   "; a template whose name begins with \"-\" goes after \"--\" (-- " +
                   std::string(argument) + ") or as ./" + std::string(argument);
        }
        if (isOneOf(seen, option)) {
            return std::string(option) + " is given twice";
        }
        seen.push_back(option);
        if (isOneOf(valued, option)) {
            const bool empty = equals != std::string_view::npos
                                   ? equals + 1 == argument.size()
                                   : i + 1 == arguments.size() || arguments[++i].empty();
            if (empty) {
                return std::string(option) + " needs a value that is not empty";
            }
        }
    }
    return std::nullopt;
}

// The movie's path as that host's picker would hand it over: made absolute against the working
// folder when the host is the system this runs on, else it must be absolute already. A path
// that can name no movie file on that host (a folder, a device, a name Windows refuses) is
// refused, saying what is at fault.
std::optional<std::string> movie_path(const HostRules& host, const std::string& given,
                                      std::string& why) {
    std::string movie = plain_movie_path(given, host.pathStyle);
    if (!absolute_in(movie, host.pathStyle) &&
        host_os_name().find(host.systemName) != std::string::npos) {
        const auto utf8 =
            std::u8string_view(reinterpret_cast<const char8_t*>(movie.data()), movie.size());
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(utf8, ec);
        if (!ec) {
            const std::u8string text = absolute.u8string();
            movie.assign(text.begin(), text.end());
        }
    }
    if (!absolute_in(movie, host.pathStyle)) {
        why =
            "--movie " + given + " is not an absolute " +
            (host.pathStyle == PathStyle::Posix ? std::string("macOS path (/Users/me/cut.mov)")
                                                : std::string("Windows path (C:\\Clips\\cut.mov or "
                                                              "\\\\server\\share\\cut.mov)"));
        return std::nullopt;
    }
    if (auto unfit = unfit_movie_path(movie, host.pathStyle)) {
        why = "--movie " + given + ": " + *unfit;
        return std::nullopt;
    }
    return movie;
}

std::string counted(std::uint64_t count, std::string_view what) {
    return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

// What the templates hold in all, for the progress line; those that cannot be looked at count
// for nothing.
std::uint64_t total_size(const std::vector<std::string>& templates) {
    std::uint64_t total = 0;
    for (const std::string& path : templates) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_from_utf8(path), ec);
        total += ec ? 0 : size;
    }
    return total;
}

} // namespace

int run_convert_command(const std::vector<std::string>& arguments, const CommandOutput& output,
                        ConversionProgress& progress) {
    CLI::App app("", std::string(program));
    app.set_help_flag();
    bool help = false;
    app.add_flag("-h,--help", help);
    app.set_version_flag("--version", std::string(program) + " " + PRADELIX_VERSION);
    std::string host;
    app.add_option("--host", host)
        ->check(CLI::Validator(
            [](std::string& value) {
                return host_by_command_name(value) != nullptr
                           ? std::string()
                           : value + " is not one of " + command_names();
            },
            "", "HOST"));
    std::string movie;
    app.add_option("--movie", movie);
    std::string name;
    CLI::Option* nameOption = app.add_option("--name", name);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose);
    bool dryRun = false;
    app.add_flag("--dry-run", dryRun);
    bool noProgress = false;
    app.add_flag("--no-progress", noProgress);
    std::vector<std::string> templates;
    app.add_option("TEMPLATE", templates);

    if (auto wrong = misread_argument(app, arguments)) {
        output.err(usage_line(*wrong) + "\n");
        return UsageError;
    }
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForVersion& version) {
        return written(output, std::string(version.what()) + "\n");
    } catch (const CLI::ParseError& error) {
        output.err(usage_line(one_line(error.what())) + "\n");
        return UsageError;
    }
    if (help) {
        return written(output, helpText);
    }
    std::string missing;
    if (host.empty()) {
        missing = "--host";
    } else if (movie.empty()) {
        missing = "--movie";
    } else if (templates.empty()) {
        missing = "TEMPLATE";
    }
    if (!missing.empty()) {
        output.err(usage_line("no " + missing + " given") + "\n");
        return UsageError;
    }

    // The movie's path as the picker of that host would store it.
    const HostRules& rules = *host_by_command_name(host);
    std::string why;
    const std::optional<std::string> moviePath = movie_path(rules, movie, why);
    if (!moviePath) {
        output.err(usage_line(why) + "\n");
        return UsageError;
    }
    const ChosenFile chosen = chosen_file(*moviePath, rules.pathStyle);
    const std::string& movieName = nameOption->count() > 0 ? name : chosen.name;

    int status = AllConverted;
    std::optional<ProgressLine> progressLine;
    if (output.errIsTerminal && !noProgress) {
        progressLine.emplace(output.err, progress, templates.size(),
                             [&templates] { return total_size(templates); });
    }
    // Every line goes out through here, the progress line out of its way.
    const auto emit = [&](const std::function<void()>& write) {
        if (progressLine) {
            progressLine->write(write);
        } else {
            write();
        }
    };
    const auto tell = [&](const std::string& line) {
        emit([&] { output.err(line + "\n"); });
    };
    bool outputLost = false; // standard output refused a line: said once, and a failure
    const auto say = [&](const std::string& line) {
        if (outputLost) {
            return;
        }
        emit([&] {
            if (written(output, line + "\n") != AllConverted) {
                outputLost = true;
                status = SomeFailed;
            }
        });
    };
    const auto shown = [&](std::size_t index) {
        return "\"" + escape_for_report(templates[index]) + "\"";
    };
    std::size_t converted = 0;
    if (dryRun) {
        for (std::size_t index = 0; index < templates.size() && !progress.stop_requested();
             ++index) {
            // The rule follows the extension, as for Start on this system.
            const std::string& xmlfilepath = templates[index];
            const DocumentKind kind = document_kind(extension_of(xmlfilepath, nativePathStyle));
            ConversionPreview counts;
            if (auto error = preview_document(rules.family, kind, xmlfilepath, movieName,
                                              chosen.path, counts)) {
                tell(report_line(*error));
                status = SomeFailed;
            } else {
                say(report_line("would convert " + shown(index) + ": " +
                                counted(counts.names, "name") + ", " +
                                counted(counts.locations, "location")));
            }
            if (progressLine) {
                progressLine->told();
            }
        }
    } else {
        // Results come in the templates' order, each once its template is durably converted.
        ConversionBatch batch(
            [&](std::size_t index, const std::optional<ConversionError>& error) {
                if (progressLine) {
                    progressLine->told();
                }
                if (!error) {
                    ++converted;
                    if (verbose) {
                        say(report_line("converted " + shown(index)));
                    }
                } else if (!is_stop(error->failure)) {
                    tell(report_line(*error));
                    status = SomeFailed;
                }
            },
            progress);
        for (const std::string& xmlfilepath : templates) {
            batch.add(rules.family, document_kind(extension_of(xmlfilepath, nativePathStyle)),
                      xmlfilepath, movieName, chosen.path);
        }
        batch.finish();
    }
    if (progress.stop_requested()) {
        tell(report_line(dryRun ? std::string("stopped")
                                : "stopped: " + std::to_string(converted) + " of " +
                                      counted(templates.size(), "template") +
                                      " converted, the others left as they were"));
        return Interrupted;
    }
    return status;
}

} // namespace pradelix
