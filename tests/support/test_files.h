// Temporary folders and whole-file helpers for tests that work on real documents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pradelix::testing {

// A fresh folder, with a non-ASCII name, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    // A path inside the folder, written as UTF-8 text the way the window hands paths over.
    std::string file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

std::filesystem::path from_utf8(std::string_view utf8);
std::string to_utf8(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// What the system says when a file that should be there is not, in its words: "No such file or
// directory" on POSIX, the Windows error of a missing file on Windows (Wine has its own text).
std::string no_such_file_reason();

// The names in a folder, sorted: shows that no temporary file was left behind.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

} // namespace pradelix::testing
