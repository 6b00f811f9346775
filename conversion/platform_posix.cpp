// The platform contract on Linux, macOS and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pradelix::platform {

class FileAccess {
public:
    static int fd(const File& file) { return file.handle_; }
    static void adopt(File& file, int fd) {
        file.close();
        file.handle_ = fd;
    }
};

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Opens path and hands the descriptor to file; the error when that failed.
std::error_code open_into(File& file, const fs::path& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        return last_error();
    }
    FileAccess::adopt(file, fd);
    return {};
}

} // namespace

std::error_code File::close() {
    if (handle_ < 0) {
        return {};
    }
    const int result = ::close(handle_);
    handle_ = -1;
    return result == 0 ? std::error_code() : last_error();
}

std::error_code open_for_reading(const fs::path& path, File& file) {
    // O_NONBLOCK keeps a FIFO from hanging the window; it changes nothing for regular files.
    return open_into(file, path, O_RDONLY | O_NONBLOCK);
}

std::error_code create_new(const fs::path& path, File& file) {
    return open_into(file, path, O_WRONLY | O_CREAT | O_EXCL, 0600);
}

std::error_code inspect(const File& file, FileInfo& info) {
    struct stat st {};
    if (::fstat(FileAccess::fd(file), &st) != 0) {
        return last_error();
    }
    info.regular = S_ISREG(st.st_mode);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.readOnlyAttribute = false;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.mode = st.st_mode & 07777;
    return {};
}

std::error_code probe_writable(const fs::path& path) {
    File probe;
    return open_into(probe, path, O_WRONLY | O_NONBLOCK);
}

std::error_code read_some(File& file, char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(FileAccess::fd(file), buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

std::error_code write_some(File& file, const char* data, std::size_t size, std::size_t& put) {
    for (;;) {
        const ssize_t n = ::write(FileAccess::fd(file), data, size);
        if (n > 0) {
            put = static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

void start_write_back([[maybe_unused]] File& file, [[maybe_unused]] std::uint64_t from,
                      [[maybe_unused]] std::uint64_t size) {
#ifdef __linux__
    ::sync_file_range(FileAccess::fd(file), static_cast<off64_t>(from), static_cast<off64_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#endif
}

void copy_owner_and_mode(File& file, const FileInfo& info) {
    const int fd = FileAccess::fd(file);
    if (::fchown(fd, info.owner, info.group) != 0) {
        [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), info.group);
    }
    ::fchmod(fd, static_cast<mode_t>(info.mode));
}

std::error_code flush(File& file) {
    return ::fsync(FileAccess::fd(file)) == 0 ? std::error_code() : last_error();
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

void flush_folder(const fs::path& folder) {
    File directory;
    if (!open_into(directory, folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY)) {
        ::fsync(FileAccess::fd(directory));
    }
}

std::string describe(const std::error_code& error) {
    return error.message();
}

std::string system_name() {
    utsname name{};
    if (::uname(&name) != 0) {
        return {};
    }
    return name.sysname;
}

} // namespace pradelix::platform
