// A disk that remembers: a FUSE file system holding one file, "disk", whose content lives in a
// backing file and whose every write and flush is appended, in order, to a record. A loop device
// on that file gives a file system whose block writes and flushes can be replayed later, any
// prefix of them, onto a copy of the disk as it was: the states a power loss could leave.
//
// The disk can also be made to fail, through a second file, "control". Writing to it arms the
// disk, and its requests are counted from there (1 is the first after arming):
//   count        nothing fails
//   write N      the Nth write fails
//   flush N      the Nth flush fails
//   die N        every write and every flush fails from the Nth write on
// A failed request is answered EIO, changes nothing in the backing file and is not recorded;
// reads always succeed. Reading "control" gives one "NAME NUMBER" line each:
//   writes, flushes  requests since the disk was armed, failed ones included
//   failed           requests failed
//   entries          entries in the record
//   flushed          entries up to the last flush recorded (0 when there is none): a power loss
//                    now may leave the disk as the first of them made it
//   served           writes since serving began, failed ones included
//   uneven           of those, writes that are not whole 4 KiB blocks or exceed maxRequest
//
//   recording_disk serve BACKING RECORD MOUNTPOINT [FUSE OPTIONS]
//       serves BACKING as MOUNTPOINT/disk, and MOUNTPOINT/control
//   recording_disk list RECORD
//       one line per entry: "write OFFSET LENGTH" or "flush"
//   recording_disk apply RECORD IMAGE FROM TO
//       writes entries FROM to TO - 1 (counted from 0) on IMAGE
//
// Record entries: a byte 'W' or 'F'; for 'W' then the offset and the length (8 bytes each, in the
// machine's order) and the bytes written.
#define FUSE_USE_VERSION 31
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int backing = -1;
int record = -1;
off_t diskSize = 0;
constexpr std::string_view diskPath = "/disk";
constexpr std::string_view controlPath = "/control";

// A write that fails must fail whole: the loop device takes a short write from its file for a
// success, so a block write that FUSE split into several requests, one of them failed, would be
// torn and reported written (a request sent in pieces of 128 KiB whose second piece failed left
// the rest of it unwritten, and its writer was told it succeeded). FUSE splits a write at
// max_write bytes, and at a page that it is not given whole; the failing runs give the loop
// device 4 KiB sectors and requests of at most maxRequest, which this is set to take in one
// piece. "uneven" counts the writes that break that, and power_loss_test.sh holds "served"
// against the requests the loop device sent.
constexpr std::size_t block = 4096;
constexpr std::size_t maxRequest = std::size_t{1} << 20;

enum class Failing { Nothing, Write, Flush, Die };
Failing failing = Failing::Nothing;
std::uint64_t failingAt = 0;
std::uint64_t writes = 0;
std::uint64_t flushes = 0;
std::uint64_t failed = 0;
std::uint64_t entries = 0;
std::uint64_t flushedEntries = 0;
std::uint64_t served = 0;
std::uint64_t uneven = 0;

