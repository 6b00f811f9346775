#include "case_name.h"
#include "placeholder_rules.h"
#include "rewrite_engine.h"

#include <cctype>
#include <gtest/gtest.h>

namespace pradelix {
namespace {

constexpr std::string_view xmlName = "QuibrelBoardMovie.mov";
constexpr std::string_view xmlLocation = "file:///Users/Documents/QuibrelBoard.mov";

PlaceholderRule rule(HostFamily host, DocumentKind kind) {
    return placeholder_rule(host, kind).value();
}

TEST(PlaceholderRule, TableHasExactlyTheFourRules) {
    struct Row {
        HostFamily host;
        DocumentKind kind;
        std::string_view name, location, prefix;
    };
    const Row rows[] = {
        {HostFamily::Darwin, DocumentKind::Xml, xmlName, xmlLocation, ""},
        {HostFamily::Darwin, DocumentKind::Fcpxml, "QuibrelBoard.mov", "file:///Users/Documents",
         ""},
        {HostFamily::Windows, DocumentKind::Xml, xmlName, xmlLocation, "file://localhost/"},
        {HostFamily::Windows, DocumentKind::Fcpxml, "QuibrelBoard.mov", "file:///Users/Documents",
         "file://localhost/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::string(row.prefix));
        const auto found = placeholder_rule(row.host, row.kind);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->namePlaceholder, row.name);
        EXPECT_EQ(found->locationPlaceholder, row.location);
        EXPECT_EQ(found->locationPrefix, row.prefix);
    }
    EXPECT_FALSE(placeholder_rule(HostFamily::Darwin, DocumentKind::Other));
    EXPECT_FALSE(placeholder_rule(HostFamily::Windows, DocumentKind::Other));
}

TEST(QuoteMoviePath, EncodesExamplePaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C:/Users/me/My Movie.mov", "C%3A/Users/me/My%20Movie.mov"},
        {"/Users/me/a~b_c-d.e/f+g&h.mov", "/Users/me/a~b_c-d.e/f%2Bg%26h.mov"},
        {"/Users/me/映像.mov", "/Users/me/%E6%98%A0%E5%83%8F.mov"},
        {"/a/100%#?\"'\n.mov", "/a/100%25%23%3F%22%27%0A.mov"},
        {"", ""},
    };
    for (const auto& [path, quoted] : cases) {
        EXPECT_EQ(quote_movie_path(path), quoted) << path;
    }
}

TEST(QuoteMoviePath, EveryByteIsKeptOrEncodedInUpperCaseHex) {
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const std::string quoted = quote_movie_path(std::string_view(&byte, 1));
        const bool unreserved =
            std::isalnum(value) || std::string_view("_.-~/").find(byte) != std::string_view::npos;
        if (unreserved && value < 128) {
            EXPECT_EQ(quoted, std::string(1, byte)) << value;
        } else {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", value);
            EXPECT_EQ(quoted, expected) << value;
        }
    }
}

TEST(EscapeXml, EscapesTheFiveSpecialCharactersOnly) {
    EXPECT_EQ(escape_xml("Tom & Jerry <\"cut\"> 'v2'.mov"),
              "Tom &amp; Jerry &lt;&quot;cut&quot;&gt; &apos;v2&apos;.mov");
    EXPECT_EQ(escape_xml("cut 1 映像 100%.mov"), "cut 1 映像 100%.mov");
    EXPECT_EQ(escape_xml("&amp;"), "&amp;amp;");
}

struct RewriteCase {
    const char* what;
    HostFamily host;
    DocumentKind kind;
    std::string_view text, movieName, moviefilepath, expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.what;
}

