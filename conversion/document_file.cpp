// convert_document: the document is read in blocks, rewritten into a temporary file beside it,
// and that file is renamed over the document only once the whole result is written and flushed.
// The small platform layer below is the only place that knows POSIX or Windows file calls.
#include "conversion/rewrite_engine.h"
#include "conversion/start_action.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// Paths arrive as UTF-8; a path built from narrow text would use the ANSI code page on Windows.
fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string reason(int error) {
    return std::generic_category().message(error);
}

ConversionError failure(std::string_view verb, std::string_view path, std::string_view why) {
    std::string message = "cannot ";
    message.append(verb).append(" \"").append(path).append("\": ").append(why);
    return {std::move(message)};
}

// ---- platform layer: file descriptors and the final rename --------------------------------

#ifdef _WIN32
using Stat = struct _stat64;
HANDLE os_handle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
// The system's text for a Windows error, in UTF-8 whatever the ANSI code page is, without the
// final full stop and line break.
std::string windows_reason(DWORD error) {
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
// The C runtime's open shares neither deletion nor renaming; this handle does, so that the
// check for other programs below, which asks for delete access, does not trip over it.
int sys_open_read(const fs::path& p) {
    const HANDLE file =
        CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_for(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
    }
    return fd;
}
int sys_create_new(const fs::path& p) {
    return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
int sys_fstat(int fd, Stat& st) {
    return _fstat64(fd, &st);
}
bool is_regular(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
// The C runtime's st_nlink is not always the file's link count; the system's is.
unsigned long link_count(int fd, const Stat&) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(os_handle(fd), &info) ? info.nNumberOfLinks : 1;
}
// Read-only is an attribute on Windows, which a user with enough rights (or Wine run as root)
// could write past. A program holding the document open without sharing deletion would make
// the final rename fail, so that is found out here, before any work: asking for delete access
// fails the same way.
std::optional<std::string> write_refusal(int fd, const fs::path& p) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(os_handle(fd), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return "the file is read-only";
    }
    const HANDLE probe = CreateFileW(p.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return windows_reason(GetLastError());
    }
    CloseHandle(probe);
    return std::nullopt;
}
long long sys_read(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size));
}
long long sys_write(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int sys_close(int fd) {
    return _close(fd);
}
int sys_sync(int fd) {
    return _commit(fd);
}
// A new file on Windows has the default attributes and the folder's inherited access rights,
// which is what the document had unless it was read-only, and read-only documents are refused.
void copy_owner_and_mode(int, const Stat&) {}
void start_write_back(int, std::uint64_t, std::uint64_t) {}
void sync_folder(const fs::path&) {}
std::optional<std::string> sys_replace(const fs::path& from, const fs::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::nullopt;
    }
    return windows_reason(GetLastError());
}
#else
using Stat = struct stat;
int sys_open_read(const fs::path& p) {
    // O_NONBLOCK keeps a FIFO from hanging the window; it changes nothing for regular files.
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
int sys_open_write(const fs::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
}
int sys_create_new(const fs::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
int sys_fstat(int fd, Stat& st) {
    return ::fstat(fd, &st);
}
bool is_regular(const Stat& st) {
    return S_ISREG(st.st_mode);
}
unsigned long link_count(int, const Stat& st) {
    return static_cast<unsigned long>(st.st_nlink);
}
// A read-only document, or one on a read-only file system, cannot be opened for writing.
std::optional<std::string> write_refusal(int, const fs::path& p) {
    const int fd = sys_open_write(p);
    if (fd < 0) {
        return reason(errno);
    }
    ::close(fd);
    return std::nullopt;
}
long long sys_read(int fd, char* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
long long sys_write(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int sys_close(int fd) {
    return ::close(fd);
}
int sys_sync(int fd) {
    return ::fsync(fd);
}
// Asks the system to start writing what it holds of [from, from + size) to the disk now, so that
// the disk works while the rest is rewritten and the final flush has little left to wait for.
// Only Linux offers this without blocking; elsewhere the system's own write-back decides.
void start_write_back([[maybe_unused]] int fd, [[maybe_unused]] std::uint64_t from,
                      [[maybe_unused]] std::uint64_t size) {
#ifdef __linux__
    ::sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#endif
}
void copy_owner_and_mode(int fd, const Stat& st) {
    // Owner and group can only be given away by a privileged user; otherwise the new file is
    // the user's own, as the document most likely was.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    ::fchmod(fd, st.st_mode & 07777);
}
void sync_folder(const fs::path& folder) {
    // Makes the rename itself durable; a file system that cannot do this still renamed.
    const fs::path& name = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
std::optional<std::string> sys_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return std::nullopt;
    }
    return reason(errno);
}
#endif

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int close() {
        const int result = fd_ >= 0 ? sys_close(fd_) : 0;
        fd_ = -1;
        return result;
    }
    void reset(int fd) {
        close();
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads up to size bytes; 0 at the end, -1 with errno set on failure.
long long read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const long long got = sys_read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// Hands the rewritten text to a second thread that writes it out, so that reading and
// rewriting the next blocks goes on while the system copies and stores the previous ones.
class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) {
        for (auto& buffer : buffers_) {
            buffer.reset(new char[bufferSize]);
        }
        for (std::size_t index = 1; index < bufferCount; ++index) {
            free_.push_back(index);
        }
        writer_ = std::thread([this] { run(); });
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() { finish(); }

    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), bufferSize - used_);
            std::memcpy(buffers_[current_].get() + used_, bytes.data(), n);
            used_ += n;
            bytes.remove_prefix(n);
            if (used_ == bufferSize) {
                hand_over();
            }
        }
    }

    // Waits until everything is written; the errno of the first failed write, or 0.
    int finish() {
        if (writer_.joinable()) {
            if (used_ > 0) {
                hand_over();
            }
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            changed_.notify_all();
            writer_.join();
        }
        return error_;
    }

