// A conversion as a process of its own, watched and interrupted with strace: the order of the
// calls that make the result durable, a system call that fails, the process killed at any call
// of the replacement, and a process short of memory. Linux only.
#include "report.h"
#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <sys/xattr.h>
#include <vector>
#endif

namespace pradelix {
namespace {

#ifdef __linux__

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::to_utf8;
using testing::write_file;

constexpr const char* converter = PRADELIX_CONVERT_PROGRAM;
constexpr const char* strace = PRADELIX_STRACE;

// Runs arguments[0] with the rest as its arguments.
testing::ProgramRun run(const std::vector<std::string>& arguments,
                        std::optional<std::uint64_t> addressSpace = {}) {
    return testing::run_program(arguments.front(), {arguments.begin() + 1, arguments.end()},
                                addressSpace);
}

std::vector<std::string> convert_arguments(const fs::path& document) {
    return {converter, "--host", "macos", "--movie", "/b.mov", to_utf8(document)};
}

// Under strace with the given options, which come before the converter's command line.
std::vector<std::string> traced(std::vector<std::string> options, const fs::path& document) {
    // LeakSanitizer cannot work under ptrace; in a sanitizer build it would fail every run.
    options.insert(options.begin(), {strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"});
    const std::vector<std::string> command = convert_arguments(document);
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

class Traced : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string_view(strace).empty()) {
            GTEST_SKIP() << "strace was not found when the tests were configured";
        }
    }
};

constexpr std::string_view oldText = "<n>QuibrelBoardMovie.mov</n>\n";
constexpr std::string_view newText = "<n>b.mov</n>\n";

// More than a writer buffer's worth, so that a conversion makes several writes.
std::string large_old_text() {
    std::string text;
    while (text.size() < (3u << 19)) {
        text += oldText;
    }
    return text;
}

std::string converted(const std::string& old) {
    std::string text;
    for (std::size_t i = 0; i < old.size(); i += oldText.size()) {
        text += newText;
    }
    return text;
}

// strace writes the bytes of a path outside printable ASCII as octal escapes (\343).
std::string strace_unescaped(std::string_view text) {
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
}

TEST_F(Traced, DataAreFlushedBeforeTheRenameAndTheFolderAfterIt) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, oldText);
    const fs::path log = dir.path() / "calls.log";

    const auto result = run(
        traced({"-y", "-o", to_utf8(log), "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"},
               document));

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(document), newText);
    // Lines such as: 1234 fsync(3</tmp/folder/#12 (deleted)>) = 0
    const std::regex call(R"(^(?:\d+ +)?(\w+)\((?:\d+<([^>]*)>)?)");
    std::vector<std::string> order;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call)) {
            continue;
        }
        const std::string name = match[1];
        if (name.starts_with("rename")) {
            order.push_back("rename");
        } else if (strace_unescaped(match[2].str()) == to_utf8(dir.path())) {
            order.push_back("flush folder");
        } else {
            order.push_back("flush file");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"flush file", "rename", "flush folder"}));
}

// A system call of the replacement that fails makes the whole conversion fail, with nothing
// changed: not the bytes, not the mode, not the extended attributes.
TEST_F(Traced, AFailingCallOfTheReplacementChangesNothing) {
    struct Case {
        const char* call;
        const char* error;
        std::string_view verb;
        std::string_view reason;
    };
    const Case cases[] = {
        {"fchmod", "EPERM", "replace",
         "its permissions and attributes cannot be kept: Operation not permitted"},
        {"fsetxattr", "ENOSPC", "replace",
         "its permissions and attributes cannot be kept: No space left on device"},
        {"fsync", "EIO", "write", "Input/output error"},
        {"rename", "EXDEV", "replace", "Invalid cross-device link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        write_file(document, oldText);
        fs::permissions(document, fs::perms(0664));
        if (::setxattr(document.c_str(), "user.tag", "blue", 4, 0) != 0) {
            GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
        }

        const auto result = run(
            traced({"-o", "/dev/null", "-e", std::string("inject=") + c.call + ":error=" + c.error},
                   document));

        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err, report_line(ConversionError{std::string(c.verb), to_utf8(document),
                                                          std::string(c.reason)}) +
                                  "\n");
        EXPECT_EQ(read_file(document), oldText);
        EXPECT_EQ(fs::status(document).permissions(), fs::perms(0664));
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

// The process is killed at the first, second, third... call of each kind that the replacement
// makes, until a run gets through. After every stop the document is the old one or the new one,
// never a mix; the next conversion removes whatever a stopped one left.
TEST_F(Traced, KilledAtAnyCallTheDocumentIsOldOrNew) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const std::string before = large_old_text();
    const std::string after = converted(before);
    const char* calls[] = {"openat", "flock",     "write",  "fsync",  "fchown",
                           "fchmod", "fsetxattr", "linkat", "rename", "close"};
    for (const char* call : calls) {
        int stops = 0;
        for (int n = 1; n < 200; ++n) {
            write_file(document, before);
            ::setxattr(document.c_str(), "user.tag", "blue", 4, 0);
            const auto result = run(
                traced({"-o", "/dev/null", "-e",
                        std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n)},
                       document));
            const std::string now = read_file(document);
            ASSERT_TRUE(now == before || now == after)
                << call << " #" << n << ": the document is neither the old nor the new text";
            if (result.status >= 0) {
                ASSERT_EQ(result.status, 0) << call << " #" << n << ": " << result.err;
                EXPECT_TRUE(now == after) << call << " #" << n;
                break;
            }
            ++stops;
        }
        EXPECT_GT(stops, 0) << "the conversion never made a " << call << " call";
    }

    write_file(document, before);
    const auto clean = run(convert_arguments(document));
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_TRUE(read_file(document) == after);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

// Under address space limits from too small to start at all to comfortable (`ulimit -v`), a
// conversion either completes (on one thread where no writer thread fits) or reports that
// memory ran out; it never leaves a half-written document or a temporary file.
TEST(ProcessLimits, ShortOfMemoryAConversionCompletesOrSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs far more address space than the limits leave";
#else
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const std::string before = large_old_text();
    const std::string after = converted(before);
    const std::string report =
        report_line(ConversionError{"convert", to_utf8(document), "Cannot allocate memory"}) + "\n";
    int reported = 0;
    int converted = 0;
    for (std::uint64_t mebibytes = 2; mebibytes <= 48; ++mebibytes) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
        write_file(document, before);

        const auto result = run(convert_arguments(document), mebibytes << 20);

        const std::string now = read_file(document);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
        if (result.status == 0) {
            EXPECT_TRUE(now == after);
            ++converted;
        } else if (result.status == 1) {
            EXPECT_EQ(result.err, report);
            EXPECT_TRUE(now == before);
            ++reported;
        } else {
            // Too little to load the program: the conversion never began.
            EXPECT_TRUE(now == before) << result.err;
        }
    }
    EXPECT_GT(reported, 0) << "no limit left the conversion short of memory";
    EXPECT_GT(converted, 0) << "no limit let the conversion through";
#endif
}

#endif

} // namespace
} // namespace pradelix
