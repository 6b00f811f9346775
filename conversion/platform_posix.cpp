// The platform contract on Linux, macOS and other POSIX systems.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#ifdef __APPLE__
#include <copyfile.h>
#include <sys/attr.h>
#endif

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

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void describe_stat(const struct stat& st, FileInfo& info) {
    info.regular = S_ISREG(st.st_mode);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.readOnlyAttribute = false;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.mode = st.st_mode & 07777;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
    info.modified = nanoseconds(st.st_mtimespec);
    info.changed = nanoseconds(st.st_ctimespec);
#else
    info.modified = nanoseconds(st.st_mtim);
    info.changed = nanoseconds(st.st_ctim);
#endif
}

// Gives the file the permission bits mode unless it has them.
std::error_code set_mode(int fd, std::uint32_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return last_error();
    }
    if ((st.st_mode & 07777) == mode) {
        return {};
    }
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? std::error_code() : last_error();
}

// The permission bits that the process's umask removes from the files it creates, read once.
// Linux tells it without changing it; elsewhere it is set and set back, which another thread
// creating a file at that moment would see.
mode_t process_umask() {
    static const mode_t mask = [] {
#ifdef __linux__
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status) != nullptr) {
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            }
            std::fclose(status);
            if (found) {
                return static_cast<mode_t>(value);
            }
        }
#endif
        const mode_t was = ::umask(077);
        ::umask(was);
        return was;
    }();
    return mask;
}

#ifdef __linux__
// The names of a file's extended attributes (those the user may read); empty where the file
// system keeps none.
std::error_code list_extended_attributes(int fd, std::vector<std::string>& list) {
    std::vector<char> names(1024);
    ssize_t length;
    while ((length = ::flistxattr(fd, names.data(), names.size())) < 0 && errno == ERANGE) {
        names.resize(names.size() * 4);
    }
    if (length < 0) {
        // A file system that keeps none at all says so in one of two ways.
        return errno == ENOTSUP || errno == ENOSYS ? std::error_code() : last_error();
    }
    for (const char* name = names.data(); name < names.data() + length;
         name += std::char_traits<char>::length(name) + 1) {
        list.emplace_back(name);
    }
    return {};
}

// The extended attributes of `to` become exactly those of `from` (named in original), POSIX ACLs
// (system.posix_acl_access) included. What the new file was given at its creation and the
// original lacks is removed: an ACL inherited from the folder's default ACL would grant access
// the template never granted. Only ACLs and user attributes are removed, so that a security label
// the system gives every new file stays; attributes the user may not read are not listed.
std::error_code copy_extended_attributes(int from, int to) {
    std::vector<std::string> original;
    std::vector<std::string> inherited;
    if (auto error = list_extended_attributes(from, original)) {
        return error;
    }
    if (auto error = list_extended_attributes(to, inherited)) {
        return error;
    }
    for (const std::string& name : inherited) {
        const bool removable = name == "system.posix_acl_access" || name.starts_with("user.");
        if (removable && std::find(original.begin(), original.end(), name) == original.end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return last_error();
        }
    }
    std::vector<char> value(4096);
    std::vector<char> existing(4096);
    for (const std::string& attribute : original) {
        const char* name = attribute.c_str();
        ssize_t size;
        while ((size = ::fgetxattr(from, name, value.data(), value.size())) < 0 &&
               errno == ERANGE) {
            value.resize(value.size() * 4);
        }
        if (size < 0) {
            if (errno == ENODATA) {
                continue; // removed since it was listed
            }
            return last_error();
        }
        // A value the new file already has (a security label the system gave it) is left as
        // it is: setting it could need rights the user lacks.
        existing.resize(std::max(existing.size(), static_cast<std::size_t>(size)));
        if (::fgetxattr(to, name, existing.data(), existing.size()) == size &&
            std::equal(value.begin(), value.begin() + size, existing.begin())) {
            continue;
        }
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) {
            return last_error();
        }
    }
    return {};
}
#endif

} // namespace

