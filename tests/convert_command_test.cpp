// pradelix-convert run as a shell runs it: usage errors, help and version, each host and kind,
// several templates with failures among them, non-ASCII arguments and long paths. On Windows the
// arguments reach it through the wide command line.
#include "case_name.h"
#include "child_process.h"
#include "expected_report.h"
#include "json_lines.h"
#include "platform.h"
#include "report.h"
#include "run_program.h"
#include "test_files.h"
#include "traced_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/xattr.h>
#include <thread>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace pradelix {
namespace {

using testing::expected_report;
using testing::from_utf8;
using testing::json_lines;
using testing::JsonObject;
using testing::lines;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view templateText =
    "<n>QuibrelBoardMovie.mov</n>\r\n<u>file:///Users/Documents/QuibrelBoard.mov</u>\r"
    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\n";

testing::ProgramRun convert(const std::vector<std::string>& arguments) {
    return run_program(PRADELIX_CONVERT_PROGRAM, arguments);
}

// What the system says of the file at path (UTF-8).
platform::FileInfo info_of(const std::string& path) {
    platform::File file;
    platform::FileInfo info;
    EXPECT_FALSE(platform::open_for_reading(from_utf8(path), file)) << path;
    EXPECT_FALSE(platform::inspect(file, info)) << path;
    return info;
}

TEST(ConvertCommandUsage, ErrorsEndWithTwoAndOneLineAndConvertNothing) {
    TempDir dir;
    const std::string board = dir.file("board.xml");
    write_file(from_utf8(board), templateText);
    struct Case {
        std::vector<std::string> arguments;
        std::string_view mentions; // what the one line must name
    };
    const Case cases[] = {
        {{}, "--host"},
        {{"--host", "linux", "--movie", "/m.mov", board}, "linux"},
        {{"--host", "macos", board}, "--movie"},
        {{"--host", "macos", "--movie"}, "--movie"},
        {{"--host", "macos", "--movie", "/m.mov"}, "TEMPLATE"},
        {{"--host", "macos", "--movie", "/m.mov", "--bogus", board}, "--bogus"},
        // A template whose name begins with "-", from a glob: not help, not an option.
        {{"--host", "macos", "--movie", "/m.mov", "-holiday.xml", board}, "after \"--\""},
        {{"--host", "macos", "--movie", "/m.mov", "-hx", board}, "./-hx"},
        // An empty value, which must not take the next template as the value.
        {{"--host", "macos", "--movie", "/m.mov", "--name=", board}, "--name needs a value"},
        {{"--host", "macos", "--movie=", board}, "--movie needs a value"},
        {{"--host", "macos", "--movie", "/m.mov", "--name", "", board}, "--name needs a value"},
        {{"--host=", "macos", "--movie", "/m.mov", board}, "--host needs a value"},
        {{"--host", "macos", "--host", "windows", "--movie", "/m.mov", board}, "given twice"},
        {{"--host", "macos", "--movie", "/m.mov", "--json", "--json", board}, "given twice"},
        {{"--host", "macos", "--movie", "/m.mov", "--files-from"}, "--files-from needs a value"},
        {{"--host", "macos", "--movie", "/m.mov", "--files-from", "-", "--files-from=-"},
         "standard input is read once"},
        {{"--host", "macos", "--movie", "/m.mov", "-0", board}, "-0 is for the lists"},
        // The suffix of a backup is added to the template's name.
        {{"--host", "macos", "--movie", "/m.mov", "--backup=", board}, "--backup= needs a suffix"},
        {{"--host", "macos", "--movie", "/m.mov", "--backup=.d/old", board}, "cannot hold /"},
        {{"--host", "macos", "--movie", "/m.mov", "--backup=\\old", board}, "cannot hold /"},
        {{"--host", "macos", "--movie", "/m.mov", "--force", board}, "--force is for --output-dir"},
        {{"--host", "macos", "--movie", "/m.mov", "--output-dir", "out", "--backup", board},
         "do not go together"},
        {{"--host", "macos", "--movie", "/m.mov", "--output-dir=", board},
         "--output-dir needs a value"},
    // A movie path that the templates' host could not read as a whole path.
#ifndef __APPLE__
        {{"--host", "macos", "--movie", "cut.mov", board}, "not an absolute macOS path"},
        {{"--host", "macos", "--movie", "C:\\Clips\\a.mov", board}, "not an absolute macOS path"},
#endif
#ifndef _WIN32
        {{"--host", "windows", "--movie", "/home/me/a.mov", board}, "not an absolute Windows path"},
        {{"--host", "windows", "--movie", "Clips\\a.mov", board}, "not an absolute Windows path"},
#endif
        // Absolute, but naming no file that could be a movie on that host.
        {{"--host", "macos", "--movie", "/Users/me/", board}, "names a folder, not a file"},
        {{"--host", "macos", "--movie", "/Users/me/.", board}, "names a folder, not a file"},
        {{"--host", "macos", "--movie", "/Users/me/..", board}, "names a folder, not a file"},
        {{"--host", "windows", "--movie", "C:\\Clips\\..", board}, "names a folder, not a file"},
        {{"--host", "windows", "--movie", "\\\\srv\\share", board}, "names a folder, not a file"},
        {{"--host", "windows", "--movie", "\\\\srv\\", board}, "a server but no share"},
        {{"--host", "windows", "--movie", "\\\\.\\COM1", board}, "a device path"},
        {{"--host", "windows", "--movie", "//?/GLOBALROOT/Device/a.mov", board}, "a device path"},
        {{"--host", "windows", "--movie", "C:\\Clips\\cut.mov.", board},
         "\"cut.mov.\", a name ending"},
        {{"--host", "windows", "--movie", "C:\\Clips\\cut.mov ", board},
         "\"cut.mov \", a name ending"},
        {{"--host", "windows", "--movie", "C:\\Clips\\CON", board},
         "\"CON\", a name Windows keeps"},
        {{"--host", "windows", "--movie", "C:\\lpt1.x\\a.mov", board},
         "\"lpt1.x\", a name Windows"},
        {{"--host", "windows", "--movie", "C:\\Clips\\a*.mov", board},
         "\"a*.mov\", with a character"},
        {{"--host", "windows", "--movie", "C:\\Clips\\a?.mov", board},
         "\"a?.mov\", with a character"},
        {{"--host", "windows", "--movie", "C:\\Clips\\<a>.mov", board},
         "\"<a>.mov\", with a character"},
        {{"--host", "windows", "--movie", "C:\\Clips\\\"a\".mov", board}, "\"\"a\".mov\", with a"},
        {{"--host", "windows", "--movie", "C:\\Clips\\a:b.mov", board},
         "\"a:b.mov\", with a character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const testing::ProgramRun run = convert(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("pradelix-convert: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        EXPECT_EQ(read_file(from_utf8(board)), templateText);
    }
}

TEST(ConvertCommandUsage, HelpAndVersionGoToStandardOutput) {
    const testing::ProgramRun help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (std::string_view word :
         {"Usage: pradelix-convert", "--host", "macos|windows", "--movie", "--name", "--verbose",
          "--dry-run", "--files-from LIST", "-0, --null", "--json", "docs/convert-json.md",
          "--version", "TEMPLATE", "<name>QuibrelBoardMovie.mov</name>",
          "<pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>",
          "<asset name=\"QuibrelBoard.mov\" src=\"file:///Users/Documents\"/>"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
    }

    const testing::ProgramRun version = convert({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pradelix-convert " PRADELIX_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

#ifdef _WIN32
// What Explorer's properties and inventory tools read from a program: its version resource.
struct VersionResource {
    std::wstring productVersion, fileVersion, productName, companyName, description, copyright;
    DWORD fixedFile[2] = {}, fixedProduct[2] = {};
};

VersionResource version_resource(const std::string& program) {
    const std::wstring path = from_utf8(program).wstring();
    VersionResource found;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        ADD_FAILURE() << program << " has no version resource";
        return found;
    }
    const auto text = [&](const wchar_t* name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        return VerQueryValueW(data.data(), key.c_str(), &value, &length) && length > 0
                   ? std::wstring(static_cast<const wchar_t*>(value))
                   : std::wstring();
    };
    found.productVersion = text(L"ProductVersion");
    found.fileVersion = text(L"FileVersion");
    found.productName = text(L"ProductName");
    found.companyName = text(L"CompanyName");
    found.description = text(L"FileDescription");
    found.copyright = text(L"LegalCopyright");
    void* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        found.fixedFile[0] = info->dwFileVersionMS;
        found.fixedFile[1] = info->dwFileVersionLS;
        found.fixedProduct[0] = info->dwProductVersionMS;
        found.fixedProduct[1] = info->dwProductVersionLS;
    }
    return found;
}

// The version that --version prints is the one in both programs' resources, as text and as the
// four numbers installers compare.
TEST(ConvertCommandUsage, VersionResourcesSayWhatVersionSays) {
    const testing::ProgramRun run = convert({"--version"});
    const std::string prefix = "pradelix-convert ";
    ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    const std::string version = run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;

    std::vector<std::pair<std::string, std::wstring>> programs = {
        {PRADELIX_CONVERT_PROGRAM, L"Pradelix converter for the command line"}};
#ifdef PRADELIX_WINDOW_PROGRAM
    programs.emplace_back(PRADELIX_WINDOW_PROGRAM, L"Pradelix");
#endif
    for (const auto& [program, description] : programs) {
        SCOPED_TRACE(program);
        const VersionResource resource = version_resource(program);
        EXPECT_EQ(resource.productVersion, from_utf8(version).wstring());
        EXPECT_EQ(resource.fileVersion, from_utf8(version).wstring());
        EXPECT_EQ(resource.productName, L"Pradelix");
        EXPECT_EQ(resource.companyName, L"Pradelix developers");
        EXPECT_EQ(resource.description, description);
        EXPECT_NE(resource.copyright.find(L"Pradelix developers"), std::wstring::npos);
        EXPECT_EQ(resource.fixedFile[0], (major << 16) | minor);
        EXPECT_EQ(resource.fixedFile[1], patch << 16);
        EXPECT_EQ(resource.fixedProduct[0], resource.fixedFile[0]);
        EXPECT_EQ(resource.fixedProduct[1], resource.fixedFile[1]);
    }
}
#endif

struct ConvertCase : testing::NamedCase {
    std::vector<std::string> options; // before the template
    std::string templateName;
    std::string after;
};

class ConvertCommandConverts : public testing::NamedCases<ConvertCase> {};

TEST_P(ConvertCommandConverts, AsStartWouldOnThatHost) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    const std::string document = dir.file(c.templateName);
    write_file(from_utf8(document), templateText);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(document);

    const testing::ProgramRun run = convert(arguments);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(from_utf8(document)), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertCommandConverts,
    ::testing::Values(
        ConvertCase{{"MacosXml"},
                    {"--host", "macos", "--movie", "/Users/me/Shots/cut 1.mov"},
                    "board.xml",
                    "<n>cut 1.mov</n>\n<u>/Users/me/Shots/cut%201.mov</u>\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\n"},
        ConvertCase{{"DarwinFcpxml"},
                    {"--movie", "/Users/me/Shots/cut 1.mov", "--host", "darwin"},
                    "board.fcpxml",
                    "<n>QuibrelBoardMovie.mov</n>\n<u>/Users/me/Shots/cut%201.mov/cut 1.mov</u>\n"
                    "<a n=\"cut 1.mov\" s=\"/Users/me/Shots/cut%201.mov\"/>\n"},
        // A Windows path as typed, with backslashes, is stored as the picker stores it.
        ConvertCase{{"WindowsXmlWithBackslashes"},
                    {"--host", "windows", "--movie", "C:\\Clips\\cut 1.mov"},
                    "board.xml",
                    "<n>cut 1.mov</n>\r\n<u>file://localhost/C%3A/Clips/cut%201.mov</u>\r\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\r\n"},
        // A long-path form is stored as the path it stands for.
        ConvertCase{{"WindowsLongPathForm"},
                    {"--host", "windows", "--movie", "\\\\?\\C:\\Clips\\cut 1.mov"},
                    "board.xml",
                    "<n>cut 1.mov</n>\r\n<u>file://localhost/C%3A/Clips/cut%201.mov</u>\r\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\r\n"},
        ConvertCase{{"WindowsLongPathFormOfAShare"},
                    {"--host", "windows", "--movie", "\\\\?\\UNC\\srv\\share\\cut.mov"},
                    "board.xml",
                    "<n>cut.mov</n>\r\n<u>file://localhost///srv/share/cut.mov</u>\r\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\r\n"},
        ConvertCase{{"WindowsFcpxmlWithSlashes"},
                    {"--host", "Windows", "--movie", "C:/Clips/a.mov"},
                    "board.fcpxml",
                    "<n>QuibrelBoardMovie.mov</n>\r\n"
                    "<u>file://localhost/C%3A/Clips/a.mov/a.mov</u>\r\n"
                    "<a n=\"a.mov\" s=\"file://localhost/C%3A/Clips/a.mov\"/>\r\n"},
        // On macOS a backslash belongs to the file name.
        ConvertCase{{"MacosKeepsBackslashesInTheName"},
                    {"--host", "macos", "--movie", "/odd/back\\slash.mov"},
                    "board.xml",
                    "<n>back\\slash.mov</n>\n<u>/odd/back%5Cslash.mov</u>\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\n"},
        ConvertCase{{"NameGivenIsEscaped"},
                    {"--host", "macos", "--name", "Take \"2\" & <3>.mov", "--movie", "/m/a.mov"},
                    "board.xml",
                    "<n>Take &quot;2&quot; &amp; &lt;3&gt;.mov</n>\n<u>/m/a.mov</u>\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\n"},
        ConvertCase{{"NonAsciiArguments"},
                    {"--host", "windows", "--movie", "D:\\映像\\カット ä.mov"},
                    "絵コンテ ä.xml",
                    "<n>カット ä.mov</n>\r\n<u>file://localhost/D%3A/"
                    "%E6%98%A0%E5%83%8F/%E3%82%AB%E3%83%83%E3%83%88%20%C3%A4.mov</u>\r\n"
                    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\r\n"}),
    testing::CaseName());

TEST(ConvertCommandTemplates, AFailureIsReportedAndTheNextTemplatesAreStillConverted) {
    TempDir dir;
    const std::string invalid = dir.file("invalid.xml");
    const std::string missing = dir.file("missing.fcpxml");
    const std::string notes = dir.file("notes.txt");
    const std::string capitals = dir.file("board.XML");
    const std::string first = dir.file("first.xml");
    const std::string second = dir.file("second.fcpxml");
    write_file(from_utf8(invalid), "<n>QuibrelBoardMovie.mov</n>\xFF\n");
    for (const std::string& path : {notes, capitals, first, second}) {
        write_file(from_utf8(path), templateText);
    }

    const testing::ProgramRun run =
        convert({"--verbose", "--host", "macos", "--movie", "/m/cut.mov", invalid, first, missing,
                 notes, capitals, second});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        lines({expected_report("read", invalid, "not valid UTF-8 at line 1, column 29 (byte 28)"),
               expected_report("read", missing, testing::no_such_file_reason()),
               expected_report("convert", notes, "not an .xml or .fcpxml document"),
               expected_report("convert", capitals, "not an .xml or .fcpxml document")}));
    EXPECT_EQ(run.out,
              "pradelix: converted \"" + first + "\"\npradelix: converted \"" + second + "\"\n");
    EXPECT_EQ(read_file(from_utf8(invalid)), "<n>QuibrelBoardMovie.mov</n>\xFF\n");
    EXPECT_EQ(read_file(from_utf8(notes)), templateText);
    EXPECT_EQ(read_file(from_utf8(capitals)), templateText);
    EXPECT_EQ(read_file(from_utf8(first)).substr(0, 20), "<n>cut.mov</n>\n<u>/m");
    EXPECT_EQ(read_file(from_utf8(second)).substr(0, 30), "<n>QuibrelBoardMovie.mov</n>\n<");
    EXPECT_FALSE(std::filesystem::exists(from_utf8(missing)));
}

// A dry run reads and checks every template as a conversion would, and writes nothing.
TEST(ConvertCommandTemplates, ADryRunCountsWhatWouldBeReplacedAndChangesNothing) {
    TempDir dir;
    const std::string xml = dir.file("board.xml");
    const std::string fcpxml = dir.file("cut.fcpxml");
    const std::string done = dir.file("done.xml");
    write_file(from_utf8(xml), templateText);
    write_file(from_utf8(fcpxml), templateText);
    write_file(from_utf8(done), "<n>cut.mov</n>\n");
    const std::vector<std::string> before = testing::folder_entries(dir.path());

    const testing::ProgramRun run =
        convert({"--dry-run", "--host", "macos", "--movie", "/m/cut.mov", xml, fcpxml, done});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "pradelix: would convert \"" + xml + "\": 1 name, 1 location\n" +
                           "pradelix: would convert \"" + fcpxml + "\": 2 names, 2 locations\n");
    EXPECT_EQ(run.err, lines({expected_report("convert", done,
                                              "it holds no placeholder for the movie (was it "
                                              "converted already?)")}));
    EXPECT_EQ(read_file(from_utf8(xml)), templateText);
    EXPECT_EQ(read_file(from_utf8(fcpxml)), templateText);
    EXPECT_EQ(testing::folder_entries(dir.path()), before);
}

// --backup keeps each template as it was beside it, under its name with the suffix added: the same
// file under a second name, not a copy (where the system tells files apart by number), replacing
// a backup of that name. A backup that cannot be made fails its template, which stays as it was,
// and the other templates convert.
TEST(ConvertCommandBackup, KeepsEachTemplateAsItWasBesideIt) {
    const struct {
        std::vector<std::string> option;
        std::string backup;
        bool backupThere; // an older backup of that name is replaced
    } cases[] = {
        {{"--backup"}, "board.xml~", false},
        {{"--backup"}, "board.xml~", true},
        {{"--backup=.orig"}, "board.xml.orig", true},
        {{"--backup=-vor dem Schnitt"}, "board.xml-vor dem Schnitt", false},
    };
    for (const auto& [option, backup, backupThere] : cases) {
        SCOPED_TRACE(option.front() + (backupThere ? ", over an older backup" : ""));
        TempDir dir;
        const std::string board = dir.file("board.xml");
        write_file(from_utf8(board), templateText);
        if (backupThere) {
            write_file(from_utf8(dir.file(backup)), "an older backup\n");
        }
        const platform::FileInfo before = info_of(board);
        std::vector<std::string> arguments = {"--host", "macos", "--movie", "/m/cut.mov"};
        arguments.insert(arguments.end(), option.begin(), option.end());
        arguments.push_back(board);

        const testing::ProgramRun run = convert(arguments);

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(from_utf8(board)).substr(0, 14), "<n>cut.mov</n>");
        EXPECT_EQ(read_file(from_utf8(dir.file(backup))), templateText);
        const platform::FileInfo kept = info_of(dir.file(backup));
        EXPECT_EQ(kept.device, before.device);
        EXPECT_EQ(kept.inode, before.inode) << "the backup is a copy, not the template itself";
        EXPECT_EQ(kept.links, 1u);
        EXPECT_EQ(testing::folder_entries(dir.path()),
                  (std::vector<std::string>{"board.xml", backup}));
    }
}

// What a conversion with a backup that was stopped leaves: between the backup's second name and
// its rename, that name under a temporary one, which the next conversion removes; between the
// backup's rename and the template's, the backup as the template's second name, which is already
// the backup the next one would make. Neither stops the next conversion with a backup.
TEST(ConvertCommandBackup, WhatAStoppedBackupLeftDoesNotStopTheNext) {
    const std::string secondNames[] = {".board.xml~.0123456789ab.tmp", "board.xml~"};
    // Also for a template named through a symbolic link in another folder, whose backup is
    // beside the file it points to.
    for (const bool throughLink : {false, true}) {
#ifdef _WIN32
        if (throughLink) {
            continue; // links need a privilege there
        }
#endif
        for (const std::string& second : secondNames) {
            SCOPED_TRACE(second + (throughLink ? ", through a link" : ""));
            TempDir dir;
            const std::string board = dir.file("board.xml");
            write_file(from_utf8(board), templateText);
            std::filesystem::create_hard_link(from_utf8(board), from_utf8(dir.file(second)));
            std::string named = board;
            if (throughLink) {
                std::filesystem::create_directory(dir.path() / "elsewhere");
                named = dir.file("elsewhere/link.xml");
                std::filesystem::create_symlink(from_utf8(board), from_utf8(named));
            }

            const testing::ProgramRun run =
                convert({"--host", "macos", "--movie", "/m/cut.mov", "--backup", named});

            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(read_file(from_utf8(board)).substr(0, 14), "<n>cut.mov</n>");
            EXPECT_EQ(read_file(from_utf8(board + "~")), templateText);
            EXPECT_EQ(info_of(board + "~").links, 1u);
            const std::vector<std::string> expected =
                throughLink ? std::vector<std::string>{"board.xml", "board.xml~", "elsewhere"}
                            : std::vector<std::string>{"board.xml", "board.xml~"};
            EXPECT_EQ(testing::folder_entries(dir.path()), expected);
        }
    }
}

TEST(ConvertCommandBackup, ABackupThatCannotBeMadeLeavesItsTemplateAsItWas) {
    TempDir dir;
    const std::string board = dir.file("board.xml");
    const std::string other = dir.file("other.xml");
    write_file(from_utf8(board), templateText);
    write_file(from_utf8(other), templateText);
    // A folder has the backup's name: the rename over it is refused.
    std::filesystem::create_directory(from_utf8(board + "~"));

    const testing::ProgramRun dryRun = convert(
        {"--host", "macos", "--movie", "/m/cut.mov", "--backup", "--dry-run", board, other});
    const testing::ProgramRun run =
        convert({"--host", "macos", "--movie", "/m/cut.mov", "--backup", board, other});

    const std::string refused =
        expected_report("replace", board,
                        "its backup cannot be made: \"" + escape_for_report(board + "~") +
                            "\" is a folder, which is left as it is");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, lines({refused}));
    EXPECT_EQ(dryRun.status, 1);
    EXPECT_EQ(dryRun.err, lines({refused}));
    EXPECT_EQ(read_file(from_utf8(board)), templateText);
    EXPECT_TRUE(std::filesystem::is_empty(from_utf8(board + "~")));
    EXPECT_EQ(read_file(from_utf8(other + "~")), templateText);
    EXPECT_EQ(testing::folder_entries(dir.path()),
              (std::vector<std::string>{"board.xml", "board.xml~", "other.xml", "other.xml~"}));
}

#ifndef _WIN32
// A backup never takes the name of another template of the run, in whichever order they come
// (a glob that also takes an earlier run's backups), and is never put over anything but an
// earlier backup: a folder or a symbolic link of that name is left as it is, and a link named
// like the backup is no second name of the template. A dry run says the same.
TEST(ConvertCommandBackup, NoBackupTakesANameThatIsNotABackups) {
    struct Row {
        const char* what;
        std::vector<std::string> templates; // in the test's folder, in the order given
        std::string refused;                // the template refused
        std::string reason;                 // why, with {dir} for the test's folder
    };
    const Row rows[] = {
        {"a template of the run after",
         {"board.xml", "board.xml.orig.xml"},
         "board.xml",
         "its backup would replace \"{dir}/board.xml.orig.xml\", a template of this run, which "
         "is left as it is"},
        {"a template of the run before",
         {"board.xml.orig.xml", "board.xml"},
         "board.xml",
         "its backup would replace \"{dir}/board.xml.orig.xml\", a template of this run, which "
         "is left as it is"},
    };
    for (const bool dryRun : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (dryRun ? ", dry run" : ""));
            TempDir dir;
            std::vector<std::string> arguments = {"--host", "macos", "--movie", "/m/cut.mov",
                                                  "--backup=.orig.xml"};
            if (dryRun) {
                arguments.push_back("--dry-run");
            }
            for (const std::string& name : row.templates) {
                write_file(from_utf8(dir.file(name)), name + ": " + std::string(templateText));
                arguments.push_back(dir.file(name));
            }

            const testing::ProgramRun run = convert(arguments);

            std::string reason = row.reason;
            reason.replace(reason.find("{dir}"), 5, testing::to_utf8(dir.path()));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, lines({expected_report("replace", dir.file(row.refused), reason)}));
            // Each template's own text is still in a file: none was renamed over another.
            EXPECT_EQ(read_file(from_utf8(dir.file("board.xml"))),
                      "board.xml: " + std::string(templateText));
            const std::string other = read_file(
                from_utf8(dir.file(dryRun ? "board.xml.orig.xml" : "board.xml.orig.xml.orig.xml")));
            EXPECT_EQ(other, "board.xml.orig.xml: " + std::string(templateText));
        }
    }

    SCOPED_TRACE("a symbolic link named like the backup, to a template with a second name");
    TempDir dir;
    const std::string board = dir.file("board.xml");
    write_file(from_utf8(board), templateText);
    std::filesystem::create_hard_link(from_utf8(board), from_utf8(dir.file("shared.xml")));
    std::filesystem::create_symlink("board.xml", from_utf8(board + "~"));
    for (const bool dryRun : {true, false}) {
        std::vector<std::string> arguments = {"--host",     "macos",    "--movie",
                                              "/m/cut.mov", "--backup", board};
        if (dryRun) {
            arguments.push_back("--dry-run");
        }
        const testing::ProgramRun run = convert(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(
            run.err,
            lines({expected_report("replace", board,
                                   "it has other hard links, which replacing it would separate")}));
    }
    EXPECT_EQ(read_file(from_utf8(dir.file("shared.xml"))), templateText);
    EXPECT_EQ(info_of(board).links, 2u);
    EXPECT_TRUE(std::filesystem::is_symlink(from_utf8(board + "~")));
}
#endif

