// The platform contract on Windows: wide-character calls throughout, so that paths are not
// narrowed to the ANSI code page; C runtime descriptors over the system's handles.
#include "platform.h"

#include <algorithm>
#include <cerrno>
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

std::error_code last_errno() {
    return {errno, std::generic_category()};
}

std::error_code last_system_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// errno for the Windows errors that opening an existing file gives, as the C runtime maps them.
int errno_for(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EINVAL;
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

} // namespace

std::error_code File::close() {
    if (handle_ < 0) {
        return {};
    }
    const int result = _close(handle_);
    handle_ = -1;
    return result == 0 ? std::error_code() : last_errno();
}

// The C runtime's open shares neither deletion nor renaming; this handle does, so that
// probe_writable, which asks for delete access, does not trip over the document's own reader.
std::error_code open_for_reading(const fs::path& path, File& file) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {errno_for(GetLastError()), std::generic_category()};
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        const std::error_code error = last_errno();
        CloseHandle(handle);
        return error;
    }
    FileAccess::adopt(file, fd);
    return {};
}

std::error_code create_new(const fs::path& path, File& file) {
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return last_errno();
    }
    FileAccess::adopt(file, fd);
    return {};
}

std::error_code inspect(const File& file, FileInfo& info) {
    struct _stat64 st {};
    if (_fstat64(FileAccess::fd(file), &st) != 0) {
        return last_errno();
    }
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    // The C runtime's st_nlink is not always the file's link count; the system's is.
    BY_HANDLE_FILE_INFORMATION system{};
    const bool known = GetFileInformationByHandle(FileAccess::handle(file), &system) != 0;
    info.links = known ? system.nNumberOfLinks : 1;
    info.readOnlyAttribute = known && (system.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return {};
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
    const int n = _read(FileAccess::fd(file), buffer,
                        static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) {
        return last_errno();
    }
    got = static_cast<std::size_t>(n);
    return {};
}

std::error_code write_some(File& file, const char* data, std::size_t size, std::size_t& put) {
    const int n = _write(FileAccess::fd(file), data,
                         static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) {
        return last_errno();
    }
    if (n == 0) {
        return std::make_error_code(std::errc::io_error);
    }
    put = static_cast<std::size_t>(n);
    return {};
}

void start_write_back(File&, std::uint64_t, std::uint64_t) {}

void copy_owner_and_mode(File&, const FileInfo&) {}

std::error_code flush(File& file) {
    return _commit(FileAccess::fd(file)) == 0 ? std::error_code() : last_errno();
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_system_error();
}

// MOVEFILE_WRITE_THROUGH has already made the rename durable.
void flush_folder(const fs::path&) {}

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
