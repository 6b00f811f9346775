/*
 * Keeps the rewrite rules as constant rows, looked up by enum value or command-line name; results
 * point into static storage, so callers free nothing.
 */
#include "host_family.h"

#include "platform.h"
#include "text.h"

#include <algorithm>
#include <cassert>

namespace pradelix {

namespace {

constexpr std::array<std::string_view, 2> darwinNames{"macos", "darwin"};
constexpr std::array<std::string_view, 1> windowsNames{"windows"};

// In HostFamily order, so that rules_for() is an index.
constexpr std::array<HostRules, 2> table{{
    {HostFamily::Darwin, "Darwin", darwinNames, LineBreak::Lf, "", PathStyle::Posix, true},
    {HostFamily::Windows, "Windows", windowsNames, LineBreak::CrLf, "file://localhost/",
     PathStyle::Windows, false},
}};

} // namespace

std::span<const HostRules> hosts() {
    return table;
}

const HostRules& rules_for(HostFamily family) {
    // The enumerator's value is the row number: Windows is 1, the second row. Under NDEBUG the
    // assert is gone, and rows out of order would silently give another host's rules.
    const HostRules& rules = table[static_cast<std::size_t>(family)];
    assert(rules.family == family);
    return rules;
}

// Null when no row has the name, so the result needs a check before use.
const HostRules* host_by_command_name(std::string_view name) {
    for (const HostRules& host : table) {
        for (const std::string_view candidate : host.commandNames) {
            if (equal_ignoring_case(candidate, name)) {
                return &host;
            }
        }
    }
    return nullptr;
}

std::string host_os_name() {
    return platform::system_name();
}

} // namespace pradelix
