// Durability and crashes: the data reach the disk before the rename, and the rename before the
// conversion ends; a conversion killed at any call of the replacement leaves the old template or
// the new one, never a mix. (On Linux under strace; on Windows the replacement's own check.)
#include "child_process.h"
#include "expected_report.h"
#include "report.h"
#include "test_files.h"
#include "traced_conversion.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>
#endif
#ifdef _WIN32
#include "convert_document.h"

#include <filesystem>
#include <windows.h>
#endif

namespace pradelix {
namespace {

namespace fs = std::filesystem;
using testing::expected_report;
using testing::folder_entries;
using testing::lines;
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
using testing::traced_calls;
using testing::TracedCall;

// The links, renames and flushes of an strace log, in order: "link", "rename", and "flush folder"
// for a flush of folder, "flush file" for any other.
std::vector<std::string> links_renames_and_flushes(const fs::path& log, const fs::path& folder) {
    std::vector<std::string> order;
    for (const TracedCall& call : traced_calls(log)) {
        if (call.name.starts_with("rename")) {
            order.emplace_back("rename");
        } else if (call.name.starts_with("link")) {
            order.emplace_back("link");
        } else {
            order.emplace_back(call.path == to_utf8(folder) ? "flush folder" : "flush file");
        }
    }
    return order;
}

TEST(Durability, DataAreFlushedBeforeTheRenameAndTheFolderAfterIt) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, oldText);
    const fs::path log = dir.path() / "calls.log";

    const auto result = run(traced({"-y", "-o", to_utf8(log), "-e",
                                    "trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2"},
                                   document));

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(document), newText);
    // A file made without a name is named (linked) before it is flushed.
    EXPECT_EQ(links_renames_and_flushes(log, dir.path()),
              (std::vector<std::string>{"link", "flush file", "rename", "flush folder"}));
}

// The rename is made durable in the folder it happened in, through the handle held since the
// conversion began: also when the folder is renamed just after the rename (strace holds the
// conversion there), and when the user may write the folder but not read it, where Linux
// flushes the whole file system instead. Never does the conversion end well without a flush.
TEST(Durability, TheRenameIsMadeDurableWhereverTheFolderWent) {
    PRADELIX_NEEDS_STRACE();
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
                command = testing::as_nobody(command);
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
        bool renamed = false;
        bool flushed = false;
        for (const TracedCall& call : traced_calls(log)) {
            if (!call.succeeded()) {
                continue;
            }
            renamed = renamed || call.name.starts_with("rename");
            flushed =
                flushed || (renamed && (call.name == "syncfs" ||
                                        (call.name == "fsync" && (call.path == to_utf8(folder) ||
                                                                  call.path == to_utf8(moved)))));
        }
        EXPECT_TRUE(renamed);
        EXPECT_TRUE(flushed) << "nothing made the rename durable:\n" << read_file(log);
    }
}

// The folder's flush comes after the rename: when it fails the template is converted already, and
// the report must say exactly that rather than nothing (the change may not survive a power loss).
TEST(Durability, AFailedFlushOfTheFolderIsReportedThoughTheTemplateIsConverted) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, oldText);

    // Only the calls on the folder itself are traced, and so made to fail.
    const auto result = run(traced(
        {"-o", "/dev/null", "-P", to_utf8(dir.path()), "-e", "inject=fsync:error=EIO"}, document));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, lines({expected_report("store", to_utf8(document),
                                                 "it was converted, but the change may not "
                                                 "survive a power loss: Input/output error")}));
    EXPECT_EQ(read_file(document), newText);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