// What pradelix-convert makes of templateText in place: what a converted copy must hold.
std::string converted_in_place(const std::string& movie) {
    TempDir dir;
    const std::string board = dir.file("board.xml");
    write_file(from_utf8(board), templateText);
    const testing::ProgramRun run = convert({"--host", "macos", "--movie", movie, board});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(from_utf8(board));
}

// --output-dir leaves the template as it is, even one that could not be replaced (read-only,
// with a second name), and writes its converted copy into the folder, made with its parents where
// missing, under the template's name: a new file of the user's, with the template's permission
// bits less the umask's and none of its extended attributes, and nothing else left there.
TEST(ConvertCommandOutputDir, WritesAConvertedCopyAndLeavesTheTemplateAsItIs) {
    const std::string expected = converted_in_place("/m/cut.mov");
    const struct {
        std::string name;
        std::string folder; // in the test's folder
        bool readOnly;      // and with a second name
    } cases[] = {
        {"into a folder that is there", "projects", false},
        {"into a folder made with its parent", "projects/cut 1", false},
        {"from a read-only template with a second name", "projects", true},
    };
    for (const auto& [name, folder, readOnly] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string board = dir.file("board.xml");
        write_file(from_utf8(board), templateText);
        std::filesystem::create_directory(dir.path() / "projects");
        if (readOnly) {
            std::filesystem::create_hard_link(from_utf8(board), dir.path() / "second.xml");
        }
        std::filesystem::permissions(from_utf8(board), readOnly ? std::filesystem::perms(0444)
                                                                : std::filesystem::perms(0664));
#ifdef __linux__
        const bool attributed = ::setxattr(board.c_str(), "user.pradelix.test", "x", 1, 0) == 0;
#endif
        const platform::FileInfo before = info_of(board);
        const std::vector<std::string> entries = testing::folder_entries(dir.path());
        const std::string out = dir.file(folder);
        const std::string copy = testing::to_utf8(from_utf8(out) / "board.xml");

#ifndef _WIN32
        const mode_t umask = ::umask(027);
#endif
        const testing::ProgramRun run = convert(
            {"--host", "macos", "--movie", "/m/cut.mov", "--output-dir", out, "--json", board});
#ifndef _WIN32
        ::umask(umask);
#endif

        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(from_utf8(copy)), expected);
        EXPECT_EQ(read_file(from_utf8(board)), templateText);
        const platform::FileInfo after = info_of(board);
        EXPECT_TRUE(platform::same_file_unchanged(before, after));
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(testing::folder_entries(dir.path()), entries);
        EXPECT_EQ(testing::folder_entries(from_utf8(out)), std::vector<std::string>{"board.xml"});
        const std::vector<JsonObject> told = json_lines(run.out);
        ASSERT_EQ(told.size(), 1u) << run.out;
        EXPECT_EQ(told[0].at("outcome"), testing::JsonValue("converted"));
        EXPECT_EQ(told[0].at("output"), testing::JsonValue(copy));
#ifndef _WIN32
        const platform::FileInfo made = info_of(copy);
        EXPECT_EQ(made.mode, (readOnly ? 0444u : 0664u) & ~027u);
        EXPECT_EQ(made.owner, ::getuid());
        EXPECT_EQ(made.links, 1u);
#endif
#ifdef __linux__
        if (attributed) {
            char value[4];
            EXPECT_LT(::getxattr(copy.c_str(), "user.pradelix.test", value, sizeof value), 0);
        }
#endif
    }
}

