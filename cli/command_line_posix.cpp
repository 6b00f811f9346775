#include "command_line.h"
#include "conversion_batch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pradelix {

void prepare_for_many_templates() {
#ifdef __GLIBC__
    // A conversion's largest blocks are 1 MiB; a run holds a few of them at once.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    constexpr rlim_t wanted = ConversionBatch::groupLimit * 4 + 64;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur < wanted) {
        files.rlim_cur =
            files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files); // a limit that stays is no error: groups are smaller
    }
}

namespace {

// Only lock-free atomics are touched in a signal handler.
ConversionProgress* interrupted = nullptr;

void on_interrupt(int) {
    interrupted->request_stop();
}

} // namespace

void stop_on_interrupt(ConversionProgress& progress) {
    interrupted = &progress;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    ::sigaction(SIGINT, &action, nullptr);
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::optional<std::string> read_whole(std::string_view name, std::string& content) {
    const bool standardInput = name == "-";
    const int fd =
        standardInput ? STDIN_FILENO : ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::generic_category().message(errno);
    }
    std::optional<std::string> error;
    try {
        char block[65536];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = std::generic_category().message(errno);
                break;
            }
            content.append(block, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory).message();
    }
    if (!standardInput) {
        ::close(fd);
    }
    return error;
}

std::optional<std::string> write_text(std::FILE* stream, std::string_view text) {
    return write_bytes(stream, text);
}

} // namespace pradelix
