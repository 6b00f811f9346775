#include "conversion/start_action.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace pradelix {

namespace {

bool ends_component(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::string_view last_component(std::string_view path, PathStyle style) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (ends_component(path[i - 1], style)) {
            return path.substr(i);
        }
    }
    return path;
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

} // namespace

ChosenFile chosen_file(std::string_view pickedPath, PathStyle style) {
    ChosenFile chosen{{}, std::string(pickedPath)};
    if (style == PathStyle::Windows) {
        for (char& c : chosen.path) {
            if (c == '\\') {
                c = '/';
            }
        }
    }
    chosen.name = last_component(chosen.path, PathStyle::Posix);
    return chosen;
}

std::string_view extension_of(std::string_view path, PathStyle style) {
    const std::string_view name = last_component(path, style);
    const std::size_t dot = name.rfind('.');
    const std::size_t first = name.find_first_not_of('.');
    if (dot == std::string_view::npos || first == std::string_view::npos || first > dot) {
        return {};
    }
    return name.substr(dot);
}

DocumentKind document_kind(std::string_view ext) {
    if (ext == ".xml") {
        return DocumentKind::Xml;
    }
    if (ext == ".fcpxml") {
        return DocumentKind::Fcpxml;
    }
    return DocumentKind::Other;
}

std::string host_os_name() {
#ifdef _WIN32
    return "Windows";
#else
    utsname name{};
    if (::uname(&name) != 0) {
        return {};
    }
    return name.sysname;
#endif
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

    // Ends the program once the document is written; on failure the window stays as it was.
    auto convert = [&](HostFamily family) {
        if (auto error = convert_document(family, kind, xmlfilepath, movieName, moviefilepath)) {
            host.report("pradelix: " + error->message);
            return;
        }
        host.end_process();
    };

    if (contains(osInfo, "Darwin")) {
        host.trace("Darwin");
        host.trace(xmlfilepath);
        if (kind == DocumentKind::Xml) {
            host.trace(".xml");
            host.trace(quote_movie_path(moviefilepath));
            return convert(HostFamily::Darwin);
        }
        if (kind == DocumentKind::Fcpxml) {
            host.trace(".fcpxml");
            return convert(HostFamily::Darwin);
        }
    }
    if (contains(osInfo, "Windows")) {
        host.trace("Windows");
        if (kind == DocumentKind::Xml) {
            host.trace(".xml");
            return convert(HostFamily::Windows);
        }
        if (kind == DocumentKind::Fcpxml) {
            host.trace(".fcpxml");
            return convert(HostFamily::Windows);
        }
    }
    if (contains(osInfo, "Linux")) {
        host.trace("Linux");
        host.show_linux_notice();
        host.end_process();
    }
}

} // namespace pradelix
