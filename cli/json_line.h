// One JSON object on one line (JSON Lines), written by hand for pradelix-convert --json: string,
// number and boolean members, in the order they are added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pradelix {

class JsonLine {
public:
    JsonLine& add(std::string_view key, std::string_view text);
    JsonLine& add(std::string_view key, std::uint64_t number);
    JsonLine& add(std::string_view key, bool value);

    // The object, ended by "\n".
    std::string finish();

private:
    void begin_member(std::string_view key);

    std::string text_ = "{";
};

// text as a JSON string, quotes included (RFC 8259): `"` and `\` escaped, control characters
// as \u00XX, and each byte that is not part of strict UTF-8 replaced by U+FFFD, so that the line
// is valid JSON whatever text holds.
std::string json_string(std::string_view text);

// Whether json_string(text) stands for text byte for byte: whether text is strict UTF-8.
bool is_utf8(std::string_view text);

} // namespace pradelix