private:
    struct Filled {
        std::size_t index;
        std::size_t size;
    };

    void hand_over() {
        std::unique_lock lock(mutex_);
        filled_.push_back({current_, used_});
        changed_.notify_all();
        changed_.wait(lock, [this] { return !free_.empty(); });
        current_ = free_.front();
        free_.pop_front();
        used_ = 0;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !filled_.empty() || done_; });
            if (filled_.empty()) {
                return;
            }
            const Filled block = filled_.front();
            filled_.pop_front();
            lock.unlock();
            write_all({buffers_[block.index].get(), block.size});
            lock.lock();
            free_.push_back(block.index);
            changed_.notify_all();
        }
    }

    // On the writer thread only.
    void write_all(std::string_view bytes) {
        while (!bytes.empty() && error_ == 0) {
            const long long put = sys_write(fd_, bytes.data(), bytes.size());
            if (put > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(put));
                written_ += static_cast<std::uint64_t>(put);
                if (written_ - writtenBack_ >= writeBackStep) {
                    start_write_back(fd_, writtenBack_, written_ - writtenBack_);
                    writtenBack_ = written_;
                }
            } else if (put < 0 && errno != EINTR) {
                error_ = errno;
            } else if (put == 0) {
                error_ = EIO;
            }
        }
    }

    static constexpr std::size_t bufferSize = 1 << 20;
    static constexpr std::size_t bufferCount = 4;
    static constexpr std::uint64_t writeBackStep = 8 << 20;

    const int fd_;
    std::unique_ptr<char[]> buffers_[bufferCount];
    std::size_t current_ = 0; // the buffer being filled, owned by the rewriting thread
    std::size_t used_ = 0;

    std::mutex mutex_; // guards filled_, free_ and done_
    std::condition_variable changed_;
    std::deque<Filled> filled_;
    std::deque<std::size_t> free_;
    bool done_ = false;

    // The writer thread's own; read by the other only after join().
    std::uint64_t written_ = 0;
    std::uint64_t writtenBack_ = 0;
    int error_ = 0;

    std::thread writer_; // last: starts once everything above is in place
};

