// The placeholders a template uses for its movie, and how they are replaced.
#pragma once

#include "host_family.h"

#include <optional>
#include <string>
#include <string_view>

namespace pradelix {

// What a template document is, by its extension.
enum class DocumentKind { Xml, Fcpxml, Other };

struct PlaceholderRule {
    std::string_view namePlaceholder;     // replaced by the movie's name
    std::string_view locationPlaceholder; // replaced by movieLocation
    std::string_view locationPrefix;      // put before the encoded movie path
};

// The rule for a host and document kind; none for DocumentKind::Other.
std::optional<PlaceholderRule> placeholder_rule(HostFamily host, DocumentKind kind);

// Percent-encodes the UTF-8 bytes of a path, leaving ASCII letters, digits, "_.-~" and "/".
std::string quote_movie_path(std::string_view moviefilepath);

// The movie's name as it goes into the document: XML's five special characters are escaped,
// anything else is kept as it is.
std::string escape_xml(std::string_view text);

// Why this movie cannot go into a template, or nothing when it can: its path must be given and be
// UTF-8 (it is percent-encoded, so any character will do); its name, written into the text as it
// is, must be given, be UTF-8 and hold only characters an XML 1.0 document may hold (no control
// characters but tab, LF and CR, no U+FFFE or U+FFFF).
std::optional<std::string> unfit_movie(std::string_view movieName, std::string_view moviefilepath);

} // namespace pradelix
