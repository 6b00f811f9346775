// The replacement and other programs: a template that another program saves, rewrites, appends
// to or deletes during a conversion is left as that program made it and the conversion says so;
// another program holding the template keeps it from being replaced; what stopped conversions
// left beside a template goes, and a running conversion's file stays.
#include "case_name.h"
#include "convert_document.h"
#include "expected_report.h"
#include "platform.h"
#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "report.h"
#include "run_program.h"
#include "traced_conversion.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace pradelix {
namespace {

using testing::expected_report;
using testing::folder_entries;
using testing::lines;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Windows = HostFamily::Windows;
constexpr auto Xml = DocumentKind::Xml;

// Another program at work on the document while it is converted: it must end up as that
// program left it, and the conversion must say so instead of reporting success.
struct OtherProgramCase : testing::NamedCase {
    bool atFirstBlock; // acts after the first block was read, otherwise once all was read
    std::function<void(const fs::path&)> act;
    // What the document holds afterwards, given what it held before.
    std::function<std::string(const std::string&)> left;
    bool refusedOnWindows; // Windows keeps other writers out while the document is converted
};

class OtherProgramsMeanwhile : public testing::NamedCases<OtherProgramCase> {};

constexpr std::string_view othersText = "<other>saved meanwhile</other>\n";

// Opens for writing the way an editor would; false when the system refuses.
bool overwrite(const fs::path& path, std::string_view text, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    out << text;
    out.close();
    return !out.fail();
}

TEST_P(OtherProgramsMeanwhile, ChangingTheDocumentFailsTheConversionAndKeepsTheirText) {
    const OtherProgramCase& c = GetParam();
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    std::string before;
    while (before.size() < 200'000) {
        before += "<clip><name>QuibrelBoardMovie.mov</name></clip>\n";
    }
    write_file(document, before);
    bool acted = false;
    const auto observer = [&](std::uint64_t bytesRead) {
        if (!acted && (c.atFirstBlock || bytesRead == before.size())) {
            acted = true;
            c.act(document);
        }
    };

    const auto error =
        convert_document(Windows, Xml, testing::to_utf8(document), "a.mov", "/a.mov", observer);

    ASSERT_TRUE(acted);
#ifdef _WIN32
    if (c.refusedOnWindows) {
        // The other program was told no; the conversion went ahead and left nothing behind.
        EXPECT_FALSE(error) << error->message();
        EXPECT_EQ(read_file(document).substr(0, 20), "<clip><name>a.mov</n");
        for (const std::string& name : folder_entries(dir.path())) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
        return;
    }
#endif
    ASSERT_TRUE(error);
    EXPECT_EQ(report_line(*error),
              expected_report("replace", testing::to_utf8(document),
                              "it was changed by another program during the conversion"));
    const std::string expected = c.left(before);
    if (expected.empty()) {
        EXPECT_FALSE(fs::exists(document));
        EXPECT_TRUE(folder_entries(dir.path()).empty());
    } else {
        EXPECT_TRUE(read_file(document) == expected) << "the other program's text was lost";
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherProgramsMeanwhile,
    ::testing::Values(
        OtherProgramCase{{"EditorSavesByRename"},
                         false,
                         [](const fs::path& document) {
                             const fs::path saved = document.parent_path() / "board.xml~";
                             write_file(saved, othersText);
                             // Refused on Windows while the conversion has the document open.
                             std::error_code refused;
                             fs::rename(saved, document, refused);
                         },
                         [](const std::string&) { return std::string(othersText); },
                         true},
        OtherProgramCase{{"RewrittenInPlaceWhileRead"},
                         true,
                         [](const fs::path& document) {
                             // Refused on Windows, where the conversion holds other writers off.
                             overwrite(document, othersText, std::ios::trunc);
                         },
                         [](const std::string&) { return std::string(othersText); },
                         true},
        OtherProgramCase{
            {"AppendedWhileRead"},
            true,
            [](const fs::path& document) { overwrite(document, othersText, std::ios::app); },
            [](const std::string& before) { return before + std::string(othersText); },
            true},
        OtherProgramCase{
            {"AppendedAfterTheLastRead"},
            false,
            [](const fs::path& document) { overwrite(document, othersText, std::ios::app); },
            [](const std::string& before) { return before + std::string(othersText); },
            true},
        OtherProgramCase{{"Deleted"},
                         false,
                         [](const fs::path& document) { fs::remove(document); },
                         [](const std::string&) { return std::string(); },
                         false}),
    testing::CaseName());

// What stopped conversions left beside a document goes with its next conversion; the file of a
// conversion still running, and anything that is not a temporary file of this document, stay.
TEST(OtherPrograms, AbandonedTemporaryFilesAreRemovedAndOthersStay) {
    TempDir dir;
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    const std::string abandoned = ".board.xml.0123456789ab.tmp";
    const std::string running = ".board.xml.fedcba987654.tmp";
    const std::vector<std::string> unrelated = {
        ".board.xml.0123456789AB.tmp", ".board.xml.notours.tmp", ".other.xml.0123456789ab.tmp",
        "board.xml.0123456789ab.tmp"};
    for (const std::string& name : unrelated) {
        write_file(dir.path() / name, "keep");
    }
    write_file(dir.path() / abandoned, "half a conversion");
    platform::File live;
    ASSERT_FALSE(platform::create_new(dir.path() / running, live));

    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov"));

    std::vector<std::string> expected = unrelated;
    expected.push_back("board.xml");
    expected.push_back(running);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(dir.path()), expected);

    // Once that conversion has stopped, its file is abandoned too.
    ASSERT_FALSE(live.close());
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov"));
    expected.erase(std::find(expected.begin(), expected.end(), running));
    EXPECT_EQ(folder_entries(dir.path()), expected);
    EXPECT_EQ(read_file(dir.path() / "board.xml"), "b.mov");
}

#ifndef _WIN32
// A folder renamed while a template in it is converted: the template is no longer where it was
// given, so it is not replaced, and the new file goes too, though its folder has another name.
// (Windows refuses to rename a folder that holds an open file.)
TEST(OtherPrograms, RenamingTheFolderMeanwhileLeavesNothingInIt) {
    TempDir dir;
    const fs::path folder = dir.path() / "project";
    const fs::path moved = dir.path() / "renamed";
    fs::create_directory(folder);
    write_file(folder / "board.xml", "<n>QuibrelBoardMovie.mov</n>\n");
    bool renamed = false;
    const auto error = convert_document(Darwin, Xml, testing::to_utf8(folder / "board.xml"),
                                        "a.mov", "/a.mov", [&](std::uint64_t) {
                                            if (!renamed) {
                                                fs::rename(folder, moved);
                                                renamed = true;
                                            }
                                        });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failure.reason, "it was changed by another program during the conversion");
    EXPECT_EQ(folder_entries(moved), std::vector<std::string>{"board.xml"});
    EXPECT_EQ(read_file(moved / "board.xml"), "<n>QuibrelBoardMovie.mov</n>\n");
}
#endif

