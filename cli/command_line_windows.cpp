#include "command_line.h"
#include "conversion_batch.h"
#include "document_encoding.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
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

// Called on a thread of its own. The first Ctrl+C asks for a stop; a later one is left to the
// system, which ends the program.
BOOL WINAPI on_interrupt(DWORD event) {
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || interrupted == nullptr ||
        interrupted->stop_requested()) {
        return FALSE;
    }
    interrupted->request_stop();
    return TRUE;
}

} // namespace

void stop_on_interrupt(ConversionProgress& progress) {
    interrupted = &progress;
    SetConsoleCtrlHandler(on_interrupt, TRUE);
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
    const bool standardInput = name == "-";
    std::FILE* stream = stdin;
    if (standardInput) {
        // Text mode would turn CR LF into LF and stop at a Ctrl-Z.
        if (_setmode(_fileno(stdin), _O_BINARY) < 0) {
            return std::generic_category().message(errno);
        }
    } else if (_wfopen_s(&stream, to_wide(name).c_str(), L"rb") != 0 || stream == nullptr) {
        return std::generic_category().message(errno != 0 ? errno : ENOENT);
    }
    std::optional<std::string> error;
    try {
        char block[65536];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
            content.append(block, got);
        }
        if (std::ferror(stream)) {
            error = std::generic_category().message(errno != 0 ? errno : EIO);
        }
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory).message();
    }
    if (!standardInput) {
        std::fclose(stream);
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
