// pradelix-convert: converts templates named on the command line; see convert_command.h.
#include "command_line.h"
#include "convert_command.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    using namespace pradelix;
    const CommandOutput output{
        .out = [](std::string_view text) { write_text(stdout, text); },
        .err = [](std::string_view text) { write_text(stderr, text); },
    };
    return run_convert_command(utf8_arguments(argc, argv), output);
}
