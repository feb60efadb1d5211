#pragma once

#include "bridges/capture_session_bridge.hpp"
#include "shell/app_log.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <vector>

namespace zavrin::desktop {

// One row of the diagnostics table: an operator event or an application log line.
struct DiagnosticsRow {
    enum class Source : std::uint8_t { Event, Log };

    QString t;  // "HH:mm:ss.zzz", as shown
    // When it was noted, ms since 1970 UTC: what orders the rows, also across midnight.
    std::int64_t at_ms = 0;
    QString level;
    QString module;
    QString text;
    Source source = Source::Event;
    // Place in its source's running count, so rows that fell off the source's bounded list are
    // found again for removal.
    std::uint64_t seq = 0;
};

// A log line "yyyy-MM-dd HH:mm:ss.zzz  LEVEL  message" cut at its fixed places; a FATAL line
// counts as an ERROR, and a line too short for a place leaves that field short or empty (and a
// time that does not read as one orders the row below all others).
DiagnosticsRow diagnostics_row_from_log_line(const QString& line);

// The capture's operator events merged with the application log, newest first (by the date and
// time they were noted), and the rows of the chosen severity as a list model. A new event or log line
// is inserted where it belongs and an old one removed where it stood, never by resetting the
// model, so a view keeps its scroll position while a capture adds rows many times a second.
class DiagnosticsTable : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zavrin::desktop::CaptureSessionBridge* captureSession READ captureSession WRITE
                   setCaptureSession NOTIFY sourcesChanged)
    Q_PROPERTY(zavrin::desktop::AppLog* appLog READ appLog WRITE setAppLog NOTIFY sourcesChanged)
    // "ALL", or the one level word whose rows are shown.
    Q_PROPERTY(QString severity READ severity WRITE setSeverity NOTIFY severityChanged)
    // Rows by level word, and "ALL" for every row; the four level words are always present.
    Q_PROPERTY(QVariantMap counts READ counts NOTIFY countsChanged)
    // The number of rows shown.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TimeRole = Qt::UserRole + 1, LevelRole, ModuleRole, TextRole };

    explicit DiagnosticsTable(QObject* parent = nullptr);

    CaptureSessionBridge* captureSession() const { return capture_; }
    void setCaptureSession(CaptureSessionBridge* capture);
    AppLog* appLog() const { return log_; }
    void setAppLog(AppLog* log);
    QString severity() const { return severity_; }
    void setSeverity(const QString& severity);
    QVariantMap counts() const;
    int count() const { return static_cast<int>(shown_.size()); }

    // The event list as the capture bridge holds it (newest first, bounded) and the number of
    // events noted in all; only the events noted since the last call are added.
    void syncEvents(const QVariantList& newest_first, std::uint64_t noted);
    // The published log lines (oldest first, bounded) and the number published in all.
    void syncLogLines(const QStringList& oldest_first, std::uint64_t published);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // A row of those shown as a map of t, at (ms since 1970 UTC), level, module and text (empty
    // past the end).
    Q_INVOKABLE QVariantMap rowAt(int index) const;

signals:
    void sourcesChanged();
    void severityChanged();
    void countsChanged();
    void countChanged();

private:
    void syncFromCapture();
    void syncFromLog();
    void clearSource(DiagnosticsRow::Source source);
    void addRows(std::vector<DiagnosticsRow> fresh);
    // Removes the source's rows whose place in its running count is below `first_kept`.
    void retireRows(DiagnosticsRow::Source source, std::uint64_t first_kept);
    void removeShownWhere(DiagnosticsRow::Source source, std::uint64_t first_kept);
    bool passes(const DiagnosticsRow& row) const;
    void finishChange(int count_before, bool counts_changed);

    QPointer<CaptureSessionBridge> capture_;
    QPointer<AppLog> log_;
    QMetaObject::Connection capture_connection_;
    QMetaObject::Connection log_connection_;
    QString severity_ = QStringLiteral("ALL");
    std::vector<DiagnosticsRow> all_;    // newest first
    std::vector<DiagnosticsRow> shown_;  // newest first, those that pass the filter
    std::map<QString, int> level_counts_;
    std::uint64_t events_seen_ = 0;
    std::uint64_t log_lines_seen_ = 0;
};

}  // namespace zavrin::desktop
