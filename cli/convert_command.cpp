#include "convert_command.h"

#include "conversion_batch.h"
#include "convert_document.h"
#include "host_family.h"
#include "json_line.h"
#include "picked_path.h"
#include "progress_line.h"
#include "report.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <new>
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
                        [--name MOVIE_NAME] [-v] [--dry-run] [--json]
                        [--no-progress] [--backup[=SUFFIX]]
                        [--output-dir DIR [--force]]
                        [--files-from LIST]... [-0] [--] TEMPLATE...

Rewrites each TEMPLATE in place so that it names the movie and points at its
location, as the Start button of Pradelix does on that host: all or nothing for
each template, whatever becomes of the others. Templates are written to the
disk together, up to a thousand at a time, and each is reported in the order
given once it is there. With --output-dir each TEMPLATE is left as it is and
its converted copy is written into DIR instead.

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
  --backup[=SUFFIX]     keep each template as it was beside it, its name with
                        SUFFIX added (default ~: board.xml~), replacing a
                        backup of that name; made as the template is replaced,
                        as a second name of the old file, or where the disk
                        has no such names (FAT, exFAT) as a copy with its
                        permissions and modification time
  --output-dir DIR      leave each TEMPLATE as it is and write its converted
                        copy into DIR under the TEMPLATE's name, made as in
                        place (written beside it, flushed, renamed); DIR and
                        its missing parents are made. A new file of yours,
                        with the TEMPLATE's permissions less your umask's. A
                        file of that name in DIR fails the TEMPLATE and is
                        left as it is, and so does a second TEMPLATE of one
                        name
  --force               with --output-dir: replace a file of that name in DIR
  --files-from LIST     also the templates that LIST names, one a line, in its
                        place among the TEMPLATEs; - is standard input; may be
                        given more than once. A CR before a line's end is
                        dropped. Every LIST is read before anything is done
  -0, --null            the names in each LIST end with a NUL byte instead
                        (find -print0), and are taken as they are
  --json                one JSON object a line on standard output for each
                        template, as it is decided, and nothing else there
                        (docs/convert-json.md); failures still go to standard
                        error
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

An entry of a LIST that is empty or not UTF-8 fails on its own, and each
failure of a template from a LIST says its line (its entry with -0).

Ctrl-C, SIGTERM, SIGHUP or a closed standard output stop the run: each
template is left converted or as it was, and nothing beside it. No backup or
converted copy takes the name of another TEMPLATE of the run, even with
--force.

Exit status: 0 when every template was converted, 1 when any failed, 2 for a
usage error or a LIST that cannot be read (then nothing is converted), 130
when stopped by Ctrl-C (143 by SIGTERM, 129 by SIGHUP; 1 by a closed output).

