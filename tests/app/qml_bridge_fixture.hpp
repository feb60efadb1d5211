#pragma once

// The bridges the Qt Quick tests run over: the application's own classes, made once per test run
// in a scratch home, with the synthetic source below the capture bridge and the sample clouds of
// tests/data for the editor. The few states that no stand-in reaches are held through the
// bridges' test hooks (the site-cloud build).

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "bridges/scan_renames.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "bridges/static_cloud_bridge.hpp"
#include "shell/app_log.hpp"

#include "livox_avia/fake_avia_process.hpp"
#include "support/fake_colour_camera.hpp"
#include "support/local_ntrip_caster.hpp"

#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QQmlError>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zavrin::capture::testing {
class HeldDisk;
}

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
    // The user's home folder as the application sees it (the run's scratch home).
    Q_PROPERTY(QString homeFolder READ homeFolder CONSTANT)
    // The run measures the capture screen's load (ZAVRIN_MEASURE_CAPTURE_LOAD is set).
    Q_PROPERTY(bool measuringLoad READ measuringLoad CONSTANT)
    // How many times slower this build runs the GUI thread than a plain one: the sanitizer builds
    // stretch time bounds by it, as they stretch the tests' deadlines.
    Q_PROPERTY(int checkedBuildSlowdown READ checkedBuildSlowdown CONSTANT)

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
    QString homeFolder() const;
    bool measuringLoad() const { return qEnvironmentVariableIsSet("ZAVRIN_MEASURE_CAPTURE_LOAD"); }
    int checkedBuildSlowdown() const { return ZAVRIN_CHECKED_BUILD_SLOWDOWN; }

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
    // A short synthetic recording that also carries one camera frame, written beside the scratch
    // folder's other files; its path ("" when it could not be written).
    Q_INVOKABLE QString recordSessionWithCameraFrame();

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
    // A copy of the recording with `bytes` bytes overwritten in the middle of its middle chunk, as
    // a copy off a failing card leaves one, its closing summary whole; false when it has fewer
    // than three chunks or the copy could not be made.
    Q_INVOKABLE bool copyDamagedMidFile(const QString& source, const QString& target, int bytes) const;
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

    // Set for the soak run, whose load measurements the ordinary run skips.
    Q_INVOKABLE bool soakRun() const { return qEnvironmentVariableIsSet("ZAVRIN_QML_SOAK"); }
    // The long drive's length in minutes: ZAVRIN_SOAK_MINUTES (a whole number above 0), else 30.
    Q_INVOKABLE int soakMinutes() const;
    // This process's resident memory (VmRSS), in MiB; -1 where it cannot be read.
    Q_INVOKABLE double residentMebibytes() const;
    // From this call on, every warning of the QML engines is kept, whatever it says.
    Q_INVOKABLE void keepQmlWarnings();
    Q_INVOKABLE QStringList keptQmlWarnings() const { return kept_qml_warnings_; }
    // Every engine's warnings come here (the test runner connects each engine it makes).
    void noteQmlWarnings(const QList<QQmlError>& warnings);
    // Set for the runs whose clock (faketime) starts shortly before midnight: the cases that
    // order by time wait for the date to turn between the rows they note.
    Q_INVOKABLE bool acrossMidnightRun() const {
        return qEnvironmentVariableIsSet("ZAVRIN_QML_ACROSS_MIDNIGHT");
    }
    // While the event loop runs for the given time with the views bound, every 50 ms each
    // notification of the capture and home project bridges is emitted once and the time the GUI
    // thread spends on it measured; a 4 ms heartbeat measures how late the GUI thread runs.
    // {notifications, meanMs, maxMs: {signal: ms}, maxLatenessMs, pointsPerSecond}.
    Q_INVOKABLE QVariantMap measureNotifications(int milliseconds);
    // A small forest plot with known trees, on ground, in UTM zone 32N, written as LAZ at the path
    // relative to the scratch folder, with `noisePoints` returns 30 m above its crowns classed as
    // high noise; its path, "" when it could not be written.
    Q_INVOKABLE QString writeForestPlot(const QString& target, int noisePoints = 0) const;
    // Two overlapping georeferenced scans of one site in the scratch folder's `folder`, the second
    // recorded 1.5 degrees and 0.7 m off: "west.las" and "east.las", in that order ([] on failure).
    Q_INVOKABLE QStringList writeStitchPair(const QString& folder) const;

    // The file's first bytes as Latin-1 text ("" when it cannot be read): how a test tells the
    // formats the bridges wrote apart.
    Q_INVOKABLE QString readFileStart(const QString& path, int bytes) const;

    // The memory the static-cloud bridge may hold a cloud in from its next open on, in MiB (0: the
    // machine's own budget): a small one makes the sample clouds stream from their cache.
    Q_INVOKABLE void setViewerRamBudget(int mebibytes);
    // An operator event as the capture bridge notes one, followed by the bridge's change notice
    // that brings it to QML.
    Q_INVOKABLE void noteEvent(const QString& text);
    // A log line of the Qt message type (QtDebugMsg ...), published at once instead of at the
    // log's next tick.
    Q_INVOKABLE void writeLog(int message_type, const QString& message);
    // The application's settings store, as other parts of the program write and read it.
    Q_INVOKABLE void storeSetting(const QString& key, const QVariant& value);
    Q_INVOKABLE QVariant storedSetting(const QString& key) const;
    Q_INVOKABLE void removeSetting(const QString& key);
    // The number of lines of the file that grep finds the pattern in, letter case ignored
    // (-1 when grep could not be run).
    Q_INVOKABLE int grepLines(const QString& pattern, const QString& path) const;

    // A fresh capture bridge whose synthetic source runs at a Livox Avia's rate, 240,000 points/s
    // on the host clock (the default synthetic source is a tenth of that).
    Q_INVOKABLE void useAviaRateCapture();
    // A fresh capture bridge whose recorders write through a disk that takes nothing until
    // letHeldDiskGo(), as a frozen file system holds the recorder's writer; with `queueBytes`,
    // their queues hold that much, so the disk is held past them within a moment.
    Q_INVOKABLE void useHeldDiskCapture(int queueBytes = 0);
    Q_INVOKABLE void letHeldDiskGo();
    // Runs the event loop for the given time and measures the GUI thread's cost of change
    // notices of the capture bridge (everything QML binds to it re-reads it) and the longest time
    // the thread did not come back to its event loop: plainNotices, plainMeanMs, plainP99Ms and
    // plainMaxMs of notices without a new event, the same with "event" of those with one, and
    // maxStallMs.
    Q_INVOKABLE QVariantMap measureCaptureNotices(int duration_ms);
    // A session of the synthetic rig at a Livox Avia's own rate (240,000 points/s), `seconds` of
    // it, written the way a capture records (made once per run, then reused); "" on failure.
    Q_INVOKABLE QString aviaRateSession(int seconds);
    // A session of the synthetic rig the size a ten-second capture records (about 5,300 packets in
    // twelve chunks), written straight from the source (made once per run, then reused); "" on
    // failure.
    Q_INVOKABLE QString tenSecondSession();

    // A copy of a file at another path, its folders made, less its last `dropBytes` bytes (0: the
    // whole file; a recording cut short loses its closing bytes); false when it could not be made.
    Q_INVOKABLE bool copyFile(const QString& source, const QString& target, int dropBytes = 0) const;

    // The ROS 2 bags of the import tests' generator, written into a folder of the scratch folder;
    // the path of its Livox bag folder, "" when the generator could not write them.
    Q_INVOKABLE QString writeRos2Bags(const QString& folder) const;

    // The number of points that LASzip's own reader finds in a LAS or LAZ file (it reads every
    // point); -1 when it cannot open or read the file.
    Q_INVOKABLE qlonglong lazPointCount(const QString& path) const;

    // The GUI thread's cost of the replay bridge's notifications while it runs: every 50 ms the
    // bridge's `changed` and `sensorPanelsChanged` are each emitted once more and the time until
    // every receiver (the bindings of the items made so far) has run is kept; and the longest the
    // GUI thread went without serving a 10 ms timer. The stop returns count, meanMs, p99Ms, maxMs
    // and longestGapMs.
    Q_INVOKABLE void startNotificationTiming();
    Q_INVOKABLE QVariantMap stopNotificationTiming();

    // The site project's next site-cloud build waits, building, until released; the released
    // build places nothing and reports the given sentence's outcome.
    Q_INVOKABLE void holdSiteCloudBuild();
    Q_INVOKABLE void releaseSiteCloudBuild();
    // The capture bridge's mapper maps no further batch while held, and queues at most `packets`
    // packets (0: its own limit): a mapper slower than the synthetic rig that feeds it.
    Q_INVOKABLE void holdCaptureMapping(bool held, int packets = 0);
    // Writes `count` lines of the given message type (QtMsgType) to the log and publishes them
    // at once, as its half-second publication would.
    Q_INVOKABLE void writeLogLines(int count, int messageType, const QString& text);

    // The stand-in Avia on the loopback network, broadcasting to this host's Livox port and
    // streaming points and IMU samples once a driver connects (`extraArguments` go to the
    // stand-in, e.g. an older firmware). "" when it runs, else why not.
    Q_INVOKABLE QString startStandInAvia(const QStringList& extraArguments = {});
    Q_INVOKABLE void stopStandInAvia();
    // Points the capture's device settings at the stand-in: any broadcast code, the host's address
    // found by the driver, the data and IMU ports the live tests use, a 10 s discovery and the
    // "flower" scan pattern.
    Q_INVOKABLE void aimCaptureAtStandIn();
    // Pulls the stand-in's cable out, or puts it back: false when no stand-in runs.
    Q_INVOKABLE bool toggleStandInAviaCable();
    // Stops the stand-in's IMU stream while its points flow on, or starts it again.
    Q_INVOKABLE bool toggleStandInAviaImu();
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
    // What the stand-in camera reports from now on: frames its own queue dropped, and the note
    // on every settings record applied to it (the controls it did not take).
    Q_INVOKABLE void scriptFakeCamera(qlonglong deviceDrops, const QString& applyNote);
    // The "livecamera" image provider of the current test file's engine (the engine owns it).
    void setCameraProviders(CameraFrameImageProvider* replay, CameraFrameImageProvider* live);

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
    // Calibration: three still captures of the synthetic room (camera frames, sidecars), written
    // once per run; their paths.
    Q_INVOKABLE QStringList roomSessions();
    // Where the camera of those captures sits from the LiDAR, in centimetres (x, y, z): what the
    // operator would have measured.
    Q_INVOKABLE QVariantList roomCameraOffsetCm() const;
    // The rig calibration file cannot be replaced while blocked (a folder stands where it goes);
    // unblocking removes whatever stands there.
    Q_INVOKABLE void blockRigFile(bool blocked);
    // The capture bridge holds a measured, acceptable camera time offset, as a finished
    // measurement would leave it.
    Q_INVOKABLE void holdMeasuredTimeOffset(double offsetSeconds);
    // The capture bridge's next time-offset measurements report the stage "Reading the recording"
    // and wait until released; then each ends refused ("held by the test").
    Q_INVOKABLE void holdTimeOffsetMeasurement();
    Q_INVOKABLE void releaseTimeOffsetMeasurement();
    // The stand-in colour camera below the capture bridge, opened and streaming; while it runs it
    // shows a still scene whose brightness follows the exposure the bridge sets, one frame per
    // pump step.
    Q_INVOKABLE bool startStandInCamera();
    // The process's default locale (a locale name such as "de_DE"), as the operator's system
    // would set it.
    Q_INVOKABLE void setDefaultLocale(const QString& name);
    // Whether every character of `text` has a glyph in `font` or in a font the platform falls
    // back to; one that has none is drawn as an empty box.
    Q_INVOKABLE bool fontDraws(const QString& text, const QFont& font) const;

    // The GUI thread's cost of the capture bridge's notifications to whatever is bound to them.
    // `measureCapture` (after `renewAtAviaRate`) records for `milliseconds` and, every 50 ms meanwhile, times
    // one emission of each of the bridge's four notifications from its start to the return of its last
    // receiver; it gives {notifications, meanMs, p95Ms, maxMs, maxStallMs, pointsPerSecond}, a stall being
    // the longest gap between two turns of a 5 ms timer.
    Q_INVOKABLE QVariantMap measureCapture(int milliseconds);

