#pragma once

#include "bridges/bridge_job.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "deliverables/automatic_jobs.hpp"
#include "deliverables/site_cloud.hpp"

#include <QtQml/qqmlregistration.h>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

namespace zavrin::desktop {

class ProjectBridge;

// Every recording the operator stops and saves is processed into the open project's exports
// folder by a replay bridge of this object's own, one at a time and oldest first, and the
// project's site cloud is rebuilt after each. The order of the jobs is AutoJobSequence's; this
// object holds the bridge, the setting and the site-cloud build on the thread pool.
class AutoDeliverableJobs : public QObject, private AutoJobHost {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The background jobs are made once at start-up and handed down from Main.")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString scanName READ scanName NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(int queueLength READ queueLength NOTIFY changed)
    Q_PROPERTY(bool siteCloudBuilding READ siteCloudBuilding NOTIFY changed)
    Q_PROPERTY(QString siteCloudStatus READ siteCloudStatus NOTIFY changed)
    Q_PROPERTY(QVariantList siteCloudOutcomes READ siteCloudOutcomes NOTIFY changed)

public:
    using SiteCloudBuilder = std::function<SiteCloudResult(const std::filesystem::path& project_folder,
                                                           const StitchProgressCallback&)>;

    explicit AutoDeliverableJobs(ProjectBridge* project, QObject* parent = nullptr);
    // Waits for no job: a site-cloud build goes on with its own copy of its input and is told to
    // stop at its next progress report; its result is dropped.
    ~AutoDeliverableJobs() override;
    AutoDeliverableJobs(const AutoDeliverableJobs&) = delete;
    AutoDeliverableJobs& operator=(const AutoDeliverableJobs&) = delete;

    bool enabled() const { return sequence_.enabled(); }
    void setEnabled(bool value);
    bool running() const { return sequence_.running(); }
    QString statusText() const { return QString::fromStdString(sequence_.status_text()); }
    QString scanName() const { return QString::fromStdString(sequence_.scan_name()); }
    // Read afresh each time: it moves with the remap without a signal of this object.
    double progress() const { return sequence_.progress(); }
    int queueLength() const { return sequence_.queue_length(); }
    bool siteCloudBuilding() const { return site_cloud_.building(); }
    QString siteCloudStatus() const { return site_cloud_status_; }
    QVariantList siteCloudOutcomes() const { return site_cloud_outcomes_; }

    // The replay bridge that does the processing, for tests that follow it.
    ReplaySessionBridge& replayBridge() { return bridge_; }
    void setSiteCloudBuilderForTest(SiteCloudBuilder builder) { builder_ = std::move(builder); }

    // A recording renamed on Home: queued, or being processed, it is processed under its new name.
    void followRenamedScan(const std::filesystem::path& old_file, const std::filesystem::path& new_file);
    bool writingDeliverablesOf(const std::filesystem::path& file) const {
        return bridge_.writingDeliverablesOf(file);
    }

    Q_INVOKABLE void onRecordingStopped(const QString& sessionPath, bool saved);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void setCapturingActive(bool active);
    Q_INVOKABLE void rebuildSiteCloud();

signals:
    void changed();

private:
    void onBridgeChanged();
    void onSiteCloudFinished();

    ReplayBridgeView bridge() const override;
    bool project_open() const override;
    void load(const std::string& session_path) override;
    void process() override;
    void cancel_remap() override;
    void rebuild_site_cloud() override { rebuildSiteCloud(); }
    void notify_changed() override { emit changed(); }

    QPointer<ProjectBridge> project_;
    ReplaySessionBridge bridge_;
    AutoJobSequence sequence_{*this};
    bool capturing_active_ = false;
    QFutureWatcher<JobOutcome<SiteCloudResult>>* site_cloud_watcher_ = nullptr;
    SiteCloudSchedule site_cloud_;
    QString site_cloud_status_;
    QVariantList site_cloud_outcomes_;
    SiteCloudBuilder builder_ = build_site_cloud;
    std::shared_ptr<std::atomic<bool>> site_cloud_stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zavrin::desktop
