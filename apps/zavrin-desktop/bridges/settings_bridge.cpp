/*
 * Keeps the display unit in QSettings and moves the other settings to and from a file. Import
 * takes two steps: a preview reads the file, filters its entries and holds them with a table of
 * differences, and a later apply writes the held entries or undoes itself. Export and the
 * preview's comparison share one collector, so both see the same keys. Results reach QML through
 * one message, which is logged and announced together with the new state.
 */
#include "bridges/settings_bridge.hpp"

#include "bridges/operator_log.hpp"
#include "services/length_units.hpp"
#include "stores/capture_config_store.hpp"
#include "stores/setting_keys.hpp"
#include "stores/typed_setting.hpp"

#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace zavrin::desktop {
namespace {

const QString kLengthUnitKey = QStringLiteral("display/lengthUnit");

// Read from the store at each call, so a unit written by the setter or by an applied import holds
// at once without a cached copy to refresh. A missing key reads as "metres".
LengthUnit stored_length_unit() {
    const QString key = setting_as_text(QSettings().value(kLengthUnitKey, QStringLiteral("metres")));
    return parse_length_unit(key.toStdString());
}

// Never lets a caster password into the settings, also when an imported file carries one.
SettingsFileValue without_secret(const std::string& key, SettingsFileValue value) {
    if (key == "gnss/ntripUrl" && value.kind == 3) {
        value.text_value = strip_ntrip_password(value.text_value);
    }
    return value;
}

}  // namespace

QString local_file_text(const QString& text) {
    const QUrl url(text);
    return url.isLocalFile() ? url.toLocalFile() : text;
}

SettingsBridge::SettingsBridge(QObject* parent) : QObject(parent) {}

QString SettingsBridge::lengthUnitKey() const {
    return QString::fromStdString(length_unit_key(stored_length_unit()));
}

void SettingsBridge::setLengthUnitKey(const QString& key) {
    const LengthUnit unit = parse_length_unit(key.toStdString());
    const bool changed_unit = unit != stored_length_unit();
    // What is stored is the key of the parsed unit, not the caller's text, so the store holds a
    // spelling that length_unit_key gives. The comparison above has to read the old unit before
    // this write.
    QSettings().setValue(kLengthUnitKey, QString::fromStdString(length_unit_key(unit)));
    if (changed_unit) {
        log_operator_event(
            QStringLiteral("Distance unit set to %1").arg(QString::fromStdString(length_unit_label(unit))));
    }
    emit changed();
}

QString SettingsBridge::lengthUnitLabel() const {
    return QString::fromStdString(length_unit_label(stored_length_unit()));
}

QVariantList SettingsBridge::lengthUnitOptions() const {
    QVariantList options;
    for (const auto& row : length_unit_options()) {
        QVariantMap option;
        option.insert(QStringLiteral("key"),
                      QString::fromUtf8(row.key.data(), static_cast<int>(row.key.size())));
        option.insert(QStringLiteral("label"),
                      QString::fromUtf8(row.label.data(), static_cast<int>(row.label.size())));
        options.append(option);
    }
    return options;
}

QString SettingsBridge::formatLength(double meters) const {
    return QString::fromStdString(format_length(meters, stored_length_unit(), 2));
}

std::vector<SettingsFileEntry> SettingsBridge::collect_exported_settings() const {
    QSettings settings;
    std::vector<SettingsFileEntry> entries;
    for (const QString& qkey : settings.allKeys()) {
        const std::string key = qkey.toStdString();
        // Two filters: the key must belong to an exported group and must not be a secret.
        // without_secret then cleans the one address that may carry a password inside its value.
        if (!matches_exported_group(key) || is_secret_setting_key(key)) continue;
        entries.push_back({key, without_secret(key, stored_setting_value(key, settings.value(qkey)))});
    }
    return entries;
}

bool SettingsBridge::exportToFile(const QString& path) {
    const QString file_name = local_file_text(path);
    const std::string text = export_settings(collect_exported_settings());
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed open, a
    // short write or a failed commit leaves an existing file as it was. The chained conditions
    // skip the commit after a short write.
    QSaveFile file(file_name);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    written = written &&
              file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    written = written && file.commit();
    if (!written) {
        set_message(QStringLiteral("Could not write %1: %2").arg(file_name, file.errorString()), true);
        return false;
    }
    set_message(QStringLiteral("Exported settings to %1").arg(file_name), false);
    return true;
}

