#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

namespace zavrin::desktop {

// QML's "sequoia": the multispectral camera. This edition carries no camera control: the state
// says "Not built into this edition.", the actions and recording slots do nothing, and only
// `enabled` and `intervalSeconds` change (for this run; they are not saved). Stills that a
// session's ".sequoia" folder already holds are read and projected by the multispectral area
// (multispectral/sequoia_stills.hpp), which needs nothing from this bridge.
class SequoiaBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The multispectral camera bridge is made once at start-up and handed down from Main.")
    Q_PROPERTY(bool attached READ attached NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString deviceText READ deviceText NOTIFY changed)
    Q_PROPERTY(QString clockText READ clockText NOTIFY changed)
    Q_PROPERTY(bool clockSynced READ clockSynced NOTIFY changed)
    Q_PROPERTY(int triggers READ triggers NOTIFY changed)
    Q_PROPERTY(int triggersRefused READ triggersRefused NOTIFY changed)
    Q_PROPERTY(int stillsSaved READ stillsSaved NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(QString lastSessionFolder READ lastSessionFolder NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(double intervalSeconds READ intervalSeconds WRITE setIntervalSeconds NOTIFY changed)

public:
    explicit SequoiaBridge(QObject* parent = nullptr);

    bool attached() const { return state_.value(QStringLiteral("attached")).toBool(); }
    bool connected() const { return state_.value(QStringLiteral("connected")).toBool(); }
    QString phase() const { return state_.value(QStringLiteral("phase")).toString(); }
    QString statusText() const { return state_.value(QStringLiteral("status")).toString(); }
    QString deviceText() const { return state_.value(QStringLiteral("device")).toString(); }
    QString clockText() const { return state_.value(QStringLiteral("clock")).toString(); }
    bool clockSynced() const { return state_.value(QStringLiteral("clockSynced")).toBool(); }
    int triggers() const { return state_.value(QStringLiteral("triggers")).toInt(); }
    int triggersRefused() const { return state_.value(QStringLiteral("refused")).toInt(); }
    int stillsSaved() const { return state_.value(QStringLiteral("saved")).toInt(); }
    double downloadProgress() const { return state_.value(QStringLiteral("download")).toDouble(); }
    QString lastError() const { return state_.value(QStringLiteral("error")).toString(); }
    QString lastSessionFolder() const { return state_.value(QStringLiteral("folder")).toString(); }
    bool enabled() const { return enabled_; }
    double intervalSeconds() const { return interval_seconds_; }

    void setEnabled(bool enabled);
    void setIntervalSeconds(double seconds);

    Q_INVOKABLE void connectCamera();
    Q_INVOKABLE void disconnectCamera();
    Q_INVOKABLE void testCapture();

signals:
    void changed();
    void event(const QString& text);

public slots:
    void onRecordingStarted(const QString& sessionPath);
    void onRecordingStopped(const QString& sessionPath, bool saved);

private:
    QThread thread_;  // the camera worker of editions with camera control; never started here
    QVariantMap state_;
    bool enabled_ = false;
    double interval_seconds_ = 2.0;
};

}  // namespace zavrin::desktop