// A file of the copy's name in the folder is left as it is, and fails the template, unless
// --force; so is a second template of the same name in one run, even where only the case of its
// letters differs; and the template itself, wherever --output-dir points. A dry run says the
// same.
TEST(ConvertCommandOutputDir, AFileOfThatNameIsLeftAsItIsUnlessForced) {
    const std::string expected = converted_in_place("/m/cut.mov");
    for (const bool dryRun : {false, true}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(dryRun ? "dry run" : "conversion") +
                         (force ? ", --force" : ""));
            TempDir dir;
            const std::string board = dir.file("board.xml");
            write_file(from_utf8(board), templateText);
            const std::string out = dir.file("projects");
            std::filesystem::create_directory(from_utf8(out));
            const std::string copy = testing::to_utf8(from_utf8(out) / "board.xml");
            write_file(from_utf8(copy), "an earlier project\n");
            std::vector<std::string> arguments = {"--host",       "macos", "--movie", "/m/cut.mov",
                                                  "--output-dir", out,     board};
            if (force) {
                arguments.insert(arguments.begin(), "--force");
            }
            if (dryRun) {
                arguments.insert(arguments.begin(), "--dry-run");
            }

            const testing::ProgramRun run = convert(arguments);

            EXPECT_EQ(read_file(from_utf8(board)), templateText);
            EXPECT_EQ(testing::folder_entries(from_utf8(out)),
                      std::vector<std::string>{"board.xml"});
            if (force) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(read_file(from_utf8(copy)), dryRun ? "an earlier project\n" : expected);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, lines({expected_report(
                                       "convert", board,
                                       "\"" + copy + "\" exists already, and is left as it is")}));
                EXPECT_EQ(read_file(from_utf8(copy)), "an earlier project\n");
            }
        }
    }

    TempDir dir;
    std::filesystem::create_directory(dir.path() / "a");
    std::filesystem::create_directory(dir.path() / "b");
    const std::string first = dir.file("a/board.xml");
    const std::string second = dir.file("b/BOARD.xml");
    write_file(from_utf8(first), templateText);
    write_file(from_utf8(second), templateText);
    const std::string out = dir.file("projects");
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "one name twice, dry run" : "one name twice");
        std::vector<std::string> arguments = {"--host",     "macos",        "--movie",
                                              "/m/cut.mov", "--output-dir", out,
                                              "--force",    first,          second};
        if (dryRun) {
            std::filesystem::remove_all(from_utf8(out));
            arguments.insert(arguments.begin(), "--dry-run");
        }

        const testing::ProgramRun run = convert(arguments);

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, lines({expected_report("convert", second,
                                                  "an earlier template of this run has the same "
                                                  "name, and its converted copy is in the output "
                                                  "folder under it")}));
        EXPECT_EQ(std::filesystem::exists(from_utf8(out)), !dryRun);
    }
    EXPECT_EQ(read_file(from_utf8(second)), templateText);

    SCOPED_TRACE("into the template's own folder");
    const testing::ProgramRun run =
        convert({"--host", "macos", "--movie", "/m/cut.mov", "--output-dir",
                 testing::to_utf8(dir.path() / "a"), "--force", first});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("its converted copy would replace it"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(from_utf8(first)), templateText);
}

