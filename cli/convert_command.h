// pradelix-convert: what Start does to a template, from a shell and for many templates at once.
//
//   pradelix-convert --host macos|windows --movie MOVIE_PATH [--name MOVIE_NAME]
//                    [--files-from LIST [-0]] [--json] TEMPLATE...
#pragma once

#include "conversion_progress.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pradelix {

// The exit statuses of the command.
enum CommandStatus : int {
    AllConverted = 0,
    SomeFailed = 1,
    UsageError = 2,
    Interrupted = 130, // stopped by Ctrl-C, as shells report a program that SIGINT ended
};

// Where the command's text goes: standard output and standard error. Each call is given whole
// lines, each ending in "\n", except the progress line, which err is given as it is redrawn.
// out says why standard output refused the text, if it did. readList is where the lists of
// --files-from come from: it appends the whole content of the file named (UTF-8), or of
// standard input for "-", to its second argument, and says why not if it cannot.
struct CommandOutput {
    std::function<std::optional<std::string>(std::string_view)> out;
    std::function<void(std::string_view)> err;
    bool errIsTerminal = false; // where progress is shown
    std::function<std::optional<std::string>(std::string_view, std::string&)> readList;
};

// Runs the command on its arguments (UTF-8, the program's name left out) and returns its exit
// status. The templates are those named as arguments and by the lists of --files-from, in the
// order the command line gives them; every list is read before anything is converted. Each
// template is converted as Start converts it, whatever becomes of the others, and they are made
// durable in groups (ConversionBatch); each failure is reported on one line of standard error,
// in the order given, and with --json each template's result on one line of standard output
// (docs/convert-json.md). progress counts what is read, and stops the run when a
// stop is asked for (Ctrl-C): each template is then left old or new, and the status is
// Interrupted.
int run_convert_command(const std::vector<std::string>& arguments, const CommandOutput& output,
                        ConversionProgress& progress);

} // namespace pradelix
