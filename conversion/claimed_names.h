// The names a run of many conversions writes, claimed before anything is written: the
// templates themselves, their backups and their converted copies. A name is known by the folder
// it is in, as the system finds that folder (device and inode, through whatever links and ".."
// the path holds), and by its last part, ASCII letters' case set aside, since the file systems of
// macOS and Windows take "Board.xml" and "board.xml" for one name. Never by the path's text.
//
//   ClaimedNames claims;
//   claims.claim_template("a/board.xml");             // every template of the run, first
//   claims.holder(backup);                            // who has that name already, if anyone
//   claims.claim(backup, ClaimedNames::Role::Backup, "a/board.xml");
#pragma once

#include "platform.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace pradelix {

class ClaimedNames {
public:
    enum class Role { Template, Backup, Copy };

    // Claims the name of the template at xmlfilepath (UTF-8), a symbolic link there resolved as a
    // conversion resolves it; a name that cannot be resolved (no such folder) claims nothing,
    // since nothing can be written there either.
    void claim_template(std::string_view xmlfilepath);

    // Claims path for role; of is the template (UTF-8) it is written for. The first claim of a
    // name stays.
    void claim(const std::filesystem::path& path, Role role, std::string_view of);

    // Who claimed path: "a template of this run", "the backup of "a/board.xml" in this run" or
    // "the converted copy of "a/board.xml" in this run"; nothing when no one did, or when its
    // folder cannot be found (then nothing can be written there).
    std::optional<std::string> holder(const std::filesystem::path& path) const;

    // The converted copies put in place, by what the system says of them just after: a disk
    // that takes two names for one beyond ASCII letters' case (exFAT, NTFS, APFS: "é.xml" and
    // "É.xml") is only told by the file found there. Not by inode: a FUSE file system numbers
    // each name it is asked for anew. path is where the copy was put.
    void placed(const platform::FileInfo& info, const std::filesystem::path& path);
    // Where the copy that info describes was put, if it is one of the run's.
    const std::filesystem::path* placed_as(const platform::FileInfo& info) const;

private:
    // The folder's device and inode, or where it cannot be opened (Windows opens no folder as a
    // file) its canonical path; then the name in lower case.
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::string, std::string>;
    using Folder = std::tuple<std::uint64_t, std::uint64_t, std::string>;

    std::optional<Key> key(const std::filesystem::path& path) const;

    struct Claim {
        Role role;
        std::string of;
    };
    std::map<Key, Claim> claims_;
    // Device, size, last modification and last change.
    using Placed = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
    std::map<Placed, std::filesystem::path> placed_;
    // Folders already found, by the text that named them: many templates share a folder.
    mutable std::map<std::filesystem::path, Folder> folders_;
};

} // namespace pradelix