// POSIX locks are advisory: they keep out other conversions, which take the same lock, so that
// two of them cannot both read the same document and both replace it, and the programs that lock
// the file too. Programs that write without a lock are caught by the check, just before the
// rename, that the document was not changed. A conversion tells itself apart from other programs
// by a read lock on one byte far past any data, where no program's own record locks go (one over
// the whole file excepted): on the template it holds, and on its new file, which is the template
// once renamed. Open file description locks (Linux) stay with the file however many other
// descriptors of it the process closes; where the system has none (macOS), another program's
// flock is taken for a conversion's.
#ifdef F_OFD_SETLK
namespace {

constexpr off_t conversionMarker = std::numeric_limits<off_t>::max() - 1;

bool record_lock(int fd, int command, short type, off_t start, off_t length, struct flock& lock) {
    lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, command, &lock) == 0;
}

// Whether a record lock is another's: EAGAIN and EACCES say so; any other error is a file system
// that keeps no record locks, which is no refusal.
bool refused_by_lock() {
    return errno == EAGAIN || errno == EACCES;
}

// Marks fd, open for reading, as a conversion's. Refused only by a write lock over the whole
// file, which no conversion takes.
bool mark_as_conversion(int fd) {
    struct flock lock;
    return record_lock(fd, F_OFD_SETLK, F_RDLCK, conversionMarker, 1, lock) || !refused_by_lock();
}

} // namespace
#endif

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