// A flush with nothing left to do answers 0 even when the work it would have waited for was lost:
// another program's flush was told of the failure, or the file system turned itself read-only.
// So after the folder's flush the converter makes a change nobody sees, an unnamed file in the
// folder: a file system that refuses it may not keep the rename. Where the change cannot be made
// for another reason, the flush's answer stands.
TEST(Durability, AFileSystemThatRefusesChangesAfterTheFlushIsReported) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    TempDir logs;
    const fs::path document = dir.path() / "board.xml";
    const fs::path log = logs.path() / "calls.log";
    write_file(document, oldText);
    ASSERT_EQ(run(traced({"-y", "-o", to_utf8(log), "-e", "trace=openat"}, document)).status, 0);
    // That change is the last call made through the folder's handle.
    const std::vector<TracedCall> calls = traced_calls(log);
    const auto look = std::find_if(calls.rbegin(), calls.rend(), [&](const TracedCall& call) {
        return call.path == to_utf8(dir.path());
    });
    ASSERT_NE(look, calls.rend()) << "no file was made in the folder through its handle";
    const std::string when = std::to_string(calls.rend() - look);

    const struct {
        std::string error;
        std::string reason; // empty: converted
    } cases[] = {
        {"EROFS", "Read-only file system"},
        {"EIO", "Input/output error"},
        {"EACCES", ""},
        {"ENOSPC", ""},
    };
    for (const auto& [error, reason] : cases) {
        write_file(document, oldText);
        const auto result = run(traced(
            {"-o", "/dev/null", "-e", "inject=openat:error=" + error + ":when=" + when}, document));
        EXPECT_EQ(read_file(document), newText) << error;
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"}) << error;
        if (reason.empty()) {
            EXPECT_EQ(result.status, 0) << error << ": " << result.err;
        } else {
            EXPECT_EQ(result.status, 1) << error;
            EXPECT_EQ(result.err, lines({expected_report("store", to_utf8(document),
                                                         "it was converted, but the change may "
                                                         "not survive a power loss: " +
                                                             reason)}))
                << error;
        }
    }
}

// --backup: the template as it was gets a second name, made after the new file is flushed and
// renamed over the backup just before the template is replaced, so that the folder's flush makes
// both durable. Where it cannot be made (no room for it, a rename refused), the template stays as
// it was, and so does an older backup, and nothing is left beside them.
TEST(Durability, ABackupIsMadeJustBeforeTheTemplateIsReplacedOrNothingChanges) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    TempDir logs;
    const fs::path document = dir.path() / "board.xml";
    const fs::path backup = dir.path() / "board.xml~";
    const fs::path log = logs.path() / "calls.log";
    const auto withBackup = [&](std::vector<std::string> options) {
        std::vector<std::string> line = traced(std::move(options), document);
        line.insert(line.end() - 1, "--backup");
        return line;
    };
    write_file(document, oldText);
    write_file(backup, "an older backup\n");

    const auto result = run(withBackup(
        {"-y", "-o", to_utf8(log), "-e", "trace=fsync,fdatasync,link,linkat,rename,renameat"}));

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(document), newText);
    EXPECT_EQ(read_file(backup), oldText);
    // The new file named and flushed; the backup linked and renamed; the template replaced.
    EXPECT_EQ(links_renames_and_flushes(log, dir.path()),
              (std::vector<std::string>{"link", "flush file", "link", "rename", "rename",
                                        "flush folder"}));

    const struct {
        std::vector<std::string> injected;
        std::string reason;
    } refusals[] = {
        {{"link:error=ENOSPC"}, "No space left on device"},
        {{"rename:error=EIO:when=1"}, "Input/output error"},
        // No second names, and the copy made instead cannot be flushed.
        {{"link:error=EPERM", "fsync:error=EIO:when=2"}, "Input/output error"},
    };
    for (const auto& [injected, reason] : refusals) {
        const std::string& inject = injected.back();
        write_file(document, oldText);
        write_file(backup, "an older backup\n");
        std::vector<std::string> options = {"-o", "/dev/null"};
        for (const std::string& call : injected) {
            options.insert(options.end(), {"-e", "inject=" + call});
        }
        const auto refused = run(withBackup(options));
        EXPECT_EQ(refused.status, 1) << inject;
        EXPECT_EQ(refused.err, lines({expected_report("replace", to_utf8(document),
                                                      "its backup cannot be made: " + reason)}))
            << inject;
        EXPECT_EQ(read_file(document), oldText) << inject;
        EXPECT_EQ(read_file(backup), "an older backup\n") << inject;
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "board.xml~"}))
            << inject;
    }

    // Where the file system has no second names (FAT, exFAT: link() refused), the backup is a
    // copy of the template as it was read, with its permissions and modification time, flushed
    // before it is renamed over the backup.
    write_file(document, oldText);
    write_file(backup, "an older backup\n");
    fs::permissions(document, fs::perms(0640));
    const fs::file_time_type modified = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(document, modified);

    const auto copied =
        run(withBackup({"-y", "-o", to_utf8(log), "-e", "inject=link:error=EPERM", "-e",
                        "trace=fsync,fdatasync,link,linkat,rename,renameat"}));

    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(read_file(document), newText);
    EXPECT_EQ(read_file(backup), oldText);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(backup), modified);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "board.xml~"}));
    // The link refused; the copy flushed and renamed over the backup; the template replaced.
    EXPECT_EQ(links_renames_and_flushes(log, dir.path()),
              (std::vector<std::string>{"link", "flush file", "link", "flush file", "rename",
                                        "rename", "flush folder"}));
}