#ifdef __linux__

// pradelix-convert over many templates in one folder lists the folder for what stopped
// conversions left once, not once for each template, and still removes what was left of each.
TEST(OtherPrograms, ARunListsEachFolderOnceAndRemovesTheLeftoversOfEveryTemplate) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    const fs::path log = dir.path() / "calls.log";
    const fs::path folder = dir.path() / "templates";
    fs::create_directory(folder);
    std::vector<std::string> command = {testing::strace,
                                        "-f",
                                        "-qq",
                                        "-y",
                                        "-o",
                                        testing::to_utf8(log),
                                        "-e",
                                        "trace=getdents64",
                                        "-E",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        testing::converter,
                                        "--host",
                                        "macos",
                                        "--movie",
                                        "/b.mov"};
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "board" + std::to_string(i) + ".xml";
        write_file(folder / name, testing::oldText);
        write_file(folder / ("." + name + ".0123456789ab.tmp"), "half a conversion");
        command.push_back(testing::to_utf8(folder / name));
        expected.push_back(name);
    }

    const auto result = testing::run(command);

    ASSERT_EQ(result.status, 0) << result.err;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(folder), expected);
    EXPECT_EQ(read_file(folder / "board7.xml"), testing::newText);
    // One listing reads the folder until getdents64 returns nothing: two calls for a small one.
    int listings = 0;
    for (const testing::TracedCall& call : testing::traced_calls(log)) {
        listings += call.path == testing::to_utf8(folder) && call.result == "0" ? 1 : 0;
    }
    EXPECT_EQ(listings, 1);
}
#endif