#ifndef _WIN32
// A converted copy never replaces a template of the run, whatever --force says and in whichever
// order they come, even one that was itself refused; the output folder is where the system finds
// it, through a symbolic link before "..", and a link to nothing is said to be one.
TEST(ConvertCommandOutputDir, NoCopyReplacesATemplateOfTheRun) {
    for (const bool dryRun : {false, true}) {
        for (const bool inFolderFirst : {true, false}) {
            SCOPED_TRACE(std::string(inFolderFirst ? "y/a.xml first" : "x/a.xml first") +
                         (dryRun ? ", dry run" : ""));
            TempDir dir;
            std::filesystem::create_directory(dir.path() / "x");
            std::filesystem::create_directory(dir.path() / "y");
            const std::string inFolder = dir.file("y/a.xml");
            const std::string elsewhere = dir.file("x/a.xml");
            write_file(from_utf8(inFolder), "y: " + std::string(templateText));
            write_file(from_utf8(elsewhere), "x: " + std::string(templateText));
            std::vector<std::string> arguments = {"--host",     "macos",        "--movie",
                                                  "/m/cut.mov", "--output-dir", dir.file("y"),
                                                  "--force"};
            if (dryRun) {
                arguments.push_back("--dry-run");
            }
            arguments.push_back(inFolderFirst ? inFolder : elsewhere);
            arguments.push_back(inFolderFirst ? elsewhere : inFolder);

            const testing::ProgramRun run = convert(arguments);

            EXPECT_EQ(run.status, 1);
            const std::string itself =
                expected_report("convert", inFolder,
                                "its converted copy would replace it (\"" + inFolder +
                                    "\"); convert it in place instead");
            const std::string other =
                expected_report("convert", elsewhere,
                                "its converted copy would replace \"" + inFolder +
                                    "\", a template of this run, which is left as it is");
            EXPECT_EQ(run.err, inFolderFirst ? lines({itself, other}) : lines({other, itself}));
            EXPECT_EQ(read_file(from_utf8(inFolder)), "y: " + std::string(templateText));
            EXPECT_EQ(read_file(from_utf8(elsewhere)), "x: " + std::string(templateText));
        }
    }

    TempDir dir;
    const std::string board = dir.file("board.xml");
    write_file(from_utf8(board), templateText);
    std::filesystem::create_directories(dir.path() / "deep" / "sub");
    std::filesystem::create_symlink(dir.path() / "deep" / "sub", dir.path() / "link");
    const testing::ProgramRun throughLink =
        convert({"--host", "macos", "--movie", "/m/cut.mov", "--output-dir",
                 dir.file("link/../out"), board});
    EXPECT_EQ(throughLink.status, 0) << throughLink.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "deep" / "out" / "board.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));

    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    const testing::ProgramRun dangling = convert(
        {"--host", "macos", "--movie", "/m/cut.mov", "--output-dir", dir.file("dangling"), board});
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err, lines({expected_report("convert", board,
                                                   "the output folder \"" + dir.file("dangling") +
                                                       "\" is a symbolic link to nothing")}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}
#endif

#ifndef _WIN32
// A dry run says what the run says of an output folder that cannot be made (under a folder this
// user may not write to), and makes nothing itself.
TEST(ConvertCommandOutputDir, ADryRunSaysWhatTheRunWouldOfTheFolder) {
    TempDir dir;
    const std::string board = dir.file("board.xml");
    write_file(from_utf8(board), templateText);
    const std::filesystem::path locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
    const std::string out = testing::to_utf8(locked / "projects" / "cut");
    const auto run = [&](bool dryRun) {
        std::vector<std::string> command = {
            PRADELIX_CONVERT_PROGRAM, "--host", "macos", "--movie", "/m/cut.mov",
            "--output-dir",           out,      board};
        if (dryRun) {
            command.push_back("--dry-run");
        }
        // Root may write anywhere: the converter runs as nobody.
        if (testing::running_as_root()) {
            command = testing::as_nobody(command);
        }
        return testing::run_program(command.front(), {command.begin() + 1, command.end()});
    };

    const testing::ProgramRun dryRun = run(true);
    const testing::ProgramRun converted = run(false);

    const std::string refused =
        expected_report("convert", board,
                        "the output folder \"" + testing::to_utf8(locked / "projects") +
                            "\" cannot be made: Permission denied");
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, lines({refused}));
    EXPECT_EQ(dryRun.status, 1);
    EXPECT_EQ(dryRun.err, lines({refused}));
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}
#endif

