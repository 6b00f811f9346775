/*
 * Builds a JSON object by appending to one string that starts as an open brace. Each add has
 * begin_member write the comma, key and colon, then appends its value; keys and texts both pass
 * through json_string. finish closes the object and moves the string out, so it is called once,
 * after the last add.
 */
#include "json_line.h"

#include "text.h"

#include <utility>

namespace pradelix {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// The length of the strict UTF-8 sequence at text[at], or 0 if there is none.
std::size_t utf8_length_at(std::string_view text, std::size_t at) {
    // p[0] is read unchecked, so at must be below text.size(), as both loops below ensure.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    if (p[0] < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    return check_utf8_sequence(p, text.size() - at, length) == Utf8Check::Valid ? length : 0;
}

} // namespace

JsonLine& JsonLine::add(std::string_view key, std::string_view text) {
    begin_member(key);
    text_ += json_string(text);
    return *this;
}

JsonLine& JsonLine::add(std::string_view key, std::uint64_t number) {
    begin_member(key);
    text_ += std::to_string(number);
    return *this;
}

// A bare string literal would land here, since pointer to bool outranks a conversion to
// string_view.
JsonLine& JsonLine::add(std::string_view key, bool value) {
    begin_member(key);
    text_ += value ? "true" : "false";
    return *this;
}

std::string JsonLine::finish() {
    text_ += "}\n";
    return std::move(text_);
}

void JsonLine::begin_member(std::string_view key) {
    // Size 1 is the opening brace alone; anything longer already holds a member.
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += json_string(key);
    text_ += ':';
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_length_at(text, at);
        if (length == 0) {
            out += replacementCharacter;
            // Only one byte is skipped, so the next is tested afresh: 0xC3 then "A" gives U+FFFD
            // and "A".
            ++at;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            out.append(1, '\\').append(1, static_cast<char>(c));
        } else if (c < 0x20) {
            out.append("\\u00").append(1, hex_digit(c >> 4u)).append(1, hex_digit(c));
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    out += '"';
    return out;
}

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_length_at(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace pradelix
