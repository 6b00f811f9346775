// Loaded with LD_PRELOAD, makes a program see a file system without unnamed files: open() with
// O_TMPFILE fails as it does on FAT or on older kernels, so a conversion takes its other path,
// a named temporary file.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

using Open = int (*)(const char*, int, ...);

int refuse_unnamed(const char* name, const char* path, int flags, va_list arguments) {
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
                            ? static_cast<mode_t>(va_arg(arguments, int))
                            : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
    return real(path, flags, mode);
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int result = refuse_unnamed("open", path, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int result = refuse_unnamed("open64", path, flags, arguments);
    va_end(arguments);
    return result;
}
