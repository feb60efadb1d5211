#pragma once

// Text crossing between the Qt-free areas (UTF-8 std::string) and QML (QString).

#include <QString>

#include <string>
#include <string_view>

namespace zavrin::desktop {

inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

inline QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace zavrin::desktop
