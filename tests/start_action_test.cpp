// The Start button: which host and extension lead to which trace lines, conversion and end,
// failures reported with the window left usable, the Linux notice, and the name of the system.
#include "case_name.h"
#include "expected_report.h"
#include "recording_host.h"
#include "start_action.h"
#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#ifdef _WIN32
#include "picked_path.h"
#else
#include <sys/stat.h>
#endif

namespace pradelix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Three places for a movie: a bare name, a file URL, and a name with its folder in attributes. The
// .xml cases below change the first two and the .fcpxml cases the last two, so one template also
// shows what each conversion must leave alone.
constexpr std::string_view templateText =
    "<n>QuibrelBoardMovie.mov</n>\n<u>file:///Users/Documents/QuibrelBoard.mov</u>\n"
    "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\n";

struct BranchCase : testing::NamedCase {
    std::string os;
    std::string documentName;
    bool converts;
    bool notice;
    std::vector<std::string> traces; // "$DOC" and "$QUOTED" stand for the document and movie path
    std::string_view after;          // expected document, when it converts
};

class StartBranches : public testing::NamedCases<BranchCase> {};

TEST_P(StartBranches, TraceConvertAndEndAsTheHostAndExtensionSay) {
    const BranchCase& c = GetParam();
    TempDir dir;
    const std::string document = dir.file(c.documentName);
    write_file(testing::from_utf8(document), templateText);
    const std::string movie = dir.file("cut 1.mov");
    // file2 ends in .xml in every case, yet the board.fcpxml cases expect the .fcpxml branch, so
    // the extension has to come from file4.
    const SelectionValues values{
        .file1 = "cut 1.mov", .file2 = "ignored.xml", .file3 = movie, .file4 = document};
    testing::RecordingHost host(c.os);

    button3_clicked(values, host);

    std::vector<std::string> expected;
    for (const std::string& line : c.traces) {
        expected.push_back(line == "$DOC"      ? document
                           : line == "$QUOTED" ? quote_movie_path(movie)
                                               : line);
    }
    // Whole lists are compared, so a missing, extra or reordered trace fails; the FreeBSD case,
    // with its empty list, expects no trace at all.
    EXPECT_EQ(host.traces, expected);
    EXPECT_TRUE(host.reports.empty());
    EXPECT_EQ(host.notices, c.notice ? 1 : 0);
    // The || binds tighter than the ?:, so either flag gives one end. The Linux case has converts
    // false and notice true and expects 1; board.txt on Windows has both false and expects 0.
    EXPECT_EQ(host.ends, c.converts || c.notice ? 1 : 0);
    if (c.converts) {
        std::string after(c.after);
        // Each round searches from the start and replaces the 7 characters of $QUOTED. The loop
        // ends because a quoted path holds no dollar sign and so cannot bring the placeholder
        // back.
        for (std::size_t at; (at = after.find("$QUOTED")) != std::string::npos;) {
            after.replace(at, 7, quote_movie_path(movie));
        }
        EXPECT_EQ(read_file(testing::from_utf8(document)), after);
    } else {
        EXPECT_EQ(read_file(testing::from_utf8(document)), templateText);
    }
}

