// The few operating-system calls the conversion makes, declared once. platform_posix.cpp and
// platform_windows.cpp implement them; CMake builds the one for the target system.
//
// One error convention throughout: a call that can fail returns a std::error_code, empty on
// success; describe() turns it into the system's words ("Permission denied"), in UTF-8. Each
// system reports its errors in one category (errno values on POSIX, Windows errors on Windows),
// so that a fault reads the same whichever call saw it; the outcomes the conversion acts on are
// std::errc values wherever a call below names one, and so is a lack of files
// (std::errc::too_many_files_open) from any call that opens one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace pradelix::platform {

// An open file; closed when the object goes away (a failure to close is then ignored: call
// close() where it matters).
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    bool is_open() const { return handle_ >= 0; }
    std::error_code close();

private:
    friend class FileAccess;
    int handle_ = -1; // a C runtime descriptor on both systems
};

// What the conversion needs to know of a file.
struct FileInfo {
    bool regular = false;
    std::uint64_t links = 1;
    bool readOnlyAttribute = false; // Windows' read-only attribute; POSIX has none
    // Owner, group and permission bits, for copy_metadata (POSIX only).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    // Which file it is (device and inode; volume and file index on Windows), and the state of
    // its content: size, last modification and last change of its inode, in nanoseconds.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

// True when both describe the same file with the same size and times.
inline bool same_file_unchanged(const FileInfo& a, const FileInfo& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

// Opens an existing file for reading, sharing it with others (on Windows including deletion and
// renaming, so that the document can be replaced while it is open). Does not block on a FIFO.
std::error_code open_for_reading(const std::filesystem::path& path, File& file);

// Creates a file without a name in folder, readable and writable by its owner only, so that a
// conversion that is stopped leaves nothing behind; std::errc::not_supported where the system
// or file system has no such files. give_name() names it later. Like create_new(), it is marked
// as a conversion's for as long as it is open.
std::error_code create_unnamed(const std::filesystem::path& folder, File& file);

// Creates a new file that did not exist (std::errc::file_exists if it did), readable and
// writable by its owner only, open for writing and not inherited by child processes. While it
// is open, remove_if_abandoned() leaves it alone, and once it was renamed over a template,
// hold_against_writers() and held_by_conversion() take it for a conversion's, which it is. On
// Windows it is hidden and temporary.
std::error_code create_new(const std::filesystem::path& path, File& file);

// Gives a file made by create_unnamed() the name path, which must not exist: path's last part in
// folder when folder is open (see open_folder), wherever the folder is now.
std::error_code give_name(File& file, const File& folder, const std::filesystem::path& path);

// Gives the file at path a second name, link, beside the first (a hard link): no copy, and no
// time. std::errc::file_exists where link is taken; std::errc::operation_not_supported where the
// file system has no hard links (FAT, exFAT, some network ones), the file has as many as it may,
// or (Linux) the system keeps the user from linking another user's file.
std::error_code add_link(const std::filesystem::path& path, const std::filesystem::path& link);

// Gives the file at path the modification time modified, as inspect() tells it.
std::error_code set_modified(const std::filesystem::path& path, std::int64_t modified);

// Renames from to to, in one step, replacing a file of that name if there is one.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames from to to in one step where no file of that name is, and refuses with
// std::errc::file_exists where one is, changing nothing: Linux's renameat2(RENAME_NOREPLACE),
// macOS's renamex_np(RENAME_EXCL), Windows' MoveFileExW without MOVEFILE_REPLACE_EXISTING. Where
// the file system offers no such rename (some network and FUSE ones), a second name is made
// (link() refuses a name that is taken) and the first removed; where it has no hard links either,
// to is looked at first, and a file that appears between the look and the rename is replaced.
std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a file that create_new() or create_unnamed() made an ordinary file of the user's, as a
// program that creates a file with the permission bits mode makes it: on POSIX those bits less
// the ones the process's umask removes, or where the file system cannot hold them (FAT, exFAT,
// some FUSE ones refuse any change) the mode it shows; on Windows no longer hidden or temporary.
std::error_code make_ordinary(File& file, std::uint32_t mode);

// Whether this process may add files to the folder at path, as far as the system tells without
// adding one (POSIX: its permission bits and ACLs for the effective user, faccessat(AT_EACCESS));
// std::errc::permission_denied, or why it cannot be looked at. On Windows, where only trying
// tells, nothing.
std::error_code may_create_in(const std::filesystem::path& path);

// Makes the folder at path, its parent existing: std::errc::file_exists where anything is there.
// On POSIX its parent is flushed before it returns, so that the new name is on the disk, and on
// failure the folder is removed again; on Windows NTFS journals it, and the next flush of a file
// there writes the journal.
std::error_code make_folder(const std::filesystem::path& path);

// Opens a folder as a handle for remove_in() and flush_renames_together(), which then find it even
// once it was renamed or moved: readable where the user may read it, else (Linux) a handle that
// only names it. Where the system needs no such handle (Windows, where a folder that holds an open
// file cannot be renamed) it leaves folder closed, and that is no error.
std::error_code open_folder(const std::filesystem::path& path, File& folder);

// Removes the file named path's last part from folder (opened with open_folder), or the file at
// path when folder is not open.
std::error_code remove_in(const File& folder, const std::filesystem::path& path);

// Whether files in the folder at path may be added but never removed or renamed over (Linux's
// and macOS's append-only flag), so that a replacement would leave its temporary file behind.
bool append_only_folder(const std::filesystem::path& path);

// Removes the file at path if it is a temporary file that no running conversion holds (one left
// by a conversion that was stopped); true when it was removed.
bool remove_if_abandoned(const std::filesystem::path& path);

std::error_code inspect(const File& file, FileInfo& info);

// The same for whatever is at path now, without following a symbolic link there;
// std::errc::no_such_file_or_directory when nothing is.
std::error_code inspect_path(const std::filesystem::path& path, FileInfo& info);

// Keeps other conversions, and every other program that locks the file or (Windows) opens it
// at all, from writing the file at path until guard is closed; on POSIX exclusive advisory locks
// that every conversion takes and a read lock that a program's write lock waits for.
// std::errc::resource_unavailable_try_again when another conversion holds it,
// std::errc::device_or_resource_busy when another program holds any lock on it, shared or
// exclusive, flock or record lock (POSIX; where the system cannot tell the two apart, a flock
// is taken for a conversion's); a file system without locks is no error.
std::error_code hold_against_writers(const std::filesystem::path& path, File& guard);

// Whether another conversion holds the file at path (by hold_against_writers). Where the system
// cannot tell (POSIX without open file description locks), false.
bool held_by_conversion(const std::filesystem::path& path);

// Whether the file at path could be written and replaced now: on POSIX it opens for writing
// (refused for a read-only file or file system); on Windows it asks for write and delete access,
// which another program holding the file without sharing deletion also refuses.
std::error_code probe_writable(const std::filesystem::path& path);

// Reads up to size bytes into buffer; got is 0 at the end of the file. Retries interruptions.
std::error_code read_some(File& file, char* buffer, std::size_t size, std::size_t& got);

// Makes the next read start again at the file's first byte.
std::error_code rewind(File& file);

// Writes up to size bytes; put is how many were written (at least one on success).
std::error_code write_some(File& file, const char* data, std::size_t size, std::size_t& put);

// Asks the system to start storing [from, from + size) on the disk without waiting, so that the
// final flush has little left to do. A hint: where the system offers no such call it does nothing.
void start_write_back(File& file, std::uint64_t from, std::uint64_t size);

// Gives a file the owner and group (POSIX only; Windows' replace() keeps them). Only a privileged
// user can give a file away, and others only to a group they belong to:
// std::errc::operation_not_permitted otherwise.
std::error_code set_owner(File& file, std::uint32_t owner, std::uint32_t group);

// Gives the new file what the system keeps on the original besides its bytes and its owner. On
// POSIX: the permission bits and every extended attribute, POSIX ACLs included, and no ACL the
// original lacks (on macOS ACLs, extended attributes and the creation date). On Windows replace()
// keeps them. Each is set only where the new file's differs, so that a file system that shows
// every file alike (FAT, exFAT) and refuses to change that is no error; any part that differs
// and cannot be set is an error.
std::error_code copy_metadata(const File& original, const FileInfo& info, File& copy);

// Puts from in the place of to in one step: to is either the old or the new file at any moment.
// std::errc::no_such_file_or_directory when to is gone (on Windows it may go only now, when the
// last program that held it deleted lets go of it).
// On Windows the new file takes over the old one's attributes, creation time, security
// descriptor and alternate data streams.
std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether replace() needs the files it works on closed first: on Windows ReplaceFileW is refused
// while the original is held without sharing; on POSIX a rename needs nothing closed, and a
// conversion holds its locks through it.
#ifdef _WIN32
inline constexpr bool replaceNeedsFilesClosed = true;
#else
inline constexpr bool replaceNeedsFilesClosed = false;
#endif

// Waits until the data of each file are on the disk itself (its cache emptied), as a flush of
// each would, by the cheapest calls that keep that promise for all of them:
// - Linux: one syncfs() per file system where that is shown to do it (ext4 with a journal, xfs,
//   btrfs, on Linux 5.17 or later, where syncfs() reports write-back errors and a journal that
//   failed to commit): it writes every file, waits, and commits the journal with the drive's
//   cache flushed. Elsewhere (ext2, ext4 without a journal, network, FUSE, FAT, overlay) fsync()
//   of each file, which the kernel makes durable on its own.
// - macOS: fsync() of each file, which hands it to the drive, then F_FULLFSYNC once per disk,
//   which empties the drive's cache of all of them.
// - Windows: FlushFileBuffers() of each file (a whole volume can be flushed only by an
//   administrator).
// outcomes[i] is the answer for files[i]: that of the one call that covered it. A flush that
// failed is final: Linux reports a write-back error once per open file (a second fsync() of the
// same file returns 0 with the data lost), so nothing is flushed again to learn more, and every
// file a failed call covered failed.
// A stop, when given and set, is looked at before each call: once it is set, nothing more is
// flushed, and the files not yet flushed get std::errc::operation_canceled, so that what will be
// thrown away costs no time.
void flush_together(std::span<File* const> files, std::span<std::error_code> outcomes,
                    const std::atomic<bool>* stop = nullptr);

// A rename made by replace() over target, with what makes it durable.
struct RenameToFlush {
    const File* folder;      // the folder it happened in (open_folder), wherever it is now
    const File* replacement; // the renamed file, still open
    const std::filesystem::path* target;
};

// Waits until each rename is on the disk, as flush_together() does for data: on Linux one
// syncfs() per file system where it is shown to do that, elsewhere fsync() of each folder once
// (through the handle open_folder() gave; where that handle cannot be flushed, a folder the user
// may write but not read, syncfs() of the file system instead); on macOS each folder handed to
// the drive, then F_FULLFSYNC once per disk; on Windows a flush of each replaced file, which
// writes NTFS's journal, rename included. A file system that cannot flush a folder at all is no
// error. On Linux a flush that said yes is followed by a look at whether the file system now
// refuses changes: a commit of the renames that failed while another flush waited for it (ext4),
// or one after which the file system made itself read-only (btrfs), is told only to that other
// flush, or to none. The renames have happened either way: an error says only
// that they may not survive a power loss. outcomes[i] is the answer for renames[i], as for
// flush_together().
void flush_renames_together(std::span<const RenameToFlush> renames,
                            std::span<std::error_code> outcomes);

// How many more files this process may open now: its limit less the files it holds open (on
// Windows, where the C runtime cannot be asked which it holds, less its three standard streams).
std::size_t files_free();

// The system's words for an error, in UTF-8, without a final full stop or line break.
std::string describe(const std::error_code& error);

// The name of the running system: uname's sysname on POSIX hosts, "Windows" on Windows.
std::string system_name();

} // namespace pradelix::platform
