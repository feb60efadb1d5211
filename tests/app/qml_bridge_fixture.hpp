#pragma once

// The bridges the Qt Quick tests run over: the application's own classes, made once per test run
// in a scratch home, with the synthetic source below the capture bridge and the sample clouds of
// tests/data for the editor. The few states that no stand-in reaches are held through the
// bridges' test hooks (the site-cloud build).

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "bridges/static_cloud_bridge.hpp"
#include "shell/app_log.hpp"

#include "livox_avia/fake_avia_process.hpp"
#include "support/fake_colour_camera.hpp"
#include "support/local_ntrip_caster.hpp"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zavrin::desktop::test {

class QmlBridgeFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        zavrin::desktop::CaptureSessionBridge* captureSession READ captureSession NOTIFY bridgesChanged)
    Q_PROPERTY(zavrin::desktop::ReplaySessionBridge* replaySession READ replaySession NOTIFY bridgesChanged)
    Q_PROPERTY(zavrin::desktop::StaticCloudBridge* staticCloud READ staticCloud NOTIFY bridgesChanged)
    // Background jobs of the open "Site A" project, and of a closed project (whose recordings
    // wait).
    Q_PROPERTY(zavrin::desktop::AutoDeliverableJobs* autoJobs READ autoJobs NOTIFY bridgesChanged)
    Q_PROPERTY(zavrin::desktop::AutoDeliverableJobs* waitingJobs READ waitingJobs NOTIFY bridgesChanged)
    Q_PROPERTY(zavrin::desktop::ProjectBridge* closedProject READ closedProject CONSTANT)
    Q_PROPERTY(zavrin::desktop::ProjectBridge* siteProject READ siteProject CONSTANT)
    Q_PROPERTY(zavrin::desktop::SettingsBridge* settings READ settings CONSTANT)
    Q_PROPERTY(zavrin::desktop::AppLog* log READ log CONSTANT)
    Q_PROPERTY(zavrin::desktop::SequoiaBridge* sequoia READ sequoia CONSTANT)
    Q_PROPERTY(QString screenshotFolder READ screenshotFolder CONSTANT)
    Q_PROPERTY(QString dataFolder READ dataFolder CONSTANT)
    Q_PROPERTY(QString scratchFolder READ scratchFolder CONSTANT)
    // The run measures the capture screen's load (ZAVRIN_MEASURE_CAPTURE_LOAD is set).
    Q_PROPERTY(bool measuringLoad READ measuringLoad CONSTANT)

