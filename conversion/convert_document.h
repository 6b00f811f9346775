// One template converted on disk, all or nothing.
#pragma once

#include "placeholder_rules.h"

#include <optional>
#include <string>
#include <string_view>

namespace pradelix {

struct ConversionError {
    std::string message; // e.g. cannot read "/a/b.xml": No such file or directory
};

// Reads the document at xmlfilepath (UTF-8 path) as strict UTF-8, unifies its line breaks,
// applies the rule for (hostFamily, documentKind), writes line breaks in the host family's form
// (CR LF for Windows, LF for Darwin) and replaces the document atomically. On failure the
// document is as it was and no temporary file is left behind.
std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath);

} // namespace pradelix