namespace {

// A new file of a conversion's, once opened: an exclusive flock() from creation to the end, which
// remove_if_abandoned() respects, and the conversion's mark, so that once it is renamed over the
// template another conversion sees this one still holds it (the mark needs the file open for
// reading, hence O_RDWR). path is removed again if the file cannot be held so.
std::error_code held_as_new(File& file, [[maybe_unused]] bool locked, const fs::path& path = {}) {
    const int fd = FileAccess::fd(file);
    std::error_code error;
    if (!locked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = last_error();
    }
#ifdef F_OFD_SETLK
    if (!error && !mark_as_conversion(fd)) {
        error = last_error();
    }
#endif
    if (error) {
        file.close();
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
    return error;
}

} // namespace

std::error_code create_unnamed([[maybe_unused]] const fs::path& folder,
                               [[maybe_unused]] File& file) {
#ifdef O_TMPFILE
    if (auto error =
            open_into(file, folder.empty() ? fs::path(".") : folder, O_TMPFILE | O_RDWR, 0600)) {
        // Older kernels and some file systems (and no O_TMPFILE at all) answer one of these.
        if (error == std::errc::operation_not_supported || error == std::errc::is_a_directory ||
            error == std::errc::invalid_argument) {
            return std::make_error_code(std::errc::not_supported);
        }
        return error;
    }
    return held_as_new(file, false);
#else
    return std::make_error_code(std::errc::not_supported);
#endif
}

std::error_code create_new(const fs::path& path, File& file) {
#ifdef O_EXLOCK
    // Locked as it is created: no moment when another conversion could take it for abandoned.
    if (auto error = open_into(file, path, O_RDWR | O_CREAT | O_EXCL | O_EXLOCK, 0600)) {
        return error;
    }
    return held_as_new(file, true, path);
#else
    // Between open() and flock() another conversion's clean-up could remove the new file; this
    // conversion then fails at the rename, and the document stays as it was.
    if (auto error = open_into(file, path, O_RDWR | O_CREAT | O_EXCL, 0600)) {
        return error;
    }
    return held_as_new(file, false, path);
#endif
}

std::error_code give_name([[maybe_unused]] File& file, [[maybe_unused]] const File& folder,
                          [[maybe_unused]] const fs::path& path) {
#ifdef __linux__
    const int where = folder.is_open() ? FileAccess::fd(folder) : AT_FDCWD;
    const fs::path leaf = path.filename();
    const char* name = folder.is_open() ? leaf.c_str() : path.c_str();
    // Through /proc, since linking the descriptor itself (AT_EMPTY_PATH) needs a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(FileAccess::fd(file));
    if (::linkat(AT_FDCWD, self.c_str(), where, name, AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    const std::error_code error = last_error();
    if (::linkat(FileAccess::fd(file), "", where, name, AT_EMPTY_PATH) == 0) {
        return {};
    }
    return error;
#else
    return std::make_error_code(std::errc::not_supported);
#endif
}

std::error_code open_folder(const fs::path& path, File& folder) {
    const fs::path where = path.empty() ? fs::path(".") : path;
    // Readable, so that it can be flushed; O_PATH needs no right to read it, only to reach it.
    std::error_code error = open_into(folder, where, O_RDONLY | O_DIRECTORY);
#ifdef O_PATH
    if (error == std::errc::permission_denied) {
        error = open_into(folder, where, O_PATH | O_DIRECTORY);
    }
#endif
    return error;
}

std::error_code remove_in(const File& folder, const fs::path& path) {
    const int result = folder.is_open()
                           ? ::unlinkat(FileAccess::fd(folder), path.filename().c_str(), 0)
                           : ::unlink(path.c_str());
    return result == 0 ? std::error_code() : last_error();
}

bool append_only_folder(const fs::path& path) {
    const fs::path folder = path.empty() ? fs::path(".") : path;
#ifdef __linux__
    // statx() needs no right to read the folder, only to reach it; where the file system does
    // not report the flag that way, the folder's own flags are asked for.
    struct statx attributes {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BASIC_STATS, &attributes) == 0 &&
        (attributes.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
        return (attributes.stx_attributes & STATX_ATTR_APPEND) != 0;
    }
    File handle;
    if (open_into(handle, folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK)) {
        return false; // not readable: the creation or the rename will say what is wrong
    }
    int flags = 0;
    return ::ioctl(FileAccess::fd(handle), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_APPEND_FL) != 0;
#elif defined(UF_APPEND)
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_flags & (UF_APPEND | SF_APPEND)) != 0;
#else
    return false;
#endif
}

bool remove_if_abandoned(const fs::path& path) {
    File candidate;
    if (open_into(candidate, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {
        return false;
    }
    const int fd = FileAccess::fd(candidate);
    struct stat opened {};
    struct stat there {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // Still the file that was locked, not one that took its name meanwhile.
    if (::lstat(path.c_str(), &there) != 0 || there.st_dev != opened.st_dev ||
        there.st_ino != opened.st_ino) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

std::error_code inspect(const File& file, FileInfo& info) {
    struct stat st {};
    if (::fstat(FileAccess::fd(file), &st) != 0) {
        return last_error();
    }
    describe_stat(st, info);
    return {};
}

std::error_code inspect_path(const fs::path& path, FileInfo& info) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return last_error();
    }
    describe_stat(st, info);
    return {};
}

bool held_by_conversion([[maybe_unused]] const fs::path& path) {
#ifdef F_OFD_SETLK
    File probe;
    if (open_into(probe, path, O_RDONLY | O_NONBLOCK)) {
        return false;
    }
    struct flock lock;
    return record_lock(FileAccess::fd(probe), F_OFD_GETLK, F_WRLCK, conversionMarker, 1, lock) &&
           lock.l_type == F_RDLCK && lock.l_start == conversionMarker && lock.l_len == 1;
#else
    return false;
#endif
}

std::error_code hold_against_writers(const fs::path& path, File& guard) {
    if (auto error = open_into(guard, path, O_RDONLY | O_NONBLOCK)) {
        return error;
    }
    const int fd = FileAccess::fd(guard);
    const auto refused = [&guard](std::errc why) {
        guard.close();
        return std::make_error_code(why);
    };
#ifdef F_OFD_SETLK
    if (!mark_as_conversion(fd)) {
        return refused(std::errc::device_or_resource_busy);
    }
#endif
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
#ifdef F_OFD_SETLK
        guard.close(); // its own mark let go of first
        return std::make_error_code(held_by_conversion(path)
                                        ? std::errc::resource_unavailable_try_again
                                        : std::errc::device_or_resource_busy);
#else
        return refused(std::errc::resource_unavailable_try_again);
#endif
    }
    // Another program's record lock on the data, read or write: a program that locked the file
    // is using it, and expects it to stay as it is until it lets go, as one that took a flock,
    // shared or not, which the conversion's flock refuses. Then a read lock of the conversion's
    // own keeps out a program's write lock taken while it runs. It stops short of the mark, so
    // that the two are not merged into one lock. With the flock held no other conversion is
    // here, so any lock found is another program's.
    struct flock lock {};
#ifdef F_OFD_SETLK
    if (record_lock(fd, F_OFD_GETLK, F_WRLCK, 0, conversionMarker, lock) &&
        lock.l_type != F_UNLCK) {
        return refused(std::errc::device_or_resource_busy);
    }
    if (!record_lock(fd, F_OFD_SETLK, F_RDLCK, 0, conversionMarker - 1, lock) &&
        refused_by_lock()) {
        return refused(std::errc::device_or_resource_busy);
    }
#else
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        return refused(std::errc::device_or_resource_busy);
    }
#endif
    return {}; // also where the file system keeps no locks (ENOLCK, EOPNOTSUPP)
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

std::error_code rewind(File& file) {
    return ::lseek(FileAccess::fd(file), 0, SEEK_SET) == 0 ? std::error_code() : last_error();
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

std::error_code set_owner(File& file, std::uint32_t owner, std::uint32_t group) {
    return ::fchown(FileAccess::fd(file), owner, group) == 0 ? std::error_code() : last_error();
}

std::error_code copy_metadata([[maybe_unused]] const File& original, const FileInfo& info,
                              File& copy) {
    const int fd = FileAccess::fd(copy);
    // After the owner, which clears the set-user and set-group bits; before the ACL, whose
    // mask the group bits are.
    if (auto error = set_mode(fd, info.mode)) {
        return error;
    }
#ifdef __linux__
    if (auto error = copy_extended_attributes(FileAccess::fd(original), fd)) {
        return error;
    }
    // Removing an inherited ACL leaves the mask in the group bits: the mode is set once more.
    return set_mode(fd, info.mode);
#elif defined(__APPLE__)
    if (::fcopyfile(FileAccess::fd(original), fd, nullptr, COPYFILE_ACL | COPYFILE_XATTR) != 0) {
        return last_error();
    }
    attrlist created{};
    created.bitmapcount = ATTR_BIT_MAP_COUNT;
    created.commonattr = ATTR_CMN_CRTIME;
    struct {
        u_int32_t length;
        timespec time;
    } __attribute__((packed)) got{};
    if (::fgetattrlist(FileAccess::fd(original), &created, &got, sizeof got, 0) != 0 ||
        ::fsetattrlist(fd, &created, &got.time, sizeof got.time, 0) != 0) {
        return last_error();
    }
    return {};
#else
    return {};
#endif
}

std::error_code add_link(const fs::path& path, const fs::path& link) {
    if (::link(path.c_str(), link.c_str()) == 0) {
        return {};
    }
    // Linux answers EPERM where the file system has no hard links (and where it protects a file
    // of another user's from them); macOS ENOTSUP.
    if (errno == EPERM || errno == EMLINK || errno == ENOSYS || errno == ENOTSUP ||
        errno == EOPNOTSUPP) {
        return std::make_error_code(std::errc::operation_not_supported);
    }
    return last_error();
}

// The access time is given too, as now: some FUSE drivers (fusefat) take a modification time
// given alone for now.
std::error_code set_modified(const fs::path& path, std::int64_t modified) {
    timespec times[2] = {{},
                         {static_cast<time_t>(modified / 1'000'000'000),
                          static_cast<long>(modified % 1'000'000'000)}};
    if (::clock_gettime(CLOCK_REALTIME, &times[0]) != 0) {
        return last_error();
    }
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? std::error_code()
                                                                                : last_error();
}

std::error_code rename_over(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

namespace {

// Whether a refusal of a rename's or link's flags says the file system has no such call, rather
// than that the call failed.
bool call_unsupported(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
           error == std::errc::not_supported || error == std::errc::operation_not_supported;
}

} // namespace

std::error_code rename_new(const fs::path& from, const fs::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
#elif defined(__APPLE__)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) {
        return {};
    }
#else
    errno = ENOSYS;
#endif
    if (const std::error_code error = last_error(); !call_unsupported(error)) {
        return error;
    }
    // link() refuses a name that is taken; once it is made, the first name goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (const std::error_code error = last_error();
        error != std::errc::operation_not_permitted && !call_unsupported(error)) {
        return error;
    }
    // Neither: looked at first, and a file that comes between the look and the rename is
    // replaced.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (errno != ENOENT) {
        return last_error();
    }
    return rename_over(from, to);
}

std::error_code may_create_in(const fs::path& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? std::error_code()
                                                                             : last_error();
}

std::error_code make_ordinary(File& file, std::uint32_t mode) {
    const std::error_code error = set_mode(FileAccess::fd(file), mode & 0777 & ~process_umask());
    // A file system that cannot hold a mode (FAT, exFAT, some FUSE ones) shows one of its own
    // and refuses another, as cp finds: the copy is as the disk can hold it.
    if (error == std::errc::operation_not_permitted || error == std::errc::function_not_supported ||
        error == std::errc::not_supported || error == std::errc::operation_not_supported) {
        return {};
    }
    return error;
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

// What each system promises, and what a conversion relies on for a power loss:
// - Linux: fsync() returns once the file's data and the metadata needed to read them back are on
//   stable storage, the drive's cache flushed (a FUA write or a flush request). It says nothing
//   of the file's name: a rename is durable once its folder is flushed, and a file is named
//   before it is flushed (ReplacementFile::prepare says why). syncfs() writes every file of the
//   file system and waits; on ext4 with a journal, xfs and btrfs it then commits the journal with
//   the drive's cache flushed, which makes every rename durable too. On ext2 and ext4 without a
//   journal it flushes the drive's cache before it writes the metadata (the renames among them)
//   and not after, so there each file and each folder is flushed. Since Linux 5.17 syncfs()
//   reports both any write-back error of the file system since the descriptor it is given was
//   opened (5.8 and later) and a journal commit that failed (before 5.17 it dropped the file
//   system's own answer, and a commit that failed was told to nobody). A commit that failed
//   while another flush waited for it is told to that one alone: refuses_changes() says why.
// - macOS: fsync() hands the data to the drive but leaves them in its cache, which a power loss
//   empties; fcntl(F_FULLFSYNC) also asks the drive to store its cache, and waits. APFS and HFS+
//   keep a rename in their metadata, which fsync() of the folder hands to the drive. Where
//   F_FULLFSYNC is not offered (some network and FUSE file systems) fsync() is the best there is.
namespace {

#ifdef F_FULLFSYNC
// An answer of F_FULLFSYNC that says the file system does not offer it, rather than that it failed.
bool full_flush_unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY || error == EINVAL;
}
#endif

#ifdef __linux__
// Whether this kernel's syncfs() reports write-back errors and a journal commit that failed:
// Linux 5.17 and later. From uname's release, such as "6.1.0-18-amd64".
bool syncfs_reports_errors() {
    static const bool reports = [] {
        utsname name{};
        unsigned major = 0;
        unsigned minor = 0;
        return ::uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 17));
    }();
    return reports;
}

// Whether the ext4 file system on device keeps a journal. ext4's driver also mounts ext2 and ext3
// and reports ext4's type for all of them; /sys/fs/ext4/<device>/journal_task, which any user may
// read, names the journal's thread, or "<none>". The device's name is the last part of the link
// /sys/dev/block/<major>:<minor>. Where either cannot be read, it is not known to keep one.
bool ext4_journal(std::uint64_t device) {
    const auto id = static_cast<dev_t>(device);
    std::error_code ec;
    const fs::path block = fs::read_symlink(
        "/sys/dev/block/" + std::to_string(major(id)) + ":" + std::to_string(minor(id)), ec);
    File attribute;
    if (ec || open_into(attribute, fs::path("/sys/fs/ext4") / block.filename() / "journal_task",
                        O_RDONLY)) {
        return false;
    }
    char task = 0;
    return ::read(FileAccess::fd(attribute), &task, 1) == 1 && task >= '0' && task <= '9';
}
#endif

// Whether one syncfs() on the file system that file is on does for its files and their renames
// what fsync() of each file and folder does (see above).
bool flushed_whole([[maybe_unused]] const File& file, [[maybe_unused]] std::uint64_t device) {
#ifdef __linux__
    struct statfs kind {};
    if (!syncfs_reports_errors() || ::fstatfs(FileAccess::fd(file), &kind) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(kind.f_type)) {
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    case EXT4_SUPER_MAGIC:
        return ext4_journal(device);
    default:
        return false;
    }
#else
    return false;
#endif
}

// Whether a file system still takes changes, after a flush of renames on it said they were on the
// disk. A flush that the file system had nothing left to do for answers 0 though its last work
// was lost:
// - ext4 with a journal waits only for a commit that is running or under way. When something
//   else (another program's flush, sync, the journal's own timer) committed the renames first
//   and that commit failed, the journal is aborted and the renames are lost, and the failure went
//   to whoever waited for that commit.
// - A file system that made itself read-only on an error (btrfs when a commit fails, ext4 by
//   default) is not flushed at all: syncfs() answers 0 at once.
// Either refuses every change from then on, so a change that nobody sees shows it: an unnamed file
// made in the folder and dropped. Where that file cannot be made for another reason (no such
// files there, no right to, no inode left), the flush's answer stands.
std::error_code refuses_changes([[maybe_unused]] const File& folder) {
#if defined(__linux__) && defined(O_TMPFILE)
    const int fd =
        ::openat(FileAccess::fd(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EROFS || errno == EIO) {
        return last_error();
    }
#endif
    return {};
}

// A file system that files of a group are on.
struct FileSystem {
    std::uint64_t device;
    const File* first; // the group's first file on it: syncfs() reports the errors since it opened
    std::size_t files = 0;
    bool whole = false;                       // flushed with one syncfs()
    std::optional<std::error_code> refused{}; // (Linux) what refuses_changes() said, once asked
    // (macOS) Whether a file or folder was handed to the drive, whose cache is to be emptied.
    bool handed = false;
    std::error_code outcome{}; // of the call that flushed it whole or emptied the drive's cache
};

// The file systems that the members of a group are on, each looked at once, and which of them
// one syncfs() flushes: those where that is shown to do what flushing each file does, and where
// the group has more than one file, since one file's own flush is cheaper and waits for no other
// program's data.
class FileSystems {
public:
    // files[i] stands for member i of the group; outcomes[i] gets the error when it cannot be
    // looked at. Takes all the memory it needs here: throws std::bad_alloc before anything is
    // flushed.
    FileSystems(std::span<const File* const> files, std::span<std::error_code> outcomes) {
        systems_.reserve(files.size());
        members_.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            FileInfo info;
            if ((outcomes[i] = inspect(*files[i], info))) {
                members_.push_back(std::nullopt);
                continue;
            }
            auto found =
                std::find_if(systems_.begin(), systems_.end(),
                             [&](const FileSystem& seen) { return seen.device == info.device; });
            if (found == systems_.end()) {
                systems_.push_back({.device = info.device, .first = files[i]});
                found = systems_.end() - 1;
            }
            ++found->files;
            members_.push_back(static_cast<std::size_t>(found - systems_.begin()));
        }
        for (FileSystem& system : systems_) {
            system.whole = system.files > 1 && flushed_whole(*system.first, system.device);
        }
    }

    // The file system of member i; none when it could not be looked at.
    FileSystem* of(std::size_t i) { return members_[i] ? &systems_[*members_[i]] : nullptr; }

    // syncfs() once on each file system flushed whole; on macOS F_FULLFSYNC once on each that
    // something was handed to the drive on.
    void flush() {
        for (FileSystem& system : systems_) {
            [[maybe_unused]] const int fd = FileAccess::fd(*system.first);
#ifdef __linux__
            if (system.whole && ::syncfs(fd) != 0) {
                system.outcome = last_error();
            }
#endif
#ifdef F_FULLFSYNC
            if (system.handed && ::fcntl(fd, F_FULLFSYNC) != 0 && !full_flush_unsupported(errno)) {
                system.outcome = last_error();
            }
#endif
        }
    }

private:
    std::vector<FileSystem> systems_;
    std::vector<std::optional<std::size_t>> members_;
};

// What a member's flush of its own gave, completed with the answer for its whole file system.
void complete(FileSystems& systems, std::span<std::error_code> outcomes) {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (const FileSystem* system = systems.of(i); system != nullptr && !outcomes[i]) {
            outcomes[i] = system->outcome;
        }
    }
}

// fsync() of a folder through the handle open_folder() gave. A file system that cannot flush a
// folder at all (some network and FUSE ones) is no error. A handle that only names the folder
// (O_PATH) cannot flush it: on Linux the whole file system that the replacement is on is flushed.
std::error_code flush_folder(const File& folder, [[maybe_unused]] const File& replacement) {
    if (::fsync(FileAccess::fd(folder)) == 0) {
        return {};
    }
    const std::error_code error = last_error();
    if (error == std::errc::invalid_argument || error == std::errc::not_supported ||
        error == std::errc::operation_not_supported) {
        return {};
    }
#ifdef __linux__
    if (error == std::errc::bad_file_descriptor) {
        return ::syncfs(FileAccess::fd(replacement)) == 0 ? std::error_code() : last_error();
    }
#endif
    return error;
}

void out_of_memory(std::span<std::error_code> outcomes) {
    std::fill(outcomes.begin(), outcomes.end(), std::make_error_code(std::errc::not_enough_memory));
}

} // namespace

void flush_together(std::span<File* const> files, std::span<std::error_code> outcomes,
                    const std::atomic<bool>* stop) {
    const auto stopped = [&](std::size_t from) {
        if (stop == nullptr || !stop->load()) {
            return false;
        }
        for (std::size_t i = from; i < outcomes.size(); ++i) {
            if (!outcomes[i]) {
                outcomes[i] = std::make_error_code(std::errc::operation_canceled);
            }
        }
        return true;
    };
    try {
        const std::vector<const File*> members(files.begin(), files.end());
        FileSystems systems(members, outcomes);
        for (std::size_t i = 0; i < files.size(); ++i) {
            FileSystem* system = systems.of(i);
            if (system == nullptr || system->whole) {
                continue;
            }
            if (stopped(i)) {
                return;
            }
            outcomes[i] =
                ::fsync(FileAccess::fd(*files[i])) == 0 ? std::error_code() : last_error();
            system->handed = system->handed || !outcomes[i];
        }
        if (stopped(0)) {
            return;
        }
        systems.flush();
        complete(systems, outcomes);
    } catch (const std::bad_alloc&) {
        out_of_memory(outcomes); // before anything was flushed
    }
}

void flush_renames_together(std::span<const RenameToFlush> renames,
                            std::span<std::error_code> outcomes) {
    try {
        std::vector<const File*> members;
        members.reserve(renames.size());
        for (const RenameToFlush& rename : renames) {
            members.push_back(rename.replacement);
        }
        FileSystems systems(members, outcomes);
        // Each folder once: the renames in it share the answer of its flush.
        std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> folders;
        folders.reserve(renames.size());
        for (std::size_t i = 0; i < renames.size(); ++i) {
            FileSystem* system = systems.of(i);
            FileInfo folder;
            if (system == nullptr || system->whole ||
                (outcomes[i] = inspect(*renames[i].folder, folder))) {
                continue;
            }
            const std::pair<std::uint64_t, std::uint64_t> id{folder.device, folder.inode};
            const auto seen =
                std::find_if(folders.begin(), folders.end(),
                             [&](const auto& flushed) { return flushed.first == id; });
            if (seen != folders.end()) {
                outcomes[i] = outcomes[seen->second];
                continue;
            }
            folders.emplace_back(id, i);
            outcomes[i] = flush_folder(*renames[i].folder, *renames[i].replacement);
            system->handed = system->handed || !outcomes[i];
        }
        systems.flush();
        complete(systems, outcomes);
        for (std::size_t i = 0; i < renames.size(); ++i) {
            FileSystem* system = systems.of(i);
            if (system == nullptr || outcomes[i]) {
                continue;
            }
            if (!system->refused) {
                system->refused = refuses_changes(*renames[i].folder);
            }
            outcomes[i] = *system->refused;
        }
    } catch (const std::bad_alloc&) {
        out_of_memory(outcomes); // before anything was flushed
    }
}

std::error_code make_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        return last_error();
    }
    File parent;
    File made;
    std::error_code error = open_folder(path.parent_path(), parent);
    if (!error) {
        error = open_folder(path, made);
    }
    if (!error) {
        error = flush_folder(parent, made);
    }
    if (error) {
        ::rmdir(path.c_str());
    }
    return error;
}

std::size_t files_free() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    constexpr std::size_t unlimited = std::size_t{1} << 20;
    const std::size_t most =
        limit.rlim_cur == RLIM_INFINITY ? unlimited : static_cast<std::size_t>(limit.rlim_cur);
    // The descriptors open now, below the limit: one entry each in this folder, and one more for
    // the listing itself.
#ifdef __linux__
    DIR* listing = ::opendir("/proc/self/fd");
#else
    DIR* listing = ::opendir("/dev/fd");
#endif
    if (listing == nullptr) {
        constexpr std::size_t standardStreams = 3;
        return errno == EMFILE || most < standardStreams ? 0 : most - standardStreams;
    }
    const int own = ::dirfd(listing);
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && static_cast<long>(fd) != own && fd < most) {
            ++open;
        }
    }
    ::closedir(listing);
    return most > open ? most - open : 0;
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
