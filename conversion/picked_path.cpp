/*
 * Takes movie and document paths apart as text, by the separators of the host they are meant for,
 * which need not be the system this runs on. No function here looks at the disk, so a path can
 * pass without naming an existing file. The checks share small helpers that find separators,
 * drives and device prefixes. A long-path form has to go through plain_movie_path() before
 * unfit_movie_path(), which refuses each device prefix still there.
 */
#include "picked_path.h"

#include "text.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace pradelix {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

namespace {

bool ends_component(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

// Scans back from the end. A path ending in a separator gives an empty view, and one without a
// separator comes back whole. The view points into path and lives no longer than its text.
std::string_view last_component(std::string_view path, PathStyle style) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (ends_component(path[i - 1], style)) {
            return path.substr(i);
        }
    }
    return path;
}

// "\\?\" or "\\.\" (either separator) at the start: the prefix of a device path.
bool device_prefix(std::string_view path, char kind) {
    return path.size() >= 4 && ends_component(path[0], PathStyle::Windows) &&
           ends_component(path[1], PathStyle::Windows) && path[2] == kind &&
           ends_component(path[3], PathStyle::Windows);
}

// The separator after the colon is required: "C:x" is relative to the drive's current folder, so
// it does not count as a drive path here.
bool drive_at(std::string_view path) {
    return path.size() >= 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && ends_component(path[2], PathStyle::Windows);
}

// The components of path between separators, empty ones included.
std::vector<std::string_view> components_of(std::string_view path, PathStyle style) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is pushed too: "/a/" gives
    // "", "a" and "". Even an empty path yields one component, which the call to back() in
    // unfit_movie_path() relies on.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || ends_component(path[i], style)) {
            components.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return components;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
    return out;
}

// Why Windows cannot give a file this name, or nothing.
std::optional<std::string> unfit_windows_name(std::string_view name) {
    for (const char c : name) {
        // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed,
        // and would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            return "the movie's path holds " + quoted(name) +
                   ", with a character that Windows "
                   "does not allow in a name";
        }
    }
    if (name.ends_with('.') || name.ends_with(' ')) {
        return "the movie's path holds " + quoted(name) +
               ", a name ending in a dot or a space, which Windows does not keep";
    }
    // Cut at the first dot, since a device name stays reserved with an extension: "nul.tar.gz" is
    // tested as "nul". Without a dot, find() gives npos and the whole name is the stem.
    const std::string_view stem = name.substr(0, name.find('.'));
    static constexpr std::string_view devices[] = {"CON", "PRN", "AUX", "NUL"};
    const bool numbered = stem.size() == 4 &&
                          (equal_ignoring_case(stem.substr(0, 3), "COM") ||
                           equal_ignoring_case(stem.substr(0, 3), "LPT")) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (numbered || std::any_of(std::begin(devices), std::end(devices),
                                [&](std::string_view d) { return equal_ignoring_case(stem, d); })) {
        return "the movie's path holds " + quoted(name) + ", a name Windows keeps for a device";
    }
    return std::nullopt;
}

} // namespace

bool absolute_in(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) {
        return path.starts_with('/');
    }
    // Asks only for two separators and the start of a server name; whether a share follows is for
    // unfit_movie_path() to tell.
    const bool share = path.size() >= 5 && ends_component(path[0], style) &&
                       ends_component(path[1], style) && !ends_component(path[2], style);
    return drive_at(path) || share;
}

std::string plain_movie_path(std::string_view path, PathStyle style) {
    if (style != PathStyle::Windows || !device_prefix(path, '?')) {
        return std::string(path);
    }
    const std::string_view rest = path.substr(4);
    if (drive_at(rest)) {
        return std::string(rest);
    }
    // For \\?\UNC\srv\share\x, rest is UNC\srv\share\x; dropping its first four characters and
    // putting two backslashes in front gives \\srv\share\x.
    if (rest.size() > 4 && equal_ignoring_case(rest.substr(0, 3), "UNC") &&
        ends_component(rest[3], PathStyle::Windows)) {
        return "\\\\" + std::string(rest.substr(4));
    }
    return std::string(path);
}

std::optional<std::string> unfit_movie_path(std::string_view path, PathStyle style) {
    const std::vector<std::string_view> components = components_of(path, style);
    const bool windows = style == PathStyle::Windows;
    const bool share = windows && !drive_at(path) && path.size() >= 2 &&
                       ends_component(path[0], style) && ends_component(path[1], style);
    // Tested before the share rules, because \\.\COM1 also starts with two separators: it splits
    // into four components and would otherwise be reported as a folder.
    if (windows && (device_prefix(path, '.') || device_prefix(path, '?'))) {
        return "the movie's path is a device path, not a file";
    }
    // \\server\share\...: two empty components, then the server, then the share.
    if (share && (components.size() < 4 || components[2].empty() || components[3].empty())) {
        return "the movie's path names a server but no share on it";
    }
    const std::string_view last = components.back();
    // With a share, four components are only the server and share: \\srv\share gives "", "",
    // "srv", "share", and a file on it needs a fifth.
    if (last.empty() || last == "." || last == ".." || (share && components.size() == 4)) {
        return "the movie's path names a folder, not a file";
    }
    if (!windows) {
        return std::nullopt;
    }
    // The drive's own component, "C:", is skipped because its colon would be refused as a
    // character. Empty components come from doubled or leading separators, and "." and ".." would
    // fail the trailing dot test, so these are passed over as well.
    for (std::size_t i = drive_at(path) ? 1 : 0; i < components.size(); ++i) {
        const std::string_view name = components[i];
        if (name.empty() || name == "." || name == "..") {
            continue;
        }
        if (auto why = unfit_windows_name(name)) {
            return why;
        }
    }
    return std::nullopt;
}

ChosenFile chosen_file(std::string_view pickedPath, PathStyle style) {
    ChosenFile chosen{{}, std::string(pickedPath)};
    if (style == PathStyle::Windows) {
        for (char& c : chosen.path) {
            if (c == '\\') {
                c = '/';
            }
        }
    }
    // The separators are all "/" by now, so the POSIX style fits both hosts. On POSIX a backslash
    // was left alone and stays part of the name.
    chosen.name = last_component(chosen.path, PathStyle::Posix);
    return chosen;
}

std::string_view extension_of(std::string_view path, PathStyle style) {
    const std::string_view name = last_component(path, style);
    const std::size_t dot = name.rfind('.');
    const std::size_t first = name.find_first_not_of('.');
    // A last dot with only dots before it starts no extension: in ".mov" the dot is at 0 and the
    // first other character at 1, so the result is empty. "a.tar.gz" gives ".gz", and "a." gives
    // just ".".
    if (dot == std::string_view::npos || first == std::string_view::npos || first > dot) {
        return {};
    }
    return name.substr(dot);
}

DocumentKind document_kind(std::string_view ext) {
    if (ext == ".xml") {
        return DocumentKind::Xml;
    }
    if (ext == ".fcpxml") {
        return DocumentKind::Fcpxml;
    }
    return DocumentKind::Other;
}

} // namespace pradelix
