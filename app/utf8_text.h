// The one place where Qt text meets the conversion core's UTF-8 strings.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace pradelix {

inline std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace pradelix
