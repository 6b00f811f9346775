// The platform contract on Linux, macOS and other POSIX systems.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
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

// A running conversion holds an exclusive flock() on its temporary file from creation to the
// end; remove_if_abandoned() removes only files it can lock.
std::error_code create_unnamed([[maybe_unused]] const fs::path& folder,
                               [[maybe_unused]] File& file) {
#ifdef O_TMPFILE
    if (auto error =
            open_into(file, folder.empty() ? fs::path(".") : folder, O_TMPFILE | O_WRONLY, 0600)) {
        // Older kernels and some file systems (and no O_TMPFILE at all) answer one of these.
        if (error == std::errc::operation_not_supported || error == std::errc::is_a_directory ||
            error == std::errc::invalid_argument) {
            return std::make_error_code(std::errc::not_supported);
        }
        return error;
    }
    if (::flock(FileAccess::fd(file), LOCK_EX) != 0) {
        const std::error_code error = last_error();
        file.close();
        return error;
    }
    return {};
#else
    return std::make_error_code(std::errc::not_supported);
#endif
}

std::error_code create_new(const fs::path& path, File& file) {
#ifdef O_EXLOCK
    // Locked as it is created: no moment when another conversion could take it for abandoned.
    return open_into(file, path, O_WRONLY | O_CREAT | O_EXCL | O_EXLOCK, 0600);
#else
    // Between open() and flock() another conversion's clean-up could remove the new file; this
    // conversion then fails at the rename, and the document stays as it was.
    if (auto error = open_into(file, path, O_WRONLY | O_CREAT | O_EXCL, 0600)) {
        return error;
    }
    if (::flock(FileAccess::fd(file), LOCK_EX | LOCK_NB) != 0) {
        const std::error_code error = last_error();
        file.close();
        ::unlink(path.c_str());
        return error;
    }
    return {};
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

// POSIX locks are advisory: they keep out other conversions, which take the same lock, so that
// two of them cannot both read the same document and both replace it, and the programs that lock
// the file too. Programs that write without a lock are caught by the check, just before the
// rename, that the document was not changed. A conversion tells itself apart from other programs
// by a read lock on one byte far past any data, where no program's own record locks go (one over
// the whole file excepted). Open file description locks (Linux) stay with the guard however many
// other descriptors of the file the process closes; where the system has none (macOS), another
// program's flock is taken for a conversion's.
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

} // namespace
#endif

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
    [[maybe_unused]] struct flock lock;
#ifdef F_OFD_SETLK
    // Refused only by a write lock over the whole file, which no conversion takes.
    if (!record_lock(fd, F_OFD_SETLK, F_RDLCK, conversionMarker, 1, lock) && refused_by_lock()) {
        return refused(std::errc::device_or_resource_busy);
    }
#endif
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
#ifdef F_OFD_SETLK
        guard.close(); // its own marker let go of first
        return std::make_error_code(held_by_conversion(path)
                                        ? std::errc::resource_unavailable_try_again
                                        : std::errc::device_or_resource_busy);
#else
        return refused(std::errc::resource_unavailable_try_again);
#endif
    }
    // Another program's write lock on the data, held now or taken while the conversion runs: a
    // read lock of the conversion's own refuses the one and keeps out the other. It stops short
    // of the marker, so that the two are not merged into one lock.
#ifdef F_OFD_SETLK
    if (!record_lock(fd, F_OFD_SETLK, F_RDLCK, 0, conversionMarker - 1, lock) &&
        refused_by_lock()) {
        return refused(std::errc::device_or_resource_busy);
    }
#else
    lock = {};
    lock.l_type = F_RDLCK;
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

