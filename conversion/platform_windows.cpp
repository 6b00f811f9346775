// The platform contract on Windows: wide-character calls throughout, so that paths are not
// narrowed to the ANSI code page; C runtime descriptors over the system's handles.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace pradelix::platform {

class FileAccess {
public:
    static int fd(const File& file) { return file.handle_; }
    static HANDLE handle(const File& file) {
        return reinterpret_cast<HANDLE>(_get_osfhandle(file.handle_));
    }
    static void adopt(File& file, int fd) {
        file.close();
        file.handle_ = fd;
    }
};

namespace {

// Where the byte lies that a conversion locks to mark the file as its own (see
// hold_against_writers): far past any data.
OVERLAPPED marker_byte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

// Every error the system reports is a Windows error in std::system_category(), whichever call saw
// it, so that one fault reads the same everywhere (in the system's words). Only the few outcomes
// the conversion acts on are std::errc values, as platform.h says: a lack of files among them.
std::error_code system_error(DWORD error) {
    if (error == ERROR_TOO_MANY_OPEN_FILES) {
        return std::make_error_code(std::errc::too_many_files_open);
    }
    return {static_cast<int>(error), std::system_category()};
}

std::error_code last_system_error() {
    return system_error(GetLastError());
}

// The Windows error behind a failed call of the C runtime: _doserrno where the system refused,
// otherwise the runtime's own errno in the nearest Windows terms.
std::error_code last_runtime_error() {
    if (_doserrno != 0) {
        return system_error(static_cast<DWORD>(_doserrno));
    }
    switch (errno) {
    case EBADF:
        return system_error(ERROR_INVALID_HANDLE);
    case EMFILE:
        return system_error(ERROR_TOO_MANY_OPEN_FILES);
    case ENOSPC:
        return system_error(ERROR_DISK_FULL);
    case ENOMEM:
        return system_error(ERROR_NOT_ENOUGH_MEMORY);
    case EACCES:
        return system_error(ERROR_ACCESS_DENIED);
    default:
        return system_error(ERROR_GEN_FAILURE);
    }
}

// The system's text for a Windows error, in UTF-8 whatever the ANSI code page is.
std::string windows_message(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        message.resize(static_cast<std::size_t>(std::max(size, 0)));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size,
                            nullptr, nullptr);
    }
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

// Hands a handle to file as a C runtime descriptor; closes the handle if that fails.
std::error_code adopt_handle(File& file, HANDLE handle, int flags) {
    _doserrno = 0;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        const std::error_code error = last_runtime_error();
        CloseHandle(handle);
        return error;
    }
    FileAccess::adopt(file, fd);
    return {};
}

std::int64_t nanoseconds(std::int64_t filetime) {
    return filetime * 100;
}

std::int64_t nanoseconds(const FILETIME& time) {
    return nanoseconds(static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

// Identity, size and times of an open handle.
std::error_code describe_handle(HANDLE handle, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION system{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &system) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return last_system_error();
    }
    // The C runtime's st_nlink is not always the file's link count; the system's is.
    info.links = system.nNumberOfLinks;
    info.readOnlyAttribute = (system.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.device = system.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(system.nFileIndexHigh) << 32) | system.nFileIndexLow;
    info.size = (static_cast<std::uint64_t>(system.nFileSizeHigh) << 32) | system.nFileSizeLow;
    info.modified = nanoseconds(system.ftLastWriteTime);
    info.changed = nanoseconds(basic.ChangeTime.QuadPart);
    return {};
}

} // namespace

std::error_code File::close() {
    if (handle_ < 0) {
        return {};
    }
    // Windows lets go of a closed handle's locks when it gets to it; the next conversion of the
    // same file, at once, must not find the marker still held. No lock is no error.
    OVERLAPPED at = marker_byte();
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(handle_)), 0, 1, 0, &at);
    _doserrno = 0;
    const int result = _close(handle_);
    handle_ = -1;
    return result == 0 ? std::error_code() : last_runtime_error();
}

// The C runtime's open shares neither deletion nor renaming; this handle does, so that
// probe_writable, which asks for delete access, does not trip over the document's own reader.
std::error_code open_for_reading(const fs::path& path, File& file) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_system_error();
    }
    return adopt_handle(file, handle, _O_RDONLY);
}

std::error_code create_unnamed(const fs::path&, File&) {
    return std::make_error_code(std::errc::not_supported);
}

// Hidden and temporary, since a leading dot hides nothing here. Other programs may read it but
// not delete it while it is open, which is what tells remove_if_abandoned() it is in use.
std::error_code create_new(const fs::path& path, File& file) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                   ? std::make_error_code(std::errc::file_exists)
                   : system_error(error);
    }
    return adopt_handle(file, handle, _O_WRONLY);
}

