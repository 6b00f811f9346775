// Loaded with LD_PRELOAD, makes a program's every flush find its work done by someone else: before
// each fsync(), fdatasync() and syncfs() the file system is flushed through a descriptor of its
// own (the same file opened again), whose answer nobody reads, as when another program, sync or
// the journal's timer commits the journal just before the program asks. A write that failed then
// was reported to that other descriptor: the program's flush must still learn of it, or of what
// it left behind.
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using Flush = int (*)(int);

Flush real(const char* name) {
    return reinterpret_cast<Flush>(dlsym(RTLD_NEXT, name));
}

int flush(const char* name, int fd) {
    const int other = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (other >= 0) {
        real("syncfs")(other); // the real one: this library's would start over
        ::close(other);
    }
    return real(name)(fd);
}

} // namespace

extern "C" int fsync(int fd) {
    return flush("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    return flush("fdatasync", fd);
}

extern "C" int syncfs(int fd) {
    return flush("syncfs", fd);
}
