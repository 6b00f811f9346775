// The line a failed conversion reports, built as the program builds it, for every test that
// checks one: compared whole, or its start where the system words the reason.
#pragma once

#include "report.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace pradelix::testing {

// `pradelix: cannot VERB "PATH": WHY` for the document at path (UTF-8), without a line break.
inline std::string expected_report(std::string_view verb, std::string_view path,
                                   std::string_view why) {
    return report_line(
        ConversionError{std::string(path), Failure(std::string(verb), std::string(why))});
}

// The lines as a program writes them, each ended by a line break.
inline std::string lines(std::initializer_list<std::string> each) {
    std::string text;
    for (const std::string& line : each) {
        text.append(line).append("\n");
    }
    return text;
}

} // namespace pradelix::testing
