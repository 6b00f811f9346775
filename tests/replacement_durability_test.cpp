// Durability and crashes: the data reach the disk before the rename, and the rename before the
// conversion ends; a conversion killed at any call of the replacement leaves the old template or
// the new one, never a mix. (On Linux under strace; on Windows the replacement's own check.)
#include "child_process.h"
#include "report.h"
#include "test_files.h"
#include "traced_conversion.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <regex>
#include <string>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "convert_document.h"

#include <filesystem>
#include <windows.h>
#endif

namespace pradelix {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::to_utf8;
using testing::write_file;

#ifdef __linux__

using testing::convert_arguments;
using testing::converted;
using testing::large_old_text;
using testing::newText;
using testing::oldText;
using testing::run;
using testing::traced;
using testing::Traced;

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

    const auto result = run(traced({"-y", "-o", to_utf8(log), "-e",
                                    "trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2"},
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
        } else if (name.starts_with("link")) {
            // A file made without a name is named before it is flushed.
            order.push_back("name");
        } else if (strace_unescaped(match[2].str()) == to_utf8(dir.path())) {
            order.push_back("flush folder");
        } else {
            order.push_back("flush file");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"name", "flush file", "rename", "flush folder"}));
}

// The rename is made durable in the folder it happened in, through the handle held since the
// conversion began: also when the folder is renamed just after the rename (strace holds the
// conversion there), and when the user may write the folder but not read it, where Linux
// flushes the whole file system instead. Never does the conversion end well without a flush.
TEST_F(Traced, TheRenameIsMadeDurableWhereverTheFolderWent) {
    struct Case {
        const char* what;
        bool moved;
        bool writeOnly;
    };
    for (const Case c : {Case{"a plain folder", false, false},
                         Case{"a folder renamed just after the rename", true, false},
                         Case{"a folder the user may write but not read", false, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path folder = dir.path() / "project";
        const fs::path moved = dir.path() / "moved";
        fs::create_directory(folder);
        const fs::path document = folder / "board.xml";
        write_file(document, oldText);
        const fs::path logs = dir.path() / "logs";
        fs::create_directory(logs);
        fs::permissions(logs, fs::perms(0777));
        const fs::path log = logs / "calls.log";
        std::vector<std::string> options = {"-y", "-o", to_utf8(log), "-e",
                                            "trace=fsync,syncfs,rename,renameat,renameat2"};
        if (c.moved) {
            options.insert(options.end(), {"-e", "inject=rename:delay_exit=1500000"});
        }
        std::vector<std::string> command = traced(options, document);
        if (c.writeOnly) {
            if (testing::running_as_root()) {
                // Root reads every folder: the conversion runs as nobody.
                testing::give_to_child(folder);
                testing::give_to_child(document);
                command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534",
                                                 "--regid=65534", "--clear-groups"});
            }
            fs::permissions(folder, fs::perms(0300));
        }

        testing::ProgramRun result;
        std::thread conversion([&] { result = run(command); });
        if (c.moved) {
            for (int i = 0; i < 1000 && read_file(document) != newText; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            fs::rename(folder, moved);
        }
        conversion.join();

        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file((c.moved ? moved : folder) / "board.xml"), newText);
        // Lines such as: 1234 fsync(5</tmp/project>) = 0, or syncfs(6</tmp/project/board.xml>)
        const std::regex call(R"(^(?:\d+ +)?(\w+)\((?:\d+<([^>]*)>)?.*= 0(?: \(DELAYED\))?$)");
        bool renamed = false;
        bool flushed = false;
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, call)) {
                continue;
            }
            const std::string name = match[1];
            const std::string path = strace_unescaped(match[2].str());
            renamed = renamed || name.starts_with("rename");
            flushed = flushed ||
                      (renamed &&
                       (name == "syncfs" ||
                        (name == "fsync" && (path == to_utf8(folder) || path == to_utf8(moved)))));
        }
        EXPECT_TRUE(renamed);
        EXPECT_TRUE(flushed) << "nothing made the rename durable:\n" << read_file(log);
    }
}

// The folder's flush comes after the rename: when it fails the template is converted already, and
// the report must say exactly that rather than nothing (the change may not survive a power loss).
TEST_F(Traced, AFailedFlushOfTheFolderIsReportedThoughTheTemplateIsConverted) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, oldText);

    // Only the calls on the folder itself are traced, and so made to fail.
    const auto result = run(traced(
        {"-o", "/dev/null", "-P", to_utf8(dir.path()), "-e", "inject=fsync:error=EIO"}, document));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, report_line(ConversionError{"store", to_utf8(document),
                                                      "it was converted, but the change may not "
                                                      "survive a power loss: Input/output error"}) +
                              "\n");
    EXPECT_EQ(read_file(document), newText);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