#ifdef __linux__
// A conversion that strace holds at its rename for two seconds, started at once; ready() says
// when its new file is named beside the template, so that the test can act in that moment.
class HeldAtTheRename {
public:
    explicit HeldAtTheRename(const fs::path& document)
        : folder_(document.parent_path()),
          thread_([this, command = testing::traced(
                             {"-o", "/dev/null", "-e", "inject=rename:delay_enter=2000000"},
                             document)] { result_ = testing::run(command); }) {}
    ~HeldAtTheRename() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Waits until the new file is named and the conversion has gone on to its rename.
    bool ready() const {
        for (int i = 0; i < 1000; ++i) {
            const std::vector<std::string> names = folder_entries(folder_);
            if (std::any_of(names.begin(), names.end(),
                            [](const std::string& name) { return name.ends_with(".tmp"); })) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testing::ProgramRun finish() {
        thread_.join();
        return result_;
    }

private:
    fs::path folder_;
    testing::ProgramRun result_;
    std::thread thread_;
};

// What another conversion, or another program, does while a conversion waits at its rename.
// The template stays locked through the rename, so no second conversion slips in and replaces
// one result by the other with both reporting success; a program that writes to the template in
// that moment writes into the file being replaced, and the conversion must not say it went well.
// A live temporary file is never taken for a stopped conversion's, even where two templates'
// names are too long to be told apart by their first 237 bytes.
TEST(OtherPrograms, HeldAtItsRenameAConversionLetsNothingIn) {
    PRADELIX_NEEDS_STRACE();
    struct Case {
        const char* what;
        const char* other;                      // the name of the template that B converts
        std::optional<std::string_view> append; // another program's line, instead of B
        int statusOfA;
        std::string_view reportOfA;
        int statusOfB;
        std::string_view reportOfB;
    };
    const std::string longName(240, 'a');
    const std::string first = longName + "1.xml";
    const std::string second = longName + "2.xml";
    const Case cases[] = {
        {"another conversion of the same template",
         "board.xml",
         {},
         0,
         "",
         1,
         "convert: another conversion of it is running"},
        {"another program appends a line", nullptr, othersText, 1,
         "store: it was converted, but another program wrote to it as it was replaced, and that "
         "change is not in the converted template",
         0, ""},
        {"another conversion of a template named alike", "second", {}, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const bool alike = c.other != nullptr && std::string_view(c.other) == "second";
        const fs::path document = dir.path() / (alike ? first : "board.xml");
        const fs::path other = dir.path() / (alike ? second : "board.xml");
        write_file(document, testing::oldText);
        write_file(other, testing::oldText);

        HeldAtTheRename a(document);
        ASSERT_TRUE(a.ready());
        testing::ProgramRun b;
        if (c.append) {
            std::ofstream(document, std::ios::binary | std::ios::app) << *c.append;
        } else {
            b = testing::run(testing::convert_arguments(other));
        }
        const testing::ProgramRun resultOfA = a.finish();

        const auto expected = [](const fs::path& path, std::string_view report) {
            if (report.empty()) {
                return std::string();
            }
            const std::size_t colon = report.find(':');
            return lines({expected_report(report.substr(0, colon), testing::to_utf8(path),
                                          report.substr(colon + 2))});
        };
        EXPECT_EQ(resultOfA.status, c.statusOfA);
        EXPECT_EQ(resultOfA.err, expected(document, c.reportOfA));
        if (!c.append) {
            EXPECT_EQ(b.status, c.statusOfB);
            EXPECT_EQ(b.err, expected(other, c.reportOfB));
        }
        EXPECT_EQ(read_file(document), testing::newText);
        EXPECT_EQ(read_file(other), testing::newText);
        for (const std::string& name : folder_entries(dir.path())) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
    }
}

// A conversion that has renamed its new file over the template still holds it until the rename
// is durable: another conversion started in that moment (strace holds the first at its
// folder's flush) is told that another conversion of it is running, as before the rename, not
// that some other program locked it.
TEST(OtherPrograms, RenamedButNotYetDurableTheTemplateIsStillHeldByItsConversion) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, testing::oldText);
    testing::ProgramRun first;
    std::thread conversion([&] {
        first = testing::run(testing::traced(
            {"-o", "/dev/null", "-e", "inject=fsync:delay_enter=2000000:when=2"}, document));
    });
    for (int i = 0; i < 1000 && read_file(document) != testing::newText; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const testing::ProgramRun second = testing::run(testing::convert_arguments(document));
    conversion.join();

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, lines({expected_report("convert", testing::to_utf8(document),
                                                 "another conversion of it is running")}));
    EXPECT_EQ(read_file(document), testing::newText);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}
#endif

// A conversion of a template that another conversion holds is refused at once: both would read
// the same text, and the second rename would put back a conversion of the original over the
// first one's result, both reporting success. A dry run writes nothing and stops nobody.
TEST(OtherPrograms, AnotherConversionOfTheSameTemplateIsRefusedAtOnceAndADryRunIsNot) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const std::string before = "<n>QuibrelBoardMovie.mov</n>\n";
    write_file(document, before);
    std::optional<ConversionError> second;
    std::optional<ConversionError> dryRun;
    ConversionPreview counts;