// A run that converts nothing leaves no folder it made behind; a folder that cannot be made fails
// each template, saying why.
TEST(ConvertCommandOutputDir, ARunThatConvertsNothingMakesNoFolder) {
    TempDir dir;
    const std::string done = dir.file("done.xml");
    write_file(from_utf8(done), "<n>cut.mov</n>\n");
    write_file(dir.path() / "blocker", "");
    const std::vector<std::string> before = testing::folder_entries(dir.path());

    const testing::ProgramRun run = convert({"--host", "macos", "--movie", "/m/cut.mov",
                                             "--output-dir", dir.file("projects/cut"), done});
    const testing::ProgramRun blocked = convert({"--host", "macos", "--movie", "/m/cut.mov",
                                                 "--output-dir", dir.file("blocker/cut"), done});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, lines({expected_report("convert", done,
                                              "it holds no placeholder for the movie (was it "
                                              "converted already?)")}));
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, lines({expected_report("convert", done,
                                                  "the output folder \"" + dir.file("blocker") +
                                                      "\" is not a folder")}));
    EXPECT_EQ(testing::folder_entries(dir.path()), before);
}

// A template named by a list or as an argument, and what became of it.
struct Told {
    std::string name;    // in the test's folder; "" for an empty entry
    int list;            // the index of the list that named it; -1 for an argument
    std::uint64_t entry; // its line or entry in that list
    std::string verb;    // "" when it converted
    std::string reason;
};

// What the system calls a missing file, in a row of a table built before any test runs.
constexpr std::string_view missingFile = "(no such file)";

struct ListCase : testing::NamedCase {
    // The words after the options: a template's name, "@K" for --files-from the file that holds
    // lists[K], "<K" for --files-from - with lists[K] on standard input.
    std::vector<std::string> words;
    std::vector<std::vector<std::string>> lists; // each list's names, in the test's folder
    std::string ending;                          // what ends each name: "\n", "\r\n", or "\0" (-0)
    bool lastEnded;                              // whether the last name of a list is ended too
    std::vector<Told> told;                      // in the order they are told
};

class ConvertCommandLists : public testing::NamedCases<ListCase> {};

// The templates of each list are converted in its place among the arguments, each one reported
// on its own on standard error and standard output (--json), with its place in its list when it
// fails.
TEST_P(ConvertCommandLists, ConvertEachEntryInItsPlace) {
    const ListCase& c = GetParam();
    TempDir dir;
    const bool nul = c.ending == std::string_view("\0", 1);
    const auto inside = [&](const std::string& name) {
        return name.empty() ? name : testing::to_utf8(dir.path()) + "/" + name;
    };
    std::vector<std::string> listPaths;
    std::filesystem::path input = dir.path() / "no input";
    write_file(input, "");
    std::vector<std::string> arguments{"--json", "--host", "macos", "--movie", "/m/cut.mov"};
    if (nul) {
        arguments.push_back("-0");
    }
    for (std::size_t k = 0; k < c.lists.size(); ++k) {
        std::string content;
        for (std::size_t i = 0; i < c.lists[k].size(); ++i) {
            content += inside(c.lists[k][i]);
            if (c.lastEnded || i + 1 < c.lists[k].size()) {
                content += c.ending;
            }
        }
        listPaths.push_back(dir.file("list " + std::to_string(k) + ".txt"));
        write_file(from_utf8(listPaths.back()), content);
    }
    for (const std::string& word : c.words) {
        if (word.starts_with('@') || word.starts_with('<')) {
            const std::string& list = listPaths[std::stoul(word.substr(1))];
            arguments.insert(arguments.end(), {"--files-from", word[0] == '@' ? list : "-"});
            if (word[0] == '<') {
                input = from_utf8(list);
            }
        } else {
            arguments.push_back(inside(word));
        }
    }
    std::string err;
    for (const Told& told : c.told) {
        if (told.verb.empty()) {
            write_file(from_utf8(inside(told.name)), templateText);
            continue;
        }
        const std::string reason =
            told.reason == missingFile ? testing::no_such_file_reason() : told.reason;
        err += expected_report(told.verb, inside(told.name), reason);
        if (told.list >= 0) {
            const bool fromInput =
                std::count(c.words.begin(), c.words.end(), "<" + std::to_string(told.list)) > 0;
            err +=
                std::string(" (") + (nul ? "entry " : "line ") + std::to_string(told.entry) +
                " of " +
                (fromInput ? "standard input"
                           : "\"" + escape_for_report(listPaths[std::size_t(told.list)]) + "\"") +
                ")";
        }
        err += "\n";
    }

    const testing::ProgramRun run =
        testing::run_program_reading(PRADELIX_CONVERT_PROGRAM, arguments, input);

    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, err.empty() ? 0 : 1);
    const std::vector<JsonObject> objects = json_lines(run.out);
    ASSERT_EQ(objects.size(), c.told.size()) << run.out;
    for (std::size_t i = 0; i < c.told.size(); ++i) {
        const Told& told = c.told[i];
        SCOPED_TRACE(told.name);
        const JsonObject& object = objects[i];
        std::string path = inside(told.name);
        const bool utf8 = path.find('\xFF') == std::string::npos;
        if (!utf8) {
            path.replace(path.find('\xFF'), 1, "\xEF\xBF\xBD");
        }
        EXPECT_EQ(object.at("path"), testing::JsonValue(path));
        EXPECT_EQ(object.at("path_utf8"), testing::JsonValue(utf8));
        EXPECT_EQ(object.at("outcome"),
                  testing::JsonValue(std::string(told.verb.empty() ? "converted" : "failed")));
        if (told.list < 0) {
            EXPECT_EQ(object.count("list") + object.count("entry"), 0u);
        } else {
            const bool fromInput =
                std::count(c.words.begin(), c.words.end(), "<" + std::to_string(told.list)) > 0;
            EXPECT_EQ(object.at("list"),
                      testing::JsonValue(fromInput ? std::string("-")
                                                   : listPaths[std::size_t(told.list)]));
            EXPECT_EQ(object.at("entry"), testing::JsonValue(told.entry));
        }
        if (told.verb.empty()) {
            EXPECT_EQ(read_file(from_utf8(path)).substr(0, 14), "<n>cut.mov</n>");
        }
    }
}

std::vector<ListCase> list_cases() {
    const std::string lf = "\n";
    const std::string nul(1, '\0');
    const std::string notUtf8 = "\xFF.xml";
    // A single list, named by word, whose every name converts.
    const auto everyNameConverts = [](const char* what, const char* word,
                                      const std::vector<std::string>& names,
                                      const std::string& ending, bool lastEnded) {
        ListCase c{{what}, {word}, {names}, ending, lastEnded, {}};
        for (std::size_t i = 0; i < names.size(); ++i) {
            c.told.push_back({names[i], 0, i + 1, "", ""});
        }
        return c;
    };
    std::vector<ListCase> cases{
        everyNameConverts("Lines", "@0", {"a.xml", "b c.xml", "絵コンテ ä.xml"}, lf, true),
        everyNameConverts("LastLineWithoutLineBreak", "@0", {"a.xml", "b.xml"}, lf, false),
        everyNameConverts("CrLfLines", "@0", {"a.xml", "b.xml"}, "\r\n", true),
        everyNameConverts("StandardInput", "<0", {"a.xml", "b c.xml"}, lf, true),
        everyNameConverts("NulEndedFromStandardInput", "<0", {"a.xml", "b c.xml"}, nul, false),
        {{"MixedWithArgumentsInTheOrderGiven"},
         {"a.xml", "@0", "d.xml", "<1"},
         {{"b.xml", "c.xml"}, {"e.xml"}},
         lf,
         true,
         {{"a.xml", -1, 0, "", ""},
          {"b.xml", 0, 1, "", ""},
          {"c.xml", 0, 2, "", ""},
          {"d.xml", -1, 0, "", ""},
          {"e.xml", 1, 1, "", ""}}},
        // Each fails alone, with its place; the entries around it convert.
        {{"EntriesThatFailAlone"},
         {"@0"},
         {{"a.xml", "", "missing.xml", notUtf8, "b.xml"}},
         lf,
         true,
         {{"a.xml", 0, 1, "", ""},
          {"", 0, 2, "convert", "the name is empty"},
          {"missing.xml", 0, 3, "read", std::string(missingFile)},
          {notUtf8, 0, 4, "convert", "the name is not valid UTF-8"},
          {"b.xml", 0, 5, "", ""}}},
        {{"NulEndedEntryThatFailsAlone"},
         {"@0"},
         {{"a.xml", "", "b.xml"}},
         nul,
         true,
         {{"a.xml", 0, 1, "", ""},
          {"", 0, 2, "convert", "the name is empty"},
          {"b.xml", 0, 3, "", ""}}},
    };
#ifndef _WIN32
    // Names that only NUL can end, and a carriage return that is part of a name.
    cases.push_back(everyNameConverts("NulEndedNamesWithLineBreaks", "@0",
                                      {"two\nlines.xml", "c\r.xml"}, nul, true));
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertCommandLists, ::testing::ValuesIn(list_cases()),
                         testing::CaseName());

