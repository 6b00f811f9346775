// Small pieces of text handling that the core uses in several places, each defined once: ASCII
// case, hexadecimal digits, and strict UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace pradelix {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are the same but for the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The hexadecimal digit of the low four bits of value, upper case ("A"); ascii_lower() gives
// the lower-case one.
constexpr char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xFu];
}

// What a UTF-8 check found: a whole, valid sequence; an invalid byte; or a sequence that the
// end of the available bytes cuts short.
enum class Utf8Check { Valid, Invalid, Truncated };

// Checks the UTF-8 sequence that starts with a non-ASCII byte at p[0], with n bytes available,
// following the table of well-formed byte sequences of the Unicode standard (no overlong form,
// surrogate or value above U+10FFFF); length is the sequence's length once its lead byte is
// known. Inline: the rewriter calls it for every non-ASCII character.
inline Utf8Check check_utf8_sequence(const unsigned char* p, std::size_t n, std::size_t& length) {
    const unsigned char lead = p[0];
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            lo = 0xA0; // overlong below U+0800
        } else if (lead == 0xED) {
            hi = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            lo = 0x90; // overlong below U+10000
        } else if (lead == 0xF4) {
            hi = 0x8F; // above U+10FFFF
        }
    } else {
        return Utf8Check::Invalid;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= n) {
            return Utf8Check::Truncated;
        }
        const unsigned char c = p[k];
        if (c < lo || c > hi) {
            return Utf8Check::Invalid;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return Utf8Check::Valid;
}

// The code point that starts at text[at] and its length in bytes, if it is strict UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view text,
                                                               std::size_t at);

} // namespace pradelix
