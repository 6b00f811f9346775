// The command line as the program meets it: its arguments as UTF-8 text, text written to its
// standard streams, and the process made ready for many conversions. command_line_posix.cpp and
// command_line_windows.cpp implement it.
#pragma once

#include "conversion_progress.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pradelix {

// Makes the process ready to convert thousands of templates (bench/README.md has the figures):
// - the memory that one conversion frees is kept for the next: glibc gives a freed block of 128
//   KiB or more back to the system, and trims the heap once 256 KiB at its top are free, which
//   for each small template is memory given back and faulted in again;
// - as many files as a group of ConversionBatch::groupLimit templates holds, four each, may be
//   open, where the system allows it (the soft limit raised towards the hard one; on Windows
//   the C runtime's limit): a group costs two flushes whatever its size.
void prepare_for_many_templates();

// Makes Ctrl-C ask progress to stop, and every other way a user or the system ends a command:
// SIGINT, SIGTERM and SIGHUP on POSIX systems (SIGPIPE is ignored: a closed pipe is a write
// that fails); a console's Ctrl+C and Ctrl+Break, and its closing, logoff or shutdown on
// Windows, where the system waits a few seconds for the stop before it ends the program. A
// second one during a stop asks for the same stop again: what a group staged is removed before
// the program ends.
void stop_on_interrupt(ConversionProgress& progress);

// The signal whose stop was asked for first (Windows: SIGINT for every console event), or 0.
int stop_signal();

// On Windows, tells a handler waiting for the stop of a closed console that the run is over;
// elsewhere nothing.
void stop_done();

// Whether stream is a terminal (a console on Windows).
bool is_terminal(std::FILE* stream);

// The arguments after the program's name. POSIX systems pass them as bytes, UTF-8 on the
// systems this program serves; Windows passes them as UTF-16, which is read from the wide
// command line rather than from argv, whose narrow text would depend on the code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Writes UTF-8 text to stdout or stderr and flushes it; why the stream refused it, if it did (a
// full disk, a closed pipe). A Windows console is given the text as UTF-16, so that it shows
// whatever its code page; files and pipes receive the UTF-8 bytes.
std::optional<std::string> write_text(std::FILE* stream, std::string_view text);

// The whole content of the file named by UTF-8 name, or of standard input when name is "-",
// where a stop asked for ends the wait for a terminal or a pipe (why: the system's words for
// "Operation canceled"),
// byte for byte (on Windows read through its handle, so that neither CR LF nor a Ctrl-Z in it
// is translated); why not, in the system's words, if it could not be read.
std::optional<std::string> read_whole(std::string_view name, std::string& content);

// The bytes of text written to a file or pipe as they are, and flushed; why not, if not.
inline std::optional<std::string> write_bytes(std::FILE* stream, std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        return std::generic_category().message(errno != 0 ? errno : EIO);
    }
    return std::nullopt;
}

} // namespace pradelix