public:
    explicit QmlBridgeFixture(const QString& home);
    ~QmlBridgeFixture() override;

    CaptureSessionBridge* captureSession() const { return capture_.get(); }
    ReplaySessionBridge* replaySession() const { return replay_.get(); }
    StaticCloudBridge* staticCloud() const { return static_cloud_.get(); }
    AutoDeliverableJobs* autoJobs() const { return auto_jobs_.get(); }
    AutoDeliverableJobs* waitingJobs() const { return waiting_jobs_.get(); }
    ProjectBridge* closedProject() const { return closed_project_.get(); }
    ProjectBridge* siteProject() const { return site_project_.get(); }
    SettingsBridge* settings() const { return settings_.get(); }
    AppLog* log() const { return log_.get(); }
    SequoiaBridge* sequoia() const { return sequoia_.get(); }
    QString screenshotFolder() const;
    QString dataFolder() const;
    QString scratchFolder() const { return home_ + QStringLiteral("/scratch"); }
    bool measuringLoad() const { return qEnvironmentVariableIsSet("ZAVRIN_MEASURE_CAPTURE_LOAD"); }

    // Fresh session bridges and background jobs, as at start-up (the projects, settings, log and
    // Sequoia bridge stay).
    Q_INVOKABLE void renew();
    // Fresh session bridges whose capture source is the synthetic rig at a Livox Avia's own rate
    // (240,000 points/s), paced by the wall clock and moved as a LiDAR's packets are.
    Q_INVOKABLE void renewAtAviaRate();
    // Records for `milliseconds` while the test's items are bound to the capture bridge, driving
    // its pump (15 ms) and status poll (100 ms) here, and times on the GUI thread every
    // notification of the bridge and the longest time the event loop was away. Keys:
    // "notifications", "notifyMedianMs", "notifyP99Ms", "notifyMaxMs", "notifyOver2Ms",
    // "firstNotifyMs", "telemetryMaxMs",
    // "pumpMaxMs", "stallMaxMs", "pointsPerSecond".
    Q_INVOKABLE QVariantMap measureCaptureLoad(int milliseconds);
    // Records a short session of the synthetic source through the capture bridge, until its map
    // has points; the session's path ("" when nothing was mapped within the deadline). The
    // capture bridge then holds the complete capture.
    Q_INVOKABLE QString recordSession();
    // A recording for the replay bridge: the first one this run made, recorded now if none was.
    Q_INVOKABLE QString recordedSession();

    // A copy of a file of tests/data (path relative to it) at the path relative to the scratch
    // folder, its folders made; the copy's path, "" when it could not be made.
    Q_INVOKABLE QString copyTestData(const QString& source, const QString& target) const;

    // The file's first bytes as Latin-1 text ("" when it cannot be read): how a test tells the
    // formats the bridges wrote apart.
    Q_INVOKABLE QString readFileStart(const QString& path, int bytes) const;

    // The memory the static-cloud bridge may hold a cloud in from its next open on, in MiB (0: the
    // machine's own budget): a small one makes the sample clouds stream from their cache.
    Q_INVOKABLE void setViewerRamBudget(int mebibytes);

    // The site project's next site-cloud build waits, building, until released; the released
    // build places nothing and reports the given sentence's outcome.
    Q_INVOKABLE void holdSiteCloudBuild();
    Q_INVOKABLE void releaseSiteCloudBuild();

    // The stand-in Avia on the loopback network, broadcasting to this host's Livox port and
    // streaming points and IMU samples once a driver connects (`extraArguments` go to the
    // stand-in, e.g. an older firmware). "" when it runs, else why not.
    Q_INVOKABLE QString startStandInAvia(const QStringList& extraArguments = {});
    Q_INVOKABLE void stopStandInAvia();
    // RTKLIB's str2str as an NTRIP caster on 127.0.0.1 serving one mountpoint ("GMSD7") from a
    // real RTCM 3 file, kept until the next start: its port, or 0 when it cannot serve
    // (`casterProblem` says why).
    Q_INVOKABLE int startLocalCaster();
    Q_INVOKABLE QString casterProblem() const;
    // The stand-in colour camera below the capture bridge: `serials` attached cameras, the first
    // of them opened once the camera is switched on, delivering synthetic frames.
    Q_INVOKABLE void attachFakeCamera(int serials);
    // `count` more synthetic frames for the stand-in camera to deliver.
    Q_INVOKABLE void feedFakeCamera(int count);
    // The "livecamera" image provider of the current test file's engine (the engine owns it).
    void setLiveCameraProvider(CameraFrameImageProvider* provider);

    // What the capture bridge's notifications cost the GUI thread with whatever is bound to them:
    // for `milliseconds`, every 15 ms one `changed` and one `telemetryChanged` are emitted and
    // timed (every handler runs within the emit), while a 5 ms timer measures how late the event
    // loop serves it. A map: notifications (timed emits), meanMs, p99Ms and maxMs per emit,
    // longestStallMs (the latest timer beyond its interval) and pointsPerSecond (the points the
    // capture took meanwhile, per second).
    Q_INVOKABLE QVariantMap measureNotificationCost(int milliseconds);
    // The capture bridge measureNotificationCost times (the fixture's own until this is called):
    // one whose synthetic source runs at the Avia's rate, 240,000 points/s, made on first use and
    // kept until renew.
    Q_INVOKABLE zavrin::desktop::CaptureSessionBridge* aviaRateCapture();

signals:
    void bridgesChanged();

private:
    void makeSessionBridges(bool avia_rate = false);
    void dropSessionBridges();

    QString home_;
    QString recorded_session_;
    std::unique_ptr<ProjectBridge> closed_project_;
    std::unique_ptr<ProjectBridge> site_project_;
    std::unique_ptr<SettingsBridge> settings_;
    std::unique_ptr<AppLog> log_;
    std::unique_ptr<SequoiaBridge> sequoia_;
    std::unique_ptr<CaptureSessionBridge> capture_;
    std::unique_ptr<CaptureSessionBridge> avia_rate_capture_;
    std::unique_ptr<ReplaySessionBridge> replay_;
    std::unique_ptr<StaticCloudBridge> static_cloud_;
    std::unique_ptr<AutoDeliverableJobs> auto_jobs_;
    std::unique_ptr<AutoDeliverableJobs> waiting_jobs_;

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Gate> site_cloud_gate_;
    std::unique_ptr<livox_avia::testing_support::FakeAviaProcess> stand_in_avia_;
    std::unique_ptr<zavrin::test::LocalNtripCaster> local_caster_;
    std::shared_ptr<zavrin::test_support::FakeCameraScript> camera_script_;
    CameraFrameImageProvider* live_camera_ = nullptr;
    std::uint64_t camera_frames_fed_ = 0;
};

}  // namespace zavrin::desktop::test
