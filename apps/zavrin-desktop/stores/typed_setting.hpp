#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QSettings;

namespace zavrin::desktop {

// Settings come back from the INI store as text; these convert a stored value to the type its
// key declares. Nothing when the stored value is not of that type.
std::optional<bool> setting_as_bool(const QVariant& value);
std::optional<int> setting_as_int(const QVariant& value);
std::optional<qlonglong> setting_as_int64(const QVariant& value);
// Finite numbers only.
std::optional<double> setting_as_double(const QVariant& value);
QString setting_as_text(const QVariant& value);
// A one-element list is stored as plain text; it reads back as a list of one.
QStringList setting_as_text_list(const QVariant& value);

}  // namespace zavrin::desktop
