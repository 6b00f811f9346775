/*
 * Compares text ignoring ASCII case and decodes single code points; check_utf8_sequence() does the
 * validation, so decoding only assembles bits.
 */
#include "text.h"

#include <algorithm>

namespace pradelix {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Passing both ends makes texts of different lengths unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view text,
                                                               std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    // Read before any length check, so at must be below text.size().
    if (p[0] < 0x80) {
        return std::pair{char32_t{p[0]}, std::size_t{1}};
    }
    std::size_t length = 0;
    if (check_utf8_sequence(p, text.size() - at, length) != Utf8Check::Valid) {
        return std::nullopt;
    }
    // The lead byte's bits below its length marker, then six from each byte that follows.
    char32_t value = p[0] & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        // E3 82 AB: the lead leaves 3, then 0xC2, then U+30AB.
        value = (value << 6) | (p[k] & 0x3Fu);
    }
    return std::pair{value, length};
}

} // namespace pradelix
