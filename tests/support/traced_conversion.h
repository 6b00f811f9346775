// pradelix-convert as a process of its own, run plainly or under strace, which records its calls,
// makes one fail or kills the process at one. Linux only. The includer defines
// PRADELIX_CONVERT_PROGRAM and PRADELIX_STRACE (empty when strace was not found).
#pragma once

#ifdef __linux__

#include "run_program.h"
#include "test_files.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pradelix::testing {

inline constexpr const char* converter = PRADELIX_CONVERT_PROGRAM;
inline constexpr const char* strace = PRADELIX_STRACE;

// Runs arguments[0] with the rest as its arguments, within an address space limit if given.
inline ProgramRun run(const std::vector<std::string>& arguments,
                      std::optional<std::uint64_t> addressSpace = {}) {
    return run_program(arguments.front(), {arguments.begin() + 1, arguments.end()}, addressSpace);
}

// The converter's command line for one document with the macOS rule and the movie "/b.mov".
inline std::vector<std::string> convert_arguments(const std::filesystem::path& document) {
    return {converter, "--host", "macos", "--movie", "/b.mov", to_utf8(document)};
}

// The same under strace with the given options, which come before the converter's command line.
inline std::vector<std::string> traced(std::vector<std::string> options,
                                       const std::filesystem::path& document) {
    // LeakSanitizer cannot work under ptrace; in a sanitizer build it would fail every run.
    options.insert(options.begin(), {strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"});
    const std::vector<std::string> command = convert_arguments(document);
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

// Tests that need strace; skipped where it was not found.
class Traced : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string_view(strace).empty()) {
            GTEST_SKIP() << "strace was not found when the tests were configured";
        }
    }
};

// A line of a template with the .xml name placeholder, and what convert_arguments() makes of it.
inline constexpr std::string_view oldText = "<n>QuibrelBoardMovie.mov</n>\n";
inline constexpr std::string_view newText = "<n>b.mov</n>\n";

// More than a writer buffer's worth, so that a conversion makes several writes.
inline std::string large_old_text() {
    std::string text;
    while (text.size() < (3u << 19)) {
        text += oldText;
    }
    return text;
}

inline std::string converted(const std::string& old) {
    std::string text;
    for (std::size_t i = 0; i < old.size(); i += oldText.size()) {
        text += newText;
    }
    return text;
}

} // namespace pradelix::testing

#endif
