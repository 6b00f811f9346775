#include "placeholder_rules.h"

#include <utility>

namespace pradelix {

namespace {

constexpr std::string_view xmlName = "QuibrelBoardMovie.mov";
constexpr std::string_view xmlLocation = "file:///Users/Documents/QuibrelBoard.mov";
constexpr std::string_view fcpxmlName = "QuibrelBoard.mov";
constexpr std::string_view fcpxmlLocation = "file:///Users/Documents";

// The code point that starts at text[at] and its length in bytes, if it is strict UTF-8 (no
// overlong form, surrogate, value above U+10FFFF or cut sequence).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[at + k]);
    };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        return std::pair{char32_t{lead}, std::size_t{1}};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte(k) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{value, length};
}

std::string code_point_name(char32_t c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name = "U+";
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) {
        name += hex[(c >> shift) & 0xF];
    }
    return name;
}

bool fits_in_xml(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// Why text (what of the movie it is) is not UTF-8, or holds what XML cannot when strict.
std::optional<std::string> unfit_text(std::string_view what, std::string_view text,
                                      bool onlyXmlCharacters) {
    std::size_t character = 0;
    for (std::size_t at = 0; at < text.size(); ++character) {
        const auto decoded = decode_at(text, at);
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

std::optional<std::string> unfit_movie(std::string_view movieName, std::string_view moviefilepath) {
    if (moviefilepath.empty()) {
        return "no movie was chosen";
    }
    if (movieName.empty()) {
        return "the movie's name is empty";
    }
    if (auto why = unfit_text("the movie's path", moviefilepath, false)) {
        return why;
    }
    return unfit_text("the movie's name", movieName, true);
}

} // namespace pradelix