// A list that cannot be read is a usage error found before anything is converted.
TEST(ConvertCommandLists, AListThatCannotBeReadConvertsNothing) {
    TempDir dir;
    const std::string board = dir.file("board.xml");
    const std::string list = dir.file("no list.txt");
    write_file(from_utf8(board), templateText);

    const testing::ProgramRun run =
        convert({"--host", "macos", "--movie", "/m/cut.mov", board, "--files-from", list});

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, lines({expected_report("read", list, testing::no_such_file_reason())}));
    EXPECT_EQ(read_file(from_utf8(board)), templateText);
}

// The members of a --json object, by name, in the form the contract gives them.
std::vector<std::string> member_names(const JsonObject& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object) {
        names.push_back(name);
    }
    return names;
}

// The strict reader the contract is checked with refuses what is not JSON, so that a line the
// program gets wrong cannot pass.
TEST(ConvertCommandJson, TheReaderOfTheTestsIsStrict) {
    for (const char* line : {"{\"a\":\"\t\"}", "{\"a\":\"\\x41\"}", "{\"a\":\"\xFF\"}",
                             "{\"a\":01}", "{\"a\":1,\"a\":2}", "{\"a\":\"\\ud800\"}", "{\"a\":1,}",
                             "{\"a\":1} x", "{'a':1}", "{\"a\":-1}"}) {
        EXPECT_FALSE(testing::parse_json_object(line)) << line;
    }
    const auto object =
        testing::parse_json_object("{ \"a\" : \"\\u00e9\\ud83c\\udfac\\\"\\\\\\/\\n\", \"b\":0, "
                                   "\"c\":false}");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->at("a"), testing::JsonValue(std::string("é\xF0\x9F\x8E\xAC\"\\/\n")));
    EXPECT_EQ(object->at("b"), testing::JsonValue(std::uint64_t{0}));
    EXPECT_EQ(object->at("c"), testing::JsonValue(false));
}

// --json: one object a line on standard output for each template, in the order given, and
// nothing else there, -v or not; a failure also on standard error as without it. A name that
// needs escaping, or is not UTF-8, still makes valid JSON.
TEST(ConvertCommandJson, EachTemplateIsOneObjectInTheOrderGiven) {
    struct Expected {
        std::string name;
        std::uint64_t names, locations; // replaced, or would be
        std::string verb, reason;       // when it fails
    };
    std::vector<Expected> templates{
        {"board.xml", 1, 1, "", ""},
        {"done.xml", 0, 0, "convert",
         "it holds no placeholder for the movie (was it converted already?)"},
        {"cut.fcpxml", 2, 2, "", ""},
        {"missing.xml", 0, 0, "read", testing::no_such_file_reason()},
#ifndef _WIN32
        {"q\"b\\s\n\t\x01.xml", 1, 1, "", ""},
        {"\xFE.xml", 1, 1, "", ""},
#endif
    };
    struct Mode {
        const char* what;
        std::vector<std::string> options;
        const char* outcome; // of a template that converts
    };
    const Mode modes[] = {{"converting", {}, "converted"},
                          {"converting with -v", {"-v"}, "converted"},
                          {"a dry run", {"--dry-run"}, "would-convert"},
                          {"a dry run with -v", {"--dry-run", "--verbose"}, "would-convert"}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        TempDir dir;
        std::vector<std::string> arguments{"--json", "--host", "macos", "--movie", "/m/cut.mov"};
        arguments.insert(arguments.end(), mode.options.begin(), mode.options.end());
        std::string err;
        for (const Expected& each : templates) {
            const std::string path = dir.file(each.name);
            arguments.push_back(path);
            if (each.name == "done.xml") {
                write_file(from_utf8(path), "<n>cut.mov</n>\n");
            } else if (each.verb.empty()) {
                write_file(from_utf8(path), templateText);
            }
            if (!each.verb.empty()) {
                err += expected_report(each.verb, path, each.reason) + "\n";
            }
        }

        const testing::ProgramRun run = convert(arguments);

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, err);
        const std::vector<JsonObject> objects = json_lines(run.out);
        ASSERT_EQ(objects.size(), templates.size()) << run.out;
        for (std::size_t i = 0; i < templates.size(); ++i) {
            const Expected& each = templates[i];
            const JsonObject& object = objects[i];
            SCOPED_TRACE(each.name);
            const std::string path = dir.file(each.name);
            const bool utf8 = path.find('\xFE') == std::string::npos;
            std::string shown = path;
            if (!utf8) {
                shown.replace(shown.find('\xFE'), 1, "\xEF\xBF\xBD");
            }
            EXPECT_EQ(object.at("path"), testing::JsonValue(shown));
            EXPECT_EQ(object.at("path_utf8"), testing::JsonValue(utf8));
            if (each.verb.empty()) {
                EXPECT_EQ(member_names(object),
                          (std::vector<std::string>{"locations", "names", "outcome", "path",
                                                    "path_utf8"}));
                EXPECT_EQ(object.at("outcome"), testing::JsonValue(std::string(mode.outcome)));
                EXPECT_EQ(object.at("names"), testing::JsonValue(each.names));
                EXPECT_EQ(object.at("locations"), testing::JsonValue(each.locations));
                EXPECT_EQ(read_file(from_utf8(path)) != templateText,
                          mode.outcome == std::string_view("converted"));
            } else {
                EXPECT_EQ(
                    member_names(object),
                    (std::vector<std::string>{"outcome", "path", "path_utf8", "reason", "verb"}));
                EXPECT_EQ(object.at("outcome"), testing::JsonValue(std::string("failed")));
                EXPECT_EQ(object.at("verb"), testing::JsonValue(each.verb));
                EXPECT_EQ(object.at("reason"), testing::JsonValue(each.reason));
            }
        }
    }
}

#ifndef _WIN32
// Runs the converter through the shell with its standard output as the shell line says, in dir.
testing::ProgramRun convert_in_shell(const std::string& dir, const std::string& redirect,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> shell{"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\" " + redirect,
                                   PRADELIX_CONVERT_PROGRAM, dir};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return run_program("/bin/sh", shell);
}