Examples:
  pradelix-convert --host windows --movie 'C:\Clips\cut 1.mov' *.xml

  ls */*.xml | pradelix-convert --host macos --movie /m/cut.mov --files-from -

  for m in clips/*.mov; do
    pradelix-convert --host macos --movie "$PWD/$m" \
      --output-dir "projects/${m##*/}" master.xml
  done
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
// these, written exactly (or --name=value), given once (but for those that collect a value each
// time, --files-from), and takes a value that is not empty;
// anything else that starts with "-" before "--" is a mistake, most often a template named
// "-x.xml" that came from a glob, which would otherwise be read as -x and so on. What is wrong,
// or nothing. The options are the ones app defines.
std::optional<std::string> misread_argument(const CLI::App& app,
                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> valued;
    std::vector<std::string> flags;
    std::vector<std::string> repeatable;
    for (const CLI::Option* option : app.get_options()) {
        std::vector<std::string>& names = option->get_expected_max() == 0 ? flags : valued;
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
        if (option->get_expected_max() > 1 && !option->get_lnames().empty()) {
            repeatable.push_back("--" + option->get_lnames().front());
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
        if (isOneOf(seen, option) && !isOneOf(repeatable, option)) {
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

// What is wrong with the suffix of --backup=SUFFIX, or nothing: it is added to each template's
// name, so it may neither be empty (the backup would be the template) nor lead to another folder.
std::optional<std::string> unfit_backup_suffix(const std::vector<std::string>& arguments,
                                               std::string_view suffix) {
    const auto end = std::find(arguments.begin(), arguments.end(), "--");
    if (std::find(arguments.begin(), end, "--backup=") != end) {
        return "--backup= needs a suffix that is not empty";
    }
    if (suffix.find_first_of("/\\") != std::string_view::npos) {
        return "--backup=" + std::string(suffix) +
               ": the suffix is added to each template's name, and cannot hold / or \\";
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
            movie = utf8_from_path(absolute);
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

// A template to convert, as an argument or a list named it.
struct NamedTemplate {
    std::string path;
    std::string list;      // the list that named it ("-": standard input); empty for an argument
    std::size_t entry = 0; // its line in that list, or its entry with -0, from 1
    std::optional<std::string> unfit; // why the entry names no template at all
};

// Adds the names of a list's content: its lines, without the "\r" of a CR LF line break, or
// with nul its names each ended by NUL; the last one too when nothing ends it. An entry that
// is empty or not UTF-8 (or, in lines, holds a NUL) names no template, and fails on its own.
void add_list_entries(std::string_view content, const std::string& list, bool nul,
                      std::vector<NamedTemplate>& named) {
    const char end = nul ? '\0' : '\n';
    std::size_t entry = 0;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t stop = content.find(end, at);
        if (stop == std::string_view::npos) {
            stop = content.size();
        }
        std::string_view name = content.substr(at, stop - at);
        at = stop + 1;
        if (!nul && name.ends_with('\r')) {
            name.remove_suffix(1);
        }
        NamedTemplate& added =
            named.emplace_back(NamedTemplate{std::string(name), list, ++entry, {}});
        if (name.empty()) {
            added.unfit = "the name is empty";
        } else if (!is_utf8(name)) {
            added.unfit = "the name is not valid UTF-8";
        } else if (!nul && name.find('\0') != std::string_view::npos) {
            added.unfit = "the name holds a NUL byte (a list of names ended by NUL needs -0)";
        }
    }
}

// The templates in the order the command line gives them: the arguments, and in the place of
// each --files-from the names of its list; parsed is app after parsing. What is wrong with a
// list that cannot be read, or nothing.
std::optional<std::string> templates_in_order(const CLI::App& parsed, const CLI::Option* argument,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& lists, bool nul,
                                              const CommandOutput& output,
                                              std::vector<NamedTemplate>& named) {
    std::size_t nextArgument = 0;
    std::size_t nextList = 0;
    try {
        for (const CLI::Option* option : parsed.parse_order()) {
            if (option == argument) {
                named.push_back({arguments[nextArgument++], {}, 0, {}});
            } else if (option->get_name() == "--files-from") {
                const std::string& list = lists[nextList++];
                std::string content;
                if (auto why = output.readList(list, content)) {
                    return list == "-" ? report_line("cannot read standard input: " + *why)
                                       : report_line(ConversionError{list, Failure("read", *why)});
                }
                add_list_entries(content, list, nul, named);
            }
        }
    } catch (const std::bad_alloc&) {
        return report_line("cannot read the lists of templates: " +
                           std::make_error_code(std::errc::not_enough_memory).message());
    }
    return std::nullopt;
}

// What the templates hold in all, for the progress line; those that cannot be looked at count
// for nothing.
std::uint64_t total_size(const std::vector<NamedTemplate>& templates) {
    std::uint64_t total = 0;
    for (const NamedTemplate& named : templates) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_from_utf8(named.path), ec);
        total += ec ? 0 : size;
    }
    return total;
}

// What became of a template.
enum class Outcome { Converted, WouldConvert, Failed, Stopped };

// Tells what became of each template, in the order given: a failure on one line of standard
// error, with its place in its list; with --json one object on standard output for every
// template, and nothing else there; else, when asked for (-v, --dry-run), a line for each
// template that converts. Standard output that refuses a line is said once, and is a failure.
class Teller {
public:
    Teller(const CommandOutput& output, ConversionProgress& progress,
           std::optional<ProgressLine>& progressLine, bool nul, bool json, bool verbose,
           std::string outputFolder)
        : output_(output), progress_(progress), progressLine_(progressLine), nul_(nul), json_(json),
          verbose_(verbose), outputFolder_(std::move(outputFolder)) {}

    void tell(const NamedTemplate& named, Outcome outcome, const ConversionError* error,
              const ConversionPreview& counts) {
        if (outcome == Outcome::Stopped) {
            ++stopped_;
        }
        if (outcome == Outcome::Converted) {
            ++converted_;
        }
        if (outcome == Outcome::Failed) {
            status_ = SomeFailed;
            std::string line = report_line(*error);
            if (!named.list.empty()) {
                line.append(" (").append(place(named)).append(")");
            }
            emit([&] { output_.err(line + "\n"); });
        }
        if (json_) {
            say(json_line(named, outcome, error, counts));
        } else if (outcome == Outcome::WouldConvert) {
            say(report_line("would convert " + shown(named) + ": " + counted(counts.names, "name") +
                            ", " + counted(counts.locations, "location")) +
                "\n");
        } else if (outcome == Outcome::Converted && verbose_) {
            say(report_line("converted " + shown(named)) + "\n");
        }
        if (progressLine_) {
            progressLine_->told();
        }
    }

    // A line of standard error that is about no one template.
    void note(const std::string& line) {
        emit([&] { output_.err(line + "\n"); });
    }

    int status() const { return status_; }
    std::size_t converted() const { return converted_; }
    std::size_t stopped() const { return stopped_; } // templates left untried by a stop
    // Why standard output refused a line, which stopped the run; nothing if it never did.
    const std::optional<std::string>& output_refused() const { return outputRefused_; }

private:
    // Every line goes out through here, the progress line out of its way.
    void emit(const std::function<void()>& write) {
        if (progressLine_) {
            progressLine_->write(write);
        } else {
            write();
        }
    }

    // A line for standard output. One it refuses (a full disk, a closed pipe) stops the run:
    // what the lines were for is gone, and the templates not yet converted are left as they
    // were rather than converted untold.
    void say(const std::string& text) {
        if (outputRefused_) {
            return;
        }
        emit([&] { outputRefused_ = output_.out(text); });
        if (outputRefused_) {
            status_ = SomeFailed;
            progress_.request_stop();
        }
    }

    static std::string shown(const NamedTemplate& named) {
        return "\"" + escape_for_report(named.path) + "\"";
    }

    // Where in its list a template was named: `line 3 of "list.txt"`.
    std::string place(const NamedTemplate& named) const {
        return (nul_ ? "entry " : "line ") + std::to_string(named.entry) + " of " +
               (named.list == "-" ? std::string("standard input")
                                  : "\"" + escape_for_report(named.list) + "\"");
    }

    std::string json_line(const NamedTemplate& named, Outcome outcome, const ConversionError* error,
                          const ConversionPreview& counts) const {
        static constexpr std::string_view outcomes[] = {"converted", "would-convert", "failed",
                                                        "stopped"};
        JsonLine line;
        line.add("path", named.path).add("path_utf8", is_utf8(named.path));
        if (!named.list.empty()) {
            line.add("list", named.list).add("entry", std::uint64_t{named.entry});
        }
        line.add("outcome", outcomes[static_cast<std::size_t>(outcome)]);
        if (outcome == Outcome::Failed) {
            line.add("verb", error->failure.verb).add("reason", error->failure.reason);
        } else if (outcome != Outcome::Stopped) {
            line.add("names", counts.names).add("locations", counts.locations);
            if (!outputFolder_.empty()) {
                line.add("output",
                         utf8_from_path(output_path(path_from_utf8(outputFolder_), named.path)));
            }
        }
        return line.finish();
    }

    const CommandOutput& output_;
    ConversionProgress& progress_;
    std::optional<ProgressLine>& progressLine_;
    const bool nul_;
    const bool json_;
    const bool verbose_;
    const std::string outputFolder_; // with --output-dir
    int status_ = AllConverted;
    std::optional<std::string> outputRefused_;
    std::size_t converted_ = 0;
    std::size_t stopped_ = 0;
};

// The failure of an entry of a list that names no template.
ConversionError unfit_entry(const NamedTemplate& named) {
    return ConversionError{named.path, Failure("convert", *named.unfit)};
}

// Converts the templates in one ConversionBatch, so that they are flushed in groups whichever
// source named them, or with dryRun says what converting them would do; entries that name no
// template are told in their place among the others.
void convert_all(const HostRules& rules, const std::vector<NamedTemplate>& named,
                 const std::string& movieName, const ChosenFile& chosen,
                 const ConversionOutput& output, bool dryRun, ConversionProgress& progress,
                 Teller& teller) {
    std::vector<std::size_t> added; // the position in named of each template the batch has
    std::size_t next = 0;           // the first template in named not yet told
    const auto tellUnfitBefore = [&](std::size_t end) {
        for (; next < end; ++next) {
            const ConversionError error = unfit_entry(named[next]);
            teller.tell(named[next], Outcome::Failed, &error, {});
        }
    };
    // Results come in the templates' order, each once its template is durably converted.
    ConversionBatch batch(
        [&](std::size_t index, const std::optional<ConversionError>& error,
            const ConversionPreview& counts) {
            const std::size_t at = added[index];
            tellUnfitBefore(at);
            if (!error) {
                teller.tell(named[at], dryRun ? Outcome::WouldConvert : Outcome::Converted, nullptr,
                            counts);
            } else if (is_stop(error->failure)) {
                teller.tell(named[at], Outcome::Stopped, nullptr, counts);
            } else {
                teller.tell(named[at], Outcome::Failed, &*error, counts);
            }
            next = at + 1;
        },
        progress, output, dryRun ? ConversionBatch::Mode::DryRun : ConversionBatch::Mode::Convert);
    added.reserve(named.size());
    if (!output.backupSuffix.empty() || !output.folder.empty()) {
        for (const NamedTemplate& each : named) {
            if (!each.unfit) {
                batch.claim_template(each.path);
            }
        }
    }
    for (std::size_t at = 0; at < named.size(); ++at) {
        if (!named[at].unfit) {
            added.push_back(at);
            batch.add(rules.family, document_kind(extension_of(named[at].path, nativePathStyle)),
                      named[at].path, movieName, chosen.path);
        }
    }
    batch.finish();
    tellUnfitBefore(named.size());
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
    std::vector<std::string> lists;
    app.add_option("--files-from", lists)->allow_extra_args(false);
    bool nul = false;
    app.add_flag("-0,--null", nul);
    bool json = false;
    app.add_flag("--json", json);
    std::string backupSuffix; // "~" for --backup alone, SUFFIX for --backup=SUFFIX
    const CLI::Option* backupOption = app.add_flag("--backup{~}", backupSuffix);
    std::string outputFolder;
    app.add_option("--output-dir", outputFolder);
    bool force = false;
    app.add_flag("--force", force);
    std::vector<std::string> templates;
    const CLI::Option* templateOption = app.add_option("TEMPLATE", templates);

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
    } else if (templates.empty() && lists.empty()) {
        missing = "TEMPLATE";
    }
    if (!missing.empty()) {
        output.err(usage_line("no " + missing + " given") + "\n");
        return UsageError;
    }
    if (std::count(lists.begin(), lists.end(), "-") > 1) {
        output.err(usage_line("--files-from - is given twice: standard input is read once") + "\n");
        return UsageError;
    }
    if (nul && lists.empty()) {
        output.err(usage_line("-0 is for the lists of --files-from, and none is given") + "\n");
        return UsageError;
    }
    if (auto wrong = unfit_backup_suffix(arguments, backupSuffix)) {
        output.err(usage_line(*wrong) + "\n");
        return UsageError;
    }
    if (backupOption->count() == 0) {
        backupSuffix.clear();
    }
    if (force && outputFolder.empty()) {
        output.err(usage_line("--force is for --output-dir, and none is given") + "\n");
        return UsageError;
    }
    if (!backupSuffix.empty() && !outputFolder.empty()) {
        output.err(usage_line("--backup and --output-dir do not go together: with --output-dir "
                              "every template is left as it is") +
                   "\n");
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

    // Every list is read before anything is converted: one that cannot be read leaves every
    // template as it was.
    std::vector<NamedTemplate> named;
    if (auto unread =
            templates_in_order(app, templateOption, templates, lists, nul, output, named)) {
        if (progress.stop_requested()) {
            output.err(report_line("stopped: nothing converted") + "\n");
            return Interrupted;
        }
        output.err(*unread + "\n");
        return UsageError;
    }

    std::optional<ProgressLine> progressLine;
    if (output.errIsTerminal && !noProgress) {
        progressLine.emplace(output.err, progress, named.size(),
                             [&named] { return total_size(named); });
    }
    Teller teller(output, progress, progressLine, nul, json, verbose, outputFolder);
    const ConversionOutput where{backupSuffix, outputFolder, force};
    convert_all(rules, named, movieName, chosen, where, dryRun, progress, teller);
    if (!progress.stop_requested()) {
        return teller.status();
    }
    std::string stopped = "stopped";
    if (!dryRun) {
        stopped += teller.converted() == named.size()
                       ? ": all " + counted(named.size(), "template") + " converted"
                       : ": " + std::to_string(teller.converted()) + " of " +
                             counted(named.size(), "template") +
                             " converted, the others left as they were";
    }
    if (const std::optional<std::string>& refused = teller.output_refused()) {
        // One line: what stopped the run, and, unless nothing was left, what it left.
        std::string line = "cannot write to standard output: " + *refused;
        if (teller.stopped() > 0) {
            line += "; " + stopped;
        }
        teller.note(report_line(line));
        return SomeFailed;
    }
    teller.note(report_line(stopped));
    return Interrupted;
    return teller.status();
}

} // namespace pradelix
