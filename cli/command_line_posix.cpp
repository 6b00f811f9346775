#include "command_line.h"

#include <cerrno>
#include <system_error>

namespace pradelix {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::optional<std::string> write_text(std::FILE* stream, std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        return std::generic_category().message(errno != 0 ? errno : EIO);
    }
    return std::nullopt;
}

} // namespace pradelix
