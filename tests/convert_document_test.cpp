// What convert_document makes of a template on disk: every rule, line breaks in the host's form,
// a byte-order mark kept, UTF-8 checked to the end before anything is replaced, and names and
// folders in any script.
#include "case_name.h"
#include "convert_document.h"
#include "expected_report.h"
#include "platform.h"
#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include "picked_path.h"
#endif

namespace fs = std::filesystem;

namespace pradelix {
namespace {

using testing::expected_report;
using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Windows = HostFamily::Windows;
constexpr auto Xml = DocumentKind::Xml;
constexpr auto Fcpxml = DocumentKind::Fcpxml;

struct ConvertCase : testing::NamedCase {
    HostFamily host;
    DocumentKind kind;
    std::string_view before;
    std::string_view after;
};

class ConvertDocument : public testing::NamedCases<ConvertCase> {};

TEST_P(ConvertDocument, RewritesTheFileInPlace) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    const std::string document = dir.file(c.kind == Xml ? "board 映像.xml" : "board 映像.fcpxml");
    write_file(testing::from_utf8(document), c.before);

    const auto error =
        convert_document(c.host, c.kind, document, "cut 1.mov", "/Users/me/Shots/cut 1.mov");

    ASSERT_FALSE(error) << error->message();
    EXPECT_EQ(read_file(testing::from_utf8(document)), c.after);
    EXPECT_EQ(folder_entries(dir.path()).size(), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertDocument,
    ::testing::Values(
        ConvertCase{{"DarwinXml"},
                    Darwin,
                    Xml,
                    "<name>QuibrelBoardMovie.mov</name>\r\n<pathurl>file:///Users/Documents/"
                    "QuibrelBoard.mov"
                    "</pathurl>\r\n",
                    "<name>cut 1.mov</name>\n<pathurl>/Users/me/Shots/cut%201.mov</pathurl>\n"},
        ConvertCase{
            {"DarwinFcpxml"},
            Darwin,
            Fcpxml,
            "<asset name=\"QuibrelBoard.mov\" src=\"file:///Users/Documents/QuibrelBoard.mov\"/>\n",
            "<asset name=\"cut 1.mov\" src=\"/Users/me/Shots/cut%201.mov/cut 1.mov\"/>\n"},
        ConvertCase{
            {"WindowsXml"},
            Windows,
            Xml,
            "<name>QuibrelBoardMovie.mov</name>\n<pathurl>file:///Users/Documents/QuibrelBoard.mov"
            "</pathurl>\n",
            "<name>cut 1.mov</name>\r\n<pathurl>file://localhost//Users/me/Shots/cut%201.mov"
            "</pathurl>\r\n"},
        ConvertCase{{"WindowsFcpxml"},
                    Windows,
                    Fcpxml,
                    "src=\"file:///Users/Documents\"\rQuibrelBoard.mov",
                    "src=\"file://localhost//Users/me/Shots/cut%201.mov\"\r\ncut 1.mov"},
        // Each placeholder alone is enough; the cases below hold one so that they convert.
        ConvertCase{
            {"OnlyTheName"}, Darwin, Xml, "<n>QuibrelBoardMovie.mov</n>", "<n>cut 1.mov</n>"},
        ConvertCase{{"OnlyTheLocation"},
                    Windows,
                    Fcpxml,
                    "<u>file:///Users/Documents</u>",
                    "<u>file://localhost//Users/me/Shots/cut%201.mov</u>"},
        ConvertCase{{"LoneCrBecomesLfOnDarwin"},
                    Darwin,
                    Xml,
                    "QuibrelBoardMovie.mov\ra\rb\r\rc",
                    "cut 1.mov\na\nb\n\nc"},
        ConvertCase{{"MixedBreaksBecomeCrLfOnWindows"},
                    Windows,
                    Xml,
                    "QuibrelBoardMovie.mov a\nb\r\nc\rd\n\r",
                    "cut 1.mov a\r\nb\r\nc\r\nd\r\n\r\n"},
        ConvertCase{{"ByteOrderMarkKept"},
                    Darwin,
                    Xml,
                    "\xEF\xBB\xBF<a>QuibrelBoardMovie.mov</a>\r\n",
                    "\xEF\xBB\xBF<a>cut 1.mov</a>\n"},
        ConvertCase{{"NoByteOrderMarkAdded"},
                    Windows,
                    Fcpxml,
                    "<a>QuibrelBoard.mov</a>",
                    "<a>cut 1.mov</a>"},
        ConvertCase{{"ControlBytesSurvive"},
                    Windows,
                    Xml,
                    std::string_view("QuibrelBoardMovie.mov a\x1A\0b\n", 27),
                    std::string_view("cut 1.mov a\x1A\0b\r\n", 16)}),
    testing::CaseName());

TEST(ConvertDocumentFailure, LeavesTheDocumentAndFolderAsTheyWere) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder.xml");
    const std::string invalid = "<a>QuibrelBoardMovie.mov</a>\n\xC3(\n";
    write_file(dir.path() / "bad.xml", invalid);
    const std::string missing = dir.file("missing.xml");
    const std::string folder = dir.file("folder.xml");
    const std::string bad = dir.file("bad.xml");
    const std::vector<std::string> before = folder_entries(dir.path());

