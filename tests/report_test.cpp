// What a user reads when a conversion fails: one line of one shape, the path escaped.
#include "convert_document.h"
#include "report.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <string>

namespace pradelix {
namespace {

using testing::TempDir;

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Xml = DocumentKind::Xml;

// The shape itself, spelt out once; every other test compares with lines report_line() makes.
TEST(Report, OneShapeForStandardErrorAndTheWarningBox) {
    const ConversionError error{"/Users/me/映像 \"1\".xml", {"replace", "it was changed"}};
    // A person on Windows reads the path with backslashes.
    const std::string shown = nativePathStyle == PathStyle::Windows
                                  ? "\\Users\\me\\映像 \\\"1\\\".xml"
                                  : "/Users/me/映像 \\\"1\\\".xml";
    EXPECT_EQ(error.message(), "cannot replace \"" + shown + "\": it was changed");
    EXPECT_EQ(report_line(error), "pradelix: cannot replace \"" + shown + "\": it was changed");
    EXPECT_EQ(report_line("converted \"a.xml\""), "pradelix: converted \"a.xml\"");
}

TEST(Report, APathIsAlwaysOneLine) {
    struct Case {
        std::string_view path;
        PathStyle style;
        std::string_view shown;
    };
    const Case cases[] = {
        {"/Users/me/映像 1.xml", PathStyle::Posix, "/Users/me/映像 1.xml"},
        {"/a\nb/c\"d\\e\r\t\x01\x7F.xml", PathStyle::Posix,
         "/a\\nb/c\\\"d\\\\e\\r\\t\\x01\\x7F.xml"},
        // C1 controls (U+009B is a terminal's CSI); other characters of that lead byte stay.
        {"/a\u009B2J\u0085\u00A0\u00E9.xml", PathStyle::Posix,
         "/a\\u009B2J\\u0085\u00A0\u00E9.xml"},
        {"C:\\Clips\\board.xml", PathStyle::Windows, "C:\\Clips\\board.xml"},
        {"Z:/clips/board.xml", PathStyle::Windows, "Z:\\clips\\board.xml"},
        {"//server/share/a\\b.xml", PathStyle::Windows, "\\\\server\\share\\a\\b.xml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_for_report(c.path, c.style), c.shown);
    }
#ifndef _WIN32
    TempDir dir;
    const std::string document = dir.file("two\nlines \"quoted\".xml");
    const auto error = convert_document(Darwin, Xml, document, "a.mov", "/a.mov");
    ASSERT_TRUE(error);
    EXPECT_EQ(report_line(*error), "pradelix: cannot read \"" + escape_for_report(document) +
                                       "\": No such file or directory");
    EXPECT_EQ(report_line(*error).find('\n'), std::string::npos);
#endif
}

} // namespace
} // namespace pradelix