    const auto first =
        convert_document(Darwin, Xml, dir.file("board.xml"), "a.mov", "/a.mov", [&](std::uint64_t) {
            if (!second) {
                second = convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov");
                dryRun =
                    preview_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov", counts);
            }
        });

    EXPECT_FALSE(first) << first->message();
    ASSERT_TRUE(second);
    EXPECT_EQ(report_line(*second), expected_report("convert", dir.file("board.xml"),
                                                    "another conversion of it is running"));
#ifdef _WIN32
    // Windows keeps the conversion's guard from being opened for writing, even to look.
    ASSERT_TRUE(dryRun);
    EXPECT_EQ(dryRun->message(), second->message());
#else
    EXPECT_FALSE(dryRun);
    EXPECT_EQ(counts.names, 1u);
#endif
    EXPECT_EQ(read_file(document), "<n>a.mov</n>\n");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});

    // Once it has ended, nothing of it holds the template.
    write_file(document, before);
    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov"));
    EXPECT_EQ(read_file(document), "<n>b.mov</n>\n");
}

#ifndef _WIN32
// Another program's lock on the template, whole or on a part, shared or exclusive: a flock, a
// POSIX record lock (fcntl, lockf), an open file description lock. A program that locked the file
// is using it: a conversion is refused, saying so, rather than replacing it under that program;
// a dry run goes ahead, and takes nothing that another program would wait for.
TEST(OtherPrograms, HoldingALockIsReportedAndADryRunGoesAhead) {
    struct Case {
        const char* what;
        std::function<void(int)> lock;
    };
    const auto record = [](short type, off_t start, off_t length, int command = F_SETLK) {
        return [=](int fd) {
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            ASSERT_EQ(::fcntl(fd, command, &lock), 0) << std::strerror(errno);
        };
    };
    const Case cases[] = {
#ifdef __linux__ // elsewhere a flock cannot be told from a conversion's
        {"flock -s",
         [](int fd) {
             ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
         }},
        {"flock -x",
         [](int fd) {
             ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         }},
#endif
        {"a write lock on the whole file", record(F_WRLCK, 0, 0)},
        {"a write lock on its first bytes", record(F_WRLCK, 0, 4)},
        {"a read lock on the whole file", record(F_RDLCK, 0, 0)},
        {"a read lock on a part", record(F_RDLCK, 10, 5)},
#ifdef F_OFD_SETLK
        {"an open file description's read lock", record(F_RDLCK, 0, 0, F_OFD_SETLK)},
        {"an open file description's write lock on a part", record(F_WRLCK, 3, 7, F_OFD_SETLK)},
#endif
        {"lockf",
         [](int fd) {
             ASSERT_EQ(::lockf(fd, F_TLOCK, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        const std::string before = "<n>QuibrelBoardMovie.mov</n>\n";
        write_file(document, before);
        // Another process, so that the locks are another's whatever kind they are.
        int ready[2];
        int done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = ::open(document.c_str(), O_RDWR);
            c.lock(fd);
            char byte = 1;
            [[maybe_unused]] const auto told = ::write(ready[1], &byte, 1);
            [[maybe_unused]] const auto waited = ::read(done[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);

        ConversionPreview counts;
        const auto dryRun =
            preview_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov", counts);
        const auto refused =
            convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov");

        EXPECT_FALSE(dryRun) << dryRun->message();
        ASSERT_TRUE(refused);
        EXPECT_EQ(report_line(*refused), expected_report("convert", dir.file("board.xml"),
                                                         "another program holds a lock on it"));
        EXPECT_EQ(read_file(document), before);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});

        ASSERT_EQ(::write(done[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        for (const int fd : {ready[0], ready[1], done[0], done[1]}) {
            ::close(fd);
        }
        ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov"));
        EXPECT_EQ(read_file(document), "<n>b.mov</n>\n");
    }
}

// Two pradelix-convert processes on one template, started together, again and again: never do
// both report success, and the template always ends as one conversion of the original.
TEST(OtherPrograms, TwoConversionsAtOnceNeverBothSucceed) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const std::string line = "<n>QuibrelBoardMovie.mov</n>\n";
    std::string before;
    std::string after;
    while (before.size() < (1u << 20)) {
        before += line;
        after += "<n>b.mov</n>\n";
    }
    const std::vector<std::string> arguments{"--host", "macos", "--movie", "/b.mov",
                                             testing::to_utf8(document)};
    int bothSucceeded = 0;
    for (int round = 0; round < 60; ++round) {
        write_file(document, before);
        testing::ProgramRun first;
        testing::ProgramRun second;
        std::thread other(
            [&] { second = testing::run_program(PRADELIX_CONVERT_PROGRAM, arguments); });
        first = testing::run_program(PRADELIX_CONVERT_PROGRAM, arguments);
        other.join();
        bothSucceeded += first.status == 0 && second.status == 0 ? 1 : 0;
        EXPECT_TRUE(first.status == 0 || second.status == 0)
            << "round " << round << ": " << first.err << second.err;
        EXPECT_TRUE(read_file(document) == after) << "round " << round;
    }
    EXPECT_EQ(bothSucceeded, 0);
}
// Changes that leave the size and times as they were: only the content shows them.
class OtherProgramsWithoutATrace : public ::testing::Test {
protected:
    void SetUp() override {
        while (before.size() < 200'000) {
            before += "<clip><name>QuibrelBoardMovie.mov</name></clip>\n";
        }
        write_file(document, before);
        edited = before;
        edited[1] = 'X';
    }

    // Converts, with act called once everything was read; the conversion must be refused and
    // the document left as act made it.
    void expect_caught(const std::function<void()>& act) {
        const auto error = convert_document(Darwin, Xml, testing::to_utf8(document), "a.mov",
                                            "/a.mov", [&](std::uint64_t bytesRead) {
                                                if (bytesRead == before.size()) {
                                                    act();
                                                }
                                            });
        ASSERT_TRUE(error) << "the other program's change was overwritten";
        EXPECT_EQ(error->failure.reason, "it was changed by another program during the conversion");
        EXPECT_TRUE(read_file(document) == edited);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }

    TempDir dir;
    fs::path document = dir.path() / "board.xml";
    std::string before;
    std::string edited;
};

// Once a page of a shared mapping is writable, the system notes nothing of further writes to it
// until it is written back.
TEST_F(OtherProgramsWithoutATrace, AWriteThroughASharedMapping) {
    const int fd = ::open(document.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, before.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* bytes = static_cast<char*>(mapped);
    bytes[1] = before[1]; // the page is made writable before the conversion starts

    expect_caught([&] { bytes[1] = 'X'; });

    ::munmap(mapped, before.size());
    ::close(fd);
}

// An edit of the same size whose modification time is put back (as touch -r does). The change
// time still moves on most file systems; on exFAT it is the modification time, so only the
// content shows the edit there (the file-system check in CI runs this test on exFAT).
TEST_F(OtherProgramsWithoutATrace, ASameSizeEditWithItsTimesPutBack) {
    expect_caught([&] {
        const fs::file_time_type modified = fs::last_write_time(document);
        const int fd = ::open(document.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "X", 1, 1), 1);
        ::close(fd);
        fs::last_write_time(document, modified);
    });
}

#endif

#ifdef _WIN32
// Windows documents that a file opened without FILE_SHARE_DELETE cannot be deleted or renamed
// over, and that a read-only file cannot be written or deleted. Wine enforces the sharing rules
// but, run as root, lets a read-only file be written and replaced; the core checks the attribute
// itself, so the result is the same on both.
TEST(OtherPrograms, OnWindowsAHeldOpenOrReadOnlyDocumentIsLeftAlone) {
    struct Case {
        const char* what;
        std::optional<DWORD> heldSharing; // another program has the document open, sharing this
        bool readOnly;
        std::string_view verb; // what the message says could not be done
    };
    const Case cases[] = {
        {"held without sharing", 0, false, "read"},
        {"held, sharing reading", FILE_SHARE_READ, false, "write"},
        {"held, sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, "write"},
        {"read-only attribute", std::nullopt, true, "write"},
    };
    const std::string content = "<a>QuibrelBoardMovie.mov</a>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        write_file(document, content);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.heldSharing) {
            holder = CreateFileW(document.c_str(), GENERIC_READ, *c.heldSharing, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY));
        }

        const auto error = convert_document(HostFamily::Windows, DocumentKind::Xml,
                                            dir.file("board.xml"), "b.mov", "C:/b.mov");

        ASSERT_TRUE(error);
        const std::string prefix = expected_report(c.verb, dir.file("board.xml"), "");
        const std::string report = report_line(*error);
        EXPECT_EQ(report.substr(0, prefix.size()), prefix) << report;
        EXPECT_GT(report.size(), prefix.size());
        EXPECT_EQ(report.find_first_of("\r\n"), std::string::npos) << report;
        if (c.readOnly) {
            EXPECT_EQ(report, prefix + "the file is read-only");
        }
        if (holder != INVALID_HANDLE_VALUE) {
            CloseHandle(holder);
        }
        EXPECT_EQ(read_file(document), content);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
        if (c.readOnly) {
            EXPECT_NE(GetFileAttributesW(document.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
            SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL);
        }

        // Once the other program lets go, or the attribute is cleared, Start can go ahead.
        ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                      "b.mov", "C:/b.mov"));
        EXPECT_EQ(read_file(document), "<a>b.mov</a>\r\n");
    }
}
#endif

} // namespace
} // namespace pradelix