std::error_code give_name(File&, const File&, const fs::path&) {
    return std::make_error_code(std::errc::not_supported);
}

// A folder that holds an open file cannot be renamed on Windows: paths stay good, no handle is
// needed.
std::error_code open_folder(const fs::path&, File&) {
    return {};
}

std::error_code remove_in(const File&, const fs::path& path) {
    return DeleteFileW(path.c_str()) ? std::error_code() : last_system_error();
}

// Windows has no append-only folders.
bool append_only_folder(const fs::path&) {
    return false;
}

bool remove_if_abandoned(const fs::path& path) {
    return DeleteFileW(path.c_str()) != 0;
}

std::error_code inspect(const File& file, FileInfo& info) {
    struct _stat64 st {};
    _doserrno = 0;
    if (_fstat64(FileAccess::fd(file), &st) != 0) {
        return last_runtime_error();
    }
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return describe_handle(FileAccess::handle(file), info);
}

std::error_code inspect_path(const fs::path& path, FileInfo& info) {
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::make_error_code(std::errc::no_such_file_or_directory)
                   : system_error(error);
    }
    std::error_code error = describe_handle(handle, info);
    // A file deleted while others hold it open stays until they close it, but is gone already.
    FILE_STANDARD_INFO standard{};
    if (!error &&
        GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    BY_HANDLE_FILE_INFORMATION system{};
    info.regular =
        GetFileInformationByHandle(handle, &system) &&
        (system.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    CloseHandle(handle);
    return error;
}

// A conversion marks the file as its own with a lock on one byte far past any data: other
// programs' byte-range locks do not reach it, and it keeps nobody from reading or writing.
namespace {

bool lock_marker(HANDLE handle, DWORD flags) {
    OVERLAPPED at = marker_byte();
    return LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

} // namespace

bool held_by_conversion(const fs::path& path) {
    const HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool held = !lock_marker(probe, 0) && GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(probe); // which lets go of a lock it took
    return held;
}

// Reading and deleting stay shared, so that the conversion's own handles and the final
// replacement are not kept out; every other writer is.
std::error_code hold_against_writers(const fs::path& path, File& guard) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_system_error();
    }
    // Two conversions that passed probe_writable together: one of them goes on. A file system
    // without byte-range locks is no error.
    if (!lock_marker(handle, LOCKFILE_EXCLUSIVE_LOCK) && GetLastError() == ERROR_LOCK_VIOLATION) {
        CloseHandle(handle);
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return adopt_handle(guard, handle, _O_RDONLY);
}

std::error_code probe_writable(const fs::path& path) {
    const HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return last_system_error();
    }
    CloseHandle(probe);
    return {};
}

std::error_code read_some(File& file, char* buffer, std::size_t size, std::size_t& got) {
    _doserrno = 0;
    const int n = _read(FileAccess::fd(file), buffer,
                        static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) {
        return last_runtime_error();
    }
    got = static_cast<std::size_t>(n);
    return {};
}

std::error_code rewind(File& file) {
    _doserrno = 0;
    return _lseeki64(FileAccess::fd(file), 0, SEEK_SET) == 0 ? std::error_code()
                                                             : last_runtime_error();
}

std::error_code write_some(File& file, const char* data, std::size_t size, std::size_t& put) {
    _doserrno = 0;
    const int n = _write(FileAccess::fd(file), data,
                         static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) {
        return last_runtime_error();
    }
    if (n == 0) {
        return system_error(ERROR_WRITE_FAULT);
    }
    put = static_cast<std::size_t>(n);
    return {};
}

void start_write_back(File&, std::uint64_t, std::uint64_t) {}

// Windows shows no POSIX owner (inspect() gives every file the same), so nothing ever asks for
// one; replace() carries the security descriptor over.
std::error_code set_owner(File&, std::uint32_t, std::uint32_t) {
    return {};
}

// replace() carries the metadata over.
std::error_code copy_metadata(const File&, const FileInfo&, File&) {
    return {};
}

// ReplaceFileW keeps the replaced file's security descriptor, alternate data streams and
// other metadata on the new file. Its attributes and creation time are also set on the new file
// beforehand, so that they hold whichever way the file system goes. Where ReplaceFileW is not
// supported (some network file systems, which keep none of that), a plain rename is the
// fallback.
std::error_code add_link(const fs::path& path, const fs::path& link) {
    if (CreateHardLinkW(link.c_str(), path.c_str(), nullptr)) {
        return {};
    }
    switch (const DWORD error = GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_INVALID_FUNCTION: // FAT, exFAT
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS:
        return std::make_error_code(std::errc::operation_not_supported);
    default:
        return system_error(error);
    }
}