// The system name is handed to RecordingHost, so the Windows rows run on a POSIX machine too. They
// expect a localhost prefix before the quoted path and CRLF line breaks, where the Darwin rows
// expect the bare quoted path and LF. board.XML converts nothing because the extension has to
// match in case, while MINGW-Windows_NT only has to contain Windows.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartBranches,
    ::testing::Values(
        BranchCase{{"DarwinXml"},
                   "Darwin",
                   "board.xml",
                   true,
                   false,
                   {"Darwin", "$DOC", ".xml", "$QUOTED"},
                   "<n>cut 1.mov</n>\n<u>$QUOTED</u>\n<a n=\"QuibrelBoard.mov\" "
                   "s=\"file:///Users/Documents\"/>\n"},
        BranchCase{{"DarwinFcpxml"},
                   "Darwin",
                   "board.fcpxml",
                   true,
                   false,
                   {"Darwin", "$DOC", ".fcpxml"},
                   "<n>QuibrelBoardMovie.mov</n>\n<u>$QUOTED/cut 1.mov</u>\n<a n=\"cut 1.mov\" "
                   "s=\"$QUOTED\"/>\n"},
        BranchCase{{"DarwinOther"}, "Darwin", "board.XML", false, false, {"Darwin", "$DOC"}, ""},
        BranchCase{{"WindowsXml"},
                   "Windows",
                   "board.xml",
                   true,
                   false,
                   {"Windows", ".xml"},
                   "<n>cut 1.mov</n>\r\n<u>file://localhost/$QUOTED</u>\r\n"
                   "<a n=\"QuibrelBoard.mov\" s=\"file:///Users/Documents\"/>\r\n"},
        BranchCase{{"WindowsFcpxml"},
                   "Windows",
                   "board.fcpxml",
                   true,
                   false,
                   {"Windows", ".fcpxml"},
                   "<n>QuibrelBoardMovie.mov</n>\r\n<u>file://localhost/$QUOTED/cut 1.mov</u>\r\n"
                   "<a n=\"cut 1.mov\" s=\"file://localhost/$QUOTED\"/>\r\n"},
        BranchCase{{"WindowsOther"}, "Windows", "board.txt", false, false, {"Windows"}, ""},
        BranchCase{
            {"LinuxNeverTouchesTheDocument"}, "Linux", "board.xml", false, true, {"Linux"}, ""},
        BranchCase{{"UnknownHostDoesNothing"}, "FreeBSD", "board.xml", false, false, {}, ""},
        BranchCase{{"NameIsMatchedAsSubstring"},
                   "MINGW-Windows_NT",
                   "board.fcpxml",
                   true,
                   false,
                   {"Windows", ".fcpxml"},
                   "<n>QuibrelBoardMovie.mov</n>\r\n<u>file://localhost/$QUOTED/cut 1.mov</u>\r\n"
                   "<a n=\"cut 1.mov\" s=\"file://localhost/$QUOTED\"/>\r\n"}),
    testing::CaseName());

// One host takes all three presses, so its reports and counters add up across them: both failures
// must leave ends at 0, and the last press must raise it to 1.
TEST(StartAction, FailureIsReportedAndTheProgramGoesOn) {
    TempDir dir;
    const std::string document = dir.file("board.xml");
    // The text before the bad byte is 22 ASCII characters, so that byte has offset 22 counted from
    // zero and column 23 counted from one, as the report below must say.
    write_file(testing::from_utf8(document), "QuibrelBoardMovie.mov \xFF");
    testing::RecordingHost host("Darwin");

    button3_clicked({.file1 = "a.mov", .file2 = "board.xml", .file3 = "/a.mov", .file4 = document},
                    host);
    button3_clicked(
        {.file1 = "a.mov", .file2 = "board.xml", .file3 = "/a.mov", .file4 = dir.file("gone.xml")},
        host);

    EXPECT_EQ(host.reports,
              (std::vector<std::string>{"pradelix: cannot read \"" + document +
                                            "\": not valid UTF-8 at line 1, column 23 (byte 22)",
                                        "pradelix: cannot read \"" + dir.file("gone.xml") +
                                            "\": " + testing::no_such_file_reason()}));
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(read_file(testing::from_utf8(document)), "QuibrelBoardMovie.mov \xFF");

    // Once the cause is fixed, the next press converts.
    write_file(testing::from_utf8(document), "QuibrelBoardMovie.mov");
    button3_clicked({.file1 = "a.mov", .file2 = "board.xml", .file3 = "/a.mov", .file4 = document},
                    host);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(read_file(testing::from_utf8(document)), "a.mov");
}

// With every path empty, Darwin and Windows neither report nor end. Linux shows its notice and
// ends all the same, since that branch does not depend on a choice.
TEST(StartAction, NothingChosenConvertsNothing) {
    for (const char* os : {"Darwin", "Windows"}) {
        testing::RecordingHost host(os);
        button3_clicked({}, host);
        EXPECT_EQ(host.ends, 0) << os;
        EXPECT_TRUE(host.reports.empty()) << os;
    }
    testing::RecordingHost linux("Linux");
    button3_clicked({}, linux);
    EXPECT_EQ(linux.notices, 1);
    EXPECT_EQ(linux.ends, 1);
}

// What the user may have left behind by the time Start is pressed. Each case is reported (or
// quietly converts nothing), and a second Start once the document is a proper file goes through.
struct BadChoiceCase {
    const char* what;
    std::string_view chosen; // the document path, inside a fresh folder; "" for nothing chosen
    std::function<void(const std::filesystem::path&)> spoil; // done to that path after choosing
    std::string reason;                                      // "" when nothing is reported
};

