#include "command_line.h"

#include <cerrno>
#include <system_error>

namespace pradelix {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::optional<std::string> write_text(std::FILE* stream, std::string_view text) {
    return write_bytes(stream, text);
}

} // namespace pradelix
