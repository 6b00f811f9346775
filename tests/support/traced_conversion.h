// pradelix-convert as a process of its own, run plainly or under strace, which records its calls,
// makes one fail or kills the process at one. Linux only. The includer defines
// PRADELIX_CONVERT_PROGRAM and PRADELIX_STRACE (empty when strace was not found).
#pragma once

#ifdef __linux__

#include "run_program.h"
#include "test_files.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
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

// A system call as strace -y recorded it, one line of its log, such as
// "1234 fsync(5</tmp/a/.board.xml.4f1e.tmp>) = -1 EIO (Input/output error) (INJECTED)".
struct TracedCall {
    std::string name;
    std::string path;   // where the first argument is a descriptor: what it names, unescaped
    std::string result; // what follows " = ": "0", "-1 EIO (Input/output error) (INJECTED)"

    bool succeeded() const { return result == "0" || result.starts_with("0 "); }
};

// The calls of an strace log (-o LOG -y), in order; lines that record no whole call (a signal,
// an exit) are left out. strace writes the bytes of a path outside printable ASCII as octal
// escapes (\343), which are undone.
inline std::vector<TracedCall> traced_calls(const std::filesystem::path& log) {
    const auto unescaped = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 3)), nullptr, 8));
                i += 3;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    const std::regex call(R"(^(?:\d+ +)?(\w+)\((?:\d+<([^>]*)>)?.*\) += (.*)$)");
    std::vector<TracedCall> calls;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, call)) {
            calls.push_back({match[1], unescaped(match[2].str()), match[3]});
        }
    }
    return calls;
}

// The first line of a test that needs strace: it is skipped where strace was not found.
#define PRADELIX_NEEDS_STRACE()                                                                    \
    if (std::string_view(::pradelix::testing::strace).empty())                                     \
    GTEST_SKIP() << "strace was not found when the tests were configured"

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