TEST(StartAction, BadChoicesLeaveTheWindowUsable) {
    namespace fs = std::filesystem;
    // The document has already been written when this runs, and create_directory cannot put a
    // folder over a file, so the file goes first.
    const auto make_folder = [](const fs::path& p) {
        fs::remove(p);
        fs::create_directory(p);
    };
    // Whether a folder is reported depends on its name: Projekt has no extension and is passed
    // over without a report, while board.xml passes the extension check, so reading it is tried
    // and fails.
    const BadChoiceCase cases[] = {
        {"nothing chosen", "", nullptr, ""},
        {"a folder without extension", "Projekt", make_folder, ""},
        {"a path ending in a slash", "board.xml/", nullptr, ""},
        {"a folder named like a document", "board.xml", make_folder, "Is a directory"},
        {"deleted after choosing", "board.xml", [](const fs::path& p) { fs::remove(p); },
         testing::no_such_file_reason()},
#ifndef _WIN32
        {"replaced by a pipe after choosing", "board.xml",
         [](const fs::path& p) {
             // mkfifo fails on an existing path, so the document is removed first. Opening a pipe
             // for reading normally waits for a writer, and there is none here, so the conversion
             // has to refuse it by its type or the test would hang.
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         },
         "not a regular file"},
#endif
    };
    for (const BadChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string document = c.chosen.empty() ? "" : dir.file(c.chosen);
        const fs::path path = testing::from_utf8(document);
        // Nothing is written for an empty choice, which names no file, or for a path ending in a
        // slash, which can only name a folder.
        if (!c.chosen.empty() && !c.chosen.ends_with('/')) {
            write_file(path, "QuibrelBoardMovie.mov");
        }
        if (c.spoil) {
            c.spoil(path);
        }
        for (const char* os : {"Darwin", "Windows"}) {
            testing::RecordingHost host(os);
            button3_clicked(
                {.file1 = "a.mov", .file2 = "board.xml", .file3 = "/a.mov", .file4 = document},
                host);
            EXPECT_EQ(host.ends, 0) << os;
            if (c.reason.empty()) {
                EXPECT_TRUE(host.reports.empty()) << os;
            } else {
                EXPECT_EQ(host.reports, std::vector<std::string>{testing::expected_report(
                                            "read", document, c.reason)})
                    << os;
            }
        }

        // The user puts the document right (choosing it again if need be) and presses Start.
        const std::string fixed = dir.file("board.xml");
        std::error_code ignored;
        // The case has left an empty folder, a pipe or nothing at this path. A folder would make
        // the write below fail, and a pipe without a reader would make it wait.
        fs::remove(testing::from_utf8(fixed), ignored);
        write_file(testing::from_utf8(fixed), "QuibrelBoardMovie.mov");
        testing::RecordingHost host("Darwin");
        button3_clicked({.file1 = "a.mov", .file2 = "board.xml", .file3 = "/a.mov", .file4 = fixed},
                        host);
        EXPECT_TRUE(host.reports.empty());
        EXPECT_EQ(host.ends, 1);
        EXPECT_EQ(read_file(testing::from_utf8(fixed)), "a.mov");
    }
}

