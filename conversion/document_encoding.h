// What a template's bytes say about its encoding, so that a template that is not UTF-8 is
// reported in terms a user can act on: where the first bad byte is (line and column), that the
// template is UTF-16, or which encoding its XML declaration names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pradelix {

// The encoding named by an XML declaration at the very start of head (after a UTF-8 byte-order
// mark, if any): `<?xml version="1.0" encoding="ISO-8859-1"?>` gives "ISO-8859-1".
std::optional<std::string> declared_encoding(std::string_view head);

// "UTF-8" in any case, with or without the hyphen.
bool names_utf8(std::string_view encoding);

// Whether head is the start of a UTF-16 document: a byte-order mark (either byte order), or,
// without one, a first character ("<" or white space) of two bytes, one of them zero.
bool starts_as_utf16(std::string_view head);

// UTF-16 text (a Windows name, a Qt string) as UTF-8. A lone surrogate, which UTF-8 cannot hold,
// is written as the three bytes of its value, so that the strict checks downstream refuse it
// rather than take the U+FFFD that other conversions put in its place for the name it was.
std::string utf8_from_utf16(std::u16string_view text);

// Counts lines and columns over text fed in blocks: a line break is CR LF, a lone CR or a lone
// LF; a column is a character, counted by the bytes that start one in UTF-8.
class TextPosition {
public:
    void feed(std::string_view bytes);
    std::uint64_t line() const { return line_; }     // of the next byte, from 1
    std::uint64_t column() const { return column_; } // of the next character, from 1

private:
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    bool afterCr_ = false;
};

} // namespace pradelix
