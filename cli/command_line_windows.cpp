#include "command_line.h"
#include "conversion_batch.h"
#include "document_encoding.h"
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <system_error>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace pradelix {

namespace {

// A lone surrogate in a name stays recognisable, so that the core refuses it (see
// utf8_from_utf16) instead of a name with U+FFFD in its place.
std::string to_utf8(std::wstring_view text) {
    return utf8_from_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int narrow = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow, wide.data(), size);
    return wide;
}

} // namespace

void prepare_for_many_templates() {
    // The C runtime's own limit is 512 at the start and 2,048 at most (msvcrt); a limit that
    // stays is no error: groups are smaller.
    constexpr int wanted = static_cast<int>(ConversionBatch::groupLimit) * 4 + 64;
    if (_getmaxstdio() < wanted && _setmaxstdio(wanted) < 0) {
        _setmaxstdio(2048);
    }
}

namespace {

ConversionProgress* interrupted = nullptr;
std::atomic<bool> runOver{false};

// Called on a thread of its own, for every event, however often: each asks for the same stop.
// For a console that is closed, a logoff or a shutdown the program ends once the handler
// returns, so it waits for the stop to be over (the system allows about five seconds).
BOOL WINAPI on_interrupt(DWORD event) {
    if (interrupted == nullptr) {
        return FALSE;
    }
    interrupted->request_stop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int waited = 0; waited < 45 && !runOver.load(); ++waited) {
            Sleep(100);
        }
    }
    return TRUE;
}

} // namespace

void stop_on_interrupt(ConversionProgress& progress) {
    interrupted = &progress;
    SetConsoleCtrlHandler(on_interrupt, TRUE);
}

int stop_signal() {
    return interrupted != nullptr && interrupted->stop_requested() ? SIGINT : 0;
}

void stop_done() {
    runOver.store(true);
}

bool is_terminal(std::FILE* stream) {
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(to_utf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::optional<std::string> read_whole(std::string_view name, std::string& content) {
    const auto failed = [] {
        return platform::describe(
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    };
    // Read as bytes, whatever the console's text mode would make of CR LF and Ctrl-Z, and
    // reported in the system's words, as every other file is.
    const bool standardInput = name == "-";
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!standardInput) {
        handle = ::CreateFileW(to_wide(name).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return failed();
    }
    std::optional<std::string> error;
    try {
        char block[65536];
        for (;;) {
            DWORD got = 0;
            if (::ReadFile(handle, block, sizeof block, &got, nullptr) == 0) {
                // A pipe whose writer is gone has ended.
                if (::GetLastError() != ERROR_BROKEN_PIPE) {
                    error = failed();
                }
                break;
            }
            if (got == 0) {
                break;
            }
            content.append(block, got);
        }
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory).message();
    }
    if (!standardInput) {
        ::CloseHandle(handle);
    }
    return error;
}

std::optional<std::string> write_text(std::FILE* stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = to_wide(text);
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr)) {
            return std::system_category().message(static_cast<int>(GetLastError()));
        }
        return std::nullopt;
    }
    return write_bytes(stream, text);
}

} // namespace pradelix
