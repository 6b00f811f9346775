// What the fuzz targets share: a way to cut one input into several values, a check that stops
// the run with a message, and plain reference versions of the rules to compare the engine with.
#pragma once

#include "conversion/placeholder_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Unlike assert, stays on in every build: a fuzz target that stops checking finds nothing.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,        \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace pradelix::fuzz {

// Reads values off the front of a fuzz input; whatever is left at the end is the text.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    // A value of up to 255 bytes, its length given by the byte before it.
    std::string_view field() {
        const std::size_t wanted = byte(); // before rest_.size(), which it changes
        const std::size_t length = std::min(wanted, rest_.size());
        const std::string_view value = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return value;
    }

    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// The four rules of the table, in a fixed order.
inline PlaceholderRule rule_number(unsigned index, HostFamily& host) {
    host = index & 1 ? HostFamily::Windows : HostFamily::Darwin;
    return *placeholder_rule(host, index & 2 ? DocumentKind::Fcpxml : DocumentKind::Xml);
}

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;) {
        out.append(text.substr(pos, hit - pos)).append(to);
        pos = hit + from.size();
    }
    return out.append(text.substr(pos));
}

inline bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

// Percent-encoding written out plainly, for comparison.
inline std::string reference_quote(std::string_view path) {
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) || c == '/') {
            out += ch;
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

inline std::string reference_escape(std::string_view name) {
    std::string out;
    for (const char c : name) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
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

// Block sizes for feeding a stream: from a seed, each between 1 and maxBlock.
class BlockSizes {
public:
    BlockSizes(std::uint8_t seed, std::size_t maxBlock)
        : state_(0x9E3779B97F4A7C15ULL ^ seed), maxBlock_(maxBlock == 0 ? 1 : maxBlock) {}
    std::size_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return 1 + static_cast<std::size_t>(state_ % maxBlock_);
    }

private:
    std::uint64_t state_;
    std::size_t maxBlock_;
};

// Feeds bytes to a Utf8LineReader or DocumentRewriter in blocks from sizes (all at once when
// sizes is null) and finishes it; false when the engine rejected the input.
template <typename Engine>
bool feed_in_blocks(Engine& engine, std::string_view bytes, BlockSizes* sizes) {
    bool ok = true;
    while (!bytes.empty() && ok) {
        const std::size_t n = sizes ? std::min(sizes->next(), bytes.size()) : bytes.size();
        ok = engine.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return ok && engine.finish();
}

} // namespace pradelix::fuzz
