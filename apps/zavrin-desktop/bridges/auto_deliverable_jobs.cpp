#include "bridges/auto_deliverable_jobs.hpp"

#include "bridges/project_bridge.hpp"

#include <QSettings>
#include <QVariantMap>

#include <utility>

namespace zavrin::desktop {

namespace {

const QString kEnabledKey = QStringLiteral("jobs/autoProcessOnStop");

QVariantList outcome_maps(const SiteCloudResult& result) {
    QVariantList maps;
    for (const auto& row : site_cloud_outcomes(result)) {
        maps.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(row.name)},
                                   {QStringLiteral("refined"), row.refined},
                                   {QStringLiteral("ok"), row.ok},
                                   {QStringLiteral("residualM"), row.residual_m},
                                   {QStringLiteral("reason"), QString::fromStdString(row.reason)},
                                   {QStringLiteral("overlapShare"), row.overlap}});
    }
    return maps;
}

}  // namespace

AutoDeliverableJobs::AutoDeliverableJobs(ProjectBridge* project, QObject* parent)
    : QObject(parent), project_(project) {
    bridge_.setLogWords({.place = QStringLiteral("for the automatic deliverables"),
                         .doer = QStringLiteral("Automatic deliverables")});
    // A recording of an hour holds many times the memory its capture took: it is mapped as it is
    // read, and nothing of it stays once its deliverables are written.
    bridge_.setStreamedProcessing(true);
    sequence_.set_enabled(QSettings().value(kEnabledKey, true).toBool());
    connect(&bridge_, &ReplaySessionBridge::changed, this, &AutoDeliverableJobs::onBridgeChanged);
    connect(&bridge_, &ReplaySessionBridge::processingFinished, this,
            [this] { sequence_.processing_finished(); });
}

AutoDeliverableJobs::~AutoDeliverableJobs() {
    // The bridge goes after this object's own members: nothing it does then may reach them.
    bridge_.disconnect(this);
    site_cloud_stop_->store(true);
    if (site_cloud_watcher_) site_cloud_watcher_->disconnect(this);
}

void AutoDeliverableJobs::setEnabled(bool value) {
    if (value == sequence_.enabled()) return;
    sequence_.set_enabled(value);
    QSettings().setValue(kEnabledKey, value);
    emit changed();
}

void AutoDeliverableJobs::onRecordingStopped(const QString& sessionPath, bool saved) {
    sequence_.recording_stopped(sessionPath.toStdString(), saved);
}

void AutoDeliverableJobs::followRenamedScan(const std::filesystem::path& old_file,
                                            const std::filesystem::path& new_file) {
    bridge_.followRenamedScan(old_file, new_file);
    sequence_.follow_rename(old_file, new_file);
}

void AutoDeliverableJobs::cancel() {
    sequence_.cancel();
}

void AutoDeliverableJobs::setCapturingActive(bool active) {
    if (active == capturing_active_) return;
    capturing_active_ = active;
    bridge_.setRemapPaused(active);
    emit changed();
}

void AutoDeliverableJobs::onBridgeChanged() {
    sequence_.bridge_changed();
}

ReplayBridgeView AutoDeliverableJobs::bridge() const {
    ReplayBridgeView view;
    view.loading = bridge_.loading();
    view.remap_active = bridge_.remapActive();
    view.loaded = bridge_.loaded();
    view.load_error = bridge_.loadError().toStdString();
    view.processing = bridge_.processing();
    view.process_status = bridge_.processStatus().toStdString();
    view.remap_progress = bridge_.remapProgress();
    return view;
}

bool AutoDeliverableJobs::project_open() const {
    return project_ && project_->isOpen();
}

void AutoDeliverableJobs::load(const std::string& session_path) {
    bridge_.load(QString::fromStdString(session_path));
}

// The folder and coordinate system of the project open now, not when the recording was queued.
void AutoDeliverableJobs::process() {
    const QString exports = project_ ? project_->exportsFolder().toString() : QString();
    const QString crs = project_ ? project_->crs() : QString();
    bridge_.processToDeliverables(exports, crs);
}

void AutoDeliverableJobs::cancel_remap() {
    bridge_.cancelRemap();
}

void AutoDeliverableJobs::rebuildSiteCloud() {
    if (!project_open()) return;
    // A request during a build is kept by the schedule and made again when the build ends.
    if (!site_cloud_.request()) return;
    site_cloud_status_ = QStringLiteral("Building site cloud\u2026");
    emit changed();
    const std::filesystem::path root = project_->root().toStdString();
    site_cloud_watcher_ = new QFutureWatcher<JobOutcome<SiteCloudResult>>(this);
    connect(site_cloud_watcher_, &QFutureWatcherBase::finished, this,
            &AutoDeliverableJobs::onSiteCloudFinished);
    site_cloud_watcher_->setFuture(start_bridge_job("", [builder = builder_, root, stop = site_cloud_stop_] {
        return builder(root, [stop](const StitchExportProgress&) { return !stop->load(); });
    }));
}

void AutoDeliverableJobs::onSiteCloudFinished() {
    if (!site_cloud_watcher_) return;
    QFutureWatcher<JobOutcome<SiteCloudResult>>* watcher = std::exchange(site_cloud_watcher_, nullptr);
    const JobOutcome<SiteCloudResult> job = watcher->result();
    watcher->deleteLater();
    SiteCloudResult result;
    if (job.value) {
        result = *job.value;
    } else {
        result.message = job.failure;
    }
    const bool again = site_cloud_.finished();
    site_cloud_outcomes_ = outcome_maps(result);
    site_cloud_status_ = QString::fromStdString(site_cloud_status(result));
    // A rebuild kept from during this build starts before the end is announced: a listener that
    // waits for nothing to run must not take this build's outcome for the last one.
    if (again) rebuildSiteCloud();
    if (!siteCloudBuilding()) emit changed();
}

}  // namespace zavrin::desktop
