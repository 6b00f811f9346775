// The host systems that have rewrite rules, and everything that differs between them, in one
// table: adding a host is adding a row to `hosts` (host_family.cpp).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace pradelix {

enum class HostFamily { Darwin, Windows };

// How a host writes a line break in the documents it is given.
enum class LineBreak { Lf, CrLf };

// How paths are written on a host: Windows also separates components with a backslash.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle nativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle nativePathStyle = PathStyle::Posix;
#endif

struct HostRules {
    HostFamily family;
    // What the running system's name contains on this host ("Darwin" in macOS's uname); also
    // the first trace line of Start.
    std::string_view systemName;
    // The names pradelix-convert takes for it with --host, the first one shown in its help.
    std::span<const std::string_view> commandNames;
    LineBreak lineBreak;
    // Put before the encoded movie path to form the location written into the document.
    std::string_view locationPrefix;
    // How its file pickers write paths.
    PathStyle pathStyle;
    // Whether Start also traces the document's path and, for an .xml document, the encoded
    // movie path.
    bool tracesPaths;
};

// Every host, in the order Start tries their system names.
std::span<const HostRules> hosts();

const HostRules& rules_for(HostFamily family);

// The name of the running system: uname's sysname on POSIX hosts, "Windows" on Windows.
std::string host_os_name();

// The host pradelix-convert's --host names, compared without regard to ASCII case.
const HostRules* host_by_command_name(std::string_view name);

} // namespace pradelix