// --output-dir: the copy is named and flushed in its folder, renamed by a rename that replaces
// nothing, and the folder flushed. Where the file system has no such rename, a second name made
// and the first removed does the same, and where it has no hard links either, a look before a
// plain rename; a file that another program made under that name meanwhile is left as it is.
TEST(Durability, ACopyIsRenamedIntoItsFolderReplacingNothing) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    TempDir logs;
    const fs::path document = dir.path() / "board.xml";
    const fs::path out = dir.path() / "out";
    const fs::path copy = out / "board.xml";
    const fs::path log = logs.path() / "calls.log";
    write_file(document, oldText);
    fs::create_directory(out);
    const auto toOut = [&](std::vector<std::string> options) {
        std::vector<std::string> line = traced(std::move(options), document);
        line.insert(line.end() - 1, {"--output-dir", to_utf8(out)});
        return line;
    };

    const auto result = run(toOut({"-y", "-o", to_utf8(log), "-e",
                                   "trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2"}));

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(document), oldText);
    EXPECT_EQ(read_file(copy), newText);
    EXPECT_EQ(links_renames_and_flushes(log, out),
              (std::vector<std::string>{"link", "flush file", "rename", "flush folder"}));
    const std::vector<TracedCall> calls = traced_calls(log);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const TracedCall& call) {
        return call.name == "renameat2" && call.succeeded();
    }));

    const struct {
        std::vector<std::string> injected;
        std::string reason; // empty: converted
    } cases[] = {
        {{"renameat2:error=EINVAL"}, ""},
        {{"renameat2:error=EINVAL", "link:error=EPERM"}, ""},
        {{"renameat2:error=EEXIST"},
         "\"" + to_utf8(copy) +
             "\" was made by another program during the conversion, and is left as it is"},
    };
    for (const auto& [injected, reason] : cases) {
        SCOPED_TRACE(injected.back());
        fs::remove(copy);
        std::vector<std::string> options = {"-o", "/dev/null"};
        for (const std::string& call : injected) {
            options.insert(options.end(), {"-e", "inject=" + call});
        }

        const auto injectedRun = run(toOut(options));

        EXPECT_EQ(read_file(document), oldText);
        if (reason.empty()) {
            EXPECT_EQ(injectedRun.status, 0) << injectedRun.err;
            EXPECT_EQ(read_file(copy), newText);
            EXPECT_EQ(folder_entries(out), std::vector<std::string>{"board.xml"});
        } else {
            EXPECT_EQ(injectedRun.status, 1);
            EXPECT_EQ(injectedRun.err,
                      lines({expected_report("convert", to_utf8(document), reason)}));
            EXPECT_TRUE(folder_entries(out).empty());
        }
    }
}

