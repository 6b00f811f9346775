// Paths as the pickers hand them over: the extension that decides the rule, the kind of
// document, and what the two values of a picker hold, for either host's paths.
#include "picked_path.h"

#include <gtest/gtest.h>
#include <string_view>

namespace pradelix {
namespace {

TEST(ExtensionOf, FollowsTheLastDotOfTheLastComponent) {
    struct Case {
        std::string_view path;
        PathStyle style;
        std::string_view ext;
    };
    // Dots at the start of a name do not begin an extension, so ..xml has none while x..xml has
    // .xml. A final dot counts as an extension of its own. The last two rows take the same text
    // both ways: under Posix the backslash is part of the name and the extension is .d\board,
    // under Windows it separates folders and board has no dot.
    const Case cases[] = {
        {"/a/board.xml", PathStyle::Posix, ".xml"},
        {"/a/a.b.fcpxml", PathStyle::Posix, ".fcpxml"},
        {"board.XML", PathStyle::Posix, ".XML"},
        {"/a/.xml", PathStyle::Posix, ""},
        {"/a/..xml", PathStyle::Posix, ""},
        {"/a/x..xml", PathStyle::Posix, ".xml"},
        {"/a.d/board", PathStyle::Posix, ""},
        {"/a/board.", PathStyle::Posix, "."},
        {"", PathStyle::Posix, ""},
        {"C:/Clips/a.mov", PathStyle::Windows, ".mov"},
        {"C:\\Clips.d\\board", PathStyle::Windows, ""},
        {"C:\\Clips\\board.fcpxml", PathStyle::Windows, ".fcpxml"},
        {"/x/c.d\\board", PathStyle::Posix, ".d\\board"},
        {"/x/c.d\\board", PathStyle::Windows, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_of(c.path, c.style), c.ext) << c.path;
    }
}

// Extension_of keeps the case it finds and document_kind does not fold it, so board.XML is of kind
// Other.
TEST(DocumentKind, ComparesExactly) {
    EXPECT_EQ(document_kind(".xml"), DocumentKind::Xml);
    EXPECT_EQ(document_kind(".fcpxml"), DocumentKind::Fcpxml);
    for (std::string_view other : {"", ".XML", ".Fcpxml", "xml", ".xml ", ".mov", "."}) {
        EXPECT_EQ(document_kind(other), DocumentKind::Other) << other;
    }
}

TEST(ChosenFile, StoresSlashesAndTheLastComponent) {
    struct Case {
        std::string_view picked;
        PathStyle style;
        std::string_view name, path;
    };
    // Under Windows both separators end a component, and backslashes become slashes in the stored
    // path. Under Posix a backslash stays in both values. An empty pick gives two empty values,
    // not an error.
    const Case cases[] = {
        {"C:\\Clips\\a.mov", PathStyle::Windows, "a.mov", "C:/Clips/a.mov"},
        {"C:/Clips/a b.mov", PathStyle::Windows, "a b.mov", "C:/Clips/a b.mov"},
        {"/Users/me/Shots/cut 1.mov", PathStyle::Posix, "cut 1.mov", "/Users/me/Shots/cut 1.mov"},
        {"/odd/back\\slash.mov", PathStyle::Posix, "back\\slash.mov", "/odd/back\\slash.mov"},
        {"", PathStyle::Posix, "", ""},
    };
    for (const Case& c : cases) {
        const ChosenFile chosen = chosen_file(c.picked, c.style);
        EXPECT_EQ(chosen.name, c.name) << c.picked;
        EXPECT_EQ(chosen.path, c.path) << c.picked;
    }
}

#ifdef _WIN32
// Repeats the checks with the native style of a Windows build, adding mixed separators and a
// network path that begins with two backslashes.
TEST(WindowsPaths, NativePathsUseBackslashesAndSlashes) {
    EXPECT_EQ(nativePathStyle, PathStyle::Windows);
    struct Case {
        std::string_view path;
        std::string_view ext;
    };
    const Case cases[] = {
        {"C:\\Clips\\board.xml", ".xml"},
        {"C:/Clips/a.mov", ".mov"},
        {"C:\\Clips/mixed\\a.b.fcpxml", ".fcpxml"},
        {"\\\\server\\share\\board.XML", ".XML"},
        {"C:\\Clips.d\\board", ""},
        {"C:\\Clips\\.xml", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_of(c.path, nativePathStyle), c.ext) << c.path;
    }
    // The folder's non-ASCII characters must come through unchanged. In UTF-8 the bytes of such
    // characters are 0x80 or higher, so none of them can be taken for a backslash.
    const ChosenFile chosen = chosen_file("C:\\Clips\\映像\\cut 1.mov", nativePathStyle);
    EXPECT_EQ(chosen.name, "cut 1.mov");
    EXPECT_EQ(chosen.path, "C:/Clips/映像/cut 1.mov");
}
#endif

} // namespace
} // namespace pradelix
