// Templates, what Start is given for them, and what a conversion of them must give: shared by
// the tests that convert real files in a child process.
#pragma once

#include "placeholder_rules.h"
#include "start_action.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace pradelix::testing {

// What the pickers hold for this document and the movie "/Users/me/cut 1.mov".
SelectionValues values_for(const std::filesystem::path& document);

// More than a megabyte, so that the result goes out in several writes, with placeholders
// throughout.
std::string large_template();

// The .xml text as a conversion on host with these values must leave it.
std::string converted_in_memory(std::string_view text, HostFamily host,
                                const SelectionValues& values);

} // namespace pradelix::testing
