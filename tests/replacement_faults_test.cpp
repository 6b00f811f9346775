// All or nothing under faults: a full disk, missing rights, a rename that fails, a system call of
// the replacement that fails, too little memory. Whatever happens, the template is either the
// complete result or exactly what it was, nothing is left beside it, and one line says what
// went wrong.
//
// The conversions that must run without privileges run in a child process that drops to an
// unprivileged user when the tests run as root, since root may read and write anything; the
// failing calls are injected with strace into pradelix-convert.
#include "case_name.h"
#include "child_process.h"
#include "expected_report.h"
#include "report.h"
#include "sample_templates.h"
#include "test_files.h"
#include "traced_conversion.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace pradelix {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using testing::ChildLimits;
using testing::ChildOutcome;
using testing::converted_in_memory;
using testing::expected_report;
using testing::folder_entries;
using testing::give_to_child;
using testing::large_template;
using testing::lines;
using testing::nobodyUser;
using testing::read_file;
using testing::running_as_root;
using testing::start_in_child;
using testing::TempDir;
using testing::to_utf8;
using testing::values_for;
using testing::write_file;

TEST(Faults, AFullDiskStopsTheWritingPartWayAndTheDocumentStaysAsItWas) {
    TempDir dir;
    const fs::path document = dir.path() / "board 映像.xml";
    const std::string before = large_template();
    write_file(document, before);
    const SelectionValues values = values_for(document);
    const std::string after = converted_in_memory(before, HostFamily::Windows, values);
    ASSERT_GT(after.size(), 1u << 20);

    // From nothing written at all to everything but the last byte; 1 MiB is a buffer's size.
    const std::uint64_t limits[] = {0, 1, 1 << 20, after.size() / 2, after.size() - 1};
    for (const std::uint64_t limit : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const ChildOutcome outcome =
            start_in_child(values, "Windows", ChildLimits().file_size(limit));
        EXPECT_FALSE(outcome.ended);
        EXPECT_EQ(outcome.reports, std::vector<std::string>{expected_report(
                                       "write", to_utf8(document), "File too large")});
        EXPECT_TRUE(read_file(document) == before) << "the document was changed";
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board 映像.xml"});
    }

    // With exactly enough room the same conversion goes through.
    const ChildOutcome outcome =
        start_in_child(values, "Windows", ChildLimits().file_size(after.size()));
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.reports.empty());
    EXPECT_TRUE(read_file(document) == after) << "the document is not the complete result";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board 映像.xml"});
}

struct RightsCase : testing::NamedCase {
    fs::perms documentMode;
    fs::perms folderMode;
    std::string_view verb;
};

class FaultsOfRights : public testing::NamedCases<RightsCase> {};

TEST_P(FaultsOfRights, MissingRightsAreReportedAndChangeNothing) {
    const RightsCase& c = GetParam();
    TempDir dir;
    const fs::path folder = dir.path() / "Projekt ä";
    const fs::path document = folder / "board.xml";
    fs::create_directory(folder);
    const std::string before = "<n>QuibrelBoardMovie.mov</n>\r\n";
    write_file(document, before);
    give_to_child(folder);
    give_to_child(document);
    fs::permissions(document, c.documentMode);
    fs::permissions(folder, c.folderMode);

    const ChildOutcome outcome =
        start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());

    fs::permissions(folder, fs::perms(0755));
    fs::permissions(document, fs::perms(0644));
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(outcome.reports, std::vector<std::string>{expected_report(c.verb, to_utf8(document),
                                                                        "Permission denied")});
    EXPECT_EQ(read_file(document), before);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultsOfRights,
    ::testing::Values(RightsCase{{"ReadOnlyDocument"}, fs::perms(0444), fs::perms(0755), "write"},
                      RightsCase{{"ReadOnlyFolder"}, fs::perms(0644), fs::perms(0555), "write"},
                      RightsCase{{"UnreadableDocument"}, fs::perms(0200), fs::perms(0755), "read"},
                      RightsCase{{"NoRightsAtAll"}, fs::perms(0000), fs::perms(0755), "read"},
                      RightsCase{
                          {"FolderNotSearchable"}, fs::perms(0644), fs::perms(0600), "read"}),
    testing::CaseName());