// MOVEFILE_WRITE_THROUGH: MoveFileExW returns only once the move is on the disk.
std::error_code rename_over(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : last_system_error();
}

// MOVEFILE_WRITE_THROUGH as for rename_over(); without MOVEFILE_REPLACE_EXISTING the move is
// refused where to exists.
std::error_code rename_new(const fs::path& from, const fs::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? std::make_error_code(std::errc::file_exists)
               : system_error(error);
}

// The permission bits are POSIX's; a new file's attributes here are create_new()'s.
std::error_code may_create_in(const fs::path&) {
    return {};
}

std::error_code make_ordinary(File& file, std::uint32_t) {
    FILE_BASIC_INFO basic{}; // times of 0 are left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(FileAccess::handle(file), FileBasicInfo, &basic, sizeof basic)
               ? std::error_code()
               : last_system_error();
}

std::error_code set_modified(const fs::path& path, std::int64_t modified) {
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_system_error();
    }
    FILETIME time{};
    const auto ticks = static_cast<std::uint64_t>(modified / 100);
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool set = SetFileTime(handle, nullptr, nullptr, &time) != 0;
    const std::error_code error = set ? std::error_code() : last_system_error();
    CloseHandle(handle);
    return error;
}

std::error_code make_folder(const fs::path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        return {};
    }
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? std::make_error_code(std::errc::file_exists)
               : system_error(error);
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_system_error();
    }
    FILETIME created{};
    const HANDLE original = CreateFileW(to.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (original == INVALID_HANDLE_VALUE) {
        return last_system_error();
    }
    const bool known = GetFileTime(original, &created, nullptr, nullptr) != 0;
    CloseHandle(original);
    const HANDLE replacement =
        CreateFileW(from.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (replacement == INVALID_HANDLE_VALUE) {
        return last_system_error();
    }
    const bool timed = !known || SetFileTime(replacement, &created, nullptr, nullptr);
    CloseHandle(replacement);
    if (!timed || !SetFileAttributesW(from.c_str(), attributes)) {
        return last_system_error();
    }
    if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr)) {
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_CALL_NOT_IMPLEMENTED) {
        return system_error(error);
    }
    // MOVEFILE_WRITE_THROUGH: MoveFileExW returns only once the move is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_system_error();
}

// What Windows promises, and what a conversion relies on for a power loss: FlushFileBuffers()
// returns once the file's data and metadata are written through the system's cache and the drive
// has been told to store its own. NTFS journals the rename that ReplaceFileW() makes (old or new
// after a power loss, never half), but ReplaceFileW() promises nothing of when that journal
// reaches the disk; a flush of the replaced file writes it, rename included (after
// MoveFileExW(MOVEFILE_WRITE_THROUGH) that is done already, and cheap to ask again). FAT and
// exFAT keep no journal; chkdsk recovers what a power loss left half done there. A whole volume
// can be flushed only by an administrator, so each file is flushed on its own, and each answer
// is that file's alone.
void flush_together(std::span<File* const> files, std::span<std::error_code> outcomes,
                    const std::atomic<bool>* stop) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stop != nullptr && stop->load()) {
            std::fill(outcomes.begin() + static_cast<std::ptrdiff_t>(i), outcomes.end(),
                      std::make_error_code(std::errc::operation_canceled));
            return;
        }
        outcomes[i] = FlushFileBuffers(FileAccess::handle(*files[i])) ? std::error_code()
                                                                      : last_system_error();
    }
}

// FlushFileBuffers() needs a handle that may write; the replacement's was closed for the rename.
void flush_renames_together(std::span<const RenameToFlush> renames,
                            std::span<std::error_code> outcomes) {
    for (std::size_t i = 0; i < renames.size(); ++i) {
        const HANDLE file = CreateFileW(renames[i].target->c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            outcomes[i] = last_system_error();
            continue;
        }
        outcomes[i] = FlushFileBuffers(file) ? std::error_code() : last_system_error();
        CloseHandle(file);
    }
}

// The C runtime offers no way to ask which descriptors are open without its checks of invalid
// ones stopping the program: its limit, less the standard streams. A group that finds none left
// all the same is completed, and the template tried again.
std::size_t files_free() {
    constexpr std::size_t standardStreams = 3;
    const auto most = static_cast<std::size_t>(_getmaxstdio());
    return most > standardStreams ? most - standardStreams : 0;
}

std::string describe(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        return windows_message(static_cast<DWORD>(error.value()));
    }
    return error.message();
}

std::string system_name() {
    return "Windows";
}

} // namespace pradelix::platform
