// The forest analysis of the replayed map: a snapshot taken on the GUI thread, the analysis and
// its files written on the thread pool, one sentence when it ends.

#include "bridges/replay_session_bridge.hpp"

#include "bridges/operator_log.hpp"

#include <utility>

namespace zavrin::desktop {

// Starts nothing and leaves the status as it was while a remap runs or an earlier analysis is
// unfinished: a non-null forest_watcher_ is the mark of a running one, held until
// onForestAnalysisFinished clears it.
void ReplaySessionBridge::analyzeForest(const QString& path) {
    if (forest_watcher_ || remapActive()) return;
    // The copy must hold a loop-closure correction that is still being built.
    worker_->collectRebuild();
    MappingWorker::MapSnapshot map = worker_->mapSnapshot();
    if (map.points.empty()) {
        forest_analysis_status_ = QString::fromUtf8(forest_no_map_text.data(), forest_no_map_text.size());
        log_operator_refusal(forest_analysis_status_);
        emit changed();
        return;
    }
    forest_analysis_status_ = QString::fromUtf8(forest_running_text.data(), forest_running_text.size());
    forest_watcher_ = new QFutureWatcher<JobOutcome<ForestAnalysisExportResult>>(this);
    // Connected before setFuture, so that even a job that ends at once is reported.
    connect(forest_watcher_, &QFutureWatcherBase::finished, this,
            &ReplaySessionBridge::onForestAnalysisFinished);
    const std::filesystem::path target = path.toStdString();
    // The job takes its own map and path and does not capture this, so runForestAnalysis has to
    // stay callable without a bridge object.
    forest_watcher_->setFuture(
        start_bridge_job("", [map = std::move(map), target] { return runForestAnalysis(map, target); }));
    emit changed();
}

ForestAnalysisExportResult ReplaySessionBridge::runForestAnalysis(const MappingWorker::MapSnapshot& map,
                                                                  const std::filesystem::path& path) {
    const std::vector<Vec3f> colours(map.colours.begin(), map.colours.end());
    return export_forest_map(map.points, map.intensities, colours, map.flags, path);
}

void ReplaySessionBridge::onForestAnalysisFinished() {
    if (!forest_watcher_) return;
    // Cleared before the result is read, which lets a next analysis start and makes a repeated
    // call return above. The watcher is the sender of the signal being handled, hence deleteLater
    // and not delete.
    QFutureWatcher<JobOutcome<ForestAnalysisExportResult>>* watcher = std::exchange(forest_watcher_, nullptr);
    const JobOutcome<ForestAnalysisExportResult> job = watcher->result();
    watcher->deleteLater();
    ForestAnalysisExportResult result;
    if (job.value) {
        result = *job.value;
    } else {
        // A job that ended without a value is turned into an export error, so both kinds of
        // failure share the status text and the refusal log below.
        result.error = job.failure;
    }
    forest_analysis_status_ = QString::fromStdString(forest_export_status_text(result));
    const QString outcome = log_words_.doer + QStringLiteral(" forest analysis: ") + forest_analysis_status_;
    if (result.error.empty()) {
        log_operator_event(outcome);
    } else {
        log_operator_refusal(outcome);
    }
    emit changed();
}

}  // namespace zavrin::desktop
