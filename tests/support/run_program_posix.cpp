/*
 * Starts a program with fork and execv and collects what it writes from files in a temporary
 * folder, or from a pseudo-terminal for standard error. The public functions choose the input,
 * limit and terminal, and spawn does the rest. Its order matters: the terminal is read to its end
 * before the child is waited for, and the files are read after the child has ended.
 */
#include "run_program.h"
#include "test_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pradelix::testing {

namespace {

// Runs program; its standard error goes to the pseudo-terminal whose master is terminal, if one
// is given, else to a file.
ProgramRun spawn(const std::string& program, const std::vector<std::string>& arguments,
                 std::optional<std::uint64_t> addressSpace, int terminal = -1,
                 const std::string& input = "/dev/null") {
    // Files rather than pipes: nothing to drain while the program runs.
    TempDir captured;
    const std::string out = captured.file("out");
    const std::string err = captured.file("err");
    // ptsname may hand back a static buffer, so the name is copied, before the fork.
    const std::string terminalName = terminal >= 0 ? ::ptsname(terminal) : "";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The parent never opens this side of the terminal itself; a copy held there would keep
        // the read loop below from ending.
        const int errFd = terminal >= 0 ? ::open(terminalName.c_str(), O_RDWR | O_NOCTTY)
                                        : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 ||
            ::dup2(errFd, 2) < 0) {
            ::_exit(126);
        }
        if (terminal >= 0) {
            ::close(terminal);
        }
        // The limit comes last, so it survives execv but does not hinder the redirections; with
        // the hard limit set too, an ordinary process cannot raise it again.
        if (addressSpace) {
            const rlimit limit{static_cast<rlim_t>(*addressSpace),
                               static_cast<rlim_t>(*addressSpace)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    // What the program writes on the terminal, until the last of it is closed (EIO on Linux).
    if (terminal >= 0) {
        char buffer[4096];
        // An interrupted read gives -1, appends nothing and is tried again. Reading must precede
        // waitpid, or a program that fills the terminal's buffer would block forever.
        for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno != EINTR) {
                break;
            }
            run.err.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal has no exit status, so run.status stays -1.
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = read_file(from_utf8(out));
    // With a terminal no err file was created, and read_file throws on a missing file.
    if (terminal < 0) {
        run.err = read_file(from_utf8(err));
    }
    return run;
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       std::optional<std::uint64_t> addressSpace) {
    return spawn(program, arguments, addressSpace);
}

ProgramRun run_program_reading(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& input) {
    return spawn(program, arguments, {}, -1, input.string());
}

ProgramRun run_program_on_terminal(const std::string& program,
                                   const std::vector<std::string>& arguments) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other side can be opened only once it has been granted and unlocked, so both come before
    // spawn.
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return {};
    }
    ProgramRun run = spawn(program, arguments, {}, terminal);
    ::close(terminal);
    return run;
}

} // namespace pradelix::testing
