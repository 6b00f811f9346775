// Plain versions of the rules, written for reading rather than speed, that the engine's tests
// and fuzz targets compare the engine with.
#pragma once

#include "placeholder_rules.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pradelix::testing {

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;) {
        out.append(text.substr(pos, hit - pos)).append(to);
        pos = hit + from.size();
    }
    return out.append(text.substr(pos));
}

// RFC 3986's unreserved characters: ASCII letters, digits, "-", ".", "_" and "~".
inline bool is_unreserved(unsigned char c) {
    return std::isalnum(c) != 0 && c < 0x80 ? true : c == '-' || c == '.' || c == '_' || c == '~';
}

// Percent-encoding as RFC 3986 states it: a byte outside the unreserved characters (letters,
// digits, "-._~") and other than "/" becomes "%" and its two hexadecimal digits, upper case.
inline std::string reference_quote(std::string_view path) {
    constexpr std::string_view kept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-._~/";
    std::string out;
    for (const char ch : path) {
        if (kept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            char encoded[4];
            std::snprintf(encoded, sizeof encoded, "%%%02X", static_cast<unsigned char>(ch));
            out += encoded;
        }
    }
    return out;
}

// XML's five predefined entities, each put for its character; the ampersand first, so that the
// others' ampersands stay as they are.
inline std::string reference_escape(std::string_view name) {
    std::string out(name);
    constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}};
    for (const auto& [character, entity] : entities) {
        out = replace_all(out, character, entity);
    }
    return out;
}

// Both replacements one after the other over the whole text.
inline std::string reference_rewrite(std::string_view text, const PlaceholderRule& rule,
                                     std::string_view name, std::string_view path) {
    const std::string named = replace_all(text, rule.namePlaceholder, reference_escape(name));
    return replace_all(named, rule.locationPlaceholder,
                       std::string(rule.locationPrefix) + reference_quote(path));
}

// Decodes by bit pattern and then rejects overlong forms, surrogates and values above
// U+10FFFF; the offset of the first sequence that is not whole and valid, if any.
inline std::optional<std::size_t> reference_invalid_at(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        if (length == 0 || i + length > s.size()) {
            return i;
        }
        std::uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c >> 6 != 2) {
                return i;
            }
            cp = cp << 6 | (c & 0x3Fu);
        }
        constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return i;
        }
        i += length;
    }
    return std::nullopt;
}

// CR LF and lone CR become LF.
inline std::string reference_unify(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace pradelix::testing
