/*
 * Puts QSettings behind the SettingsStore interface and uses that to carry settings over from an
 * earlier organisation name. Values cross the boundary through to_setting_value and to_qvariant,
 * so code working on the interface needs no Qt types. The migration copies whole stores and then
 * handles the credential separately.
 */
#include "stores/settings_store.hpp"

#include "stores/credential_store.hpp"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace zavrin::desktop {
namespace {

class QSettingsStore final : public SettingsStore {
public:
    explicit QSettingsStore(QSettings& settings) : settings_(&settings) {}

    // allKeys includes the keys of all groups, and those of fallback locations unless the caller
    // switched fallbacks off, so a key found only there also makes the store non-empty.
    bool empty() const override { return settings_->allKeys().isEmpty(); }

    std::vector<std::string> keys() const override {
        std::vector<std::string> result;
        for (const QString& key : settings_->allKeys()) result.push_back(key.toStdString());
        return result;
    }

    SettingValue value(const std::string& key) const override {
        return to_setting_value(settings_->value(QString::fromStdString(key)));
    }

    void set_value(const std::string& key, const SettingValue& value) override {
        settings_->setValue(QString::fromStdString(key), to_qvariant(value));
    }

private:
    QSettings* settings_;
};

}  // namespace

std::unique_ptr<SettingsStore> make_qsettings_store(QSettings& settings) {
    return std::make_unique<QSettingsStore>(settings);
}

// The stored type decides the result, not the key. Integer types widen to 64 bits, while text such
// as "true" from an INI file stays a string. Other types go through toString, so an invalid
// QVariant becomes an empty string.
SettingValue to_setting_value(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QStringList: {
        std::vector<std::string> list;
        for (const QString& item : value.toStringList()) list.push_back(item.toStdString());
        return list;
    }
    default:
        return value.toString().toStdString();
    }
}

QVariant to_qvariant(const SettingValue& value) {
    // std::visit needs a call for each alternative, so a new type in SettingValue needs an
    // operator here and a case in to_setting_value.
    struct Visitor {
        QVariant operator()(bool v) const { return QVariant(v); }
        QVariant operator()(std::int64_t v) const { return QVariant(static_cast<qlonglong>(v)); }
        QVariant operator()(double v) const { return QVariant(v); }
        QVariant operator()(const std::string& v) const { return QVariant(QString::fromStdString(v)); }
        QVariant operator()(const std::vector<std::string>& v) const {
            QStringList list;
            for (const auto& item : v) list << QString::fromStdString(item);
            return QVariant(list);
        }
    };
    return std::visit(Visitor{}, value);
}

bool copy_settings_if_empty(SettingsStore& destination, const SettingsStore& source) {
    // One existing key in the destination blocks the whole copy; nothing is merged. This also
    // makes repeated starts harmless to settings changed since the first copy.
    if (!destination.empty() || source.empty()) return false;
    for (const auto& key : source.keys()) destination.set_value(key, source.value(key));
    return true;
}

void migrate_legacy_settings() {
    {
        // The default constructor takes organisation and application name from QCoreApplication,
        // so both must be set before this runs. The inner scope closes both QSettings objects
        // before the credential step.
        QSettings current;
        QSettings legacy(QStringLiteral("ZAVRIN"), QStringLiteral("ZAVRIN Desktop"));
        auto current_store = make_qsettings_store(current);
        auto legacy_store = make_qsettings_store(legacy);
        copy_settings_if_empty(*current_store, *legacy_store);
    }
    // Runs whether or not any settings were copied.
    migrate_legacy_credential(kNtripCredentialTarget, kLegacyNtripCredentialTarget);
}

}  // namespace zavrin::desktop