// What a shell hands over from a glob, a full disk behind standard output, a template name that
// holds a line break: converted or refused, and one line each.
TEST(ConvertCommandTemplates, NamesAsShellsHandThemOverAndOutputThatFails) {
    TempDir dir;
    const std::string dashed = dir.file("-holiday.xml");
    const std::string broken = dir.file("two\nlines.xml");
    write_file(from_utf8(dashed), templateText);
    write_file(from_utf8(broken), templateText);

    const testing::ProgramRun afterDashes = convert_in_shell(
        testing::to_utf8(dir.path()), "",
        {"--verbose", "--host", "macos", "--movie", "/m/cut.mov", "--", "-holiday.xml"});
    EXPECT_EQ(afterDashes.status, 0) << afterDashes.err;
    EXPECT_EQ(afterDashes.out, "pradelix: converted \"-holiday.xml\"\n");
    EXPECT_EQ(read_file(from_utf8(dashed)).substr(0, 14), "<n>cut.mov</n>");

    const testing::ProgramRun escaped =
        convert({"--verbose", "--host", "macos", "--movie", "/m/cut.mov", broken});
    EXPECT_EQ(escaped.status, 0) << escaped.err;
    EXPECT_EQ(escaped.out, "pradelix: converted \"" + escape_for_report(broken) + "\"\n");

    write_file(from_utf8(dashed), templateText);
    const testing::ProgramRun full = convert_in_shell(
        testing::to_utf8(dir.path()), ">/dev/full",
        {"--verbose", "--host", "macos", "--movie", "/m/cut.mov", "./-holiday.xml"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "pradelix: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(read_file(from_utf8(dashed)).substr(0, 14), "<n>cut.mov</n>");
}
#endif

// Templates in two folders in one run, converted in groups: each on its own, the failures among
// them told in their place and the others converted, nothing left beside them; also with as few
// files open as the shell may allow (ulimit -n 12), with files that the program inherits open
// (which a group must not count as free), and with the same template named twice, which its
// second time finds converted.
TEST(ConvertCommandTemplates, ManyTemplatesConvertEachOnItsOwnWithinTheOpenFileLimit) {
    struct Limit {
        const char* what;
        std::string shell; // what the shell does before it runs the program
    };
    std::vector<Limit> limits{{"as the system sets it", ""}};
#ifndef _WIN32
    // Not under AddressSanitizer, whose runtime opens pipes of its own to check memory.
    if (!testing::builtWithAddressSanitizer) {
        limits.push_back({"12 files", "ulimit -n 12 && "});
        limits.push_back({"65 files, 7 of them inherited open",
                          "ulimit -n 65 && exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null "
                          "7</dev/null 8</dev/null 9</dev/null && "});
    }
#endif
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.what);
        TempDir dir;
        std::filesystem::create_directories(dir.path() / "a");
        std::filesystem::create_directories(dir.path() / "b");
        const std::string done = dir.file("a/done.xml");
        write_file(from_utf8(done), "<n>cut.mov</n>\n");
        std::vector<std::string> templates;
        std::string out;
        for (int i = 0; i < 30; ++i) {
            const std::string path =
                dir.file((i % 2 == 0 ? "a/t" : "b/t") + std::to_string(i) + ".xml");
            write_file(from_utf8(path), templateText);
            templates.push_back(path);
            out += "pradelix: converted \"" + escape_for_report(path) + "\"\n";
            if (i == 7) {
                templates.push_back(done);
            }
        }
        templates.push_back(dir.file("a/t4.xml"));
        std::vector<std::string> arguments{"--verbose", "--host", "macos", "--movie", "/m/cut.mov"};
        arguments.insert(arguments.end(), templates.begin(), templates.end());
        std::vector<std::string> shell{"-c", limit.shell + "exec \"$0\" \"$@\"",
                                       PRADELIX_CONVERT_PROGRAM};
        shell.insert(shell.end(), arguments.begin(), arguments.end());

        const testing::ProgramRun run =
            limit.shell.empty() ? convert(arguments) : run_program("/bin/sh", shell);

        const std::string_view converted = "it holds no placeholder for the movie (was it "
                                           "converted already?)";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, lines({expected_report("convert", done, converted),
                                  expected_report("convert", dir.file("a/t4.xml"), converted)}));
        EXPECT_EQ(run.out, out);
        for (const std::string& path : templates) {
            EXPECT_EQ(read_file(from_utf8(path)).substr(0, 20),
                      path == done ? "<n>cut.mov</n>\n" : "<n>cut.mov</n>\n<u>/m")
                << path;
        }
        EXPECT_EQ(testing::folder_entries(dir.path() / "a").size(), 16u);
        EXPECT_EQ(testing::folder_entries(dir.path() / "b").size(), 15u);
    }
}

#ifdef __linux__
// What a terminal shows of text written to it: each carriage return goes back to the start of
// the line, and what follows is written over what was there.
std::string last_line_shown(std::string_view text) {
    std::string line;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\n') {
            line.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    return line;
}

// strace's arguments to run pradelix-convert for macOS with one of its calls held as held says
// (an inject= expression); the templates and further options follow. LeakSanitizer cannot work
// under ptrace: in a sanitizer build it would fail every run.
std::vector<std::string> held_conversion(const std::string& held) {
    return {"-f",        "-qq",     "-E",        "ASAN_OPTIONS=detect_leaks=0", "-o",
            "/dev/null", "-e",      held,        PRADELIX_CONVERT_PROGRAM,      "--host",
            "macos",     "--movie", "/m/cut.mov"};
}

// A run that takes more than a second (strace holds its first rename) shows how far it is on a
// terminal, redrawn in place and erased at the end; never where standard error is not a
// terminal, nor with --no-progress.
TEST(ConvertCommandProgress, IsShownOnATerminalOnlyAndErasedAtTheEnd) {
    PRADELIX_NEEDS_STRACE();
    struct Row {
        const char* what;
        bool terminal;
        std::vector<std::string> options;
        bool shown;
    };
    const Row rows[] = {
        {"standard error on a terminal", true, {}, true},
        {"on a terminal with --no-progress", true, {"--no-progress"}, false},
        {"standard error in a file", false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::vector<std::string> arguments =
            held_conversion("inject=rename:delay_enter=1500000:when=1");
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
            write_file(dir.path() / name, templateText);
            arguments.push_back(dir.file(name));
        }

        const testing::ProgramRun run =
            row.terminal ? testing::run_program_on_terminal(testing::strace, arguments)
                         : run_program(testing::strace, arguments);

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir.path() / "c.xml").substr(0, 14), "<n>cut.mov</n>");
        if (!row.shown) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_NE(run.err.find("\rpradelix-convert: 0 of 3 templates, 0.0 of 0.0 MB"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), std::string::npos) << "no other line was written";
        const std::string shown = last_line_shown(run.err);
        EXPECT_EQ(shown.find_first_not_of(' '), std::string::npos)
            << "the line is still there: " << shown;
    }
}