TEST(Faults, TheUnprivilegedChildReallyRunsWithoutPrivileges) {
    // The cases above prove nothing if the child could still write anywhere: a document in a
    // folder that only root may write must convert as root and fail in the child.
    if (!running_as_root()) {
        GTEST_SKIP() << "the tests already run without privileges";
    }
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, "QuibrelBoardMovie.mov");
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(document, fs::perms(0666));
    const ChildOutcome outcome =
        start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());
    EXPECT_EQ(outcome.reports, std::vector<std::string>{expected_report("write", to_utf8(document),
                                                                        "Permission denied")});
    EXPECT_EQ(read_file(document), "QuibrelBoardMovie.mov");
}

#endif

#ifdef __linux__

using testing::convert_arguments;
using testing::converted;
using testing::large_old_text;
using testing::newText;
using testing::oldText;
using testing::run;
using testing::traced;

// A system call of the replacement that fails makes the whole conversion fail, with nothing
// changed: not the bytes, not the mode, not the extended attributes.
TEST(Faults, AFailingCallOfTheReplacementChangesNothing) {
    PRADELIX_NEEDS_STRACE();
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
        EXPECT_EQ(result.err, lines({expected_report(c.verb, to_utf8(document), c.reason)}));
        EXPECT_EQ(read_file(document), oldText);
        EXPECT_EQ(fs::status(document).permissions(), fs::perms(0664));
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

// A folder whose files may be added but not removed or renamed over (chattr +a): the new file
// could be made but neither put in the template's place nor removed, so nothing is written. The
// flag is seen also where the user may write the folder but not read it (as nobody, when the
// tests run as root).
TEST(Faults, AnAppendOnlyFolderIsRefusedBeforeAnythingIsWritten) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "a folder the user may read" : "a folder the user may not read");
        if (!readable && !running_as_root()) {
            continue; // only root makes a folder append-only, and root reads every folder
        }
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path folder = dir.path() / "kept";
        const fs::path document = folder / "board.xml";
        fs::create_directory(folder);
        write_file(document, oldText);
        std::vector<std::string> command = convert_arguments(document);
        if (!readable) {
            give_to_child(folder);
            give_to_child(document);
            fs::permissions(folder, fs::perms(0333));
            command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"});
        }
        const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        int flags = 0;
        if (::ioctl(handle, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_APPEND_FL, ::ioctl(handle, FS_IOC_SETFLAGS, &flags)) != 0) {
            ::close(handle);
            GTEST_SKIP() << "cannot make a folder append-only here: " << std::strerror(errno);
        }

        // Three attempts, each of which must leave nothing.
        std::vector<testing::ProgramRun> results;
        for (int attempt = 0; attempt < 3; ++attempt) {
            results.push_back(run(command));
        }

        flags &= ~FS_APPEND_FL;
        EXPECT_EQ(::ioctl(handle, FS_IOC_SETFLAGS, &flags), 0);
        ::close(handle);
        for (const testing::ProgramRun& result : results) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err,
                      lines({expected_report("replace", to_utf8(document),
                                             "its folder is append-only: files can be added to "
                                             "it but not replaced")}));
        }
        EXPECT_EQ(read_file(document), oldText);
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
    }
}

