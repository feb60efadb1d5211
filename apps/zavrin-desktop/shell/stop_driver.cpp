/*
 * Hands finished recordings to the background jobs, waits until those are idle, prints their
 * outcome and ends the run. One shared closure serves both the jobs' change signal and a single
 * check from the event loop, and its flag lets only the first idle moment report.
 */
#include "shell/stop_driver.hpp"

#include "bridges/auto_deliverable_jobs.hpp"

#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <memory>

namespace zavrin::desktop {

namespace {

QByteArray formatted(const char* format, auto... values) {
    // The first call only measures. For "[AUTO_STOP] queueLength=3" it returns 25, and the second
    // call writes 26 bytes, its closing zero landing on the terminator that QByteArray keeps after
    // its data.
    const int size = std::snprintf(nullptr, 0, format, values...);
    QByteArray line(size, '\0');
    std::snprintf(line.data(), static_cast<std::size_t>(size) + 1, format, values...);
    return line;
}

}  // namespace

QList<QByteArray> stop_report_lines(const AutoDeliverableJobs& jobs) {
    QList<QByteArray> lines;
    lines.push_back(formatted("[AUTO_STOP] queueLength=%d", jobs.queueLength()));
    // The temporary UTF-8 array lives until the end of the full statement, so its pointer stays
    // valid while the line is formatted.
    lines.push_back(formatted("[AUTO_STOP] site_cloud=%s", jobs.siteCloudStatus().toUtf8().constData()));
    for (const QVariant& entry : jobs.siteCloudOutcomes()) {
        const QVariantMap row = entry.toMap();
        lines.push_back(formatted("[AUTO_STOP] scan=%s ok=%d refined=%d residual_m=%f overlap=%f reason=%s",
                                  row.value(QStringLiteral("name")).toString().toUtf8().constData(),
                                  row.value(QStringLiteral("ok")).toBool() ? 1 : 0,
                                  row.value(QStringLiteral("refined")).toBool() ? 1 : 0,
                                  row.value(QStringLiteral("residualM")).toDouble(),
                                  row.value(QStringLiteral("overlapShare")).toDouble(),
                                  row.value(QStringLiteral("reason")).toString().toUtf8().constData()));
    }
    return lines;
}

void arm_stop_driver(AutoDeliverableJobs& jobs, const QStringList& session_paths,
                     std::function<void(const QByteArray& line)> print, std::function<void(int)> exit) {
    for (const QString& path : session_paths) jobs.onRecordingStopped(path, true);
    auto reported = std::make_shared<bool>(false);
    auto report = [&jobs, reported, print = std::move(print), exit = std::move(exit)] {
        // Both conditions are needed, because a site cloud may still be building when no recording
        // is being processed.
        if (*reported || jobs.running() || jobs.siteCloudBuilding()) return;
        *reported = true;
        for (const QByteArray& line : stop_report_lines(jobs)) print(line);
        exit(0);
    };
    // Connected after the paths are handed over, so a signal sent during the hand-over is not seen
    // here. The check below covers that case.
    QObject::connect(&jobs, &AutoDeliverableJobs::changed, &jobs, report);
    // Without a project, or with every path refused, the jobs have nothing more to signal.
    QTimer::singleShot(0, &jobs, report);
}

}  // namespace zavrin::desktop
