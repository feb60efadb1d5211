#pragma once

#include <QByteArray>
#include <QStringList>

#include <functional>

namespace zavrin::desktop {

class AutoDeliverableJobs;

// The "[AUTO_STOP]" report of the background jobs: each path is handed to the jobs as a saved
// recording, in list order; the first time the jobs are neither processing nor building a site
// cloud (checked also once the event loop runs, so a list that started nothing is reported too),
// the queue length, the site-cloud sentence and one line per site-cloud outcome are printed and
// the run ends through `exit` with 0.
void arm_stop_driver(AutoDeliverableJobs& jobs, const QStringList& session_paths,
                     std::function<void(const QByteArray& line)> print, std::function<void(int)> exit);

// The report's lines, each without its newline.
QList<QByteArray> stop_report_lines(const AutoDeliverableJobs& jobs);

}  // namespace zavrin::desktop