    const std::pair<std::string, std::string> cases[] = {
        {missing, testing::no_such_file_reason()},
        {folder, "Is a directory"},
        {bad, "not valid UTF-8 at line 2, column 1 (byte 29)"},
    };
    for (const auto& [path, why] : cases) {
        const auto error = convert_document(Darwin, Xml, path, "a.mov", "/a.mov");
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(report_line(*error), expected_report("read", path, why));
    }
    EXPECT_EQ(read_file(dir.path() / "bad.xml"), invalid);
    EXPECT_EQ(folder_entries(dir.path()), before);
}

// A template without a placeholder, most often one converted already, is not touched at all (not
// even replaced by the same bytes) and the user is told why; its placeholders are gone for good
// once a conversion has run.
TEST(ConvertDocumentFailure, WithoutAPlaceholderTheTemplateIsLeftUntouched) {
    struct Case {
        const char* what;
        HostFamily host;
        DocumentKind kind;
        std::string_view text;
    };
    const Case cases[] = {
        {"empty", Windows, Xml, ""},
        {"converted already on macOS", Darwin, Xml,
         "<name>cut 1.mov</name>\n<pathurl>/Users/me/Shots/cut%201.mov</pathurl>\n"},
        {"converted already on Windows", Windows, Fcpxml,
         "<asset name=\"cut 1.mov\" src=\"file://localhost/C%3A/cut%201.mov/cut 1.mov\"/>\r\n"},
        {"an .xml template with the .fcpxml folder URL only", Darwin, Xml,
         "<u>file:///Users/Documents</u>\n"},
        {"placeholders cut by line breaks", Darwin, Xml,
         "QuibrelBoard\nMovie.mov file:///Users/\r\nDocuments/QuibrelBoard.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = c.kind == Xml ? "board.xml" : "board.fcpxml";
        const fs::path document = dir.path() / name;
        write_file(document, c.text);
        platform::FileInfo before;
        ASSERT_FALSE(platform::inspect_path(document, before));

        const auto error =
            convert_document(c.host, c.kind, dir.file(name), "cut 1.mov", "/Users/me/cut 1.mov");

        ASSERT_TRUE(error);
        EXPECT_EQ(report_line(*error),
                  expected_report("convert", dir.file(name),
                                  "it holds no placeholder for the movie (was it converted "
                                  "already?)"));
        platform::FileInfo after;
        ASSERT_FALSE(platform::inspect_path(document, after));
        EXPECT_TRUE(same_file_unchanged(before, after)) << "the template was written or replaced";
        EXPECT_EQ(read_file(document), c.text);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{name});
    }
}

// The movie's name goes into the text as it is: a name that is not UTF-8 or holds a character XML
// cannot hold would leave a template that no longer parses, and that this program then refuses.
TEST(ConvertDocumentFailure, AMovieThatCannotGoIntoTheTemplateIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string_view name;
        std::string_view path;
        std::string_view reason;
    };
    const Case cases[] = {
        {"no movie chosen", "", "", "no movie was chosen"},
        {"the name left empty", "", "/m/a.mov", "the movie's name is empty"},
        {"U+0001", "a\x01.mov", "/m/a.mov",
         "the movie's name holds U+0001 at character 2, which an XML document cannot hold"},
        {"escape", "\x1B[1m.mov", "/m/a.mov",
         "the movie's name holds U+001B at character 1, which an XML document cannot hold"},
        {"form feed", "cut\f1.mov", "/m/a.mov",
         "the movie's name holds U+000C at character 4, which an XML document cannot hold"},
        {"U+FFFE", "映\xEF\xBF\xBE.mov", "/m/a.mov",
         "the movie's name holds U+FFFE at character 2, which an XML document cannot hold"},
        {"a Latin-1 file name", "caf\xE9.mov", "/m/caf\xE9.mov",
         "the movie's path is not valid UTF-8 at byte 6"},
        {"a Latin-1 name typed in", "caf\xE9.mov", "/m/cafe.mov",
         "the movie's name is not valid UTF-8 at byte 3"},
        {"a lone surrogate from a Windows name", "a\xED\xA0\x80.mov", "C:/a.mov",
         "the movie's name is not valid UTF-8 at byte 1"},
        // The window's pickers hand over files; the core refuses what names none all the same.
        {"a device", "COM1", "\\\\.\\COM1", "the movie's path is a device path, not a file"},
        {"a folder", "..", "C:\\Clips\\..", "the movie's path names a folder, not a file"},
        {"a reserved name", "aux.mov", "C:/aux.mov",
         "the movie's path holds \"aux.mov\", a name Windows keeps for a device"},
    };
    const std::string before = "<n>QuibrelBoardMovie.mov</n>\n<u>file:///Users/Documents/"
                               "QuibrelBoard.mov</u>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path() / "board.xml", before);

