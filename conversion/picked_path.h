// Paths as the file pickers hand them over, and what their names say about them.
#pragma once

#include "placeholder_rules.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pradelix {

// A path given as UTF-8 as the system's path: a path built from narrow text would use the ANSI
// code page on Windows.
std::filesystem::path path_from_utf8(std::string_view utf8);

// And back: a path as UTF-8 text (on POSIX its bytes as they are).
std::string utf8_from_path(const std::filesystem::path& path);

// A file as the pickers store it: the last component, and the whole path with "/" separators.
struct ChosenFile {
    std::string name;
    std::string path;
};
ChosenFile chosen_file(std::string_view pickedPath, PathStyle style);

// The extension of a path's last component, dot included; empty when the component has no dot
// or only dots before its last one.
std::string_view extension_of(std::string_view path, PathStyle style);

// Whether path is absolute in the host's form: /... on POSIX; on Windows a drive (C:\x or C:/x)
// or a share (\\server\x, either separator).
bool absolute_in(std::string_view path, PathStyle style);

// A movie path as the host names the file: on Windows a long-path form, \\?\C:\x or
// \\?\UNC\srv\share\x, becomes the path it stands for (C:\x, \\srv\share\x); any other
// path stays as it is.
std::string plain_movie_path(std::string_view path, PathStyle style);

// Why a movie path (made plain) cannot name a movie file on the host, naming what is at fault;
// nothing when it can. Both hosts: a last component that is empty, "." or "..". Windows also: a
// device path (\\.\COM1, \\?\ other than a drive or a share), a server without a share, and
// a name that Windows keeps for a device (CON, NUL, COM1...), that ends in a dot or a space, or
// that holds a character Windows does not allow in a name (< > : " | ? * and control
// characters). Whether it is absolute is the caller's to check.
std::optional<std::string> unfit_movie_path(std::string_view path, PathStyle style);

// ".xml" and ".fcpxml" exactly (case matters); anything else is Other.
DocumentKind document_kind(std::string_view ext);

} // namespace pradelix
