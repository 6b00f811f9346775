// The table of placeholders, the percent-encoding of the movie's path and the escaping of its
// name.
#include "placeholder_rules.h"

#include <cctype>
#include <gtest/gtest.h>

namespace pradelix {
namespace {

// The location placeholder ends in QuibrelBoard.mov, not in this name, so neither text occurs
// inside the other.
constexpr std::string_view xmlName = "QuibrelBoardMovie.mov";
constexpr std::string_view xmlLocation = "file:///Users/Documents/QuibrelBoard.mov";

TEST(PlaceholderRule, TableHasExactlyTheFourRules) {
    struct Row {
        HostFamily host;
        DocumentKind kind;
        std::string_view name, location, prefix;
    };
    // The kind alone decides the two placeholders and the host alone the prefix, so each pair of
    // placeholders appears twice.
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
        // Stops the test here, since the checks below dereference the optional.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->namePlaceholder, row.name);
        EXPECT_EQ(found->locationPlaceholder, row.location);
        EXPECT_EQ(found->locationPrefix, row.prefix);
    }
    EXPECT_FALSE(placeholder_rule(HostFamily::Darwin, DocumentKind::Other));
    EXPECT_FALSE(placeholder_rule(HostFamily::Windows, DocumentKind::Other));
}

TEST(QuoteMoviePath, EncodesExamplePaths) {
    // Slashes stay but a drive's colon is encoded. Other text is encoded byte by byte: 映 is three
    // bytes in UTF-8 and becomes %E6%98%A0.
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
    // An int can reach 256 and end the loop, and it stays non-negative for isalnum where char is
    // signed.
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        // The explicit length makes the zero byte a path of one character, expected as %00.
        const std::string quoted = quote_movie_path(std::string_view(&byte, 1));
        const bool unreserved =
            std::isalnum(value) || std::string_view("_.-~/").find(byte) != std::string_view::npos;
        // Bytes from 128 up must be encoded even if the locale's isalnum accepts them.
        if (unreserved && value < 128) {
            EXPECT_EQ(quoted, std::string(1, byte)) << value;
        } else {
            // Three characters and the terminator: 10 gives %0A.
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
    // The input is taken as plain text, so an entity already in it is escaped again.
    EXPECT_EQ(escape_xml("&amp;"), "&amp;amp;");
}

} // namespace
} // namespace pradelix
