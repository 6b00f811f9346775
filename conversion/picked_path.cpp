#include "picked_path.h"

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

} // namespace pradelix