// A new file beside the document that is removed again unless it was renamed over it.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (!path_.empty()) {
            file_.close();
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    // Creates ".<name>.<random>.tmp" in the document's folder; the errno on failure.
    int create(const fs::path& document) {
        std::random_device entropy;
        std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
        static constexpr char hex[] = "0123456789abcdef";
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::u8string name = u8".";
            name += document.filename().u8string();
            name += u8".";
            for (auto bits = random(), k = decltype(bits){0}; k < 12; ++k, bits >>= 4) {
                name += static_cast<char8_t>(hex[bits & 0xF]);
            }
            name += u8".tmp";
            fs::path candidate = document.parent_path() / name;
            const int fd = sys_create_new(candidate);
            if (fd >= 0) {
                path_ = std::move(candidate);
                file_.reset(fd);
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    int fd() const { return file_.get(); }
    const fs::path& path() const { return path_; }
    int close() { return file_.close(); }
    void release() { path_.clear(); } // renamed: nothing left to remove

private:
    fs::path path_;
    Descriptor file_;
};

} // namespace

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath) {
    const std::optional<PlaceholderRule> rule = placeholder_rule(hostFamily, documentKind);
    if (!rule) {
        return failure("convert", xmlfilepath, "not an .xml or .fcpxml document");
    }
    const fs::path document = path_from_utf8(xmlfilepath);

    std::error_code ec;
    if (fs::is_directory(document, ec)) {
        return failure("read", xmlfilepath, reason(EISDIR));
    }
    Descriptor input(sys_open_read(document));
    if (!input.valid()) {
        return failure("read", xmlfilepath, reason(errno));
    }
    Stat st{};
    if (sys_fstat(input.get(), st) != 0) {
        return failure("read", xmlfilepath, reason(errno));
    }
    if (!is_regular(st)) {
        return failure("read", xmlfilepath, "not a regular file");
    }
    // A read-only document is the user's way of saying "leave this alone", even though a rename
    // could get past it; the same check finds a document that another program holds locked.
    if (auto why = write_refusal(input.get(), document)) {
        return failure("write", xmlfilepath, *why);
    }
    if (link_count(input.get(), st) > 1) {
        return failure("replace", xmlfilepath,
                       "it has other hard links, which replacing it would separate");
    }

    // Through a symbolic link, the file it points to is replaced and the link stays.
    fs::path target = document;
    if (fs::is_symlink(fs::symlink_status(document, ec))) {
        target = fs::canonical(document, ec);
        if (ec) {
            return failure("read", xmlfilepath, ec.message());
        }
    }

    TemporaryFile temporary;
    if (const int error = temporary.create(target)) {
        return failure("write", xmlfilepath, reason(error));
    }
    FileSink sink(temporary.fd());
    DocumentRewriter rewriter(hostFamily, *rule, movieName, moviefilepath, sink);
    std::unique_ptr<char[]> block(new char[engineBlockSize]);
    for (;;) {
        const long long got = read_some(input.get(), block.get(), engineBlockSize);
        if (got < 0) {
            return failure("read", xmlfilepath, reason(errno));
        }
        if (got == 0) {
            break;
        }
        if (!rewriter.feed({block.get(), static_cast<std::size_t>(got)})) {
            break;
        }
    }
    if (!rewriter.finish()) {
        return failure("read", xmlfilepath,
                       "not valid UTF-8 at byte " + std::to_string(rewriter.error_offset()));
    }
    if (const int error = sink.finish()) {
        return failure("write", xmlfilepath, reason(error));
    }
    copy_owner_and_mode(temporary.fd(), st);
    if (sys_sync(temporary.fd()) != 0 || temporary.close() != 0) {
        return failure("write", xmlfilepath, reason(errno));
    }
    input.close();
    if (auto why = sys_replace(temporary.path(), target)) {
        return failure("replace", xmlfilepath, *why);
    }
    temporary.release();
    sync_folder(target.parent_path());
    return std::nullopt;
}

} // namespace pradelix