// What each system promises, and what a conversion relies on for a power loss:
// - Linux: fsync() returns once the file's data and the metadata needed to read them back are on
//   stable storage, the drive's cache flushed (a FUA write or a flush request). It says nothing
//   of the file's name: a rename is durable once the folder is flushed (flush_rename), and a file
//   is named before it is flushed (ReplacementFile::commit says why).
// - macOS: fsync() hands the data to the drive but leaves them in its cache, which a power loss
//   empties; fcntl(F_FULLFSYNC) also asks the drive to store its cache and waits. APFS and HFS+
//   keep the rename in their metadata, which F_FULLFSYNC of the file and fsync() of the folder
//   commit; where F_FULLFSYNC is refused (some network and FUSE file systems) fsync() is the best
//   there is.
std::error_code flush(File& file) {
#ifdef F_FULLFSYNC
    if (::fcntl(FileAccess::fd(file), F_FULLFSYNC) == 0) {
        return {};
    }
#endif
    return ::fsync(FileAccess::fd(file)) == 0 ? std::error_code() : last_error();
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code flush_rename(const File& folder, [[maybe_unused]] const File& replacement,
                             const fs::path&) {
    if (::fsync(FileAccess::fd(folder)) == 0) {
        return {};
    }
    const std::error_code error = last_error();
    // Some file systems (network and FUSE ones among them) cannot flush a folder at all.
    if (error == std::errc::invalid_argument || error == std::errc::not_supported ||
        error == std::errc::operation_not_supported) {
        return {};
    }
#ifdef __linux__
    // A handle that only names the folder (O_PATH) cannot flush it: the whole file system can.
    if (error == std::errc::bad_file_descriptor && replacement.is_open()) {
        return ::syncfs(FileAccess::fd(replacement)) == 0 ? std::error_code() : last_error();
    }
#endif
    return error;
}

namespace {

// A file system on which one syncfs() does for all its files what fsync() does for each, and
// commits their renames: it writes every dirty file, waits, and commits the journal with the
// drive's cache flushed.
bool flushed_whole(int fd) {
#ifdef __linux__
    struct statfs kind {};
    if (::fstatfs(fd, &kind) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(kind.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
#else
    (void)fd;
    return false;
#endif
}

std::error_code device_of(int fd, dev_t& device, ino_t* inode = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return last_error();
    }
    device = st.st_dev;
    if (inode != nullptr) {
        *inode = st.st_ino;
    }
    return {};
}

// The file systems (by device) that one syncfs() each makes durable, given one descriptor on
// each; files on others are left to the caller.
class WholeFlushes {
public:
    // Whether fd is on a file system flushed whole; it is remembered for run().
    bool take(int fd, std::error_code& error) {
        dev_t device{};
        if ((error = device_of(fd, device)) || !flushed_whole(fd)) {
            return false;
        }
        if (std::none_of(devices_.begin(), devices_.end(),
                         [&](const auto& seen) { return seen.first == device; })) {
            devices_.emplace_back(device, fd);
        }
        return true;
    }
    std::error_code run() const {
#ifdef __linux__
        for (const auto& taken : devices_) {
            if (::syncfs(taken.second) != 0) {
                return last_error();
            }
        }
#endif
        return {};
    }

private:
    std::vector<std::pair<dev_t, int>> devices_;
};

#ifdef F_FULLFSYNC
// Empties the drive's cache once per disk that fds are on (fsync() left their data there).
std::error_code empty_drive_caches(const std::vector<int>& fds) {
    std::vector<dev_t> done;
    for (const int fd : fds) {
        dev_t device{};
        if (auto error = device_of(fd, device)) {
            return error;
        }
        if (std::find(done.begin(), done.end(), device) == done.end()) {
            done.push_back(device);
            ::fcntl(fd, F_FULLFSYNC); // refused where there is no such cache to empty
        }
    }
    return {};
}
#endif

} // namespace

std::error_code flush_together(std::span<File* const> files) {
    WholeFlushes whole;
    [[maybe_unused]] std::vector<int> handed;
    for (File* file : files) {
        const int fd = FileAccess::fd(*file);
        std::error_code error;
        const bool inWhole = whole.take(fd, error);
        if (error) {
            return error;
        }
        if (inWhole) {
            continue;
        }
#ifdef F_FULLFSYNC
        if (::fsync(fd) != 0) {
            return last_error();
        }
        handed.push_back(fd);
#else
        if (auto failed = flush(*file)) {
            return failed;
        }
#endif
    }
#ifdef F_FULLFSYNC
    if (auto error = empty_drive_caches(handed)) {
        return error;
    }
#endif
    return whole.run();
}

std::error_code flush_renames_together(std::span<const RenameToFlush> renames) {
    WholeFlushes whole;
    std::vector<std::pair<dev_t, ino_t>> flushed;
    std::vector<int> handed;
    for (const RenameToFlush& rename : renames) {
        const int fd = FileAccess::fd(*rename.replacement);
        std::error_code error;
        const bool inWhole = whole.take(fd, error);
        if (error) {
            return error;
        }
        if (inWhole) {
            continue;
        }
        // Each folder once.
        std::pair<dev_t, ino_t> folder;
        if (auto failed = device_of(FileAccess::fd(*rename.folder), folder.first, &folder.second)) {
            return failed;
        }
        if (std::find(flushed.begin(), flushed.end(), folder) != flushed.end()) {
            continue;
        }
        flushed.push_back(folder);
        if (auto failed = flush_rename(*rename.folder, *rename.replacement, *rename.target)) {
            return failed;
        }
        handed.push_back(FileAccess::fd(*rename.folder));
    }
#ifdef F_FULLFSYNC
    if (auto error = empty_drive_caches(handed)) {
        return error;
    }
#endif
    return whole.run();
}

std::size_t open_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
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
