// The few operating-system calls the conversion makes, declared once. platform_posix.cpp and
// platform_windows.cpp implement them; CMake builds the one for the target system.
//
// One error convention throughout: a call that can fail returns a std::error_code, empty on
// success; describe() turns it into the system's words ("Permission denied"), in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// What the conversion needs to know of an open file.
struct FileInfo {
    bool regular = false;
    std::uint64_t links = 1;
    bool readOnlyAttribute = false; // Windows' read-only attribute; POSIX has none
    // Owner, group and permission bits, for copy_owner_and_mode (POSIX only).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};

// Opens an existing file for reading, sharing it with others (on Windows including deletion and
// renaming, so that the document can be replaced while it is open). Does not block on a FIFO.
std::error_code open_for_reading(const std::filesystem::path& path, File& file);

// Creates a new file that did not exist (std::errc::file_exists if it did), readable and
// writable by its owner only, open for writing and not inherited by child processes.
std::error_code create_new(const std::filesystem::path& path, File& file);

std::error_code inspect(const File& file, FileInfo& info);

// Whether the file at path could be written and replaced now: on POSIX it opens for writing
// (refused for a read-only file or file system); on Windows it asks for write and delete access,
// which another program holding the file without sharing deletion also refuses.
std::error_code probe_writable(const std::filesystem::path& path);

// Reads up to size bytes into buffer; got is 0 at the end of the file. Retries interruptions.
std::error_code read_some(File& file, char* buffer, std::size_t size, std::size_t& got);

// Writes up to size bytes; put is how many were written (at least one on success).
std::error_code write_some(File& file, const char* data, std::size_t size, std::size_t& put);

// Asks the system to start storing [from, from + size) on the disk without waiting, so that the
// final flush has little left to do. A hint: where the system offers no such call it does nothing.
void start_write_back(File& file, std::uint64_t from, std::uint64_t size);

// Gives the file the owner, group and permission bits of info, as far as the user may. Owner and
// group can only be given away by a privileged user; otherwise the file stays the user's own,
// with the group kept where the user belongs to it. On Windows a new file already has the
// folder's inherited access rights, which is all a document that is not read-only has.
void copy_owner_and_mode(File& file, const FileInfo& info);

// Waits until the file's data are on the disk.
std::error_code flush(File& file);

// Renames from over to in one step: to is either the old or the new file at any moment.
std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename in the folder durable; a file system that cannot do this has still renamed.
void flush_folder(const std::filesystem::path& folder);

// The system's words for an error, in UTF-8, without a final full stop or line break.
std::string describe(const std::error_code& error);

// The name of the running system: uname's sysname on POSIX hosts, "Windows" on Windows.
std::string system_name();

} // namespace pradelix::platform
