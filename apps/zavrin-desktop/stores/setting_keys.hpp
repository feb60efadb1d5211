#pragma once

#include "stores/settings_export.hpp"

#include <QVariant>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavrin::desktop {

// The value kind (0 bool, 1 integer, 2 real, 3 text) that the program declares for a settings
// key carried by the settings export; nothing for a key the program does not know.
std::optional<std::uint8_t> declared_setting_kind(std::string_view key);

// A stored value (which the INI store hands back as text) converted to the kind its key
// declares; keys without a declared kind, and values that do not read as their kind, come back
// as text.
SettingsFileValue stored_setting_value(std::string_view key, const QVariant& stored);

// The imported value in the kind the key declares (an integer is accepted for a real); nothing
// when the key is unknown or the value is of another kind.
std::optional<SettingsFileValue> importable_setting_value(std::string_view key,
                                                          const SettingsFileValue& imported);

QVariant setting_file_value_to_qvariant(const SettingsFileValue& value);

}  // namespace zavrin::desktop
