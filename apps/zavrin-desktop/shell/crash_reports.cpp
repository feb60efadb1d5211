/*
 * Keeps a folder of crash dumps small, points the platform's crash hooks at it and lets a later
 * start find a dump that has not been returned yet. Installing and looking up share the folder and
 * the newest-first listing. The path of the dump last returned is kept in QSettings, so it
 * outlasts the process.
 */
#include "shell/crash_reports.hpp"

#include "platform/crash_handler.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace zavrin::desktop {

namespace {

// Reports accumulate only through repeated crashes; a few are enough to diagnose them.
constexpr int kKeptCrashReports = 5;

// Newest first by modification time; equal times in ascending name order.
QFileInfoList reports_newest_first(const QString& folder) {
    QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Name);
    // The listing arrives sorted by name, and a stable sort keeps that order for reports with
    // equal times.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    return files;
}

}  // namespace

QString crash_folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Obrelle Capture/crashes"));
}

void prune_crash_reports(const QString& folder, int keep) {
    const QFileInfoList reports = reports_newest_first(folder);
    // A negative keep counts as 0 and deletes every report. With keep 4 and six reports, indexes 4
    // and 5 are removed, which are the two oldest.
    for (qsizetype index = std::max(keep, 0); index < reports.size(); ++index) {
        const QString report = reports[index].absoluteFilePath();
        QFile::remove(report);
        // Dropping the four characters of ".dmp" turns "a.dmp" into "a.log-path.txt". If there is
        // no such companion, the removal simply returns false.
        QFile::remove(report.chopped(4) + QStringLiteral(".log-path.txt"));
    }
}

bool install_crash_handler(const QString& log_file_path) {
    const QString folder = crash_folder();
    QDir().mkpath(folder);
    // One more report may come from this run.
    prune_crash_reports(folder, kKeptCrashReports - 1);
    return zavrin::platform::install_crash_hooks(QDir::toNativeSeparators(folder).toStdString(),
                                                 QDir::toNativeSeparators(log_file_path).toStdString());
}

QString find_unreported_crash_dump() {
    const QFileInfoList reports = reports_newest_first(crash_folder());
    if (reports.isEmpty()) {
        return {};
    }
    const QString newest = reports.first().absoluteFilePath();
    QSettings settings;
    const QString last_reported = settings.value(QStringLiteral("crash/lastReported"), QString()).toString();
    // The old value is already in last_reported, so storing the new one here does not disturb the
    // comparison below.
    settings.setValue(QStringLiteral("crash/lastReported"), newest);
    settings.sync();
    return last_reported == newest ? QString() : QDir::toNativeSeparators(newest);
}

}  // namespace zavrin::desktop
