/*
 * Writes the run's log file and feeds its newest lines to the window. The calling thread formats a
 * line, then takes mutex_ to queue it in pending_ and write it out; a timer moves the queue to
 * published_ and emits changed. published_ and its total are used without the lock, so they belong
 * to the GUI thread. A process-wide pointer lets code that holds no reference find the log.
 */
#include "shell/app_log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

namespace zavrin::desktop {

namespace {

constexpr qsizetype kMaxLines = 1000;
constexpr int kPublishIntervalMs = 500;
constexpr qsizetype kMaxLogFiles = 30;
constexpr qint64 kMaxLogBytes = 200LL * 1024 * 1024;

std::atomic<AppLog*> g_instance{nullptr};

void keep_newest(QStringList& lines) {
    if (lines.size() > kMaxLines) {
        lines.remove(0, lines.size() - kMaxLines);
    }
}

QString log_folder() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return location.isEmpty() ? QStringLiteral("logs") : QDir(location).filePath(QStringLiteral("logs"));
}

}  // namespace

const char* log_level_name(int message_type) {
    switch (message_type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtWarningMsg:
        return "WARN ";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    default:
        return "INFO ";
    }
}

void prune_old_logs(const QString& folder) {
    QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("zavrin-*.log")}, QDir::Files);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    qint64 total = 0;
    for (const QFileInfo& file : files) {
        total += file.size();
    }
    qsizetype remaining = files.size();
    for (const QFileInfo& file : files) {
        // Strictly fewer than 30, because the constructor opens this run's own file afterwards: of
        // 32 small files the oldest 3 go, 29 stay, and the new one makes 30.
        if (remaining < kMaxLogFiles && total <= kMaxLogBytes) {
            break;
        }
        QFile::remove(file.absoluteFilePath());  // a failed deletion still counts as removed
        total -= file.size();
        remaining -= 1;
    }
}

AppLog::AppLog(QObject* parent) : QObject(parent) {
    g_instance.exchange(this);
    publish_timer_.setInterval(kPublishIntervalMs);
    connect(&publish_timer_, &QTimer::timeout, this, &AppLog::publish_pending);
    publish_timer_.start();

    const QString folder = log_folder();
    QDir().mkpath(folder);
    prune_old_logs(folder);
    const QString name = QStringLiteral("zavrin-%1.log")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QDir(folder).filePath(name);
    QMutexLocker lock(&mutex_);
    log_file_path_ = path;
    file_.setFileName(path);
    file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

AppLog::~AppLog() {
    // Withdrawn before the file closes, so whoever asks for instance() from here on gets null.
    g_instance.exchange(nullptr);
    QMutexLocker lock(&mutex_);
    file_.close();
}

AppLog* AppLog::instance() {
    return g_instance.load();
}

QString log_line(int message_type, const QString& message) {
    // The three values go into the pattern in one pass, so a "%1" inside the message stays as
    // it is. The date is part of every line: a run goes on past midnight, and the file is read
    // days later.
    return QStringLiteral("%1  %2  %3")
        .arg(QDateTime::currentDateTime().toString(QLatin1String(kLogTimeFormat)),
             QLatin1String(log_level_name(message_type)), message);
}

// The match is exact and case-sensitive; other words, "FATAL" included, count as info.
int message_type_of_level(QStringView level) {
    if (level == u"ERROR") return QtCriticalMsg;
    if (level == u"WARN") return QtWarningMsg;
    if (level == u"DEBUG") return QtDebugMsg;
    return QtInfoMsg;
}

void AppLog::append(int message_type, const QString& message) {
    const QString line = log_line(message_type, message);  // before the lock
    QMutexLocker lock(&mutex_);
    pending_.append(line);
    // The queue is held to 1000 lines as well: in a burst of 1200 between two publishes, the first
    // 200 are in the file but reach neither the list nor publishedTotal().
    keep_newest(pending_);
    write_line(line);
}

void AppLog::record_in_file(int message_type, const QString& message) {
    const QString line = log_line(message_type, message);
    QMutexLocker lock(&mutex_);
    write_line(line);
}

void AppLog::write_line(const QString& line) {
    if (file_.isOpen()) {
        file_.write(line.toUtf8() + '\n');
        file_.flush();
    }
}

void AppLog::publish_pending() {
    QStringList taken;
    {
        // The lock covers only the swap, so writers wait for an exchange of two lists and not for
        // the slots of changed. QMutex is not recursive by default: a slot that logs a line would
        // block for ever in append if the signal were emitted under the lock.
        QMutexLocker lock(&mutex_);
        taken.swap(pending_);
    }
    if (taken.isEmpty()) {
        return;
    }
    published_total_ += static_cast<std::uint64_t>(taken.size());
    published_.append(taken);
    keep_newest(published_);
    emit changed();
}

}  // namespace zavrin::desktop
