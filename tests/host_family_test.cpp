// The hosts' table: one row for each host, found by its family and by pradelix-convert's names.
#include "host_family.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace pradelix {
namespace {

// What the system calls itself, which Start looks for the hosts' names in.
TEST(HostTable, TheHostsNameIsTheSystemsOwn) {
#ifdef __linux__
    EXPECT_EQ(host_os_name(), "Linux");
#elif defined(_WIN32)
    EXPECT_EQ(host_os_name(), "Windows");
#elif defined(__APPLE__)
    EXPECT_EQ(host_os_name(), "Darwin");
#endif
}

TEST(HostTable, EachFamilyHasItsOwnRow) {
    ASSERT_EQ(hosts().size(), 2u);
    // Compares addresses, not contents: rules_for must return a reference into the table itself.
    // This also fixes the order of the rows, and a new host means changing the size checked above.
    EXPECT_EQ(&rules_for(HostFamily::Darwin), &hosts()[0]);
    EXPECT_EQ(&rules_for(HostFamily::Windows), &hosts()[1]);

    const HostRules& darwin = rules_for(HostFamily::Darwin);
    EXPECT_EQ(darwin.systemName, "Darwin");
    EXPECT_EQ(darwin.lineBreak, LineBreak::Lf);
    EXPECT_EQ(darwin.locationPrefix, "");
    EXPECT_EQ(darwin.pathStyle, PathStyle::Posix);
    EXPECT_TRUE(darwin.tracesPaths);

    const HostRules& windows = rules_for(HostFamily::Windows);
    EXPECT_EQ(windows.systemName, "Windows");
    EXPECT_EQ(windows.lineBreak, LineBreak::CrLf);
    EXPECT_EQ(windows.locationPrefix, "file://localhost/");
    EXPECT_EQ(windows.pathStyle, PathStyle::Windows);
    EXPECT_FALSE(windows.tracesPaths);
}

TEST(HostTable, CommandNamesAreUniqueAndFoundWhateverTheirCase) {
    struct Case {
        std::string_view name;
        const HostRules* host;
    };
    // Case is ignored, but the whole name must match: mac is not completed to macos, and a
    // trailing space is not trimmed. A name without a row gives a null pointer, which callers have
    // to check for.
    const Case cases[] = {
        {"macos", &rules_for(HostFamily::Darwin)},
        {"MacOS", &rules_for(HostFamily::Darwin)},
        {"darwin", &rules_for(HostFamily::Darwin)},
        {"windows", &rules_for(HostFamily::Windows)},
        {"WINDOWS", &rules_for(HostFamily::Windows)},
        {"linux", nullptr},
        {"", nullptr},
        {"mac", nullptr},
        {"windows ", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_by_command_name(c.name), c.host) << c.name;
    }
    // One set serves both hosts, so a name repeated within a single row fails as well. Emplace
    // reports false in second when the name is already there.
    std::set<std::string> names;
    for (const HostRules& host : hosts()) {
        EXPECT_FALSE(host.commandNames.empty()) << host.systemName;
        for (const std::string_view name : host.commandNames) {
            EXPECT_TRUE(names.emplace(name).second) << name << " names two hosts";
        }
    }
}

} // namespace
} // namespace pradelix