class RewriteText : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteText, GivesExpectedText) {
    const RewriteCase& c = GetParam();
    EXPECT_EQ(rewrite_text(c.text, rule(c.host, c.kind), c.movieName, c.moviefilepath), c.expected);
}

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Windows = HostFamily::Windows;
constexpr auto Xml = DocumentKind::Xml;
constexpr auto Fcpxml = DocumentKind::Fcpxml;

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteText,
    ::testing::Values(
        RewriteCase{"NoPlaceholderUnchanged", Darwin, Xml, "<a>QuibrelBoard file:///Users</a>\r\n",
                    "x.mov", "/x.mov", "<a>QuibrelBoard file:///Users</a>\r\n"},
        RewriteCase{"EmptyText", Windows, Fcpxml, "", "x.mov", "/x.mov", ""},
        RewriteCase{"DarwinXmlExample", Darwin, Xml,
                    "<name>QuibrelBoardMovie.mov</name>"
                    "<pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>",
                    "cut 1.mov", "/Users/me/Shots/cut 1.mov",
                    "<name>cut 1.mov</name><pathurl>/Users/me/Shots/cut%201.mov</pathurl>"},
        RewriteCase{"WindowsXmlIsFileUrl", Windows, Xml,
                    "QuibrelBoardMovie.mov|file:///Users/Documents/QuibrelBoard.mov",
                    "My Movie.mov", "C:/Users/me/My Movie.mov",
                    "My Movie.mov|file://localhost/C%3A/Users/me/My%20Movie.mov"},
        RewriteCase{"EveryOccurrence", Darwin, Xml,
                    "QuibrelBoardMovie.movQuibrelBoardMovie.mov "
                    "file:///Users/Documents/QuibrelBoard.mov QuibrelBoardMovie.mov",
                    "a.mov", "/m/a.mov", "a.mova.mov /m/a.mov a.mov"},
        RewriteCase{"EmptyMovieDarwin", Darwin, Xml,
                    "[QuibrelBoardMovie.mov][file:///Users/Documents/QuibrelBoard.mov]", "", "",
                    "[][]"},
        RewriteCase{"EmptyMovieWindows", Windows, Xml,
                    "[QuibrelBoardMovie.mov][file:///Users/Documents/QuibrelBoard.mov]", "", "",
                    "[][file://localhost/]"},
        RewriteCase{"NameHoldingLocationIsReplacedInSecondStep", Darwin, Xml,
                    "QuibrelBoardMovie.mov", "file:///Users/Documents/QuibrelBoard.mov",
                    "/m/x y.mov", "/m/x%20y.mov"},
        RewriteCase{"InsertedNameIsNotSearchedAgain", Darwin, Xml, "QuibrelBoardMovie.mov",
                    "QuibrelBoardMovie.mov", "/m/a.mov", "QuibrelBoardMovie.mov"},
        RewriteCase{"FcpxmlFullLocationGetsLocationSlashName", Windows, Fcpxml,
                    "src=\"file:///Users/Documents/QuibrelBoard.mov\"", "a b.mov", "D:/c/a b.mov",
                    "src=\"file://localhost/D%3A/c/a%20b.mov/a b.mov\""},
        RewriteCase{"FcpxmlFolderLocationAlone", Darwin, Fcpxml,
                    "<asset name=\"QuibrelBoard.mov\" src=\"file:///Users/Documents\"/>", "b.mov",
                    "/v/b.mov", "<asset name=\"b.mov\" src=\"/v/b.mov\"/>"},
        RewriteCase{"NameIsXmlEscaped", Darwin, Xml, "<n>QuibrelBoardMovie.mov</n>",
                    "Tom & Jerry's <1>.mov", "/m/Tom & Jerry.mov",
                    "<n>Tom &amp; Jerry&apos;s &lt;1&gt;.mov</n>"},
        RewriteCase{"PartialPlaceholdersStay", Darwin, Xml,
                    "QuibrelBoardMovie.mo file:///Users/Documents/QuibrelBoard.mo", "a.mov",
                    "/a.mov", "QuibrelBoardMovie.mo file:///Users/Documents/QuibrelBoard.mo"},
        RewriteCase{"OverlappingCandidatesLeftmostWins", Darwin, Xml,
                    "QuibrelBoardMovieQuibrelBoardMovie.mov.mov", "a", "/a",
                    "QuibrelBoardMoviea.mov"},
        RewriteCase{"LineBreaksAndNonAsciiUntouched", Darwin, Fcpxml, "\r\n映像QuibrelBoard.mov\r",
                    "é.mov", "/é.mov", "\r\n映像é.mov\r"}),
    testing::CaseName());

} // namespace
} // namespace pradelix
