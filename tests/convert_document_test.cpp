#include "case_name.h"
#include "convert_document.h"
#include "platform.h"
#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace pradelix {
namespace {

using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Windows = HostFamily::Windows;
constexpr auto Xml = DocumentKind::Xml;
constexpr auto Fcpxml = DocumentKind::Fcpxml;

struct ConvertCase {
    const char* what;
    HostFamily host;
    DocumentKind kind;
    std::string_view before;
    std::string_view after;
};

void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.what;
}

class ConvertDocument : public ::testing::TestWithParam<ConvertCase> {};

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
        ConvertCase{"DarwinXml", Darwin, Xml,
                    "<name>QuibrelBoardMovie.mov</name>\r\n<pathurl>file:///Users/Documents/"
                    "QuibrelBoard.mov"
                    "</pathurl>\r\n",
                    "<name>cut 1.mov</name>\n<pathurl>/Users/me/Shots/cut%201.mov</pathurl>\n"},
        ConvertCase{
            "DarwinFcpxml", Darwin, Fcpxml,
            "<asset name=\"QuibrelBoard.mov\" src=\"file:///Users/Documents/QuibrelBoard.mov\"/>\n",
            "<asset name=\"cut 1.mov\" src=\"/Users/me/Shots/cut%201.mov/cut 1.mov\"/>\n"},
        ConvertCase{
            "WindowsXml", Windows, Xml,
            "<name>QuibrelBoardMovie.mov</name>\n<pathurl>file:///Users/Documents/QuibrelBoard.mov"
            "</pathurl>\n",
            "<name>cut 1.mov</name>\r\n<pathurl>file://localhost//Users/me/Shots/cut%201.mov"
            "</pathurl>\r\n"},
        ConvertCase{"WindowsFcpxml", Windows, Fcpxml,
                    "src=\"file:///Users/Documents\"\rQuibrelBoard.mov",
                    "src=\"file://localhost//Users/me/Shots/cut%201.mov\"\r\ncut 1.mov"},
        ConvertCase{"LoneCrBecomesLfOnDarwin", Darwin, Xml, "a\rb\r\rc", "a\nb\n\nc"},
        ConvertCase{"MixedBreaksBecomeCrLfOnWindows", Windows, Xml, "a\nb\r\nc\rd\n\r",
                    "a\r\nb\r\nc\r\nd\r\n\r\n"},
        ConvertCase{"ByteOrderMarkKept", Darwin, Xml, "\xEF\xBB\xBF<a/>\r\n", "\xEF\xBB\xBF<a/>\n"},
        ConvertCase{"NoByteOrderMarkAdded", Windows, Fcpxml, "<a/>", "<a/>"},
        ConvertCase{"EmptyDocument", Windows, Xml, "", ""},
        ConvertCase{"ControlBytesSurvive", Windows, Xml, std::string_view("a\x1A\0b\n", 5),
                    std::string_view("a\x1A\0b\r\n", 6)}),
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
        {missing, "cannot read \"" + missing + "\": No such file or directory"},
        {folder, "cannot read \"" + folder + "\": Is a directory"},
        {bad, "cannot read \"" + bad + "\": not valid UTF-8 at byte 29"},
    };
    for (const auto& [path, message] : cases) {
        const auto error = convert_document(Darwin, Xml, path, "a.mov", "/a.mov");
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->message(), message);
    }
    EXPECT_EQ(read_file(dir.path() / "bad.xml"), invalid);
    EXPECT_EQ(folder_entries(dir.path()), before);
}

TEST(ConvertDocumentFailure, InvalidBytesFarPastTheFirstBlockStillLeaveTheDocument) {
    TempDir dir;
    std::string content(3 << 20, 'x');
    content += "QuibrelBoardMovie.mov\xED\xA0\x80";
    write_file(dir.path() / "big.xml", content);
    const auto error = convert_document(Windows, Xml, dir.file("big.xml"), "a.mov", "/a.mov");
    ASSERT_TRUE(error);
    EXPECT_NE(error->message().find("not valid UTF-8 at byte " + std::to_string((3 << 20) + 21)),
              std::string::npos)
        << error->message();
    EXPECT_EQ(read_file(dir.path() / "big.xml"), content);
    EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
}

