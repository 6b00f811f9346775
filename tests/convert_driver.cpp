// Converts one document as Start would, for tests that need a conversion to be a process of its
// own (to stop it, trace its system calls or limit its memory):
//   convert_driver darwin|windows DOCUMENT MOVIE_NAME MOVIE_PATH
// Exit status 0 when converted, 1 with the report on standard error when not.
#include "convert_document.h"
#include "start_action.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    using namespace pradelix;
    if (argc != 5) {
        std::fputs("usage: convert_driver darwin|windows DOCUMENT MOVIE_NAME MOVIE_PATH\n", stderr);
        return 2;
    }
    const HostFamily host =
        std::string_view(argv[1]) == "windows" ? HostFamily::Windows : HostFamily::Darwin;
    const DocumentKind kind = document_kind(extension_of(argv[2], native_path_style));
    if (auto error = convert_document(host, kind, argv[2], argv[3], argv[4])) {
        write_line(stderr, "pradelix: " + error->message);
        return 1;
    }
    return 0;
}