// The process of this test's pradelix-convert whose command line names folder: not strace,
// which passes signals on to the process it runs, but that process itself.
pid_t converter_in(const std::filesystem::path& folder) {
    const std::string wanted = testing::to_utf8(folder);
    for (int attempt = 0; attempt < 500; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string line{std::istreambuf_iterator<char>(in), {}};
            if (line.starts_with(std::string(PRADELIX_CONVERT_PROGRAM) + '\0') &&
                line.find(wanted) != std::string::npos) {
                return static_cast<pid_t>(std::stoi(pid));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Ctrl-C in the middle of a run stops it as cleanly as the window's stop, and so does every
// other way a run is ended (a cancelled job's SIGTERM, a closed terminal's SIGHUP), however
// often: before the templates are replaced (strace holds the run at its first flush), each is
// left as it was; once they are being replaced (held at its third rename), the group is
// finished. Either way nothing is left beside them, one line says how many were converted, and
// the status is the one a shell gives a program that the signal ended.
TEST(ConvertCommandProgress, EverySignalLeavesEachTemplateOldOrNewAndNothingBeside) {
    PRADELIX_NEEDS_STRACE();
    struct Row {
        const char* what;
        std::string held; // strace's injection
        int signal;
        int times;      // how often it is sent
        bool converted; // whether the templates end converted
    };
    const std::string flushed = "inject=fsync,syncfs:delay_enter=2000000:when=1";
    const std::string removalHeld = "inject=unlink,unlinkat:delay_enter=1000000:when=1";
    const std::string renamed = "inject=rename:delay_enter=2000000:when=3";
    const Row rows[] = {
        {"Ctrl-C while the new files are flushed", flushed, SIGINT, 1, false},
        {"Ctrl-C while the templates are renamed", renamed, SIGINT, 1, true},
        {"Ctrl-C three times while the new files are flushed", flushed, SIGINT, 3, false},
        {"SIGTERM while the new files are flushed", flushed, SIGTERM, 1, false},
        {"SIGTERM twice while the templates are renamed", renamed, SIGTERM, 2, true},
        {"SIGHUP while the new files are flushed", flushed, SIGHUP, 1, false},
        {"SIGHUP while the templates are renamed", renamed, SIGHUP, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::filesystem::path folder = dir.path() / "templates";
        std::filesystem::create_directories(folder);
        std::vector<std::string> command = held_conversion(row.held);
        if (!row.converted) {
            // The stop's removal of the new files is held too, so that the run is still there
            // for the signals that follow the first, wherever the first came.
            command.insert(command.begin() + 6, {"-e", removalHeld});
        }
        command.push_back("--json");
        for (int i = 0; i < 20; ++i) {
            const std::string name = "t" + std::to_string(i) + ".xml";
            write_file(folder / name, templateText);
            command.push_back(testing::to_utf8(folder / name));
        }
        testing::ProgramRun run;
        std::thread converting([&] { run = run_program(testing::strace, command); });
        // Held: once every new file has its name, or once the first template is converted.
        const auto held = [&] {
            if (row.converted) {
                return read_file(folder / "t0.xml").starts_with("<n>cut.mov</n>");
            }
            return testing::folder_entries(folder).size() == 40;
        };
        for (int i = 0; i < 1000 && !held(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const pid_t converter = converter_in(folder);
        ASSERT_GT(converter, 0);
        EXPECT_EQ(::kill(converter, row.signal), 0);
        for (int i = 1; i < row.times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(::kill(converter, row.signal), 0) << "the run ended before signal " << i;
        }
        converting.join();

        EXPECT_EQ(run.status, 128 + row.signal);
        EXPECT_EQ(
            run.err,
            lines({report_line(row.converted ? "stopped: all 20 templates converted"
                                             : "stopped: 0 of 20 templates converted, the others "
                                               "left as they were")}));
        // A script reading --json sees every template, each as what became of it.
        const std::vector<JsonObject> objects = json_lines(run.out);
        ASSERT_EQ(objects.size(), 20u) << run.out;
        for (int i = 0; i < 20; ++i) {
            const std::string path = testing::to_utf8(folder / ("t" + std::to_string(i) + ".xml"));
            const std::string now = read_file(from_utf8(path));
            EXPECT_EQ(now.starts_with("<n>cut.mov</n>"), row.converted) << i;
            EXPECT_TRUE(now.starts_with("<n>cut.mov</n>") || now == templateText) << i;
            EXPECT_EQ(objects[std::size_t(i)].at("path"), testing::JsonValue(path));
            EXPECT_EQ(objects[std::size_t(i)].at("outcome"),
                      testing::JsonValue(std::string(row.converted ? "converted" : "stopped")));
        }
        EXPECT_EQ(testing::folder_entries(folder).size(), 20u);
    }
}

// A stop shows on the terminal at once, long before the run has ended: the progress line says
// "stopping…" even within the first second, when it is otherwise not drawn yet.
TEST(ConvertCommandProgress, AStopIsShownOnTheTerminalAtOnce) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    // Held at the flush, and at the stop's removal of the new files, which follows the signal
    // wherever it comes.
    std::vector<std::string> arguments =
        held_conversion("inject=fsync,syncfs:delay_enter=2000000:when=1");
    arguments.insert(arguments.begin() + 6,
                     {"-e", "inject=unlink,unlinkat:delay_enter=1000000:when=1"});
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
        write_file(dir.path() / name, templateText);
        arguments.push_back(dir.file(name));
    }
    testing::ProgramRun run;
    std::thread converting(
        [&] { run = testing::run_program_on_terminal(testing::strace, arguments); });
    for (int i = 0; i < 1000 && testing::folder_entries(dir.path()).size() < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t converter = converter_in(dir.path());
    ASSERT_GT(converter, 0);
    ASSERT_EQ(::kill(converter, SIGINT), 0);
    converting.join();

    EXPECT_EQ(run.status, 130);
    EXPECT_NE(run.err.find("\rpradelix-convert: 0 of 3 templates, 0.0 of 0.0 MB, stopping\u2026"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.err.ends_with(
        report_line("stopped: 0 of 3 templates converted, the others left as they were") + "\r\n"))
        << run.err;
    EXPECT_EQ(testing::folder_entries(dir.path()).size(), 3u);
}

// A folder of its own on a file system that flushes each file alone (tmpfs), where flushing what
// a stop throws away would cost a call for each file; removed with what it holds.
class FlushedFileByFile {
public:
    FlushedFileByFile() {
        char name[] = "/dev/shm/pradelix-test-XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    FlushedFileByFile(const FlushedFileByFile&) = delete;
    FlushedFileByFile& operator=(const FlushedFileByFile&) = delete;
    ~FlushedFileByFile() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A stop while a group's new files are flushed flushes no more of them: they are thrown away at
// once, however many there are.
TEST(ConvertCommandProgress, AStopFlushesNothingItThrowsAway) {
    PRADELIX_NEEDS_STRACE();
    FlushedFileByFile folder;
    if (folder.path().empty()) {
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    TempDir dir;
    const std::string log = testing::to_utf8(dir.path() / "calls.log");
    std::vector<std::string> command = {"-f",
                                        "-qq",
                                        "-E",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        "-o",
                                        log,
                                        "-e",
                                        "trace=fsync,fdatasync,syncfs",
                                        "-e",
                                        "inject=fsync:delay_enter=1500000:when=1",
                                        PRADELIX_CONVERT_PROGRAM,
                                        "--host",
                                        "macos",
                                        "--movie",
                                        "/m/cut.mov"};
    for (int i = 0; i < 30; ++i) {
        const std::string name = "t" + std::to_string(i) + ".xml";
        write_file(folder.path() / name, templateText);
        command.push_back(testing::to_utf8(folder.path() / name));
    }
    testing::ProgramRun run;
    std::thread converting([&] { run = run_program(testing::strace, command); });
    for (int i = 0; i < 1000 && testing::folder_entries(folder.path()).size() < 60; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t converter = converter_in(folder.path());
    ASSERT_GT(converter, 0);
    ASSERT_EQ(::kill(converter, SIGTERM), 0);
    converting.join();

    EXPECT_EQ(run.status, 143) << run.err;
    EXPECT_EQ(testing::folder_entries(folder.path()).size(), 30u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(read_file(folder.path() / ("t" + std::to_string(i) + ".xml")), templateText);
    }
    // At most the one flush that was under way when the stop came (none when it came just
    // before), and none after it.
    const std::string calls = read_file(log);
    std::size_t flushes = 0;
    for (std::size_t at = calls.find("sync("); at != std::string::npos;
         at = calls.find("sync(", at + 1)) {
        ++flushes;
    }
    EXPECT_LE(flushes, 1u) << calls;
}

// A standard output that is closed (a reader such as head that has what it wanted) stops the
// run as a signal does: the templates whose group was converted are converted, the others left
// as they were, one line on standard error says so, and the status is 1. Groups are kept small
// by the shell's file limit, and strace holds the first write until the reader is gone.
TEST(ConvertCommandProgress, AClosedPipeStopsTheRunWithOneLine) {
    PRADELIX_NEEDS_STRACE();
    TempDir dir;
    std::vector<std::string> command = {
        "-c",
        "ulimit -n 40; (\"$0\" \"$@\"; echo \"status $?\" >&2) | true",
        testing::strace,
        "-f",
        "-qq",
        "-E",
        "ASAN_OPTIONS=detect_leaks=0",
        "-o",
        "/dev/null",
        "-e",
        "inject=write:delay_enter=500000:when=1",
        PRADELIX_CONVERT_PROGRAM,
        "--host",
        "macos",
        "--movie",
        "/m/cut.mov",
        "--json"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "t" + std::to_string(i) + ".xml";
        write_file(dir.path() / name, templateText);
        command.push_back(dir.file(name));
    }
    const testing::ProgramRun run = run_program("/bin/sh", command);

    std::size_t converted = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string now = read_file(dir.path() / ("t" + std::to_string(i) + ".xml"));
        EXPECT_TRUE(now.starts_with("<n>cut.mov</n>") || now == templateText) << i;
        converted += now.starts_with("<n>cut.mov</n>") ? 1 : 0;
    }
    EXPECT_GT(converted, 0u);
    EXPECT_LT(converted, 40u) << "the run went on after its output was gone";
    EXPECT_EQ(run.err, lines({report_line("cannot write to standard output: Broken pipe; "
                                          "stopped: " +
                                          std::to_string(converted) +
                                          " of 40 templates converted, the others left as they "
                                          "were"),
                              "status 1"}));
    EXPECT_EQ(testing::folder_entries(dir.path()).size(), 40u);
}

// Reading a list from a FIFO that no one writes to waits, and a stop ends the wait.
TEST(ConvertCommandLists, ReadingAFifoCanBeStopped) {
    TempDir dir;
    const std::filesystem::path fifo = dir.path() / "list";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::ProgramRun run;
    std::thread converting([&] {
        run = run_program(PRADELIX_CONVERT_PROGRAM, {"--host", "macos", "--movie", "/m/cut.mov",
                                                     "--files-from", testing::to_utf8(fifo)});
    });
    const pid_t converter = converter_in(dir.path());
    ASSERT_GT(converter, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(converter, SIGINT);
    // One that never ends is ended, so that the test fails rather than waits for ever.
    for (int i = 0; i < 50 && ::kill(converter, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(converter, SIGKILL);
    converting.join();

    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, lines({report_line("stopped: nothing converted")}));
}
#endif

// Windows allows such paths only to programs whose manifest says they are long-path aware and
// that reach files through wide calls.
TEST(ConvertCommandTemplates, ATemplateWithAPathOfMoreThan300CharactersConverts) {
    TempDir dir;
    std::filesystem::path folder = dir.path();
    while (testing::to_utf8(folder).size() < 300) {
        folder /= from_utf8("長いフォルダ名 long folder name");
    }
    std::filesystem::create_directories(folder);
    const std::string document = testing::to_utf8(folder / "board.xml");
    ASSERT_GT(document.size(), 300u);
    write_file(from_utf8(document), templateText);

    const testing::ProgramRun run =
        convert({"--host", "windows", "--movie", "C:\\Clips\\a.mov", document});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(from_utf8(document)).substr(0, 16), "<n>a.mov</n>\r\n<u");
}

#ifdef _WIN32
// The manifest that pradelix.exe and pradelix-convert.exe share, the only one in the program.
TEST(ConvertCommandManifest, IsEmbeddedOnceWithLongPathsAndUtf8) {
    const std::wstring program = from_utf8(PRADELIX_CONVERT_PROGRAM).wstring();
    const HMODULE module = LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    int manifests = 0;
    EnumResourceNamesW(
        module, MAKEINTRESOURCEW(24),
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const HGLOBAL loaded = LoadResource(module, found);
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(module, found));
    FreeLibrary(module);
    for (std::string_view setting :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
          "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
          "UTF-8<"}) {
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    }
}
#endif

} // namespace
} // namespace pradelix
