/*
 * Supplies the placeholder texts for each kind of document and the encodings for what takes their
 * place. A movie path is percent-encoded byte by byte, while other text has its XML special
 * characters escaped. unfit_movie() holds the checks that neither encoder makes: both take
 * whatever bytes they get and report no failure.
 */
#include "placeholder_rules.h"

#include "text.h"

#include <utility>

namespace pradelix {

namespace {

constexpr std::string_view xmlName = "QuibrelBoardMovie.mov";
constexpr std::string_view xmlLocation = "file:///Users/Documents/QuibrelBoard.mov";
constexpr std::string_view fcpxmlName = "QuibrelBoard.mov";
constexpr std::string_view fcpxmlLocation = "file:///Users/Documents";

std::string code_point_name(char32_t c) {
    std::string name = "U+";
    // Four digits up to U+FFFF and six above, highest first: 0x1F600 starts at shift 20 and gives
    // "U+01F600". Each shifted value may still carry higher digits, so hex_digit() has to use the
    // low four bits alone.
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) {
        name += hex_digit(static_cast<unsigned>(c >> shift));
    }
    return name;
}

bool fits_in_xml(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// Why text (what of the movie it is) is not UTF-8, or holds what XML cannot when strict.
std::optional<std::string> unfit_text(std::string_view what, std::string_view text,
                                      bool onlyXmlCharacters) {
    // Counts code points while at counts bytes. The byte reported for bad UTF-8 is from 0, the
    // character from 1: a U+0001 after one two-byte letter is at byte 2 but is reported as
    // character 2.
    std::size_t character = 0;
    for (std::size_t at = 0; at < text.size(); ++character) {
        const auto decoded = decode_utf8_at(text, at);
        if (!decoded) {
            return std::string(what) + " is not valid UTF-8 at byte " + std::to_string(at);
        }
        if (onlyXmlCharacters && !fits_in_xml(decoded->first)) {
            return std::string(what) + " holds " + code_point_name(decoded->first) +
                   " at character " + std::to_string(character + 1) +
                   ", which an XML document cannot hold";
        }
        at += decoded->second;
    }
    return std::nullopt;
}

bool is_unreserved(unsigned char c) {
    // The slash is kept so that the path's separators survive encoding. A percent sign is not, so
    // a path already encoded would be encoded twice.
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
    std::string quoted;
    quoted.reserve(moviefilepath.size());
    for (const char ch : moviefilepath) {
        // Unsigned, so that the shift below yields a digit from 0 to 15 for non-ASCII bytes too:
        // byte 0xC3 becomes "%C3". "C:/a b" becomes "C%3A/a%20b".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            quoted += ch;
        } else {
            quoted += '%';
            quoted += hex_digit(c >> 4u);
            quoted += hex_digit(c);
        }
    }
    return quoted;
}

std::string escape_xml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the ampersands written here are not escaped again. Text that
    // already holds entities would be, so it must come in unescaped.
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

std::optional<std::string> unfit_movie(std::string_view movieName, std::string_view moviefilepath) {
    if (moviefilepath.empty()) {
        return "no movie was chosen";
    }
    if (movieName.empty()) {
        return "the movie's name is empty";
    }
    // Control characters are let through in the path because quote_movie_path() turns them into
    // plain ASCII. The name is held to XML's characters, since escape_xml() copies control
    // characters unchanged.
    if (auto why = unfit_text("the movie's path", moviefilepath, false)) {
        return why;
    }
    return unfit_text("the movie's name", movieName, true);
}

} // namespace pradelix
