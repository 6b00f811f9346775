// Paths as the file pickers hand them over, and what their names say about them.
#pragma once

#include "placeholder_rules.h"

#include <string>
#include <string_view>

namespace pradelix {

// A file as the pickers store it: the last component, and the whole path with "/" separators.
struct ChosenFile {
    std::string name;
    std::string path;
};
ChosenFile chosen_file(std::string_view pickedPath, PathStyle style);

// The extension of a path's last component, dot included; empty when the component has no dot
// or only dots before its last one.
std::string_view extension_of(std::string_view path, PathStyle style);

// ".xml" and ".fcpxml" exactly (case matters); anything else is Other.
DocumentKind document_kind(std::string_view ext);

} // namespace pradelix
