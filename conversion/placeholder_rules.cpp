#include "placeholder_rules.h"

namespace pradelix {

namespace {

constexpr std::string_view xmlName = "QuibrelBoardMovie.mov";
constexpr std::string_view xmlLocation = "file:///Users/Documents/QuibrelBoard.mov";
constexpr std::string_view fcpxmlName = "QuibrelBoard.mov";
constexpr std::string_view fcpxmlLocation = "file:///Users/Documents";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~' || c == '/';
}

} // namespace

std::optional<PlaceholderRule> placeholder_rule(HostFamily host, DocumentKind kind) {
    const std::string_view prefix = rules_for(host).locationPrefix;
    switch (kind) {
    case DocumentKind::Xml:
        return PlaceholderRule{xmlName, xmlLocation, prefix};
    case DocumentKind::Fcpxml:
        return PlaceholderRule{fcpxmlName, fcpxmlLocation, prefix};
    case DocumentKind::Other:
        break;
    }
    return std::nullopt;
}

std::string quote_movie_path(std::string_view moviefilepath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string quoted;
    quoted.reserve(moviefilepath.size());
    for (const char ch : moviefilepath) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            quoted += ch;
        } else {
            quoted += '%';
            quoted += hex[c >> 4];
            quoted += hex[c & 0xF];
        }
    }
    return quoted;
}

std::string escape_xml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace pradelix
