#include "command_line.h"
#include "conversion_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
std::atomic<int> stoppedBy{0};

void on_interrupt(int signal) {
    int none = 0;
    stoppedBy.compare_exchange_strong(none, signal);
    interrupted->request_stop();
}

// Whether a stop was asked for; false before stop_on_interrupt().
bool stop_asked() {
    return interrupted != nullptr && interrupted->stop_requested();
}

} // namespace

void stop_on_interrupt(ConversionProgress& progress) {
    interrupted = &progress;
    // Every one of them, however often, asks for the same stop: the first one's signal is the
    // status, and none ends the program on the spot, which would leave what a group staged.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    // A closed pipe on standard output is a write that fails with EPIPE, which the command takes
    // for a stop, rather than an end without a word.
    ::signal(SIGPIPE, SIG_IGN);
}

int stop_signal() {
    return stoppedBy.load();
}

void stop_done() {}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::optional<std::string> read_whole(std::string_view name, std::string& content) {
    const bool standardInput = name == "-";
    const int fd = standardInput
                       ? STDIN_FILENO
                       : ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::generic_category().message(errno);
    }
    std::optional<std::string> error;
    try {
        // A terminal or a pipe may keep the reader waiting for ever: it is looked at a few times
        // a second, so that a stop is heeded.
        struct stat st {};
        const bool mayWait = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
        char block[65536];
        for (;;) {
            if (mayWait) {
                pollfd ready{fd, POLLIN, 0};
                const int polled = ::poll(&ready, 1, 100);
                if (stop_asked()) {
                    error = std::make_error_code(std::errc::operation_canceled).message();
                    break;
                }
                if (polled == 0 || (polled < 0 && errno == EINTR)) {
                    continue;
                }
            }
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                // A FIFO is opened without waiting for its writer, and so read.
                if (errno == EINTR || errno == EAGAIN) {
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
