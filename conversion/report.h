// What a user reads when a conversion fails, built in one place: `cannot VERB "PATH": REASON`,
// after the program's name on standard error (`pradelix: cannot read "/a/b.xml": No such file or
// directory`), and alone in the window's warning box, whose title names the program.
#pragma once

#include "host_family.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace pradelix {

// What could not be done, and why; a report adds the path. The verbs: read, write, replace,
// convert (the program's own refusal), and store (replaced, but perhaps not durably, or without
// another program's change). People read the words; the program decides on the code.
struct Failure {
    Failure(std::string whatFailed, std::string why, std::error_code error = {})
        : verb(std::move(whatFailed)), reason(std::move(why)), code(error) {}

    std::string verb;
    std::string reason;   // the system's words or the program's, without a final full stop
    std::error_code code; // the system's error behind it; empty for a refusal of the program's own
};

// A failure of the conversion of one template.
struct ConversionError {
    std::string path; // the document as the user named it, UTF-8
    Failure failure;

    // The report without the program's name, the path escaped.
    std::string message() const;
};

// A path as it appears in a report: `"`, `\` and control characters escaped (\n, \", \\,
// \xHH; C1 ones, which a terminal obeys too, as \u0080 to \u009F), so that a report is always one
// line; other text stays as it is. Where `\` separates components (Windows, whose names can hold
// neither `"` nor control characters) it stays, and
// `/` becomes `\`, the form Windows users read paths in.
std::string escape_for_report(std::string_view path, PathStyle style = nativePathStyle);

// A line for standard error, without its line break: the program's name, then what it says.
std::string report_line(std::string_view text);
std::string report_line(const ConversionError& error);

} // namespace pradelix
