#include "start_action.h"

#include "convert_document.h"
#include "placeholder_rules.h"
#include "platform.h"

namespace pradelix {

namespace {

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

} // namespace

void StartHost::convert(const ConversionJob& job) {
    ConversionProgress progress;
    conversion_ended(job(progress));
}

void StartHost::conversion_ended(const std::optional<ConversionError>& outcome) {
    if (!outcome) {
        end_process();
    } else if (!is_stop(outcome->failure)) {
        report(*outcome);
    }
}

void write_line(std::FILE* stream, std::string_view line) {
    if (stream == nullptr) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void button3_clicked(const SelectionValues& values, StartHost& host) {
    const std::string& movieName = values.file1;
    const std::string& xmlfilepath = values.file4;
    const std::string& moviefilepath = values.file3;
    const std::string osInfo = host.os_name();
    const std::string_view ext = extension_of(xmlfilepath, host.path_style());
    const DocumentKind kind = document_kind(ext);

    // Ends the program once the document is written; on failure the window stays as it was. The
    // job keeps its own copies: it may run after the values have changed.
    auto convert = [&](HostFamily family) {
        host.convert([family, kind, xmlfilepath, movieName,
                      moviefilepath](ConversionProgress& progress) {
            return convert_document(family, kind, xmlfilepath, movieName, moviefilepath, progress);
        });
    };

    // Each host whose name the system's contains, in turn, until one converts.
    for (const HostRules& rules : hosts()) {
        if (!contains(osInfo, rules.systemName)) {
            continue;
        }
        host.trace(rules.systemName);
        if (rules.tracesPaths) {
            host.trace(xmlfilepath);
        }
        if (kind == DocumentKind::Xml) {
            host.trace(".xml");
            if (rules.tracesPaths) {
                host.trace(quote_movie_path(moviefilepath));
            }
            return convert(rules.family);
        }
        if (kind == DocumentKind::Fcpxml) {
            host.trace(".fcpxml");
            return convert(rules.family);
        }
    }
    if (contains(osInfo, "Linux")) {
        host.trace("Linux");
        host.show_linux_notice();
        host.end_process();
    }
}

} // namespace pradelix