        const auto error = convert_document(Windows, Xml, dir.file("board.xml"), c.name, c.path);

        ASSERT_TRUE(error);
        EXPECT_EQ(report_line(*error), expected_report("convert", dir.file("board.xml"), c.reason));
        EXPECT_EQ(read_file(dir.path() / "board.xml"), before);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

// A template that is not UTF-8 is reported in terms a user can act on: where the first bad byte
// is, that it is UTF-16, or which encoding its declaration names. A name that is not ASCII would
// not read right in a template that declares another encoding.
TEST(ConvertDocumentFailure, ATemplateInAnotherEncodingIsReportedSoThatItCanBeSavedAsUtf8) {
    struct Case {
        const char* what;
        std::string_view text;
        std::string_view name;
        std::string_view report; // "" when it converts
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"UTF-16 little-endian", "\xFF\xFE<\0a\0>\0"sv, "cut.mov",
         "read: it is UTF-16 and must be saved as UTF-8 first"},
        {"UTF-16 big-endian", "\xFE\xFF\0<\0a\0>"sv, "cut.mov",
         "read: it is UTF-16 and must be saved as UTF-8 first"},
        // Without a byte-order mark, ASCII in UTF-16 is valid UTF-8 with a zero in every other
        // byte.
        {"UTF-16 little-endian without a mark", "<\0n\0>\0"sv, "cut.mov",
         "read: it is UTF-16 and must be saved as UTF-8 first"},
        {"UTF-16 big-endian without a mark", "\0<\0n\0>"sv, "cut.mov",
         "read: it is UTF-16 and must be saved as UTF-8 first"},
        {"UTF-16 big-endian without a mark, a line break first", "\0\n\0<\0n\0>"sv, "cut.mov",
         "read: it is UTF-16 and must be saved as UTF-8 first"},
        {"every kind of line break before the bad byte",
         "a\r\nb\rc\nd映é QuibrelBoardMovie.mov\xE9", "cut.mov",
         "read: not valid UTF-8 at line 4, column 26 (byte 35)"},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<n>caf\xE9</n>",
         "cut.mov",
         "read: not valid UTF-8 at line 2, column 7 (byte 50); it declares the encoding "
         "ISO-8859-1 and must be saved as UTF-8 first"},
        {"Latin-1 declared, ASCII text, a name that is not ASCII",
         "<?xml version='1.0' encoding = 'windows-1252' ?><n>QuibrelBoardMovie.mov</n>", "映像.mov",
         "convert: it declares the encoding windows-1252, in which the movie's name would not "
         "read right; save it as UTF-8 first"},
        {"Latin-1 declared, ASCII text, an ASCII name",
         "<?xml version='1.0' encoding='windows-1252'?><n>QuibrelBoardMovie.mov</n>", "cut.mov",
         ""},
        {"UTF-8 declared in lower case",
         "<?xml version=\"1.0\" encoding=\"utf8\"?><n>QuibrelBoardMovie.mov</n>", "映像.mov", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path() / "board.xml", c.text);

