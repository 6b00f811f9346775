/*
 * Turns text with one JSON object on each line into a list of objects whose values are strings,
 * unsigned integers or booleans. json_lines cuts the text into lines, and parse_json_object gives
 * each to a new JsonReader, which moves at_ forward through the line and returns nullopt at the
 * first thing it does not accept. Such a line becomes a test failure, while the objects from the
 * other lines are still returned.
 */
#include "json_lines.h"

#include "document_encoding.h"
#include "text.h"

#include <gtest/gtest.h>

namespace pradelix::testing {

namespace {

// Reads one JSON value of the kinds above from text, advancing at; fails on anything else.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::optional<JsonObject> object() {
        JsonObject members;
        if (!take('{')) {
            return std::nullopt;
        }
        if (take('}')) {
            return at_end() ? std::optional(members) : std::nullopt;
        }
        // A comma leads straight to another key, so a trailing comma before the closing brace
        // fails in string().
        do {
            std::optional<std::string> key = string();
            if (!key || !take(':')) {
                return std::nullopt;
            }
            std::optional<JsonValue> member = value();
            // emplace adds nothing when the key is already there, so a repeated key makes the
            // whole object invalid.
            if (!member || !members.emplace(std::move(*key), std::move(*member)).second) {
                return std::nullopt;
            }
        } while (take(','));
        return take('}') && at_end() ? std::optional(members) : std::nullopt;
    }

private:
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    bool take(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool take_word(std::string_view word) {
        skip_space();
        // What follows the word is not looked at here: truex passes as true, and object() then
        // fails because x is neither a comma nor a closing brace.
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }

    std::optional<JsonValue> value() {
        skip_space();
        if (at_ < text_.size() && text_[at_] == '"') {
            if (auto text = string()) {
                return JsonValue(std::move(*text));
            }
            return std::nullopt;
        }
        if (take_word("true")) {
            return JsonValue(true);
        }
        if (take_word("false")) {
            return JsonValue(false);
        }
        // Whatever else stands here has to start with a digit, so null, a minus sign, a nested
        // object and an array all fail in number().
        return number();
    }

    std::optional<JsonValue> number() {
        const std::size_t start = at_;
        std::uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
        }
        const std::size_t digits = at_ - start;
        // JSON allows no leading zeros: 0 has one digit and passes, 007 has three and starts with
        // 0, so it fails. For 1.5 this reads 1, and object() stops at the point.
        if (digits == 0 || (digits > 1 && text_[start] == '0')) {
            return std::nullopt;
        }
        return JsonValue(value);
    }

    // Four hexadecimal digits after \u.
    std::optional<char32_t> hex4() {
        if (text_.size() - at_ < 4) {
            return std::nullopt;
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = ascii_lower(text_[at_++]);
            const auto digit = std::string_view("0123456789abcdef").find(c);
            if (digit == std::string_view::npos) {
                return std::nullopt;
            }
            // Each digit shifts the earlier ones by four bits: 00E9 gives 0, 0, 14 and then 14 *
            // 16 + 9 = 233.
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    // The escape after a backslash, appended to out.
    bool escape(std::string& out) {
        if (at_ == text_.size()) {
            return false;
        }
        const char c = text_[at_++];
        // The two strings run in parallel: n is at index 5 in from, and to has the line feed at
        // index 5. A new escape needs its character at the same place in both.
        const std::string_view from = "\"\\/bfnrt";
        const std::string_view to = "\"\\/\b\f\n\r\t";
        if (const auto k = from.find(c); k != std::string_view::npos) {
            out += to[k];
            return true;
        }
        if (c != 'u') {
            return false;
        }
        // A UTF-16 code unit; a surrogate only as the first of a pair.
        const std::optional<char32_t> unit = hex4();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
            return false;
        }
        std::u16string units(1, static_cast<char16_t>(*unit));
        // A high surrogate is only half a character, so a second escape with a low one must follow
        // at once. D83C and DFAC are converted together into one character of four bytes;
        // converted singly, neither would be valid.
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (!text_.substr(at_).starts_with("\\u")) {
                return false;
            }
            at_ += 2;
            const std::optional<char32_t> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return false;
            }
            units += static_cast<char16_t>(*low);
        }
        out += utf8_from_utf16(units);
        return true;
    }

    std::optional<std::string> string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size()) {
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and
            // fail the control character check below.
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c == '\\') {
                ++at_;
                if (!escape(out)) {
                    return std::nullopt;
                }
                continue;
            }
            const auto decoded = decode_utf8_at(text_, at_);
            if (!decoded) {
                return std::nullopt;
            }
            // Copies the whole character by its decoded length, so at_ never stops inside a UTF-8
            // sequence.
            out.append(text_, at_, decoded->second);
            at_ += decoded->second;
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<JsonObject> parse_json_object(std::string_view line) {
    return JsonReader(line).object();
}

std::vector<JsonObject> json_lines(std::string_view text) {
    std::vector<JsonObject> objects;
    // A missing last line break fails the test, but the line is still parsed below.
    if (!text.empty() && !text.ends_with('\n')) {
        ADD_FAILURE() << "the last line has no line break: " << text;
    }
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text.substr(at, end - at);
        if (auto object = parse_json_object(line)) {
            objects.push_back(std::move(*object));
        } else {
            ADD_FAILURE() << "not a JSON object of strings, numbers and booleans: " << line;
        }
        // Steps over the line break. Two lines of {} make 6 characters with breaks at 2 and 5, so
        // at goes from 0 to 3 to 6 and no empty line is read after the last break; an empty line
        // in between is a failure.
        at = end + 1;
    }
    return objects;
}

} // namespace pradelix::testing
