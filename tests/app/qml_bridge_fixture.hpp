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

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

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
    // The home screen's project: whichever project it opens or creates is where the capture
    // bridge records, until the session bridges are renewed.
    Q_PROPERTY(zavrin::desktop::ProjectBridge* homeProject READ homeProject CONSTANT)
    Q_PROPERTY(zavrin::desktop::SettingsBridge* settings READ settings CONSTANT)
    Q_PROPERTY(zavrin::desktop::AppLog* log READ log CONSTANT)
    Q_PROPERTY(zavrin::desktop::SequoiaBridge* sequoia READ sequoia CONSTANT)
    Q_PROPERTY(QString screenshotFolder READ screenshotFolder CONSTANT)
    Q_PROPERTY(QString dataFolder READ dataFolder CONSTANT)
    Q_PROPERTY(QString scratchFolder READ scratchFolder CONSTANT)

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
    ProjectBridge* homeProject() const { return home_project_.get(); }
    SettingsBridge* settings() const { return settings_.get(); }
    AppLog* log() const { return log_.get(); }
    SequoiaBridge* sequoia() const { return sequoia_.get(); }
    QString screenshotFolder() const;
    QString dataFolder() const;
    QString scratchFolder() const { return home_ + QStringLiteral("/scratch"); }

    // Fresh session bridges and background jobs, as at start-up (the projects, settings, log and
    // Sequoia bridge stay).
    Q_INVOKABLE void renew();
    // Records a short session of the synthetic source through the capture bridge, until its map
    // has points; the session's path ("" when nothing was mapped within the deadline). The
    // capture bridge then holds the complete capture.
    Q_INVOKABLE QString recordSession();
    // A recording for the replay bridge: the first one this run made, recorded now if none was.
    Q_INVOKABLE QString recordedSession();

    // A copy of a file of tests/data (path relative to it) at the path relative to the scratch
    // folder, its folders made; the copy's path, "" when it could not be made.
    Q_INVOKABLE QString copyTestData(const QString& source, const QString& target) const;

    // A new empty folder at the path relative to the scratch folder (emptied when it was there).
    Q_INVOKABLE QString freshFolder(const QString& target) const;
    Q_INVOKABLE bool writeFile(const QString& path, const QString& text) const;
    Q_INVOKABLE bool exists(const QString& path) const;
    // The names in a folder, sorted.
    Q_INVOKABLE QStringList folderEntries(const QString& folder) const;
    // A copy of the recording cut inside its data, as a crash leaves one: the first `fraction`
    // of its bytes.
    Q_INVOKABLE bool copyCutShort(const QString& source, const QString& target, double fraction) const;
    // What `gio trash --list` says of the trash (its own session bus), or "gio failed: ...".
    Q_INVOKABLE QString gioTrashList() const;
    // Starts a synthetic capture into the capture bridge's folder and returns once its session
    // file holds at least the given bytes ("" when it did not within the deadline);
    // stopRecording ends it.
    Q_INVOKABLE QString startRecording(qint64 bytes);
    Q_INVOKABLE void stopRecording();

    // A project bridge that opened no project, whose recent list holds the given folders; the
    // settings it read are put back as they were. Owned by the fixture.
    Q_INVOKABLE zavrin::desktop::ProjectBridge* projectWithoutOpenProject(const QStringList& recent);

    // The synthetic source at a Livox Avia's full rate (240,000 points/s) or at its light default
    // rate; the capture bridge takes it at once.
    Q_INVOKABLE void useAviaRateSynthetic(bool full_rate);
    // Set for the soak run, whose load measurements the ordinary run skips.
    Q_INVOKABLE bool soakRun() const { return qEnvironmentVariableIsSet("ZAVRIN_QML_SOAK"); }
    // While the event loop runs for the given time with the views bound, every 50 ms each
    // notification of the capture and home project bridges is emitted once and the time the GUI
    // thread spends on it measured; a 4 ms heartbeat measures how late the GUI thread runs.
    // {notifications, meanMs, maxMs: {signal: ms}, maxLatenessMs, pointsPerSecond}.
    Q_INVOKABLE QVariantMap measureNotifications(int milliseconds);

    // The file's first bytes as Latin-1 text ("" when it cannot be read): how a test tells the
    // formats the bridges wrote apart.
    Q_INVOKABLE QString readFileStart(const QString& path, int bytes) const;

    // The site project's next site-cloud build waits, building, until released; the released
    // build places nothing and reports the given sentence's outcome.
    Q_INVOKABLE void holdSiteCloudBuild();
    Q_INVOKABLE void releaseSiteCloudBuild();

signals:
    void bridgesChanged();

private:
    void makeSessionBridges();
    void dropSessionBridges();

    QString home_;
    QString recorded_session_;
    std::unique_ptr<ProjectBridge> closed_project_;
    std::unique_ptr<ProjectBridge> site_project_;
    std::unique_ptr<ProjectBridge> home_project_;
    std::vector<std::unique_ptr<ProjectBridge>> unopened_projects_;
    std::unique_ptr<SettingsBridge> settings_;
    std::unique_ptr<AppLog> log_;
    std::unique_ptr<SequoiaBridge> sequoia_;
    std::unique_ptr<CaptureSessionBridge> capture_;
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
};

}  // namespace zavrin::desktop::test