signals:
    void bridgesChanged();

private:
    void makeSessionBridges(std::unique_ptr<capture::CaptureSourceFactory> sources = nullptr);
    void dropSessionBridges();

    QString home_;
    QString recorded_session_;
    QString avia_rate_session_;
    QString ten_second_session_;
    std::unique_ptr<ProjectBridge> closed_project_;
    std::unique_ptr<ProjectBridge> site_project_;
    std::unique_ptr<ProjectBridge> home_project_;
    std::vector<std::unique_ptr<ProjectBridge>> unopened_projects_;
    std::unique_ptr<SettingsBridge> settings_;
    std::unique_ptr<AppLog> log_;
    std::unique_ptr<SequoiaBridge> sequoia_;
    std::unique_ptr<CaptureSessionBridge> capture_;
    std::unique_ptr<CaptureSessionBridge> avia_rate_capture_;
    std::unique_ptr<ReplaySessionBridge> replay_;
    std::unique_ptr<StaticCloudBridge> static_cloud_;
    std::unique_ptr<AutoDeliverableJobs> auto_jobs_;
    std::unique_ptr<AutoDeliverableJobs> waiting_jobs_;

    QElapsedTimer clock_;
    QTimer probe_timer_;
    std::vector<double> notification_ms_;
    QTimer gap_timer_;
    qint64 last_tick_ns_ = 0;
    double longest_gap_ms_ = 0.0;

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<capture::testing::HeldDisk> held_disk_;
    std::shared_ptr<Gate> site_cloud_gate_;
    std::shared_ptr<Gate> time_offset_gate_;
    std::unique_ptr<livox_avia::testing_support::FakeAviaProcess> stand_in_avia_;
    QStringList room_sessions_;
    // The stand-in colour camera's script, made by the calibration or the camera panel's hooks.
    std::shared_ptr<test_support::FakeCameraScript> camera_script_;
    QTimer* camera_feed_ = nullptr;
    std::uint64_t camera_frame_ = 0;
    std::unique_ptr<zavrin::test::LocalNtripCaster> local_caster_;
    CameraFrameImageProvider* replay_camera_ = nullptr;
    CameraFrameImageProvider* live_camera_ = nullptr;
    std::uint64_t camera_frames_fed_ = 0;
    QStringList kept_qml_warnings_;
    bool keeping_qml_warnings_ = false;
};

}  // namespace zavrin::desktop::test