bool put(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(record, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool dead() {
    return failing == Failing::Die && writes >= failingAt;
}

// Arms the disk as a line written to "control" says; false for a line it does not know.
bool arm(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    std::uint64_t at = 0;
    if (space != std::string_view::npos) {
        const std::string number(line.substr(space + 1));
        char* end = nullptr;
        at = std::strtoull(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || at == 0) {
            return false;
        }
    }
    if (word == "count" && space == std::string_view::npos) {
        failing = Failing::Nothing;
    } else if (word == "write" && at > 0) {
        failing = Failing::Write;
    } else if (word == "flush" && at > 0) {
        failing = Failing::Flush;
    } else if (word == "die" && at > 0) {
        failing = Failing::Die;
    } else {
        return false;
    }
    failingAt = at;
    writes = flushes = failed = 0;
    return true;
}

std::string counts() {
    std::string text;
    const auto line = [&](const char* name, std::uint64_t value) {
        text.append(name).append(" ").append(std::to_string(value)).append("\n");
    };
    line("writes", writes);
    line("flushes", flushes);
    line("failed", failed);
    line("entries", entries);
    line("flushed", flushedEntries);
    line("served", served);
    line("uneven", uneven);
    return text;
}

int disk_getattr(const char* path, struct stat* st, fuse_file_info*) {
    *st = {};
    if (std::string_view(path) == "/") {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::string_view(path) == controlPath) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        return 0;
    }
    if (std::string_view(path) != diskPath) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = diskSize;
    return 0;
}

int disk_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags) {
    if (std::string_view(path) != "/") {
        return -ENOENT;
    }
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, diskPath.substr(1).data(), nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, controlPath.substr(1).data(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int disk_open(const char* path, fuse_file_info* file) {
    if (std::string_view(path) == controlPath) {
        // Read and written as it is now, past the size of 0 it shows.
        file->direct_io = 1;
        return 0;
    }
    return std::string_view(path) == diskPath ? 0 : -ENOENT;
}

// Only "control" is emptied, as the shell's > does before writing to it.
int disk_truncate(const char* path, off_t, fuse_file_info*) {
    return std::string_view(path) == controlPath ? 0 : -EPERM;
}

int disk_read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    if (std::string_view(path) == controlPath) {
        const std::string text = counts();
        if (offset < 0 || static_cast<std::size_t>(offset) >= text.size()) {
            return 0;
        }
        const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, text.data() + offset, n);
        return static_cast<int>(n);
    }
    const ssize_t n = ::pread(backing, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int disk_write(const char* path, const char* data, std::size_t size, off_t offset,
               fuse_file_info*) {
    if (std::string_view(path) == controlPath) {
        return arm({data, size}) ? static_cast<int>(size) : -EINVAL;
    }
    if (offset < 0 || offset + static_cast<off_t>(size) > diskSize) {
        return -ENOSPC;
    }
    ++served;
    if (static_cast<std::size_t>(offset) % block != 0 || size % block != 0 || size > maxRequest) {
        ++uneven;
    }
    ++writes;
    if (dead() || (failing == Failing::Write && writes == failingAt)) {
        ++failed;
        return -EIO;
    }
    const ssize_t n = ::pwrite(backing, data, size, offset);
    if (n < 0) {
        return -errno;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(offset);
    const std::uint64_t length = static_cast<std::uint64_t>(n);
    if (!put("W", 1) || !put(&at, sizeof at) || !put(&length, sizeof length) ||
        !put(data, static_cast<std::size_t>(n))) {
        return -EIO;
    }
    ++entries;
    return static_cast<int>(n);
}

int disk_fsync(const char*, int, fuse_file_info*) {
    ++flushes;
    if (dead() || (failing == Failing::Flush && flushes == failingAt)) {
        ++failed;
        return -EIO;
    }
    if (!put("F", 1)) {
        return -EIO;
    }
    flushedEntries = ++entries;
    return 0;
}

// The file systems on the disk never ask for this; a discard would be lost to the record.
int disk_fallocate(const char*, int, off_t, off_t, fuse_file_info*) {
    return -EOPNOTSUPP;
}

void* disk_init(fuse_conn_info* connection, fuse_config*) {
    // libfuse asks the kernel for as many pages a request as max_write needs.
    connection->max_write = static_cast<unsigned>(maxRequest);
    return nullptr;
}

int serve(int argc, char** argv) {
    backing = ::open(argv[2], O_RDWR | O_CLOEXEC);
    record = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    struct stat st {};
    if (backing < 0 || record < 0 || ::fstat(backing, &st) != 0) {
        std::perror("recording_disk");
        return 1;
    }
    diskSize = st.st_size;
    fuse_operations operations{};
    operations.getattr = disk_getattr;
    operations.readdir = disk_readdir;
    operations.open = disk_open;
    operations.truncate = disk_truncate;
    operations.read = disk_read;
    operations.write = disk_write;
    operations.fsync = disk_fsync;
    operations.fallocate = disk_fallocate;
    operations.init = disk_init;
    // One thread, in the foreground: entries are recorded in the order the kernel sends them,
    // and the counts need no lock.
    std::vector<char*> arguments = {argv[0], argv[4], const_cast<char*>("-f"),
                                    const_cast<char*>("-s")};
    for (int i = 5; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}

// Calls each(kind, offset, data) for the entries of the record, in order; false on a damaged one.
template <typename Each>
bool read_record(const char* path, Each each) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        return false;
    }
    std::vector<char> data;
    bool whole = true;
    for (int kind; (kind = std::fgetc(in)) != EOF;) {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        if (kind == 'W') {
            if (std::fread(&offset, sizeof offset, 1, in) != 1 ||
                std::fread(&length, sizeof length, 1, in) != 1) {
                whole = false;
                break;
            }
            data.resize(length);
            if (std::fread(data.data(), 1, length, in) != length) {
                whole = false;
                break;
            }
        } else if (kind != 'F') {
            whole = false;
            break;
        }
        if (!each(static_cast<char>(kind), offset, data)) {
            break;
        }
    }
    std::fclose(in);
    return whole;
}

int list(const char* path) {
    const bool whole = read_record(path, [](char kind, std::uint64_t offset,
                                            const std::vector<char>& data) {
        if (kind == 'W') {
            std::printf("write %llu %zu\n", static_cast<unsigned long long>(offset), data.size());
        } else {
            std::printf("flush\n");
        }
        return true;
    });
    return whole ? 0 : 1;
}

int apply(const char* path, const char* image, long from, long to) {
    const int out = ::open(image, O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        std::perror(image);
        return 1;
    }
    long index = 0;
    bool written = true;
    const bool whole =
        read_record(path, [&](char kind, std::uint64_t offset, const std::vector<char>& data) {
            if (index >= to) {
                return false;
            }
            if (index++ >= from && kind == 'W') {
                written = written &&
                          ::pwrite(out, data.data(), data.size(), static_cast<off_t>(offset)) ==
                              static_cast<ssize_t>(data.size());
            }
            return true;
        });
    written = ::close(out) == 0 && written;
    return whole && written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "serve" && argc >= 5) {
        return serve(argc, argv);
    }
    if (command == "list" && argc == 3) {
        return list(argv[2]);
    }
    if (command == "apply" && argc == 6) {
        return apply(argv[2], argv[3], std::stol(argv[4]), std::stol(argv[5]));
    }
    std::fprintf(stderr, "usage: recording_disk serve BACKING RECORD MOUNTPOINT [FUSE OPTIONS]\n"
                         "       recording_disk list RECORD\n"
                         "       recording_disk apply RECORD IMAGE FROM TO\n");
    return 2;
}