// The process is killed at the first, second, third... call of each kind that the replacement
// makes, until a run gets through. After every stop the document is the old one or the new one,
// never a mix (with --output-dir, the document old and its copy missing or new); the next
// conversion removes whatever a stopped one left. A signal that the program catches (SIGTERM,
// SIGHUP) at any of those calls stops it as Ctrl-C does: the same, with nothing left beside the
// document at all, and the status of that signal or, once the conversion was told done, 0.
TEST(Durability, KilledAtAnyCallTheDocumentIsOldOrNew) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const fs::path backup = dir.path() / "board.xml~";
    const fs::path out = dir.path() / "out";
    const fs::path copy = out / "board.xml";
    const std::string before = large_old_text();
    const std::string after = converted(before);
    // The group is given only where it differs from the new file's, which only root may ask for.
    const bool root = testing::running_as_root();
    // With --backup too, whose second name of the template is made by link(), and with
    // --output-dir, whose folder is made by mkdir() and whose copy is renamed by renameat2().
    enum class Mode { InPlace, Backup, Output };
    for (const Mode mode : {Mode::InPlace, Mode::Backup, Mode::Output}) {
        SCOPED_TRACE(mode == Mode::InPlace  ? "in place"
                     : mode == Mode::Backup ? "--backup"
                                            : "--output-dir");
        std::vector<std::string> calls = {"openat", "flock",  "write", "fsync",
                                          "fchmod", "linkat", "close"};
        if (mode == Mode::Output) {
            calls.insert(calls.end(), {"mkdir", "renameat2"});
        } else {
            calls.insert(calls.end(), {"fsetxattr", "rename"});
            if (root) {
                calls.emplace_back("fchown");
            }
        }
        if (mode == Mode::Backup) {
            calls.emplace_back("link");
        }
        const auto command = [&](std::vector<std::string> line) {
            if (mode == Mode::Backup) {
                line.insert(line.end() - 1, "--backup");
            } else if (mode == Mode::Output) {
                line.insert(line.end() - 1, {"--output-dir", to_utf8(out)});
            }
            return line;
        };
        for (const std::string& call : calls) {
            for (const std::string signal : {"KILL", "TERM", "HUP"}) {
                SCOPED_TRACE("SIG" + signal);
                const bool caught = signal != "KILL";
                int stops = 0;
                for (int n = 1; n < 200; ++n) {
                    write_file(document, before);
                    ::setxattr(document.c_str(), "user.tag", "blue", 4, 0);
                    if (root) {
                        ASSERT_EQ(::chown(document.c_str(), 0, testing::nobodyGroup), 0);
                    }
                    // What a stopped run left beside the copy stays, for the next to remove.
                    fs::remove(copy);
                    if (call == "mkdir") {
                        fs::remove_all(out);
                    }
                    const auto result = run(command(traced(
                        {"-o", "/dev/null", "-e",
                         "inject=" + call + ":signal=" + signal + ":when=" + std::to_string(n)},
                        document)));
                    const std::string now = read_file(document);
                    ASSERT_TRUE(now == before || now == after)
                        << call << " #" << n
                        << ": the document is neither the old nor the new text";
                    if (mode == Mode::Backup && fs::exists(backup)) {
                        ASSERT_TRUE(read_file(backup) == before)
                            << call << " #" << n << ": the backup is not the old text";
                    }
                    if (mode == Mode::Output) {
                        ASSERT_TRUE(now == before) << call << " #" << n << ": the document changed";
                        ASSERT_TRUE(!fs::exists(copy) || read_file(copy) == after)
                            << call << " #" << n << ": the copy is not the new text";
                    }
                    if (caught) {
                        // Nothing beside the document: no temporary file, no second name.
                        std::vector<std::string> allowed = {"board.xml"};
                        if (mode == Mode::Backup && fs::exists(backup)) {
                            allowed.push_back("board.xml~");
                        }
                        if (mode == Mode::Output && fs::exists(out)) {
                            allowed.push_back("out");
                            ASSERT_TRUE(folder_entries(out).empty() ||
                                        folder_entries(out) ==
                                            std::vector<std::string>{"board.xml"})
                                << call << " #" << n;
                        }
                        ASSERT_EQ(folder_entries(dir.path()), allowed) << call << " #" << n;
                        // Calls made before the program could catch anything (the loader's)
                        // end it as the signal ends any program; from the first one it caught
                        // on, every one is a stop.
                        const int stopped = signal == "TERM" ? 143 : 129;
                        if (result.status < 0 && stops == 0) {
                            continue;
                        }
                        ASSERT_TRUE(result.status == 0 || result.status == stopped)
                            << call << " #" << n << ": " << result.status << " " << result.err;
                        if (result.status == stopped) {
                            ++stops;
                            continue;
                        }
                    } else if (result.status < 0) {
                        ++stops;
                        continue;
                    }
                    ASSERT_EQ(result.status, 0) << call << " #" << n << ": " << result.err;
                    EXPECT_TRUE(mode == Mode::Output ? read_file(copy) == after : now == after)
                        << call << " #" << n;
                    break;
                }
                EXPECT_GT(stops, 0) << "the conversion never made a " << call << " call";
            }
        }

        write_file(document, before);
        fs::remove(copy);
        const auto clean = run(command(convert_arguments(document)));
        ASSERT_EQ(clean.status, 0) << clean.err;
        if (mode == Mode::Backup) {
            EXPECT_TRUE(read_file(document) == after);
            EXPECT_TRUE(read_file(backup) == before);
            EXPECT_EQ(folder_entries(dir.path()),
                      (std::vector<std::string>{"board.xml", "board.xml~"}));
            fs::remove(backup);
        } else if (mode == Mode::Output) {
            EXPECT_TRUE(read_file(copy) == after);
            EXPECT_EQ(folder_entries(out), std::vector<std::string>{"board.xml"});
            fs::remove_all(out);
        } else {
            EXPECT_TRUE(read_file(document) == after);
        }
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

// Twenty templates in two folders ("a" holds the first ten), converted by one run under strace
// with the given options.
class TwentyTemplates {
public:
    TwentyTemplates() {
        for (int i = 0; i < 20; ++i) {
            const fs::path folder = dir_.path() / (i < 10 ? "a" : "b");
            fs::create_directories(folder);
            documents_.push_back(folder / ("board" + std::to_string(i) + ".xml"));
            write_file(documents_.back(), oldText);
        }
    }

    const std::vector<fs::path>& documents() const { return documents_; }
    fs::path log() const { return dir_.path() / "calls.log"; }

    // The command line: every flush and rename traced into log(), with options added.
    std::vector<std::string> command(std::vector<std::string> options = {}) const {
        options.insert(options.begin(),
                       {"-y", "-o", to_utf8(log()), "-e", "trace=fsync,fdatasync,syncfs,rename"});
        std::vector<std::string> line = traced(std::move(options), documents_.front());
        line.pop_back();
        for (const fs::path& document : documents_) {
            line.push_back(to_utf8(document));
        }
        return line;
    }

    // The names in both folders; the templates' alone when nothing was left beside them.
    std::size_t entries() const {
        return folder_entries(dir_.path() / "a").size() + folder_entries(dir_.path() / "b").size();
    }

private:
    TempDir dir_;
    std::vector<fs::path> documents_;
};

// How a run flushed its group, from its calls: whole file systems (syncfs), or each file and each
// folder on its own (fsync). Checks on the way that nothing was flushed twice.
enum class Flushed { Whole, Each };

Flushed flushed_how(const std::vector<TracedCall>& calls) {
    std::vector<std::string> paths;
    int whole = 0;
    for (const TracedCall& call : calls) {
        if (call.name == "syncfs") {
            ++whole;
        } else if (call.name.starts_with("f")) {
            EXPECT_EQ(std::count(paths.begin(), paths.end(), call.path), 0)
                << call.path << " was flushed twice";
            paths.push_back(call.path);
        }
    }
    EXPECT_LE(whole, 2) << "once for the new files, once for the renames";
    EXPECT_TRUE(whole == 0 || paths.empty()) << "whole file systems, or each file: not both";
    return whole > 0 ? Flushed::Whole : Flushed::Each;
}

// Templates converted in one run are flushed together: every new file before any rename, the
// renames after them. Where a file system is flushed whole, that is twice in all (syncfs);
// elsewhere each new file and each folder once. The file-system test says which each file
// system must get (PRADELIX_EXPECTED_FLUSH: whole or each). Each template is still its own: one
// that another program appends to while the group is flushed is reported and left as that
// program made it, and the others are converted.
TEST(Durability, ARunFlushesItsTemplatesTogetherAndEachStaysItsOwn) {
    PRADELIX_NEEDS_STRACE();
    const TwentyTemplates run20;
    const std::vector<fs::path>& documents = run20.documents();
    const fs::path& changed = documents[13];

    testing::ProgramRun result;
    std::thread conversion([&] {
        result = run(run20.command({"-e", "inject=fsync,syncfs:delay_enter=1500000:when=1"}));
    });
    // Once every new file is named, the run is at its first flush, held there by strace.
    for (int i = 0; i < 1000 && run20.entries() < 2 * documents.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(changed, std::ios::app) << "<!-- saved meanwhile -->\n";
    conversion.join();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, lines({expected_report("replace", to_utf8(changed),
                                                 "it was changed by another program during the "
                                                 "conversion")}));
    for (const fs::path& document : documents) {
        EXPECT_EQ(read_file(document), document == changed
                                           ? std::string(oldText) + "<!-- saved meanwhile -->\n"
                                           : std::string(newText))
            << document;
    }
    EXPECT_EQ(run20.entries(), documents.size());

    // The calls in order, a run of the same kind written once: flushes, renames, flushes.
    const std::vector<TracedCall> calls = traced_calls(run20.log());
    std::vector<std::string> order;
    int syncfs = 0;
    int fsync = 0;
    for (const TracedCall& call : calls) {
        syncfs += call.name == "syncfs" ? 1 : 0;
        fsync += call.name == "fsync" || call.name == "fdatasync" ? 1 : 0;
        const std::string kind = call.name == "rename" ? "rename" : "flush";
        if (order.empty() || order.back() != kind) {
            order.push_back(kind);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"flush", "rename", "flush"}));
    const Flushed how = flushed_how(calls);
    if (how == Flushed::Whole) {
        EXPECT_EQ(syncfs, 2);
    } else {
        EXPECT_EQ(fsync, 20 + 2) << "each new file and each folder once";
    }
    if (const char* expected = std::getenv("PRADELIX_EXPECTED_FLUSH")) {
        EXPECT_EQ(how == Flushed::Whole ? "whole" : "each", std::string(expected));
    }
}