// The process is killed at the first, second, third... call of each kind that the replacement
// makes, until a run gets through. After every stop the document is the old one or the new one,
// never a mix; the next conversion removes whatever a stopped one left.
TEST_F(Traced, KilledAtAnyCallTheDocumentIsOldOrNew) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const std::string before = large_old_text();
    const std::string after = converted(before);
    std::vector<std::string> calls = {"openat",    "flock",  "write",  "fsync", "fchmod",
                                      "fsetxattr", "linkat", "rename", "close"};
    // The group is given only where it differs from the new file's, which only root may ask for.
    const bool root = testing::running_as_root();
    if (root) {
        calls.emplace_back("fchown");
    }
    for (const std::string& call : calls) {
        int stops = 0;
        for (int n = 1; n < 200; ++n) {
            write_file(document, before);
            ::setxattr(document.c_str(), "user.tag", "blue", 4, 0);
            if (root) {
                ASSERT_EQ(::chown(document.c_str(), 0, testing::nobodyGroup), 0);
            }
            const auto result =
                run(traced({"-o", "/dev/null", "-e",
                            "inject=" + call + ":signal=KILL:when=" + std::to_string(n)},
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

// Twenty templates in two folders, and one run of the converter over them under strace.
std::vector<fs::path> twenty_templates(const fs::path& dir) {
    std::vector<fs::path> documents;
    for (int i = 0; i < 20; ++i) {
        const fs::path folder = dir / (i < 10 ? "a" : "b");
        fs::create_directories(folder);
        documents.push_back(folder / ("board" + std::to_string(i) + ".xml"));
        write_file(documents.back(), oldText);
    }
    return documents;
}

// Whether dir is on a file system that the converter flushes whole, with one syncfs.
bool flushed_whole(const fs::path& dir) {
    struct statfs kind {};
    const auto type =
        ::statfs(dir.c_str(), &kind) == 0 ? static_cast<unsigned long>(kind.f_type) : 0;
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC;
}

std::vector<std::string> traced_run(std::vector<std::string> options,
                                    const std::vector<fs::path>& documents) {
    std::vector<std::string> command = traced(std::move(options), documents.front());
    command.pop_back();
    for (const fs::path& document : documents) {
        command.push_back(to_utf8(document));
    }
    return command;
}

// Templates converted in one run are flushed together: every new file before any rename, the
// renames after them, on ext4, xfs and btrfs once per file system each. Each template is still
// its own: one that another program appends to while the group is flushed is reported and left
// as that program made it, and the others are converted.
TEST_F(Traced, ARunFlushesItsTemplatesTogetherAndEachStaysItsOwn) {
    TempDir dir;
    const std::vector<fs::path> documents = twenty_templates(dir.path());
    const fs::path log = dir.path() / "calls.log";
    const std::vector<std::string> command =
        traced_run({"-o", to_utf8(log), "-e", "trace=fsync,fdatasync,syncfs,rename", "-e",
                    "inject=fsync,syncfs:delay_enter=1500000:when=1"},
                   documents);
    const fs::path& changed = documents[13];

    testing::ProgramRun result;
    std::thread conversion([&] { result = run(command); });
    // Once every new file is named, the run is at its first flush, held there by strace.
    for (int i = 0; i < 1000; ++i) {
        std::size_t named = 0;
        for (const char* folder : {"a", "b"}) {
            for (const std::string& name : folder_entries(dir.path() / folder)) {
                named += name.ends_with(".tmp") ? 1 : 0;
            }
        }
        if (named == documents.size()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(changed, std::ios::app) << "<!-- saved meanwhile -->\n";
    conversion.join();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, report_line(ConversionError{"replace", to_utf8(changed),
                                                      "it was changed by another program during "
                                                      "the conversion"}) +
                              "\n");
    for (const fs::path& document : documents) {
        EXPECT_EQ(read_file(document), document == changed
                                           ? std::string(oldText) + "<!-- saved meanwhile -->\n"
                                           : std::string(newText))
            << document;
    }
    EXPECT_EQ(folder_entries(dir.path() / "a").size(), 10u);
    EXPECT_EQ(folder_entries(dir.path() / "b").size(), 10u);

    // The calls in order, a run of the same kind written once: flushes, renames, flushes.
    std::vector<std::string> order;
    int syncfs = 0;
    int fsync = 0;
    std::ifstream lines(log);
    const std::regex call(R"(^(?:\d+ +)?(\w+)\()");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call)) {
            continue;
        }
        const std::string name = match[1];
        syncfs += name == "syncfs" ? 1 : 0;
        fsync += name == "fsync" || name == "fdatasync" ? 1 : 0;
        const std::string kind = name == "rename" ? "rename" : "flush";
        if (order.empty() || order.back() != kind) {
            order.push_back(kind);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"flush", "rename", "flush"}));
    if (flushed_whole(dir.path())) {
        EXPECT_EQ(syncfs, 2) << "the new files once, the renames once";
        EXPECT_EQ(fsync, 0);
    }
}

// Where flushing the group fails, each file is flushed on its own to learn which: the one whose
// flush fails is reported and left as it was, the others are converted.
TEST_F(Traced, AFlushThatFailsInAGroupFailsItsOwnTemplateOnly) {
    TempDir dir;
    if (!flushed_whole(dir.path())) {
        GTEST_SKIP() << "the group is flushed with syncfs only on ext4, xfs and btrfs";
    }
    const std::vector<fs::path> documents = twenty_templates(dir.path());

    // Every syncfs fails, and the third fsync: that of the third template's new file.
    const auto result = run(traced_run(
        {"-o", "/dev/null", "-e", "inject=syncfs:error=EIO", "-e", "inject=fsync:error=EIO:when=3"},
        documents));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              report_line(ConversionError{"write", to_utf8(documents[2]), "Input/output error"}) +
                  "\n");
    for (const fs::path& document : documents) {
        EXPECT_EQ(read_file(document), document == documents[2] ? oldText : newText) << document;
    }
    EXPECT_EQ(folder_entries(dir.path() / "a").size(), 10u);
}

#endif

#ifdef _WIN32

// A file's identity on its volume: a replacement by rename gives the document a new one.
unsigned long long file_index(const fs::path& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return known ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow
                 : 0;
}

TEST(WindowsReplace, ReplacesTheDocumentByRenameAndLeavesNothingBeside) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, std::string(200000, ' ') + "QuibrelBoardMovie.mov");
    const unsigned long long before = file_index(document);
    ASSERT_NE(before, 0u);

    ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                  "b.mov", "C:/b.mov"));

    EXPECT_EQ(read_file(document), std::string(200000, ' ') + "b.mov");
    EXPECT_NE(file_index(document), before) << "the document was written over, not replaced";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

#endif

} // namespace
} // namespace pradelix