// A conversion killed once its new file has a name leaves that file; in a folder the user may
// write but not read, which cannot be listed, the next conversion still finds and removes it.
TEST(Faults, WhatAKilledConversionLeftGoesEvenWhereTheFolderCannotBeListed) {
    PRADELIX_NEEDS_STRACE();
    if (!running_as_root()) {
        GTEST_SKIP() << "the folder's owner may read it; the tests need to run as another user";
    }
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir.path() / "drop box";
    const fs::path document = folder / "board.xml";
    fs::create_directory(folder);
    write_file(document, oldText);
    give_to_child(folder);
    give_to_child(document);
    fs::permissions(folder, fs::perms(0300));
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    std::vector<std::string> killed =
        traced({"-o", "/dev/null", "-e", "inject=rename:signal=SIGKILL"}, document);
    killed.insert(killed.begin(), asNobody.begin(), asNobody.end());
    std::vector<std::string> again = convert_arguments(document);
    again.insert(again.begin(), asNobody.begin(), asNobody.end());

    const auto first = run(killed);
    ASSERT_EQ(folder_entries(folder).size(), 2u) << "the killed conversion left no file";
    const auto second = run(again);

    EXPECT_NE(first.status, 0);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_file(document), newText);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
}

// Names too long to keep whole in a temporary file's name, alike in their first 240 bytes: what
// a killed conversion of one left is not the other's to remove, and goes with the next
// conversion of its own template.
TEST(Faults, ALeftoverGoesWithItsOwnTemplateOnlyHoweverLongTheNames) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    const std::string alike(240, 'a');
    const fs::path first = dir.path() / (alike + "1.xml");
    const fs::path second = dir.path() / (alike + "2.xml");
    write_file(first, oldText);
    write_file(second, oldText);

    run(traced({"-o", "/dev/null", "-e", "inject=rename:signal=SIGKILL"}, first));
    ASSERT_EQ(folder_entries(dir.path()).size(), 3u) << "the killed conversion left no file";
    const auto other = run(convert_arguments(second));
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(folder_entries(dir.path()).size(), 3u) << "the other template's conversion took it";
    const auto own = run(convert_arguments(first));
    EXPECT_EQ(own.status, 0) << own.err;

    EXPECT_EQ(read_file(first), newText);
    EXPECT_EQ(read_file(second), newText);
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{alike + "1.xml", alike + "2.xml"}));
}

// Under address space limits from too small to start at all to comfortable (`ulimit -v`), a
// conversion either completes (on one thread where no second thread fits) or reports that
// memory ran out; it never ends the program, and never leaves a half-written document or a
// temporary file. A template of 16 MiB or more is read again on a second thread beside the
// flush: the limits step finely enough (by half the mebibyte it reads into) to find the one
// where that thread is had but the memory it reads into is not.
TEST(Faults, ShortOfMemoryAConversionCompletesOrSaysSo) {
    if (testing::builtWithAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer needs far more address space than the limits leave";
    }
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t from, to, step; // the limits, in KiB
    };
    std::string large;
    while (large.size() < (33u << 19)) {
        large += oldText;
    }
    const Case cases[] = {
        {"a template of 1.5 MiB", large_old_text(), 2048, 49152, 1024},
        {"a template of 16.5 MiB, read again on a second thread", large, 6144, 30720, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        const std::string after = converted(c.text);
        const std::string report =
            lines({expected_report("convert", to_utf8(document), "Cannot allocate memory")});
        int reported = 0;
        int succeeded = 0;
        for (std::uint64_t kibibytes = c.from; kibibytes <= c.to; kibibytes += c.step) {
            SCOPED_TRACE(std::to_string(kibibytes) + " KiB");
            write_file(document, c.text);

            const auto result = run(convert_arguments(document), kibibytes << 10);

            const std::string now = read_file(document);
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
            if (result.status == 0) {
                EXPECT_TRUE(now == after);
                ++succeeded;
            } else if (result.status == 1) {
                EXPECT_EQ(result.err, report);
                EXPECT_TRUE(now == c.text);
                ++reported;
            } else {
                // Too little to start: the program could not be loaded, or not even report.
                EXPECT_TRUE(now == c.text) << result.err;
            }
        }
        EXPECT_GT(reported, 0) << "no limit left the conversion short of memory";
        EXPECT_GT(succeeded, 0) << "no limit let the conversion through";
    }
}

#endif

} // namespace
} // namespace pradelix
