#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>

namespace zavrin::desktop {

// The date and time that opens every log line, 23 characters: "2026-12-27 23:59:59.870".
inline constexpr const char* kLogTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";
inline constexpr qsizetype kLogTimeLength = 23;
// Where the level and the message start in a log line.
inline constexpr qsizetype kLogLevelColumn = kLogTimeLength + 2;
inline constexpr qsizetype kLogMessageColumn = kLogLevelColumn + 7;

// One log line of the message: "<date and time>  LEVEL  message".
QString log_line(int message_type, const QString& message);

// The Qt message type of an operator event's level word ("ERROR", "WARN", "INFO", "DEBUG").
int message_type_of_level(QStringView level);

// The five-character level text of a Qt message type ("DEBUG", "WARN ", "ERROR", "FATAL",
// "INFO " for info and any other value).
const char* log_level_name(int message_type);

// Deletes "zavrin-*.log" files of the folder, oldest first, while 30 or more remain or they
// exceed 200 MiB together. Other files are neither counted nor deleted.
void prune_old_logs(const QString& folder);

// One log file per run, "zavrin-yyyyMMdd-HHmmss.log" under the local application data's
// "logs" folder, every line "yyyy-MM-dd HH:mm:ss.zzz  LEVEL  message" written and flushed at once, and the
// newest 1000 lines offered to QML (published at most twice a second). There is one log per
// process: the constructor publishes it as instance(), the destructor withdraws it.
class AppLog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application log is made once at start-up and handed down from Main.")
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(QString logFilePath READ logFilePath CONSTANT)

public:
    explicit AppLog(QObject* parent = nullptr);
    ~AppLog() override;

    static AppLog* instance();

    // Adds one line; callable from any thread.
    void append(int message_type, const QString& message);
    // Writes one line to the file only, for what the window already lists on its own (the
    // capture's operator events), so that the file holds it without the list showing it twice.
    // Any thread.
    void record_in_file(int message_type, const QString& message);
    // Moves the pending lines to `lines` and emits changed when there were any. GUI thread.
    void publish_pending();

    QStringList lines() const { return published_; }
    // Every line published since the log was made, also those trimmed off `lines` since: lets a
    // reader take only what is new without comparing texts.
    std::uint64_t publishedTotal() const { return published_total_; }
    QString logFilePath() const { return log_file_path_; }

signals:
    void changed();

private:
    void write_line(const QString& line);  // under the lock

    QMutex mutex_;
    QStringList pending_;
    QStringList published_;
    std::uint64_t published_total_ = 0;
    QTimer publish_timer_;
    QFile file_;
    QString log_file_path_;
};

}  // namespace zavrin::desktop
