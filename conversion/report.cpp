#include "report.h"

#include "text.h"

namespace pradelix {

namespace {

constexpr std::string_view reportPrefix = "pradelix: ";

} // namespace

std::string ConversionError::message() const {
    std::string text = "cannot ";
    text.append(failure.verb)
        .append(" \"")
        .append(escape_for_report(path))
        .append("\": ")
        .append(failure.reason);
    return text;
}

std::string escape_for_report(std::string_view path, PathStyle style) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t at = 0; at < path.size(); ++at) {
        const char ch = path[at];
        const auto c = static_cast<unsigned char>(ch);
        // A C1 control character (U+0080 to U+009F, 0xC2 then 0x80 to 0x9F in UTF-8) drives a
        // terminal as C0 ones do: U+009B opens an escape sequence.
        if (c == 0xC2 && at + 1 < path.size()) {
            const auto next = static_cast<unsigned char>(path[at + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out.append("\\u00").append(1, hex_digit(next >> 4u)).append(1, hex_digit(next));
                ++at;
                continue;
            }
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += style == PathStyle::Windows ? "\\" : "\\\\";
            break;
        case '/':
            // Windows takes both, but its own form is the backslash.
            out += style == PathStyle::Windows ? '\\' : '/';
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out.append("\\x").append(1, hex_digit(c >> 4u)).append(1, hex_digit(c));
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string report_line(std::string_view text) {
    std::string line(reportPrefix);
    line.append(text);
    return line;
}

std::string report_line(const ConversionError& error) {
    return report_line(error.message());
}

} // namespace pradelix
