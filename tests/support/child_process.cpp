/*
 * Forks a child that presses Start against a RecordingHost under the wanted limits, so that the
 * test process keeps its own rights and limits. run_child works in the child and sends one byte
 * for the end, then the reports, through a pipe; start_in_child reads them, reaps the child and
 * rebuilds the outcome. A GoogleTest failure in the child would not reach the parent, so the child
 * signals trouble by a nonzero exit code, which the parent turns into a test failure.
 */
#include "child_process.h"

#include "recording_host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pradelix::testing {

bool running_as_root() {
    return ::geteuid() == 0;
}

void give_to_child(const std::filesystem::path& path) {
    if (running_as_root()) {
        ASSERT_EQ(::chown(path.c_str(), nobodyUser, nobodyGroup), 0) << path;
    }
}

std::vector<std::string> as_nobody(std::vector<std::string> command) {
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobodyUser),
                                     "--regid=" + std::to_string(nobodyGroup), "--clear-groups"});
    return command;
}

namespace {

// Everything that comes through fd until its other end is closed.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    // A result of 0 means that the writing end is closed. An interrupted read gives -1 with EINTR,
    // adds 0 bytes and is tried again; another error ends the loop with what has come so far.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    return text;
}

// In the child: applies the limits, presses Start and sends back "E" or "-" (ended or not),
// then each report followed by a NUL byte. Never returns.
[[noreturn]] void run_child(int channel, const SelectionValues& values, const std::string& os,
                            const ChildLimits& limits) {
    if (limits.fileSizeLimit) {
        // By default SIGXFSZ kills the process. When it is ignored, a write past the limit fails
        // with EFBIG instead, an error the program can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(*limits.fileSizeLimit),
                           static_cast<rlim_t>(*limits.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(10);
        }
    }
    if (limits.unprivileged && running_as_root()) {
        // setuid comes last because it gives up the right to change the groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 ||
            ::setuid(nobodyUser) != 0 || ::geteuid() == 0) {
            ::_exit(11);
        }
    }
    if (limits.processLimit) {
        const rlimit limit{static_cast<rlim_t>(*limits.processLimit),
                           static_cast<rlim_t>(*limits.processLimit)};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
            ::_exit(13);
        }
        // With a limit of 1 the child itself uses up the allowance, so starting a thread has to
        // throw. A process still running as root is not held to the limit and leaves with 14.
        if (*limits.processLimit == 1) {
            try {
                std::thread([] {}).join();
                ::_exit(14); // the limit did not take: the test would prove nothing
            } catch (const std::system_error&) {
            }
        }
    }
    RecordingHost host(os);
    button3_clicked(values, host);
    std::string message = host.ends > 0 ? "E" : "-";
    for (const std::string& line : host.reports) {
        message.append(line).push_back('\0');
    }
    for (std::string_view rest = message; !rest.empty();) {
        const ssize_t put = ::write(channel, rest.data(), rest.size());
        if (put <= 0) {
            ::_exit(12);
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    ::_exit(0);
}

} // namespace

ChildOutcome start_in_child(const SelectionValues& values, const std::string& os,
                            ChildLimits limits) {
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        run_child(channel[1], values, os, limits);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block in write while the parent waited for it. It ends only because the parent has closed
    // its own writing end above.
    const std::string message = read_all(channel[0]);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child failed: status " << status;
    ChildOutcome outcome;
    // A child that died before sending leaves nothing to decode, and message[0] would not be a
    // mark.
    if (message.empty()) {
        return outcome;
    }
    outcome.ended = message[0] == 'E';
    // For the mark, x, NUL, y, NUL, pos goes from 1 to 3 to 5 and yields x and y; a tail without
    // its NUL is dropped.
    for (std::size_t pos = 1, end; (end = message.find('\0', pos)) != std::string::npos;
         pos = end + 1) {
        outcome.reports.push_back(message.substr(pos, end - pos));
    }
    return outcome;
}

} // namespace pradelix::testing