        const auto error = convert_document(Darwin, Xml, dir.file("board.xml"), c.name, "/m/a.mov");

        if (c.report.empty()) {
            EXPECT_FALSE(error) << error->message();
            continue;
        }
        ASSERT_TRUE(error);
        const std::string_view verb = c.report.substr(0, c.report.find(':'));
        EXPECT_EQ(report_line(*error),
                  expected_report(verb, dir.file("board.xml"), c.report.substr(verb.size() + 2)));
        EXPECT_EQ(read_file(dir.path() / "board.xml"), c.text);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

TEST(ConvertDocumentFailure, InvalidBytesFarPastTheFirstBlockStillLeaveTheDocument) {
    TempDir dir;
    std::string content(3 << 20, 'x');
    content += "QuibrelBoardMovie.mov\xED\xA0\x80";
    write_file(dir.path() / "big.xml", content);
    const auto error = convert_document(Windows, Xml, dir.file("big.xml"), "a.mov", "/a.mov");
    ASSERT_TRUE(error);
    EXPECT_NE(error->message().find("not valid UTF-8 at line 1, column " +
                                    std::to_string((3 << 20) + 22) + " (byte " +
                                    std::to_string((3 << 20) + 21) + ")"),
              std::string::npos)
        << error->message();
    EXPECT_EQ(read_file(dir.path() / "big.xml"), content);
    EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
}

TEST(ConvertDocumentNames, LineBreaksInTheMovieNameTakeTheHostsForm) {
    struct Case {
        HostFamily host;
        std::string_view name;
        std::string_view after;
    };
    const Case cases[] = {
        {Darwin, "cut\r1\r\n2\n3.mov", "<n>cut\n1\n2\n3.mov</n>\n"},
        {Windows, "cut\r1\r\n2\n3.mov", "<n>cut\r\n1\r\n2\r\n3.mov</n>\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.path() / "board.xml", "<n>QuibrelBoardMovie.mov</n>\n");
        ASSERT_FALSE(convert_document(c.host, Xml, dir.file("board.xml"), c.name, "/cut.mov"));
        EXPECT_EQ(read_file(dir.path() / "board.xml"), c.after);
    }
}

// A document longer than one read block and several write buffers, with every kind of line
// break, a CR LF pair cut by the end of the first read block, and 0x1A bytes, the first at the
// very start: a text-mode read ends at 0x1A, and a text-mode write adds a CR to every "\n",
// CR LF included.
TEST(WindowsLineBreaks, OneCrPerLineBreakOnDiskAndControlZSurvives) {
    std::string before = "\x1A<a>QuibrelBoardMovie.mov</a>\n";
    before.resize((64u << 10) - 1, 'x');
    before += "\r\n";
    while (before.size() < (3u << 20)) {
        for (const std::string_view line : {"<b>x\x1Ay</b>\r\n", "<c/>\r", "<d>\u6620</d>\n"}) {
            before += line;
        }
    }
    before += "<e/>\r";
    // Each CR LF, lone CR and lone LF becomes one CR LF.
    std::string expected;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\r' || before[i] == '\n') {
            expected += "\r\n";
            i += before[i] == '\r' && i + 1 < before.size() && before[i + 1] == '\n';
        } else {
            expected += before[i];
        }
    }
    expected.replace(expected.find("QuibrelBoardMovie.mov"), 21, "cut.mov");
    TempDir dir;
    write_file(dir.path() / "board.xml", before);

    ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                  "cut.mov", "C:/Clips/cut.mov"));

    const std::string after = read_file(dir.path() / "board.xml");
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "the rewritten document differs from the expected bytes";
    EXPECT_EQ(after.find("\r\r"), std::string::npos);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\r'),
              std::count(after.begin(), after.end(), '\n'));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\x1A'),
              std::count(before.begin(), before.end(), '\x1A'));
    EXPECT_EQ(after.substr(0, 12), "\x1A<a>cut.mov<");
}