// Another program at work on the document while it is converted: it must end up as that
// program left it, and the conversion must say so instead of reporting success.
struct OtherProgramCase {
    const char* what;
    bool atFirstBlock; // acts after the first block was read, otherwise once all was read
    std::function<void(const fs::path&)> act;
    // What the document holds afterwards, given what it held before.
    std::function<std::string(const std::string&)> left;
    bool refusedOnWindows; // Windows keeps other writers out while the document is converted
};

void PrintTo(const OtherProgramCase& c, std::ostream* os) {
    *os << c.what;
}

class AnotherProgram : public ::testing::TestWithParam<OtherProgramCase> {};

constexpr std::string_view othersText = "<other>saved meanwhile</other>\n";

// Opens for writing the way an editor would; false when the system refuses.
bool overwrite(const fs::path& path, std::string_view text, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    out << text;
    out.close();
    return !out.fail();
}

TEST_P(AnotherProgram, ChangingTheDocumentMeanwhileFailsTheConversionAndKeepsTheirText) {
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
    EXPECT_EQ(error->message(), "cannot replace \"" + testing::to_utf8(document) +
                                    "\": it was changed by another program during the conversion");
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
    Cases, AnotherProgram,
    ::testing::Values(
        OtherProgramCase{"EditorSavesByRename", false,
                         [](const fs::path& document) {
                             const fs::path saved = document.parent_path() / "board.xml~";
                             write_file(saved, othersText);
                             // Refused on Windows while the conversion has the document open.
                             std::error_code refused;
                             fs::rename(saved, document, refused);
                         },
                         [](const std::string&) { return std::string(othersText); }, true},
        OtherProgramCase{"RewrittenInPlaceWhileRead", true,
                         [](const fs::path& document) {
                             // Refused on Windows, where the conversion holds other writers off.
                             overwrite(document, othersText, std::ios::trunc);
                         },
                         [](const std::string&) { return std::string(othersText); }, true},
        OtherProgramCase{
            "AppendedWhileRead", true,
            [](const fs::path& document) { overwrite(document, othersText, std::ios::app); },
            [](const std::string& before) { return before + std::string(othersText); }, true},
        OtherProgramCase{
            "AppendedAfterTheLastRead", false,
            [](const fs::path& document) { overwrite(document, othersText, std::ios::app); },
            [](const std::string& before) { return before + std::string(othersText); }, true},
        OtherProgramCase{"Deleted", false, [](const fs::path& document) { fs::remove(document); },
                         [](const std::string&) { return std::string(); }, false}),
    testing::CaseName());

