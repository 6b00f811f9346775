/*
 * Starts a program with CreateProcessW, its standard handles redirected to files in a temporary
 * folder, and reads those files once it has ended. Arguments arrive as UTF-8, are widened, quoted
 * one by one and joined into the single command line that Windows passes on. Both public functions
 * go through spawn and differ in what standard input reads.
 */
#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace pradelix::testing {

namespace {

std::wstring to_wide(const std::string& text) {
    return from_utf8(text).wstring();
}

// One argument as the C runtime's command-line parser (and CommandLineToArgvW) reads it back:
// quoted when it holds blanks or quotes or is empty; backslashes doubled before a quote.
std::wstring quoted(const std::wstring& argument) {
    // Backslashes alone need no quoting, since they are literal unless a quote follows: C:\a\b
    // goes through unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // n of them become 2n+1, the last one escaping the quote: a\"b is written a\\\"b. Before
        // anything else they stay n.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled: "my dir\" would otherwise escape it
    // and run on into the next argument.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::string without_cr_before_lf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays, and CR CR LF becomes CR LF.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable; the child receives it because CreateProcessW is also told
    // to inherit handles.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs program with its standard input read from input.
ProgramRun spawn(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& input) {
    TempDir captured;
    const std::filesystem::path out = captured.path() / L"out";
    const std::filesystem::path err = captured.path() / L"err";
    // The program's name is read up to its closing quote, without escapes.
    std::wstring commandLine = L"\"" + to_wide(program) + L"\"";
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(to_wide(argument));
    }

    ProgramRun run;
    const HANDLE in = inheritable(input, GENERIC_READ, OPEN_EXISTING);
    const HANDLE outHandle = inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE errHandle = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = outHandle;
    startup.hStdError = errHandle;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // With no application name given, the program is taken from the first quoted part.
    const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // The child has its own copies by now, so the parent's are closed whether or not it started.
    for (const HANDLE handle : {in, outHandle, errHandle}) {
        CloseHandle(handle);
    }
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError() << " for "
                      << program;
        return run;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status)) {
        // Status codes above the int range turn negative: 0xC0000005 reads as -1073741819.
        run.status = static_cast<int>(status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = without_cr_before_lf(read_file(out));
    run.err = without_cr_before_lf(read_file(err));
    return run;
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       std::optional<std::uint64_t>) {
    // NUL reads as empty input. The address space limit is unnamed because it has no effect here.
    return spawn(program, arguments, L"NUL");
}

ProgramRun run_program_reading(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& input) {
    return spawn(program, arguments, input);
}

} // namespace pradelix::testing
