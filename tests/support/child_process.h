// Presses Start in a child process, optionally without privileges or under a file size limit,
// and brings back what it reported. For faults that only show for an unprivileged user (root
// may read and write anything) or that end a process (a file size limit). POSIX only.
#pragma once

#include "start_action.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pradelix::testing {

// The user and group "nobody" of Debian and most other systems.
inline constexpr std::uint32_t nobodyUser = 65534;
inline constexpr std::uint32_t nobodyGroup = 65534;

bool running_as_root();

// Makes a file or folder belong to the user the child runs as (when the tests run as root).
void give_to_child(const std::filesystem::path& path);

// The command line that runs command as the user nobody, without root's privileges (setpriv).
std::vector<std::string> as_nobody(std::vector<std::string> command);

struct ChildLimits {
    bool unprivileged = false;                  // as nobody when the tests run as root
    std::optional<std::uint64_t> fileSizeLimit; // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<std::uint64_t> processLimit;  // RLIMIT_NPROC, set after dropping privileges

    ChildLimits& as_nobody() { return unprivileged = true, *this; }
    ChildLimits& file_size(std::uint64_t bytes) { return fileSizeLimit = bytes, *this; }
    ChildLimits& processes(std::uint64_t count) { return processLimit = count, *this; }
};

// What the Start action asked of its host in the child.
struct ChildOutcome {
    std::vector<std::string> reports;
    bool ended = false;
};

// Runs button3_clicked(values, host) in a child process, with a RecordingHost that names os;
// a child that does not exit normally fails the calling test.
ChildOutcome start_in_child(const SelectionValues& values, const std::string& os,
                            ChildLimits limits);

} // namespace pradelix::testing
