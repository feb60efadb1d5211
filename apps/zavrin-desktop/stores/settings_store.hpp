#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class QSettings;
class QVariant;

namespace zavrin::desktop {

// The five kinds of value the program keeps in its settings, in this order.
using SettingValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

// Key/value settings with group/key names in UTF-8.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual bool empty() const = 0;
    virtual std::vector<std::string> keys() const = 0;
    virtual SettingValue value(const std::string& key) const = 0;
    virtual void set_value(const std::string& key, const SettingValue& value) = 0;
};

// A store over a QSettings that the caller keeps alive for the store's lifetime.
std::unique_ptr<SettingsStore> make_qsettings_store(QSettings& settings);

SettingValue to_setting_value(const QVariant& value);
QVariant to_qvariant(const SettingValue& value);

// Copies every key of the source into the destination when the destination is empty and the
// source is not. True when it copied.
bool copy_settings_if_empty(SettingsStore& destination, const SettingsStore& source);

// One-time start-up migration from the earlier organisation "ZAVRIN" / "ZAVRIN Desktop": its
// settings when the current store is empty, and its NTRIP credential when ours is absent.
void migrate_legacy_settings();

}  // namespace zavrin::desktop