bool SettingsBridge::previewImport(const QString& path) {
    // Dropped before the file is read: a preview that fails leaves nothing that applyPendingImport
    // could still write.
    preview_rows_.clear();
    pending_entries_.clear();
    const QString file_name = local_file_text(path);
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly)) {
        set_message(QStringLiteral("Could not read %1: %2").arg(file_name, file.errorString()), true);
        return false;
    }
    const QByteArray bytes = file.readAll();
    std::string error;
    auto imported =
        import_settings(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), error);
    if (!imported) {
        set_message(QString::fromStdString(error), true);
        return false;
    }
    // Only keys this program knows, with values of their kind, are taken: anything else in the
    // file would be written as a setting that nothing reads, or one that reads back wrong.
    std::vector<SettingsFileEntry> accepted;
    qsizetype skipped = 0;
    for (const auto& entry : *imported) {
        const auto value = importable_setting_value(entry.key, entry.value);
        if (!value || is_secret_setting_key(entry.key)) {
            ++skipped;
            continue;
        }
        accepted.push_back({entry.key, without_secret(entry.key, *value)});
    }
    for (const auto& row : import_diff_rows(collect_exported_settings(), accepted)) {
        QVariantMap map;
        map.insert(QStringLiteral("key"), QString::fromStdString(row.key));
        map.insert(QStringLiteral("oldValue"), QString::fromStdString(row.current_text));
        map.insert(QStringLiteral("newValue"), QString::fromStdString(row.imported_text));
        preview_rows_.append(map);
    }
    // Holds each accepted entry, also one equal to the current setting, while the rows hold the
    // differences. With three entries of which one differs, three are written on apply and the
    // messages count one.
    pending_entries_ = std::move(accepted);
    QString message =
        preview_rows_.isEmpty()
            ? QStringLiteral("No changes: settings already match %1").arg(file_name)
            : QStringLiteral("%1 setting(s) will change from %2").arg(preview_rows_.size()).arg(file_name);
    if (skipped > 0) {
        message += QStringLiteral(" Skipped %1 unknown or mistyped setting(s).").arg(skipped);
    }
    set_message(message, false);
    return true;
}

bool SettingsBridge::applyPendingImport() {
    if (pending_entries_.empty()) {
        set_message(QStringLiteral("Nothing to import -- preview a file first."), true);
        return false;
    }
    QSettings settings;
    // The value before each write, in order. A key that was absent gives an invalid QVariant,
    // which tells the undo below to remove the key instead of storing an empty value.
    std::vector<std::pair<QString, QVariant>> earlier;
    for (const auto& entry : pending_entries_) {
        if (is_secret_setting_key(entry.key)) continue;
        const QString key = QString::fromStdString(entry.key);
        earlier.emplace_back(key, settings.value(key));
        settings.setValue(key, setting_file_value_to_qvariant(without_secret(entry.key, entry.value)));
    }
    // The store writes lazily; only a write that reached the disk counts as applied. A failed
    // one is undone in this run too and keeps the import pending, to be tried again or cancelled.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        for (const auto& [key, value] : earlier) {
            if (value.isValid()) {
                settings.setValue(key, value);
            } else {
                settings.remove(key);
            }
        }
        set_message(QStringLiteral("Could not write the settings to %1; the import was not applied.")
                        .arg(settings.fileName()),
                    true);
        return false;
    }
    // Taken before the rows are cleared, since the message needs it.
    const qsizetype count = preview_rows_.size();
    pending_entries_.clear();
    preview_rows_.clear();
    set_message(QStringLiteral("Applied %1 setting(s). Restart to pick up device/camera changes.").arg(count),
                false);
    return true;
}

void SettingsBridge::cancelPendingImport() {
    pending_entries_.clear();
    preview_rows_.clear();
    set_message(QStringLiteral("Import cancelled."), false);
}

// Called once the other members have their new values, because its signal makes QML read the
// message, the rows and the pending flag again.
void SettingsBridge::set_message(const QString& text, bool is_error) {
    if (is_error) {
        log_operator_refusal(text);
    } else {
        log_operator_event(text);
    }
    last_message_ = text;
    last_message_is_error_ = is_error;
    emit changed();
}

}  // namespace zavrin::desktop