// A flush that failed is final: every template that the failing call covered fails with it, and
// nothing is flushed again to learn more (Linux reports a write-back error once per open file,
// and a second flush would say 0 with the data lost). A failed flush of the new files fails the
// templates before their rename, which keep their old text; a failed flush of the renames says
// that the converted templates may not survive a power loss. What a call covers follows from how
// the run flushes on this file system, which a run without faults shows first: all the group
// where file systems are flushed whole, else one file, or one folder's ten renames.
TEST(Durability, AFlushThatFailedIsFinal) {
    PRADELIX_NEEDS_STRACE();
    const TwentyTemplates clean;
    ASSERT_EQ(run(clean.command()).status, 0);
    const std::vector<TracedCall> cleanCalls = traced_calls(clean.log());
    const Flushed how = flushed_how(cleanCalls);

    struct Case {
        const char* what;
        std::string inject;  // the failing call
        std::size_t failing; // how many templates, from the first, it covers
        bool renamed;        // whether they fail after their rename
    };
    const Case cases[] = {
        how == Flushed::Whole
            ? Case{"the new files' flush", "inject=syncfs:error=EIO:when=1", 20, false}
            : Case{"the first new file's flush", "inject=fsync:error=EIO:when=1", 1, false},
        how == Flushed::Whole
            ? Case{"the renames' flush", "inject=syncfs:error=EIO:when=2", 20, true}
            : Case{"the first folder's flush", "inject=fsync:error=EIO:when=21", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TwentyTemplates run20;
        const std::vector<fs::path>& documents = run20.documents();

        const auto result = run(run20.command({"-e", c.inject}));

        EXPECT_EQ(result.status, 1);
        std::string reports;
        for (std::size_t i = 0; i < c.failing; ++i) {
            reports += lines({c.renamed ? expected_report("store", to_utf8(documents[i]),
                                                          "it was converted, but the change may "
                                                          "not survive a power loss: "
                                                          "Input/output error")
                                        : expected_report("write", to_utf8(documents[i]),
                                                          "Input/output error")});
        }
        EXPECT_EQ(result.err, reports);
        for (std::size_t i = 0; i < documents.size(); ++i) {
            EXPECT_EQ(read_file(documents[i]), i < c.failing && !c.renamed ? oldText : newText)
                << documents[i];
        }
        EXPECT_EQ(run20.entries(), documents.size()) << "something was left beside them";
        const std::vector<TracedCall> calls = traced_calls(run20.log());
        EXPECT_EQ(flushed_how(calls), how);
        const auto flushes = [](const std::vector<TracedCall>& all) {
            return std::count_if(all.begin(), all.end(),
                                 [](const TracedCall& call) { return call.name != "rename"; });
        };
        EXPECT_LE(flushes(calls), flushes(cleanCalls)) << "a flush was made again";
    }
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

TEST(Durability, ReplacesTheDocumentByRenameAndLeavesNothingBeside) {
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
