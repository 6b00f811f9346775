#include "case_name.h"
#include "convert_document.h"
#include "test_files.h"

#include <filesystem>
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

    ASSERT_FALSE(error) << error->message;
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
        EXPECT_EQ(error->message, message);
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
    EXPECT_NE(error->message.find("not valid UTF-8 at byte " + std::to_string((3 << 20) + 21)),
              std::string::npos)
        << error->message;
    EXPECT_EQ(read_file(dir.path() / "big.xml"), content);
    EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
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

TEST(ConvertDocumentMetadata, RefusesToSplitHardLinks) {
    TempDir dir;
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_hard_link(dir.path() / "board.xml", dir.path() / "other.xml");

    const auto error = convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov");

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "cannot replace \"" + dir.file("board.xml") +
                                  "\": it has other hard links, which replacing it would separate");
    EXPECT_EQ(read_file(dir.path() / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(read_file(dir.path() / "other.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(fs::hard_link_count(dir.path() / "board.xml"), 2u);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "other.xml"}));
}
#endif

} // namespace
} // namespace pradelix
