// What the Start button does: pick the rule for this host and document, rewrite the document
// in place, and end the program. Nothing here knows about widgets; the window supplies the
// platform through StartHost.
#pragma once

#include "conversion_progress.h"
#include "picked_path.h"
#include "report.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pradelix {

// The four values the window holds, as UTF-8 text with "/" separators in the paths.
struct SelectionValues {
    std::string file1; // movie file name, as shown (and possibly edited) in its entry
    std::string file2; // document file name, as shown in its entry; Start never reads it
    std::string file3; // movie's full path
    std::string file4; // document's full path
};

// The conversion that Start decided on, ready to run on any thread: its failure, or none.
using ConversionJob = std::function<std::optional<ConversionError>(ConversionProgress& progress)>;

// The platform as the Start action sees it.
class StartHost {
public:
    virtual ~StartHost() = default;
    virtual std::string os_name() = 0;                     // "Darwin", "Windows", "Linux", ...
    virtual void trace(std::string_view line) = 0;         // one line on standard output
    virtual void report(const ConversionError& error) = 0; // a failed conversion
    virtual void show_linux_notice() = 0;                  // modal; returns once dismissed
    virtual void end_process() = 0;                        // the program ends with status 0
    virtual PathStyle path_style() { return nativePathStyle; }

    // Runs the conversion, then hands its outcome to conversion_ended(). Here at once, on the
    // calling thread; a window runs it beside its event loop, where the user sees how far it is
    // and may stop it.
    virtual void convert(const ConversionJob& job);

    // What follows a conversion: after a success the program ends, a failure is reported, and a
    // stop asked for leaves everything as it was.
    void conversion_ended(const std::optional<ConversionError>& outcome);
};

// Writes one line and flushes, so trace lines appear as they happen. Without a stream (a
// program started from the desktop on Windows) the line is dropped.
void write_line(std::FILE* stream, std::string_view line);

inline constexpr std::string_view linuxNoticeTitle = "Pradelix";
inline constexpr std::string_view linuxNoticeText = "現在Linuxには対応していません。";

// The Start button: trace, convert and end, or show the Linux notice and end, or do nothing.
// The conversion goes to host.convert(); a failed one is handed to host.report() and the
// program goes on.
void button3_clicked(const SelectionValues& values, StartHost& host);

} // namespace pradelix
