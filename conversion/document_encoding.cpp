/*
 * Finds out which encoding a document's first bytes announce, turns UTF-16 into UTF-8, and counts
 * lines and columns in text that arrives in pieces. declared_encoding extracts the name from an
 * XML declaration and names_utf8 judges such a name, while starts_as_utf16 goes by the bytes
 * themselves. The functions share no state; TextPosition alone remembers something from one call
 * to the next.
 */
#include "document_encoding.h"

#include "text.h"

#include <algorithm>

namespace pradelix {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::optional<std::string> declared_encoding(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) {
        head.remove_prefix(3);
    }
    // The white space after "<?xml" is required, so "<?xml-stylesheet" is not taken for a
    // declaration. The size test guards head[5].
    if (!head.starts_with("<?xml") || head.size() < 6 || !is_space(head[5])) {
        return std::nullopt;
    }
    // If head ends before "?>", find() gives npos and the whole rest is searched.
    const std::string_view declaration = head.substr(0, head.find("?>"));
    const std::size_t name = declaration.find("encoding");
    if (name == std::string_view::npos) {
        return std::nullopt;
    }
    // Steps over the eight letters of "encoding"; white space is allowed on both sides of the "=".
    std::size_t at = name + 8;
    while (at < declaration.size() && is_space(declaration[at])) {
        ++at;
    }
    if (at >= declaration.size() || declaration[at] != '=') {
        return std::nullopt;
    }
    ++at;
    while (at < declaration.size() && is_space(declaration[at])) {
        ++at;
    }
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
        return std::nullopt;
    }
    // The closing quotation mark must be the same kind as the opening one; a value cut off before
    // it gives no name.
    const std::size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(declaration.substr(at + 1, end - at - 1));
}

bool names_utf8(std::string_view encoding) {
    std::string folded;
    for (const char c : encoding) {
        // Dashes and underscores are dropped, so "UTF-8", "utf_8" and "utf8" all match, while
        // "UTF-16" folds to "utf16" and does not.
        if (c != '-' && c != '_') {
            folded += ascii_lower(c);
        }
    }
    return folded == "utf8";
}

bool starts_as_utf16(std::string_view head) {
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        return true;
    }
    // An XML document begins with "<" or white space; in UTF-16 without a mark, one byte of its
    // first character is zero, which no UTF-8 XML document holds.
    const auto opens = [](char c) {
        return c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    return head.size() >= 2 &&
           ((opens(head[0]) && head[1] == '\0') || (head[0] == '\0' && opens(head[1])));
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    // Writes one code point in one to four bytes, by its size: U+00E9 becomes C3 A9.
    const auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair, ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = U+1F600. The second unit is then skipped.
            put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            put(unit); // a lone surrogate too, as its three bytes
        }
    }
    return out;
}

void TextPosition::feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            // The CR already counted this line break. afterCr_ outlives the call, so a CR LF split
            // between two pieces still counts once.
            if (!afterCr_) {
                ++line_;
                column_ = 1;
            }
        } else if (c == '\r') {
            ++line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column_;
        }
        afterCr_ = c == '\r';
    }
}

} // namespace pradelix
