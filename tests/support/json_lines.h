// A strict reader of JSON Lines whose objects are flat (strings, whole numbers, booleans), for
// tests that check pradelix-convert --json as a script reads it: by field, not by whole line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pradelix::testing {

using JsonValue = std::variant<std::string, std::uint64_t, bool>;
using JsonObject = std::map<std::string, JsonValue>;

// The object on one line (RFC 8259: strings with every escape, \u surrogate pairs joined, no
// raw control character, strict UTF-8; numbers as whole non-negative integers), or nothing
// when the line is not such an object or names a member twice.
std::optional<JsonObject> parse_json_object(std::string_view line);

// Each line of text, which must end with a line break, read as an object; a line that is not
// one fails the test (ADD_FAILURE) and is left out.
std::vector<JsonObject> json_lines(std::string_view text);

} // namespace pradelix::testing
