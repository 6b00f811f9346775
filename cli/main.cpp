// pradelix-convert: converts templates named on the command line; see convert_command.h.
#include "command_line.h"
#include "convert_command.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    using namespace pradelix;
    prepare_for_many_templates();
    const CommandOutput output{
        .out = [](std::string_view text) { return write_text(stdout, text); },
        // Nowhere is left to say that standard error failed.
        .err = [](std::string_view text) { (void)write_text(stderr, text); },
        .errIsTerminal = is_terminal(stderr),
        .readList = read_whole,
    };
    static ConversionProgress progress; // outlives every Ctrl-C
    stop_on_interrupt(progress);
    return run_convert_command(utf8_arguments(argc, argv), output, progress);
}