#ifdef _WIN32

// A Windows name with a lone surrogate reaches the core as text that is not UTF-8 (see
// utf8_from_utf16). MinGW's library hands it on to the system as the surrogate it was, others
// refuse to convert it: either way a report, never an exception out of the conversion.
TEST(WindowsPaths, ATemplateNameThatIsNotUtf8IsReportedIfItNamesNoFile) {
    TempDir dir;
    const std::string document = dir.file("board") + "\xED\xA0\x80.xml";

    const auto error =
        convert_document(HostFamily::Windows, DocumentKind::Xml, document, "a.mov", "C:/a.mov");

    ASSERT_TRUE(error);
    const std::string start = expected_report("read", document, "");
    EXPECT_EQ(report_line(*error).substr(0, start.size()), start) << error->message();
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// A path as the pickers store it: UTF-8 with "/" separators.
std::string picked(const fs::path& path) {
    return chosen_file(testing::to_utf8(path), nativePathStyle).path;
}

// Folders named in several scripts, given to the core as UTF-8 with "/" as the pickers store
// them. The document is also reached through a UTF-16 name built independently of the core's
// conversion, which shows that the name on disk is the intended one and not its ANSI reading.
TEST(WindowsPaths, ConvertsInFoldersWithJapaneseAccentedAndSpacedNames) {
    struct Case {
        const char* folder;        // UTF-8, "/" between levels
        const wchar_t* wideFolder; // the same in UTF-16, "\\" between levels
    };
    const Case cases[] = {
        {"映像 プロジェクト", L"\u6620\u50cf \u30d7\u30ed\u30b8\u30a7\u30af\u30c8"},
        {"Café Montréal/Élan", L"Caf\u00e9 Montr\u00e9al\\\u00c9lan"},
        {"My Clips/2024 cut", L"My Clips\\2024 cut"},
        {"日本語/ä ö ü ß/çà 映",
         L"\u65e5\u672c\u8a9e\\\u00e4 \u00f6 \u00fc \u00df\\\u00e7\u00e0 \u6620"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir.path() / testing::from_utf8(c.folder);
        fs::create_directories(folder);
        const std::string document = picked(folder / testing::from_utf8("board 映像.fcpxml"));
        const std::string movie = picked(folder / testing::from_utf8("cut 1.mov"));
        const fs::path onDisk =
            dir.path().wstring() + L"\\" + c.wideFolder + L"\\board \u6620\u50cf.fcpxml";
        write_file(onDisk, "<a src=\"file:///Users/Documents\"/>\n");

        const auto error = convert_document(HostFamily::Windows, DocumentKind::Fcpxml, document,
                                            "cut 1.mov", movie);

        ASSERT_FALSE(error) << error->message();
        EXPECT_EQ(read_file(onDisk),
                  "<a src=\"file://localhost/" + quote_movie_path(movie) + "\"/>\r\n");
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board 映像.fcpxml"});
    }
}

#endif

} // namespace
} // namespace pradelix
