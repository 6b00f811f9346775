// Runs a program as a separate process, the way a shell or a script would, and brings back its
// exit status and what it wrote. run_program_posix.cpp and run_program_windows.cpp implement it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pradelix::testing {

// Whether the tests, and so the programs they run, are built with AddressSanitizer, whose runtime
// needs far more address space than a conversion and files of its own (pipes, to check memory):
// rows that take those away from a program skip it. GCC says __SANITIZE_ADDRESS__; clang before
// 16 only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool builtWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool builtWithAddressSanitizer = true;
#else
inline constexpr bool builtWithAddressSanitizer = false;
#endif
#else
inline constexpr bool builtWithAddressSanitizer = false;
#endif

struct ProgramRun {
    int status = -1; // the exit status; -1 when the program could not be run or did not exit
    std::string out; // standard output, with Windows' CR LF line ends read as LF
    std::string err; // standard error, likewise
};

// Runs program with the given arguments (UTF-8), reading nothing. On Windows the arguments
// reach it through the wide command line, quoted as its C runtime parses them. On POSIX systems
// addressSpace limits the program's address space (RLIMIT_AS), as `ulimit -v` does.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       std::optional<std::uint64_t> addressSpace = {});

// The same with standard input read from the file input.
ProgramRun run_program_reading(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& input);

#ifndef _WIN32
// The same with standard error on a terminal of its own (a pseudo-terminal) and standard output
// in a file: err is everything the program wrote on the terminal, as it wrote it.
ProgramRun run_program_on_terminal(const std::string& program,
                                   const std::vector<std::string>& arguments);
#endif

} // namespace pradelix::testing
