// A disk that remembers: a FUSE file system holding one file, "disk", whose content lives in a
// backing file and whose every write and flush is appended, in order, to a record. A loop device
// on that file gives a file system whose block writes and flushes can be replayed later, any
// prefix of them, onto a copy of the disk as it was: the states a power loss could leave.
//
//   recording_disk serve BACKING RECORD MOUNTPOINT [FUSE OPTIONS]
//       serves BACKING as MOUNTPOINT/disk
//   recording_disk list RECORD
//       one line per entry: "write OFFSET LENGTH" or "flush"
//   recording_disk apply RECORD IMAGE FROM TO
//       writes entries FROM to TO - 1 (counted from 0) on IMAGE
//
// Record entries: a byte 'W' or 'F'; for 'W' then the offset and the length (8 bytes each, in the
// machine's order) and the bytes written.
#define FUSE_USE_VERSION 31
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

int disk_getattr(const char* path, struct stat* st, fuse_file_info*) {
    *st = {};
    if (std::string_view(path) == "/") {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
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
    return 0;
}

int disk_open(const char* path, fuse_file_info*) {
    return std::string_view(path) == diskPath ? 0 : -ENOENT;
}

int disk_read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    const ssize_t n = ::pread(backing, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int disk_write(const char*, const char* data, std::size_t size, off_t offset, fuse_file_info*) {
    if (offset < 0 || offset + static_cast<off_t>(size) > diskSize) {
        return -ENOSPC;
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
    return static_cast<int>(n);
}

int disk_fsync(const char*, int, fuse_file_info*) {
    return put("F", 1) ? 0 : -EIO;
}

// The file systems on the disk never ask for this; a discard would be lost to the record.
int disk_fallocate(const char*, int, off_t, off_t, fuse_file_info*) {
    return -EOPNOTSUPP;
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
    operations.read = disk_read;
    operations.write = disk_write;
    operations.fsync = disk_fsync;
    operations.fallocate = disk_fallocate;
    // One thread, in the foreground: entries are recorded in the order the kernel sends them.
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
