// A template's new content, written beside it and put in its place in one step by a Commit, or
// not at all.
//
//   ReplacementFile replacement(original.target(), leftovers);
//   replacement.open(original);     // a new, empty file beside the target, held
//   ... write replacement.file() ...
//   replacement.prepare(original);  // the original's metadata, and a name beside the target
//   commit.add(...); commit.run();  // flushed, renamed over the target, made durable
//
// Until a Commit has put it in place the target is untouched, and the destructor removes the new
// file: whatever fails or returns early, nothing is left beside the target.
#pragma once

#include "destination.h"
#include "original_document.h"
#include "platform.h"
#include "report.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pradelix {

// What stopped conversions may have left in folders, each listed once: a run that converts many
// templates in one folder lists it for the first of them only, not once for each. Temporary files
// that appear in a folder after it was listed are left for the next run.
class LeftoverListing {
public:
    // Removes the temporary files of conversions of target that were stopped (those no running
    // conversion holds); its folder is listed the first time.
    void remove_abandoned(const std::filesystem::path& target);

private:
    // A folder seen: whether it could be listed, and the names in it shaped like temporary files
    // not yet handled.
    struct Folder {
        bool listed = false;
        std::vector<std::u8string> names;
    };
    std::map<std::filesystem::path, Folder> folders_;
};

class ReplacementFile {
public:
    // target is the file to replace, a symbolic link already resolved: what is replaced is the
    // file itself, and a link to it stays a link; or, placed New or Over, where the converted
    // copy goes. leftovers is the listing of the run that this conversion is one of. backup, when
    // not empty, is where the target as it was is kept (see keep_backup()); Replace only.
    ReplacementFile(std::filesystem::path target, LeftoverListing& leftovers,
                    Placing placing = Placing::Replace, std::filesystem::path backup = {});
    ReplacementFile(const Destination& destination, LeftoverListing& leftovers)
        : ReplacementFile(destination.target, leftovers, destination.placing, destination.backup) {
        claims_ = destination.claims;
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Removes what stopped conversions of the target left beside it, then creates the new file:
    // without a name where the system has such files (a process that is stopped leaves nothing),
    // else as ".<target name>.<12 hex digits>.tmp", readable by its owner only until prepare().
    // The new file is given the original's owner and group (as it was opened) now,
    // before anything is written: where the user may not (a template of another user, or of a
    // group the user is not in) the replacement would change hands, and it is refused. A copy
    // placed New or Over stays the user's, and is refused where output_refused() says so.
    std::optional<Failure> open(const OriginalDocument& original);

    // Where the new content goes.
    platform::File& file() { return file_; }

    // Gives the new file the original's metadata (mode, extended attributes and ACLs; creation
    // date on macOS), read back to be sure the system kept every bit, and a name beside the
    // target: the last step before a Commit takes it. A copy placed New or Over gets the
    // original's permission bits less those the umask removes, and nothing else of it (see
    // platform::make_ordinary).
    std::optional<Failure> prepare(const OriginalDocument& original);

private:
    friend class Commit;

    // Renames the new file over the target, once it is flushed and the original was checked,
    // then takes a last look at the replaced original. On POSIX the original and the new file
    // stay open, and their locks held, through the rename; on Windows they are let go of just
    // before it, as ReplaceFileW needs.
    std::optional<Failure> put_in_place(OriginalDocument& original);

    // Keeps the target as it is, just before it is replaced, under the backup's name: a second
    // name of the same file, made under a temporary name, checked to name the file that was read
    // (another program may have put one of its own in its place since the last check), then
    // renamed over the backup, so that a backup of that name is replaced in one step. Where the
    // file system has no second names (FAT, exFAT), a copy instead (copy_backup()). Where it
    // cannot be made, nothing has changed.
    std::optional<Failure> keep_backup(OriginalDocument& original);
    // A copy of the original as it was read, under a temporary name beside the backup: with its
    // owner and metadata (as prepare() gives them), flushed, then closed, given its modification
    // time and renamed over the backup. Where the bytes are no longer those read, nothing has
    // changed.
    std::optional<Failure> copy_backup(OriginalDocument& original);
    std::optional<Failure> fill_backup_copy(OriginalDocument& original, platform::File& copy);
    std::optional<Failure> put_copy_in_place();
    std::optional<Failure> earlier_copy_there() const;

    Failure copy_failure(std::error_code error) const;
    std::error_code create_named();
    std::error_code name();

    std::filesystem::path target_;
    Placing placing_;
    std::filesystem::path backup_; // empty: none kept
    LeftoverListing& leftovers_;
    ClaimedNames* claims_ = nullptr; // where a copy put in place is recorded, if anywhere
    std::filesystem::path path_;     // the new file's name, once it has one; empty once committed
    platform::File folder_;          // where the new file is, even once the folder was moved
    platform::File file_;
};

} // namespace pradelix
