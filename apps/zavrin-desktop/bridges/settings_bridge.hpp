/*
 * Declares the bridge that QML uses for the display unit and for settings files, plus a helper
 * that turns file URLs into paths. Most properties share one change signal, so a method first
 * brings its members up to date and then emits it once. An import lives here between its preview
 * and its apply or cancel.
 */
#pragma once

#include "stores/settings_export.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <vector>

namespace zavrin::desktop {

// QML's "appSettings": the length unit, and export and two-step import of the settings.
class SettingsBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings bridge is made once at start-up and handed down from Main.")
    Q_PROPERTY(QString lengthUnitKey READ lengthUnitKey WRITE setLengthUnitKey NOTIFY changed)
    Q_PROPERTY(QString lengthUnitLabel READ lengthUnitLabel NOTIFY changed)
    Q_PROPERTY(QVariantList lengthUnitOptions READ lengthUnitOptions CONSTANT)
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY changed)
    Q_PROPERTY(bool lastMessageIsError READ lastMessageIsError NOTIFY changed)
    Q_PROPERTY(QVariantList pendingImportDiff READ pendingImportDiff NOTIFY changed)
    Q_PROPERTY(bool hasPendingImport READ hasPendingImport NOTIFY changed)

public:
    explicit SettingsBridge(QObject* parent = nullptr);

    QString lengthUnitKey() const;
    void setLengthUnitKey(const QString& key);
    QString lengthUnitLabel() const;
    QVariantList lengthUnitOptions() const;
    QString lastMessage() const { return last_message_; }
    bool lastMessageIsError() const { return last_message_is_error_; }
    QVariantList pendingImportDiff() const { return preview_rows_; }
    // Follows the held entries, not the rows: a file that matches the current settings gives no
    // rows and still counts as pending.
    bool hasPendingImport() const { return !pending_entries_.empty(); }

    Q_INVOKABLE QString formatLength(double meters) const;
    Q_INVOKABLE bool exportToFile(const QString& path);
    Q_INVOKABLE bool previewImport(const QString& path);
    Q_INVOKABLE bool applyPendingImport();
    Q_INVOKABLE void cancelPendingImport();

signals:
    void changed();

private:
    void set_message(const QString& text, bool is_error);
    std::vector<SettingsFileEntry> collect_exported_settings() const;

    // What QML shows of the preview; cleared and filled together with the entries below.
    QVariantList preview_rows_;
    // What apply will write, already filtered and stripped of secrets. A failed write keeps it for
    // another try.
    std::vector<SettingsFileEntry> pending_entries_;
    QString last_message_;
    bool last_message_is_error_ = false;
};

// A "file:" URL becomes its local path; any other text is used as it is.
QString local_file_text(const QString& text);

}  // namespace zavrin::desktop