// An ordinary percent-decoder, to read the location back out of a document.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape counts only if two characters follow the percent sign; a shorter tail is
        // copied as it stands. In a%20b the sign is at 1, 20 is read as hexadecimal for 32, a
        // space, and i moves to 3, so the loop goes on with b at 4.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(StartAction, AMoviePathWithEveryKindOfCharacterGoesInIntact) {
    // Every ASCII character that both a POSIX file name and an XML document can hold, line
    // breaks and quotes included, and characters of two, three and four bytes in UTF-8.
    std::string name;
    for (int c = 1; c < 128; ++c) {
        // Adds 98 characters: the 96 from 0x20 to 0x7F less the slash, which separates folders,
        // plus tab, LF and CR. NUL cannot stand in a path, and XML 1.0 does not allow the other
        // control characters.
        if (c != '/' && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')) {
            name += static_cast<char>(c);
        }
    }
    name += " é 映像 \xF0\x9F\x8E\xAC.mov";
    // The folder has characters with a meaning of their own: in a URL a raw % starts an escape, #
    // a fragment and ? a query, and in XML & starts an entity.
    const std::string movie = "/Users/me/100% #1?&/" + name;
    TempDir dir;
    const std::string document = dir.file("board.xml");
    write_file(testing::from_utf8(document),
               "<n>QuibrelBoardMovie.mov</n><u>file:///Users/Documents/QuibrelBoard.mov</u>");
    // The Posix style is given outright, whatever system runs the test, because the backslash in
    // the name has to be an ordinary character and not a separator. The assertion after it proves
    // that the name was not cut there.
    const ChosenFile chosen = chosen_file(movie, PathStyle::Posix);
    ASSERT_EQ(chosen.name, name);
    testing::RecordingHost host("Darwin");

    button3_clicked(
        {.file1 = chosen.name, .file2 = "board.xml", .file3 = chosen.path, .file4 = document},
        host);

    ASSERT_EQ(host.ends, 1);
    ASSERT_TRUE(host.reports.empty());
    const std::string after = read_file(testing::from_utf8(document));
    const std::size_t split = after.find("</n><u>");
    ASSERT_NE(split, std::string::npos) << after;
    ASSERT_TRUE(after.starts_with("<n>") && after.ends_with("</u>")) << after;
    // Cuts by tag length: 3 for the opening tag, 7 for the pair searched for above, 4 for the
    // closing tag. With the name a and the location /a the text has 17 characters and split is 4,
    // so written is 1 character from 3 and location is 17 - 4 - 7 - 4 = 2 characters from 11.
    const std::string written = after.substr(3, split - 3);
    const std::string location = after.substr(split + 7, after.size() - split - 7 - 4);
    // Intact but for the lone CR, a line break, which takes the host's form like any other.
    std::string inserted = escape_xml(name);
    std::replace(inserted.begin(), inserted.end(), '\r', '\n');
    EXPECT_EQ(written, inserted);
    // Looks at the text itself, because the expected value above comes from the program's own
    // escape_xml and would share its mistakes.
    EXPECT_EQ(written.find_first_of("<>\"'\r"), std::string::npos);
    EXPECT_EQ(location.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789_.-~/%"),
              std::string::npos)
        << location;
    // Unlike in the name, the CR survives here: it is written as an escape, which a change of line
    // breaks does not touch.
    EXPECT_EQ(percent_decoded(location), movie);
    EXPECT_EQ(host.traces.back(), location);
}

#ifdef _WIN32
namespace fs = std::filesystem;

TEST(WindowsHost, StartSeesWindowsAndWritesAFileUrlWithCrLf) {
    EXPECT_EQ(host_os_name(), "Windows");

    TempDir dir;
    const fs::path folder = dir.path() / testing::from_utf8("Café 映像");
    fs::create_directory(folder);
    write_file(folder / "board.xml",
               "<n>QuibrelBoardMovie.mov</n>\n<u>file:///Users/Documents/QuibrelBoard.mov</u>\n");
    // What the pickers store for the two files, from the native paths.
    const ChosenFile movie =
        chosen_file(testing::to_utf8(folder / testing::from_utf8("cut 1.mov")), nativePathStyle);
    const ChosenFile document =
        chosen_file(testing::to_utf8(folder / "board.xml"), nativePathStyle);
    // Stored paths have forward slashes even on Windows. The check for :/ after the drive letter
    // matters below, where the path is split after its first two characters.
    ASSERT_EQ(movie.path.find('\\'), std::string::npos);
    ASSERT_EQ(movie.path.substr(1, 2), ":/") << movie.path;
    // The platform as the window provides it, except for the dialogs and the end of the process.
    testing::RecordingHost host;

    button3_clicked(
        {.file1 = movie.name, .file2 = document.name, .file3 = movie.path, .file4 = document.path},
        host);

    EXPECT_EQ(host.traces, (std::vector<std::string>{"Windows", ".xml"}));
    // The message is built only when the check fails, and then there is a first report to show.
    EXPECT_TRUE(host.reports.empty()) << host.reports.front();
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.notices, 0);
    // The drive's colon is escaped too. For C:/Temp/cut 1.mov the expected text has C, then %3A,
    // then the quoted form of /Temp/cut 1.mov, which starts at index 2.
    const std::string drive = movie.path.substr(0, 1);
    EXPECT_EQ(read_file(folder / "board.xml"), "<n>cut 1.mov</n>\r\n<u>file://localhost/" + drive +
                                                   "%3A" + quote_movie_path(movie.path.substr(2)) +
                                                   "</u>\r\n");
}
#endif

} // namespace
} // namespace pradelix
