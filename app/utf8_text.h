// The one place where Qt text meets the conversion core's UTF-8 strings.
#pragma once

#include "document_encoding.h"

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace pradelix {

// A lone surrogate stays recognisable (see utf8_from_utf16), so that the core refuses it instead
// of a name with U+FFFD in its place.
inline std::string to_utf8(const QString& text) {
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                               static_cast<std::size_t>(text.size())));
}

inline QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace pradelix
