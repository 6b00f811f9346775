// Which dropped files fill the movie's values and which the document's, and which drops are
// refused. The window's tests drop real files; these add what only another host's paths show.
#include "dropped_files.h"

#include <gtest/gtest.h>

namespace pradelix {
namespace {

TEST(SortDroppedFiles, FillsAsThePickersWouldOnEitherHost) {
    const auto sorted = sort_dropped_files(
        {{.path = "D:\\Projekt\\ä b\\cut.MOV"}, {.path = "D:\\x.mov\\board.fcpxml"}},
        PathStyle::Windows);
    ASSERT_TRUE(sorted);
    ASSERT_TRUE(sorted->movie && sorted->document);
    EXPECT_EQ(sorted->movie->name, "cut.MOV");
    EXPECT_EQ(sorted->movie->path, "D:/Projekt/ä b/cut.MOV");
    EXPECT_EQ(sorted->document->name, "board.fcpxml");
    EXPECT_EQ(sorted->document->path, "D:/x.mov/board.fcpxml");

    // On macOS a backslash belongs to the name: this is a document, not a movie.
    const auto posix = sort_dropped_files({{.path = "/a/cut.mov\\board.xml"}}, PathStyle::Posix);
    ASSERT_TRUE(posix);
    EXPECT_FALSE(posix->movie);
    ASSERT_TRUE(posix->document);
    EXPECT_EQ(posix->document->name, "cut.mov\\board.xml");

    EXPECT_FALSE(sort_dropped_files({}, PathStyle::Posix));
    EXPECT_FALSE(sort_dropped_files({{.path = "C:\\a.mov\\"}}, PathStyle::Windows));
    EXPECT_FALSE(sort_dropped_files({{.path = "/a.mov", .folder = true}}, PathStyle::Posix));
}

} // namespace
} // namespace pradelix
