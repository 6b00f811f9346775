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
    int status = run_convert_command(utf8_arguments(argc, argv), output, progress);
    // A stop is told as shells tell a program that the signal ended: 128 and its number.
    if (status == Interrupted && stop_signal() != 0) {
        status = 128 + stop_signal();
    }
    stop_done();
    return status;
}