// What stopped conversions left beside a document goes with its next conversion; the file of a
// conversion still running, and anything that is not a temporary file of this document, stay.
TEST(ConvertDocumentLeftovers, AbandonedTemporaryFilesAreRemovedAndOthersStay) {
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

TEST(ConvertDocumentNames, NamesUpToTheFileSystemsLimitConvert) {
    // 79 Japanese characters and ".xml" are 241 bytes, 251 with 10 more ASCII letters; the
    // temporary file's name must still fit in 255.
    std::string japanese;
    for (int i = 0; i < 79; ++i) {
        japanese += "映";
    }
    for (const std::string& name : {japanese + ".xml", japanese + std::string(10, 'a') + ".xml",
                                    std::string(251, 'b') + ".xml"}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        TempDir dir;
        const std::string document = dir.file(name);
        write_file(testing::from_utf8(document), "<n>QuibrelBoardMovie.mov</n>\n");

        const auto error = convert_document(Darwin, Xml, document, "cut.mov", "/cut.mov");

        ASSERT_FALSE(error) << error->message();
        EXPECT_EQ(read_file(testing::from_utf8(document)), "<n>cut.mov</n>\n");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{name});
    }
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

TEST(ConvertDocumentReports, APathIsAlwaysOneLine) {
    struct Case {
        std::string_view path;
        PathStyle style;
        std::string_view shown;
    };
    const Case cases[] = {
        {"/Users/me/映像 1.xml", PathStyle::Posix, "/Users/me/映像 1.xml"},
        {"/a\nb/c\"d\\e\r\t\x01\x7F.xml", PathStyle::Posix,
         "/a\\nb/c\\\"d\\\\e\\r\\t\\x01\\x7F.xml"},
        {"C:\\Clips\\board.xml", PathStyle::Windows, "C:\\Clips\\board.xml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_for_report(c.path, c.style), c.shown);
    }
#ifndef _WIN32
    TempDir dir;
    const std::string document = dir.file("two\nlines \"quoted\".xml");
    const auto error = convert_document(Darwin, Xml, document, "a.mov", "/a.mov");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              "cannot read \"" + escape_for_report(document) + "\": No such file or directory");
    EXPECT_EQ(error->message().find('\n'), std::string::npos);
#endif
}

#ifndef _WIN32
TEST(ConvertDocumentMetadata, KeepsPermissionBits) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    for (const auto mode : {fs::perms(0640), fs::perms(0604), fs::perms(0777)}) {
        write_file(document, "QuibrelBoardMovie.mov");
        fs::permissions(document, mode);
        ASSERT_FALSE(convert_document(Darwin, Xml, testing::to_utf8(document), "b.mov", "/b.mov"));
        EXPECT_EQ(read_file(document), "b.mov");
        EXPECT_EQ(fs::status(document).permissions(), mode);
    }
}

TEST(ConvertDocumentMetadata, ThroughASymlinkRewritesTheTargetAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    write_file(dir.path() / "real" / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_symlink("real/board.xml", dir.path() / "link.xml");

    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("link.xml"), "b.mov", "/b.mov"));

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "link.xml")));
    EXPECT_EQ(fs::read_symlink(dir.path() / "link.xml"), "real/board.xml");
    EXPECT_EQ(read_file(dir.path() / "real" / "board.xml"), "b.mov");
    EXPECT_EQ(folder_entries(dir.path() / "real"), std::vector<std::string>{"board.xml"});
}

TEST(ConvertDocumentMetadata, ALinkIsResolvedOnceAndWhatWasReadIsWhatIsReplaced) {
    TempDir dir;
    write_file(dir.path() / "a.xml", "<a>QuibrelBoardMovie.mov</a>\n" + std::string(200'000, ' '));
    write_file(dir.path() / "b.xml", "<b>QuibrelBoardMovie.mov</b>\n");
    fs::create_symlink("a.xml", dir.path() / "link.xml");
    // Re-pointed while the first file is read.
    const auto repoint = [&](std::uint64_t) {
        if (fs::read_symlink(dir.path() / "link.xml") == "a.xml") {
            fs::remove(dir.path() / "link.xml");
            fs::create_symlink("b.xml", dir.path() / "link.xml");
        }
    };

    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("link.xml"), "c.mov", "/c.mov", repoint));

    EXPECT_EQ(read_file(dir.path() / "a.xml"), "<a>c.mov</a>\n" + std::string(200'000, ' '));
    EXPECT_EQ(read_file(dir.path() / "b.xml"), "<b>QuibrelBoardMovie.mov</b>\n");
    EXPECT_EQ(fs::read_symlink(dir.path() / "link.xml"), "b.xml");
}

TEST(ConvertDocumentMetadata, RefusesToSplitHardLinks) {
    TempDir dir;
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_hard_link(dir.path() / "board.xml", dir.path() / "other.xml");

    const auto error = convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov");

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              "cannot replace \"" + dir.file("board.xml") +
                  "\": it has other hard links, which replacing it would separate");
    EXPECT_EQ(read_file(dir.path() / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(read_file(dir.path() / "other.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(fs::hard_link_count(dir.path() / "board.xml"), 2u);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "other.xml"}));
}
#endif

} // namespace
} // namespace pradelix
