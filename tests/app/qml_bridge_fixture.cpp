/*
 * Stands up the application's own bridges for QML tests and gives those tests helpers that record
 * sessions, fake devices, hold background work and time signals. The projects, settings and log
 * are made once in the constructor, while the capture, replay, static cloud and job bridges are
 * dropped and made again whenever a test renews them or picks another source factory. Whatever
 * outlives a renewal therefore reads the current bridge through the fixture when called, and
 * bridgesChanged is emitted once the new set is complete. Dropping follows a fixed order: feeds
 * and held work are let go first, the capture goes last. The timing helpers rely on a signal's
 * bindings running inside its emission, on the emitting thread.
 */
#include "qml_bridge_fixture.hpp"

#include "avia_rate_capture.hpp"
#include "calibration_sessions/room_sessions.hpp"
#include "camera/camera_frame.hpp"
#include "capture/capture_pump.hpp"
#include "capture/capture_sources.hpp"
#include "capture/held_disk.hpp"
#include "forest/synthetic_stand.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/host_clock.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/threaded_recording_sink.hpp"
#include "static_cloud_test_support.hpp"
#include "stitching_test_support.hpp"
#include "stores/capture_config_store.hpp"
#include "support/mcap_record_offsets.hpp"
#include "support/run_events_until.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <laszip/laszip_api.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zavrin::desktop::test {
namespace {

// The capture bridge's read-out groups, each with its own notification.
using CaptureNotice = void (CaptureSessionBridge::*)();
// Both announce_every_readout() and measureCapture() walk this table, so a read-out signal added
// to the capture bridge is counted by them only once it is listed here. telemetryChanged is left
// out because the helpers that measure it time it by itself.
const std::vector<std::pair<QString, CaptureNotice>> kCaptureReadoutNotices = {
    {QStringLiteral("captureStateChanged"), &CaptureSessionBridge::captureStateChanged},
    {QStringLiteral("sourceStatusChanged"), &CaptureSessionBridge::sourceStatusChanged},
    {QStringLiteral("countersChanged"), &CaptureSessionBridge::countersChanged},
    {QStringLiteral("storageChanged"), &CaptureSessionBridge::storageChanged},
    {QStringLiteral("eventsChanged"), &CaptureSessionBridge::eventsChanged},
    {QStringLiteral("mappingChanged"), &CaptureSessionBridge::mappingChanged},
    {QStringLiteral("calibrationStatusChanged"), &CaptureSessionBridge::calibrationStatusChanged},
    {QStringLiteral("cameraStatusChanged"), &CaptureSessionBridge::cameraStatusChanged},
    {QStringLiteral("gnssStatusChanged"), &CaptureSessionBridge::gnssStatusChanged},
};

// Every read-out group of the capture bridge at once, as if each of its values had changed: the
// most one of its ticks can cost the bindings on it.
void announce_every_readout(CaptureSessionBridge& capture) {
    // The signals are emitted although no value changed: a binding runs again on its property's
    // notification without comparing values first, so the cost is that of a real change.
    for (const auto& [name, notice] : kCaptureReadoutNotices) emit(capture.*notice)();
}

// The clock stands still while this thread sleeps or is kept off its core, so only the difference
// of two readings taken on the same thread means anything. A reading of 1 s and 500,000 ns comes
// back as 1000.5.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The value below which `share` of the figures lie (1.0: the largest).
double share_of(std::vector<double> figures, double share) {
    // The figures were passed by value, so sorting them leaves the caller's list in the order it
    // was measured.
    if (figures.empty()) return 0.0;
    std::sort(figures.begin(), figures.end());
    // The clamp is what makes a share of 1.0 work: with 200 figures it asks for index 200 and gets
    // 199, the largest, while 0.5 gives index 100.
    return figures[std::min(figures.size() - 1, static_cast<std::size_t>(share * figures.size()))];
}

}  // namespace

// The clock starts before anything else because both timers' handlers read it. Neither timer is
// started here; they run only between startNotificationTiming() and stopNotificationTiming().
QmlBridgeFixture::QmlBridgeFixture(const QString& home) : home_(home) {
    clock_.start();
    gap_timer_.setInterval(10);
    connect(&gap_timer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.nsecsElapsed();
        // The gap is measured from tick to tick and includes the timer's own 10 ms, so an idle
        // event loop reports about 10 and not 0.
        longest_gap_ms_ = std::max(longest_gap_ms_, static_cast<double>(now - last_tick_ns_) / 1e6);
        last_tick_ns_ = now;
    });
    // An emission returns once every receiver has run: the bindings are re-evaluated inside it.
    probe_timer_.setInterval(50);
    // One tick adds two figures, first for changed and then for sensorPanelsChanged, each timed
    // from its own start so that the slower one shows up by itself in the maximum.
    connect(&probe_timer_, &QTimer::timeout, this, [this] {
        for (const bool panels : {false, true}) {
            const qint64 start = clock_.nsecsElapsed();
            if (panels)
                emit replay_->sensorPanelsChanged();
            else
                emit replay_->changed();
            notification_ms_.push_back(static_cast<double>(clock_.nsecsElapsed() - start) / 1e6);
        }
    });
    QDir().mkpath(scratchFolder());
    // A project with no folder, whose folder callback does nothing. waiting_jobs_ is built on it,
    // so those jobs belong to a project that is not open.
    closed_project_ = std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
    const QString site = QDir(home_).filePath(QStringLiteral("Site A"));
    QDir().mkpath(site);
    // The site project's folder is where the capture records, as when the application opens it.
    site_project_ = std::make_unique<ProjectBridge>(site, [this](const QString& folder) {
        // capture_ is null until the constructor's last step and again while bridges are being
        // renewed, so the callback has to test it. A folder missed that way is made up for in
        // makeSessionBridges(), which sets the site project's root itself.
        if (capture_) capture_->setCaptureDirectory(folder);
    });
    // The probe looks capture_ up at the time of asking. Capturing the bridge's pointer instead
    // would leave it dangling after the first renewal.
    site_project_->set_capture_running_probe([this] { return capture_ && capture_->isCapturing(); });
    // A scan renamed in either project is followed by whatever holds it.
    const auto scan_holders = [this] {
        // The holders are collected anew at each call for the same reason: renew() replaces these
        // objects, and a list taken once would name destroyed ones.
        return ScanHolders{capture_.get(), replay_.get(), {auto_jobs_.get(), waiting_jobs_.get()}};
    };
    follow_scan_renames(*site_project_, scan_holders);
    const QString home_project = QDir(home_).filePath(QStringLiteral("Home A"));
    QDir().mkpath(home_project);
    // A folder change in this project also moves the capture's directory. The site project's root
    // still wins at the end of construction and after a renewal, because makeSessionBridges() sets
    // it.
    home_project_ = std::make_unique<ProjectBridge>(home_project, [this](const QString& folder) {
        if (capture_) capture_->setCaptureDirectory(folder);
    });
    home_project_->set_capture_running_probe([this] { return capture_ && capture_->isCapturing(); });
    follow_scan_renames(*home_project_, scan_holders);
    settings_ = std::make_unique<SettingsBridge>();
    log_ = std::make_unique<AppLog>();
    sequoia_ = std::make_unique<SequoiaBridge>();
    // Has to come last: it reads the site project's root and builds the job lists on the site and
    // closed projects made above.
    makeSessionBridges();
}

QmlBridgeFixture::~QmlBridgeFixture() {
    dropSessionBridges();
    stopStandInAvia();
}

QString QmlBridgeFixture::startStandInAvia(const QStringList& extraArguments) {
    stopStandInAvia();
    stand_in_avia_ = std::make_unique<livox_avia::testing_support::FakeAviaProcess>();
    // It runs for the whole file's tests; a stand-in left over from a crash ends by itself. The
    // application's driver sends its heartbeat once a second, so the stand-in waits longer than
    // that before it drops the host, as the device does.
    std::vector<std::string> arguments{"--duration", "300", "--heartbeat-timeout", "3"};
    for (const QString& argument : extraArguments) arguments.push_back(argument.toStdString());
    const std::string failed = stand_in_avia_->start(arguments);
    // A process that failed to start is not kept, and the cable and IMU toggles then answer false
    // instead of reaching for it.
    if (!failed.empty()) stand_in_avia_.reset();
    return QString::fromStdString(failed);
}

void QmlBridgeFixture::stopStandInAvia() {
    stand_in_avia_.reset();
}

void QmlBridgeFixture::aimCaptureAtStandIn() {
    capture_->setDeviceBroadcastCode(QString());
    capture_->setDeviceHostIp(QString());
    capture_->setDeviceDataPort(57000);
    capture_->setDeviceImuPort(58000);
    capture_->setDeviceDiscoveryTimeoutMs(10000);
    capture_->setDeviceScanPattern(QStringLiteral("flower"));
}

bool QmlBridgeFixture::toggleStandInAviaCable() {
    return stand_in_avia_ && stand_in_avia_->toggle_cable();
}

bool QmlBridgeFixture::toggleStandInAviaImu() {
    return stand_in_avia_ && stand_in_avia_->toggle_imu();
}

int QmlBridgeFixture::startLocalCaster() {
    local_caster_ = std::make_unique<zavrin::test::LocalNtripCaster>(
        ZAVRIN_PYTHON3,
        std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "rtcm3" / "rtklib" / "GMSD7_20121014.rtcm3",
        "GMSD7",
        "GMSD;RTCM 3.1;1077(1),1087(1);2;GPS+GLO+QZS+BDS;GMSD;JPN;30.56;131.02;1;0;str2str;none;B;N;0");
    if (local_caster_->start() != zavrin::test::LocalNtripCaster::Outcome::Serving) {
        return 0;
    }
    return local_caster_->port();
}

QString QmlBridgeFixture::casterProblem() const {
    return local_caster_ ? QString::fromStdString(local_caster_->reason()) : QString();
}

// The script is shared between the fixture and the fake backend, so frames and drops scripted
// after this call still reach the camera. A new script starts with no frames, which is why the
// count fed goes back to 0.
void QmlBridgeFixture::attachFakeCamera(int serials) {
    camera_script_ = std::make_shared<zavrin::test_support::FakeCameraScript>();
    camera_script_->intrinsics = zavrin::test_support::fake_device_intrinsics();
    camera_frames_fed_ = 0;
    std::vector<std::string> names;
    // Names run from 1: two serials give FAKE-0001 and FAKE-0002, and zero gives an empty list, a
    // backend with no camera to offer.
    for (int i = 1; i <= serials; ++i) names.push_back("FAKE-000" + std::to_string(i));
    capture_->useCameraBackend(zavrin::test_support::fake_camera_backend(camera_script_, names));
}

// Frame numbers carry on from call to call. After 5 frames, feeding 3 more passes 6 as the first
// number and leaves the count at 8. Without an attached script, or with a count of 0 or less,
// nothing happens.
void QmlBridgeFixture::feedFakeCamera(int count) {
    if (!camera_script_ || count <= 0) return;
    camera_script_->add_frames(camera_frames_fed_ + 1, static_cast<std::uint64_t>(count));
    camera_frames_fed_ += static_cast<std::uint64_t>(count);
}

void QmlBridgeFixture::scriptFakeCamera(qlonglong deviceDrops, const QString& applyNote) {
    if (!camera_script_) return;
    // These two fields are shared with the fake camera, so they change together under the script's
    // own lock.
    const std::lock_guard<std::mutex> guard(camera_script_->lock);
    // The count is unsigned in the script: a negative number has to be raised to 0 first, or -1
    // would turn into 2^64 - 1 drops.
    camera_script_->device_drops = static_cast<std::uint64_t>(std::max<qlonglong>(0, deviceDrops));
    camera_script_->apply_note = applyNote.toStdString();
}

// The providers are remembered as well as handed over, because the bridges made by a later renewal
// must be given them again. Either bridge may be missing at this moment.
void QmlBridgeFixture::setCameraProviders(CameraFrameImageProvider* replay, CameraFrameImageProvider* live) {
    replay_camera_ = replay;
    live_camera_ = live;
    if (replay_) replay_->setCameraImageProvider(replay);
    if (capture_) capture_->set_live_camera_provider(live);
}

// Made at the first call and kept until the session bridges are dropped. From then on
// measureNotificationCost() measures this bridge and no longer capture_.
CaptureSessionBridge* QmlBridgeFixture::aviaRateCapture() {
    if (!avia_rate_capture_) {
        avia_rate_capture_ =
            std::make_unique<CaptureSessionBridge>(nullptr, std::make_unique<AviaRateFactory>());
        avia_rate_capture_->setCaptureDirectory(site_project_->root());
        avia_rate_capture_->useSyntheticSource();
        // Handed to QML by a method call, which would otherwise give QML its ownership.
        QQmlEngine::setObjectOwnership(avia_rate_capture_.get(), QQmlEngine::CppOwnership);
    }
    return avia_rate_capture_.get();
}

// Emits the capture bridge's signals from a timer inside a nested event loop while the rest of the
// application goes on. It starts no capture: the point rate is whatever the measured bridge
// records meanwhile, and 0 when it is idle.
QVariantMap QmlBridgeFixture::measureNotificationCost(int milliseconds) {
    std::vector<double> costs;
    double longest_stall_ms = 0.0;
    CaptureSessionBridge* measured = avia_rate_capture_ ? avia_rate_capture_.get() : capture_.get();
    const qlonglong points_before = measured->pointsRecorded();
    QElapsedTimer window;
    window.start();
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The watch is due every 5 ms, so that much of the time between two ticks is no stall: 42
        // ms between ticks counts as 37. The emissions made by the other timer run on this thread
        // and are part of the figure.
        longest_stall_ms = std::max(longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - 5.0);
        since_tick.restart();
    });
    QTimer notify;
    QObject::connect(&notify, &QTimer::timeout, [&] {
        CaptureSessionBridge* bridge = measured;
        QElapsedTimer cost;
        cost.start();
        announce_every_readout(*bridge);
        costs.push_back(cost.nsecsElapsed() / 1e6);
        // The clock starts again so that the telemetry figure does not contain the read-outs
        // announced just before it. Each tick of the timer thus adds two separate costs.
        cost.restart();
        emit bridge->telemetryChanged();
        costs.push_back(cost.nsecsElapsed() / 1e6);
    });
    watch.start(5);
    notify.start(15);
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = window.nsecsElapsed() / 1e9;
    const auto points_per_second =
        static_cast<qlonglong>(static_cast<double>(measured->pointsRecorded() - points_before) / seconds);
    std::sort(costs.begin(), costs.end());
    double sum = 0.0;
    for (double c : costs) sum += c;
    const auto at = [&costs](double fraction) {
        // The fraction is taken of the last index, not of the count, so 1.0 lands on the largest
        // without a clamp: 101 costs at 0.99 give index 99.
        return costs.empty() ? 0.0 : costs[static_cast<std::size_t>((costs.size() - 1) * fraction)];
    };
    return {{QStringLiteral("notifications"), static_cast<qlonglong>(costs.size())},
            {QStringLiteral("meanMs"), costs.empty() ? 0.0 : sum / costs.size()},
            {QStringLiteral("p99Ms"), at(0.99)},
            {QStringLiteral("maxMs"), at(1.0)},
            {QStringLiteral("longestStallMs"), longest_stall_ms},
            {QStringLiteral("pointsPerSecond"), points_per_second}};
}

// Expects the earlier bridges to be gone and the projects to exist. Without a factory the capture
// bridge uses its own sources. The capture is made first because the replay's events are connected
// to it, and the job lists come last.
void QmlBridgeFixture::makeSessionBridges(std::unique_ptr<capture::CaptureSourceFactory> sources) {
    capture_ = sources ? std::make_unique<CaptureSessionBridge>(nullptr, std::move(sources))
                       : std::make_unique<CaptureSessionBridge>();
    capture_->setCaptureDirectory(site_project_->root());
    capture_->useSyntheticSource();
    capture_->set_live_camera_provider(live_camera_);
    replay_ = std::make_unique<ReplaySessionBridge>();
    replay_->setCameraImageProvider(replay_camera_);
    // As the application joins them: the replay's events are the capture's too.
    connect(replay_.get(), &ReplaySessionBridge::operatorEvent, capture_.get(),
            &CaptureSessionBridge::noteError);
    static_cloud_ = std::make_unique<StaticCloudBridge>();
    auto_jobs_ = std::make_unique<AutoDeliverableJobs>(site_project_.get());
    waiting_jobs_ = std::make_unique<AutoDeliverableJobs>(closed_project_.get());
}

// The jobs go before the bridges they follow, the capture last.
void QmlBridgeFixture::dropSessionBridges() {
    // The feed timer has no parent, so this is where it is freed. It goes before the script
    // because its handler adds frames to that script.
    if (camera_feed_) {
        camera_feed_->stop();
        delete camera_feed_;
        camera_feed_ = nullptr;
    }
    camera_script_.reset();
    // Work waiting at either gate has no time limit. Both gates are opened before the jobs and the
    // capture are destroyed, so that nothing is still held when they go.
    releaseSiteCloudBuild();
    releaseTimeOffsetMeasurement();
    avia_rate_capture_.reset();
    // A recorder closes only once its disk takes what it holds.
    letHeldDiskGo();
    waiting_jobs_.reset();
    auto_jobs_.reset();
    static_cloud_.reset();
    replay_.reset();
    capture_.reset();
}

// The bridge pointers are null between the two calls, so QML is told only after the whole new set
// exists. Pointers a test took before this call are no longer valid.
void QmlBridgeFixture::renew() {
    dropSessionBridges();
    makeSessionBridges();
    emit bridgesChanged();
}

void QmlBridgeFixture::renewAtAviaRate() {
    dropSessionBridges();
    makeSessionBridges(std::make_unique<AviaRateFactory>());
    emit bridgesChanged();
}

namespace {

// The property notifications a bridge emitted since they were last taken, so that they can be
// emitted once more and timed on their own: every binding on their properties runs again inside
// them. Those named in `apart` are timed by the caller.
class EmittedNotices {
public:
    // Starts at propertyOffset(), so only properties declared by the bridge's own class are
    // watched, not inherited ones such as objectName. Several properties may share one
    // notification; the indexes already seen keep it to a single spy, or it would be emitted and
    // timed once per property.
    EmittedNotices(QObject& sender, const std::vector<QByteArray>& apart) : sender_(sender) {
        const QMetaObject* meta = sender.metaObject();
        std::vector<int> seen;
        for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
            const QMetaMethod notice = meta->property(index).notifySignal();
            // A property declared without a NOTIFY signal has an invalid method here, and there is
            // nothing to spy on.
            if (!notice.isValid() || std::find(apart.begin(), apart.end(), notice.name()) != apart.end() ||
                std::find(seen.begin(), seen.end(), notice.methodIndex()) != seen.end()) {
                continue;
            }
            seen.push_back(notice.methodIndex());
            spies_.push_back({notice, std::make_unique<QSignalSpy>(&sender, notice)});
        }
    }

    // The notices emitted since the last call, forgotten.
    std::vector<QMetaMethod> take() {
        // A signal is listed once however often it fired since the last call: three emissions in
        // one tick still come back as one notice. Clearing every spy is what starts the next
        // period.
        std::vector<QMetaMethod> emitted;
        for (auto& [notice, spy] : spies_) {
            if (!spy->isEmpty()) emitted.push_back(notice);
            spy->clear();
        }
        return emitted;
    }

    // Also notes the longest each notice took, by its name.
    void emitAgain(const std::vector<QMetaMethod>& notices) {
        for (const QMetaMethod& notice : notices) {
            QElapsedTimer clock;
            clock.start();
            // With a direct connection the signal is emitted before invoke() returns, which puts
            // the bindings' work inside the timed span.
            notice.invoke(&sender_, Qt::DirectConnection);
            const QString name = QString::fromLatin1(notice.name());
            longest_[name] = std::max(longest_.value(name, 0.0).toDouble(), clock.nsecsElapsed() / 1e6);
        }
        // The spies have just recorded the repeated emissions too. Left there, they would pass for
        // the bridge's own at the next take() and be repeated on every tick from then on.
        take();
    }

    QVariantMap longest() const { return longest_; }

private:
    // Held by reference, so the bridge must outlive this object.
    QObject& sender_;
    std::vector<std::pair<QMetaMethod, std::unique_ptr<QSignalSpy>>> spies_;
    QVariantMap longest_;
};

}  // namespace

// Calls pump() every 15 ms and pollMappingStatus() every 100 ms from its own loop, so that the
// cost of each can be told apart. Whatever signals a call emitted are then emitted a second time
// and only that repetition is timed, which separates the bindings' cost from the capture's work.
QVariantMap QmlBridgeFixture::measureCaptureLoad(int milliseconds) {
    CaptureSessionBridge& capture = *capture_;
    capture.stopTimersForTest();
    std::vector<double> notify_ms;
    double telemetry_max_ms = 0.0;
    double pump_max_ms = 0.0;
    double stall_max_ms = 0.0;
    QElapsedTimer clock;
    // A notification is timed around its emission: every binding on the bridge's property runs
    // inside it, on this thread.
    qint64 emitted_ns = 0;
    // Both lambdas share one start time, so every note_end() belongs to the note_start() just
    // before it and the pairs cannot be nested.
    const auto note_start = [&clock, &emitted_ns] { emitted_ns = clock.nsecsElapsed(); };
    const auto note_end = [&clock, &emitted_ns](std::vector<double>& into) {
        into.push_back(static_cast<double>(clock.nsecsElapsed() - emitted_ns) / 1e6);
    };
    std::vector<double> telemetry_ms;
    std::vector<double> lanes_ms;
    std::vector<double> poll_notify_ms;
    // The thread's own time in the same notifications: what is left of the wall-clock figure when
    // the thread was not kept off its core.
    std::vector<double> notify_cpu_ms;
    // These two signals are kept out of the repeated notices because the poll branch emits and
    // times them itself.
    EmittedNotices notices(capture, {"telemetryChanged", "telemetryLanesChanged"});
    clock.start();
    capture.startCapture();
    // Discards what starting the capture announced, so that the first figure belongs to the first
    // pump.
    notices.take();
    const qint64 points_at_start = capture.pointsRecorded();
    qint64 next_pump = 0;
    qint64 next_poll = 0;
    qint64 last_turn = clock.nsecsElapsed();
    while (clock.elapsed() < milliseconds) {
        const qint64 now_ms = clock.elapsed();
        if (now_ms >= next_pump) {
            // The next pump is set from the time now and not from the time it was due. A pump due
            // at 30 ms but reached at 50 is followed by one at 65, with no burst to catch up.
            next_pump = now_ms + 15;
            const qint64 before = clock.nsecsElapsed();
            capture.pump();
            // This figure holds the pump's work together with the bindings that its own signals
            // ran. The notification figures below hold the bindings alone.
            pump_max_ms = std::max(pump_max_ms, static_cast<double>(clock.nsecsElapsed() - before) / 1e6);
            // The notifications of the tick once more, timed on their own: every binding on
            // what they announce runs again for them. A tick that announced nothing cost none.
            const std::vector<QMetaMethod> emitted = notices.take();
            if (!emitted.empty()) {
                const double cpu_before = thread_cpu_ms();
                note_start();
                notices.emitAgain(emitted);
                note_end(notify_ms);
                // Compared with the wall-clock figure of the same notices, this shows whether a
                // slow one did more work or merely waited for a core.
                notify_cpu_ms.push_back(thread_cpu_ms() - cpu_before);
            }
        }
        if (now_ms >= next_poll) {
            next_poll = now_ms + 100;
            capture.pollMappingStatus();
            const std::vector<QMetaMethod> emitted = notices.take();
            if (!emitted.empty()) {
                note_start();
                notices.emitAgain(emitted);
                note_end(poll_notify_ms);
            }
            // The telemetry signal is emitted at every poll whether or not anything changed, so
            // there is a figure for each 100 ms step.
            note_start();
            emit capture.telemetryChanged();
            note_end(telemetry_ms);
            // The timeline's lanes, announced apart (and only when they differ) once a second.
            note_start();
            emit capture.telemetryLanesChanged();
            note_end(lanes_ms);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 turn = clock.nsecsElapsed();
        // A turn covers the pump, the poll, the repeated notices and the event processing, so the
        // stall figure contains the measurement's own extra emissions as well.
        stall_max_ms = std::max(stall_max_ms, static_cast<double>(turn - last_turn) / 1e6);
        last_turn = turn;
    }
    // The time and the points are both read before stopCapture(), so that the time taken to stop
    // does not lower the rate.
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    const qint64 points = capture.pointsRecorded() - points_at_start;
    capture.stopCapture();
    for (const double ms : telemetry_ms) telemetry_max_ms = std::max(telemetry_max_ms, ms);
    std::sort(telemetry_ms.begin(), telemetry_ms.end());
    const double telemetry_median_ms = telemetry_ms.empty() ? 0.0 : telemetry_ms[telemetry_ms.size() / 2];
    const double lanes_max_ms = lanes_ms.empty() ? 0.0 : *std::max_element(lanes_ms.begin(), lanes_ms.end());
    const double poll_notify_max_ms =
        poll_notify_ms.empty() ? 0.0 : *std::max_element(poll_notify_ms.begin(), poll_notify_ms.end());
    // Has to be read before the sort, after which the front is the smallest figure and no longer
    // the first.
    const double first_notify_ms = notify_ms.empty() ? 0.0 : notify_ms.front();
    std::sort(notify_ms.begin(), notify_ms.end());
    const auto at = [&notify_ms](double share) {
        if (notify_ms.empty()) return 0.0;
        return notify_ms[std::min(notify_ms.size() - 1, static_cast<std::size_t>(share * notify_ms.size()))];
    };
    return {{QStringLiteral("notifications"), static_cast<qlonglong>(notify_ms.size())},
            {QStringLiteral("notifyMedianMs"), at(0.5)},
            {QStringLiteral("notifyP99Ms"), at(0.99)},
            {QStringLiteral("notifyMaxMs"), notify_ms.empty() ? 0.0 : notify_ms.back()},
            {QStringLiteral("notifyOver2Ms"),
             static_cast<qlonglong>(
                 std::count_if(notify_ms.begin(), notify_ms.end(), [](double ms) { return ms > 2.0; }))},
            {QStringLiteral("firstNotifyMs"), first_notify_ms},
            {QStringLiteral("telemetryMaxMs"), telemetry_max_ms},
            {QStringLiteral("telemetryMedianMs"), telemetry_median_ms},
            {QStringLiteral("lanesMaxMs"), lanes_max_ms},
            {QStringLiteral("pollNotifyMaxMs"), poll_notify_max_ms},
            {QStringLiteral("maxMsBySignal"), notices.longest()},
            {QStringLiteral("notifyCpuP99Ms"), share_of(notify_cpu_ms, 0.99)},
            {QStringLiteral("notifyCpuMaxMs"), share_of(notify_cpu_ms, 1.0)},
            {QStringLiteral("pumpMaxMs"), pump_max_ms},
            {QStringLiteral("stallMaxMs"), stall_max_ms},
            {QStringLiteral("pointsPerSecond"), static_cast<double>(points) / seconds}};
}

// Changes the environment of the whole process, so a budget stays for later tests until a call
// with 0 or less removes the variable.
void QmlBridgeFixture::setViewerRamBudget(int mebibytes) {
    if (mebibytes > 0) {
        qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", QByteArray::number(mebibytes));
    } else {
        qunsetenv("ZAVRIN_VIEWER_RAM_BUDGET_MB");
    }
}

QString QmlBridgeFixture::screenshotFolder() const {
    return QStringLiteral(ZAVRIN_SCREENSHOT_FOLDER);
}

QString QmlBridgeFixture::dataFolder() const {
    return QStringLiteral(ZAVRIN_TESTDATA_DIR);
}

QString QmlBridgeFixture::homeFolder() const {
    return QDir::cleanPath(QDir::homePath());
}

namespace {

// The longest a wait may take, not how long it does take: a wait ends as soon as its condition
// holds. It also bounds the script run in writeRos2Bags().
constexpr int kRecordingDeadlineMs = 60000;

}  // namespace

// Records with the synthetic source until the live map has its first points, then stops. The stop
// runs even when no map appeared in time, so a failed attempt does not leave a capture going; it
// returns an empty path instead.
QString QmlBridgeFixture::recordSession() {
    CaptureSessionBridge& capture = *capture_;
    capture.useSyntheticSource();
    capture.startCapture();
    const bool mapped =
        run_events_until([&capture] { return capture.isCapturing() && capture.mappingPointCount() > 0; },
                         kRecordingDeadlineMs);
    capture.stopCapture();
    run_events_until([&capture] { return !capture.isCapturing(); }, kRecordingDeadlineMs);
    if (!mapped || !QFileInfo::exists(capture.sessionPath())) return QString();
    // Only the first good recording is remembered, so the file recordedSession() hands out stays
    // the same when a test records more of them.
    if (recorded_session_.isEmpty()) recorded_session_ = capture.sessionPath();
    return capture.sessionPath();
}

// Tests that only need some session share this one. If recording fails the path stays empty, and
// the next call tries again.
QString QmlBridgeFixture::recordedSession() {
    if (recorded_session_.isEmpty()) recordSession();
    return recorded_session_;
}

// The signal is emitted here so that bindings on the events have run by the time the call returns,
// without waiting for the bridge to announce them.
void QmlBridgeFixture::noteEvent(const QString& text) {
    capture_->noteEvent(text);
    emit capture_->eventsChanged();
}

void QmlBridgeFixture::writeLog(int message_type, const QString& message) {
    log_->append(message_type, message);
    log_->publish_pending();
}

// sync() writes the value out before returning instead of leaving that to a later turn of the
// event loop.
void QmlBridgeFixture::storeSetting(const QString& key, const QVariant& value) {
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

QVariant QmlBridgeFixture::storedSetting(const QString& key) const {
    return QSettings().value(key);
}

void QmlBridgeFixture::removeSetting(const QString& key) {
    QSettings settings;
    settings.remove(key);
    settings.sync();
}

// Counts matching lines, ignoring case, with extended regular expressions. grep ends with 1 when
// nothing matches and still prints 0, so only a higher exit code is a failure. Failures give -1,
// which a count of 0 cannot be mistaken for.
int QmlBridgeFixture::grepLines(const QString& pattern, const QString& path) const {
    QProcess grep;
    grep.start(QStringLiteral("grep"),
               {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-E"), pattern, path});
    if (!grep.waitForFinished(10000) || grep.exitStatus() != QProcess::NormalExit || grep.exitCode() > 1)
        return -1;
    return QString::fromLatin1(grep.readAllStandardOutput()).trimmed().toInt();
}

namespace {

// The program's sources, and its recorders on the held disk with a queue of `queue_bytes`: a
// queue that fills in a moment stands for a disk held past the seconds the real one covers.
class SmallQueueFactory final : public capture::CaptureSourceFactory {
public:
    SmallQueueFactory(std::shared_ptr<capture::testing::HeldDisk> disk, std::uint64_t queue_bytes)
        : sources_({}, capture::testing::held_disk_hooks(disk)),
          disk_(std::move(disk)),
          queue_bytes_(queue_bytes) {}

    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        return sources_.make_source(kind, device, last_device);
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        // The file sink writes to the same held disk as the sources, and the threaded sink around
        // it takes the small queue. While the disk is held the queue fills, and a single let_go()
        // frees both.
        auto file = std::make_unique<recording::McapRecordingSink>(
            session_path, capture::kRecorderReserveBytes, capture::testing::held_disk_hooks(disk_));
        return std::make_unique<recording::ThreadedRecordingSink>(std::move(file), queue_bytes_,
                                                                  capture::kRecorderQueueFrameBytes);
    }

private:
    // Must stay declared before disk_: members are initialised in this order, and the hooks for
    // sources_ are built from the constructor's argument before disk_ moves it away.
    capture::StandardSourceFactory sources_;
    std::shared_ptr<capture::testing::HeldDisk> disk_;
    std::uint64_t queue_bytes_;
};

}  // namespace

void QmlBridgeFixture::useHeldDiskCapture(int queueBytes) {
    // Comes before the new disk is made, because dropping the bridges lets go of the disk that
    // held_disk_ names. That still has to be the one the old recorder is writing to.
    dropSessionBridges();
    held_disk_ = std::make_shared<capture::testing::HeldDisk>();
    // A size of 0 or less keeps the program's own recorder queue and holds only the disk.
    if (queueBytes > 0) {
        makeSessionBridges(
            std::make_unique<SmallQueueFactory>(held_disk_, static_cast<std::uint64_t>(queueBytes)));
    } else {
        makeSessionBridges(std::make_unique<capture::StandardSourceFactory>(
            std::function<bool()>{}, capture::testing::held_disk_hooks(held_disk_)));
    }
    emit bridgesChanged();
}

// The disk is kept after it is let go, so calling this twice, or with no held disk at all, does no
// harm to a test.
void QmlBridgeFixture::letHeldDiskGo() {
    if (held_disk_) held_disk_->let_go();
}

void QmlBridgeFixture::useAviaRateCapture() {
    dropSessionBridges();
    makeSessionBridges(std::make_unique<AviaRateFactory>());
    emit bridgesChanged();
}

namespace {

// Count, mean, 99th percentile and maximum of the costs, under names that begin with `prefix`.
void add_cost_figures(QVariantMap& figures, const QString& prefix, std::vector<double> costs_ms) {
    std::sort(costs_ms.begin(), costs_ms.end());
    double sum = 0.0;
    for (const double cost : costs_ms) sum += cost;
    const bool none = costs_ms.empty();
    figures.insert(prefix + QStringLiteral("Notices"), static_cast<int>(costs_ms.size()));
    figures.insert(prefix + QStringLiteral("MeanMs"),
                   none ? 0.0 : sum / static_cast<double>(costs_ms.size()));
    // The index is rounded down. With 11 costs, 0.99 of the last index is 9.9 and gives index 9,
    // the second largest, while the maximum below is index 10.
    figures.insert(
        prefix + QStringLiteral("P99Ms"),
        none ? 0.0 : costs_ms[static_cast<std::size_t>(0.99 * static_cast<double>(costs_ms.size() - 1))]);
    figures.insert(prefix + QStringLiteral("MaxMs"), none ? 0.0 : costs_ms.back());
}

}  // namespace

QVariantMap QmlBridgeFixture::measureCaptureNotices(int duration_ms) {
    // QML's bindings run ahead of every ordinary receiver of a signal, so a notice's cost is
    // taken around an emission of the bridge's own signal, made here every 15 ms between the
    // pump's; every tenth carries a new event, as the capture's own do now and then.
    std::vector<double> plain_ms;
    std::vector<double> event_ms;
    double max_stall_ms = 0.0;
    QElapsedTimer clock;
    clock.start();
    qint64 previous_ns = clock.nsecsElapsed();
    qint64 next_notice_ns = previous_ns;
    int notices = 0;
    QDeadlineTimer deadline(duration_ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now_ns = clock.nsecsElapsed();
        // Measured from the end of the previous turn, after any notice was emitted, so the
        // measured notices are not counted as stalls. Up to 5 ms of ordinary event processing is
        // part of it.
        max_stall_ms = std::max(max_stall_ms, static_cast<double>(now_ns - previous_ns) / 1e6);
        if (now_ns >= next_notice_ns) {
            // Notices 10, 20, 30 and so on carry an event and go into a list of their own, so that
            // their cost does not blur the plain ones.
            const bool with_event = ++notices % 10 == 0;
            // The event is added before the clock starts, so the figure covers announcing it and
            // not storing it.
            if (with_event) capture_->noteEvent(QStringLiteral("measured notice %1").arg(notices));
            const qint64 started_ns = clock.nsecsElapsed();
            announce_every_readout(*capture_);
            const double cost_ms = static_cast<double>(clock.nsecsElapsed() - started_ns) / 1e6;
            (with_event ? event_ms : plain_ms).push_back(cost_ms);
            next_notice_ns = now_ns + 15'000'000;
        }
        previous_ns = clock.nsecsElapsed();
    }
    QVariantMap figures;
    add_cost_figures(figures, QStringLiteral("plain"), plain_ms);
    add_cost_figures(figures, QStringLiteral("event"), event_ms);
    figures.insert(QStringLiteral("maxStallMs"), max_stall_ms);
    return figures;
}

// Writes the session straight through a recording sink, without the capture bridge: 40 ticks of
// synthetic data and then one camera image. The path is returned only if the file closed properly.
QString QmlBridgeFixture::recordSessionWithCameraFrame() {
    const QString path = QDir(scratchFolder()).filePath(QStringLiteral("camera-session.mcap"));
    QFile::remove(path);
    QImage image(8, 6, QImage::Format_RGB888);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    recording::McapRecordingSink sink(path.toStdString(), 0);
    livox_avia::SyntheticSource source;
    source.start();
    capture::CapturePump pump(source);
    pump.set_recorder(&sink);
    for (int i = 0; i < 40; ++i) pump.tick();
    camera::CameraFrame frame;
    frame.width = image.width();
    frame.height = image.height();
    // The bytes are an encoded PNG of the 8 by 6 image, not raw pixels, and the format has to say
    // so for a reader to decode them.
    frame.pixel_format = camera::PixelFormat::Png;
    frame.host_receive_time_ns = 1'000'000;
    frame.source_time_ns = frame.host_receive_time_ns;
    frame.bytes.assign(png.begin(), png.end());
    sink.write_camera_frame(frame);
    return sink.close() ? path : QString();
}

QString QmlBridgeFixture::writeForestPlot(const QString& target, int noisePoints) const {
    forest::testing::StandOptions options;
    options.width_m = 30.0;
    options.depth_m = 20.0;
    options.bushes = 2;
    const forest::testing::SyntheticStand stand = forest::testing::make_synthetic_stand(options);
    std::vector<Vec3d> points;
    points.reserve(stand.points.size() + static_cast<std::size_t>(std::max(noisePoints, 0)));
    double top = 0.0;
    for (const auto& p : stand.points) {
        // The stand is made around a local origin; x and y are moved onto the map grid that the
        // coordinate system written with the file describes, and z is left as it is.
        points.push_back({grid_x0 + p.x(), grid_y0 + p.y(), p.z()});
        top = std::max(top, p.z());
    }
    // Without noise the points keep the class the writer gives a cloud that names none.
    constexpr std::uint8_t unclassified = 1;
    constexpr std::uint8_t high_noise = 18;
    std::vector<std::uint8_t> classes(noisePoints > 0 ? points.size() : 0, unclassified);
    for (int i = 0; i < noisePoints; ++i) {
        // The stride spreads the noise over the stand. With 10,000 points, i = 1 picks point 997
        // and i = 11 picks 967. The modulus is the stand's own size, so noise is never placed over
        // earlier noise.
        const Vec3d below = points[static_cast<std::size_t>(i) * 997 % stand.points.size()];
        // Every noise point lies at one height, 30 above the highest point of the stand, which
        // keeps it clear of real returns.
        points.push_back({below[0], below[1], top + 30.0});
        classes.push_back(high_noise);
    }
    const QString to = QDir(scratchFolder()).filePath(target);
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (!write_las_cloud(to.toStdString(), points, {}, {}, {}, classes, utm32_wkt, {}, {}, {}, false))
        return {};
    return to;
}

// The east scan is displaced by a known pose before it is written, so the pair does not fit until
// that displacement is found. The paths come back west first, and the list is empty if either file
// could not be written.
QStringList QmlBridgeFixture::writeStitchPair(const QString& folder) const {
    const QDir dir(QDir(scratchFolder()).filePath(folder));
    QDir().mkpath(dir.path());
    const QString west = dir.filePath(QStringLiteral("west.las"));
    const QString east = dir.filePath(QStringLiteral("east.las"));
    const Eigen::Matrix4d error = yaw_pose(1.5, {0.6, -0.4, 0.05});
    if (!write_scan(west.toStdString(), site_points(20'000, 1, -20.0, 10.0), utm32_wkt) ||
        !write_scan(east.toStdString(), moved(site_points(20'000, 2, -12.0, 10.0), error), utm32_wkt))
        return {};
    return {west, east};
}

QString QmlBridgeFixture::copyTestData(const QString& source, const QString& target) const {
    const QString from = QDir(dataFolder()).filePath(source);
    const QString to = QDir(scratchFolder()).filePath(target);
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy() does not overwrite, so a copy left by an earlier test would otherwise make
    // this one fail.
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
}

// Everything the folder held before is deleted. An empty string means that it could not be made
// again.
QString QmlBridgeFixture::freshFolder(const QString& target) const {
    const QString folder = QDir(scratchFolder()).filePath(target);
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder) ? folder : QString();
}

bool QmlBridgeFixture::writeFile(const QString& path, const QString& text) const {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The count written is compared with the length in UTF-8 bytes, not in characters: a single
    // "é" is two bytes.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

// An unset variable, a value that is no number and anything below 1 all give 30 minutes.
int QmlBridgeFixture::soakMinutes() const {
    bool ok = false;
    const int minutes = qEnvironmentVariableIntValue("ZAVRIN_SOAK_MINUTES", &ok);
    return ok && minutes > 0 ? minutes : 30;
}

// Reads the kernel's figure for this process, given in kB: a line with 204800 comes back as 200.
// When the file or the line cannot be read the result is -1.
double QmlBridgeFixture::residentMebibytes() const {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:")) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');  // "VmRSS:", kB, "kB"
        return parts.size() >= 2 ? parts[1].toDouble() / 1024.0 : -1.0;
    }
    return -1.0;
}

// Each call starts an empty list. Warnings that arrive while keeping is off are dropped by
// noteQmlWarnings(), and nothing here turns it off again once it is on.
void QmlBridgeFixture::keepQmlWarnings() {
    kept_qml_warnings_.clear();
    keeping_qml_warnings_ = true;
}

void QmlBridgeFixture::noteQmlWarnings(const QList<QQmlError>& warnings) {
    if (!keeping_qml_warnings_) return;
    for (const QQmlError& warning : warnings) kept_qml_warnings_.append(warning.toString());
}

bool QmlBridgeFixture::exists(const QString& path) const {
    return QFileInfo::exists(path);
}

// Hidden entries are included, so a temporary file with a leading dot shows up as well. Sorting by
// name lets a test compare the whole list.
QStringList QmlBridgeFixture::folderEntries(const QString& folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Keeps the leading part of the file, rounded down: half of 1001 bytes is 500. The target's folder
// must already exist, since this helper does not make it.
bool QmlBridgeFixture::copyCutShort(const QString& source, const QString& target, double fraction) const {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.read(static_cast<qint64>(static_cast<double>(in.size()) * fraction));
    QFile out(target);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

bool QmlBridgeFixture::copyDamagedMidFile(const QString& source, const QString& target, int bytes) const {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray read = in.readAll();
    std::vector<std::uint8_t> file(read.begin(), read.end());
    const std::vector<std::size_t> chunks = test_support::mcap_record_offsets(file, 0x06);
    // The next step reads the chunk after the middle one. Three chunks give middle 1 and next 2,
    // but with two the next would lie past the end of the list.
    if (chunks.size() < 3) return false;
    const std::size_t middle = chunks.size() / 2;
    // Halfway between the starts of two neighbouring chunks, which is inside the first one's
    // content and away from its header: starts at 1000 and 3000 give 2000. The file keeps its
    // length and its other chunks.
    const std::size_t at = (chunks[middle] + chunks[middle + 1]) / 2;
    for (std::size_t i = 0; i < static_cast<std::size_t>(bytes) && at + i < file.size(); ++i)
        file[at + i] = 0xA5;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size())) ==
               static_cast<qint64>(file.size());
}

QString QmlBridgeFixture::gioTrashList() const {
    QProcess gio;
    gio.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    gio.setProcessChannelMode(QProcess::MergedChannels);
    // dbus-run-session gives gio a session bus of its own, so the listing works where the tests
    // run without a desktop session.
    gio.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("gio"),
                                                   QStringLiteral("trash"), QStringLiteral("--list")});
    if (!gio.waitForFinished(60000) || gio.exitStatus() != QProcess::NormalExit || gio.exitCode() != 0) {
        // The failure is returned as text in place of the list, so that a comparison that fails in
        // a test shows the reason. Merging the channels is what brings gio's error output into it.
        return QStringLiteral("gio failed: ") + QString::fromUtf8(gio.readAll()) + gio.errorString();
    }
    return QString::fromUtf8(gio.readAll());
}

// Returns while the capture is still running, once its file has reached the wanted size. At least
// one byte is asked for even when the argument is 0. An empty path means the size was not reached
// in time; stopRecording() ends the capture in either case.
QString QmlBridgeFixture::startRecording(qint64 bytes) {
    CaptureSessionBridge& capture = *capture_;
    capture.useSyntheticSource();
    capture.startCapture();
    const bool writing = run_events_until(
        [&capture, bytes] {
            // A new QFileInfo is made at each check because an existing one may answer with the
            // size it read earlier.
            return capture.isCapturing() &&
                   QFileInfo(capture.sessionPath()).size() >= std::max<qint64>(bytes, 1);
        },
        kRecordingDeadlineMs);
    return writing ? capture.sessionPath() : QString();
}

void QmlBridgeFixture::stopRecording() {
    CaptureSessionBridge& capture = *capture_;
    capture.stopCapture();
    run_events_until([&capture] { return !capture.isCapturing(); }, kRecordingDeadlineMs);
}

ProjectBridge* QmlBridgeFixture::projectWithoutOpenProject(const QStringList& recent) {
    QSettings settings;
    const QVariant directory = settings.value(QStringLiteral("capture/directory"));
    const QVariant stored_recent = settings.value(QStringLiteral("projects/recent"));
    // The bridge is constructed while the stored settings name no capture directory and list the
    // given recent projects. Both are put back straight afterwards, so other bridges and later
    // tests find what was there before.
    settings.remove(QStringLiteral("capture/directory"));
    settings.setValue(QStringLiteral("projects/recent"), recent);
    auto bridge = std::make_unique<ProjectBridge>(
        QDir(scratchFolder()).filePath(QStringLiteral("no such folder")), [](const QString&) {});
    settings.setValue(QStringLiteral("capture/directory"), directory);
    settings.setValue(QStringLiteral("projects/recent"), stored_recent);
    // Returned to QML, which would otherwise take it as its own to collect.
    QQmlEngine::setObjectOwnership(bridge.get(), QQmlEngine::CppOwnership);
    // QML holds only a plain pointer, so each bridge handed out is kept as long as the fixture.
    // Every call adds one more, and earlier ones stay valid.
    unopened_projects_.push_back(std::move(bridge));
    return unopened_projects_.back().get();
}

QVariantMap QmlBridgeFixture::measureNotifications(int milliseconds) {
    struct Probe {
        const char* name;
        std::function<void()> emit_once;
    };
    CaptureSessionBridge* capture = capture_.get();
    ProjectBridge* project = home_project_.get();
    const std::vector<Probe> probes = {
        {"captureSession read-outs", [capture] { announce_every_readout(*capture); }},
        {"captureSession.telemetryChanged", [capture] { emit capture->telemetryChanged(); }},
        {"captureSession.deviceSettingsChanged", [capture] { emit capture->deviceSettingsChanged(); }},
        {"project.changed", [project] { emit project->changed(); }},
        {"project.scansChanged", [project] { emit project->scansChanged(); }},
    };
    int count = 0;
    double total_ms = 0.0;
    QVariantMap max_by_signal;
    double max_lateness_ms = 0.0;
    QElapsedTimer heartbeat_clock;
    heartbeat_clock.start();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
        // The heartbeat is due every 4 ms, so only the time beyond that is lateness: 19 ms between
        // beats counts as 15.
        max_lateness_ms =
            std::max(max_lateness_ms, static_cast<double>(heartbeat_clock.nsecsElapsed()) / 1e6 - 4.0);
        heartbeat_clock.restart();
    });
    QTimer emitter;
    connect(&emitter, &QTimer::timeout, &emitter, [&] {
        // Each probe is timed by itself, so one round adds five figures to the mean, while the
        // maximum is kept per signal name.
        for (const Probe& probe : probes) {
            QElapsedTimer clock;
            clock.start();
            probe.emit_once();
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            ++count;
            total_ms += ms;
            const QString name = QString::fromLatin1(probe.name);
            max_by_signal[name] = std::max(max_by_signal.value(name, 0.0).toDouble(), ms);
        }
        // The emissions themselves are not lateness of the GUI thread's own work.
        heartbeat_clock.restart();
    });
    heartbeat.start(4);
    emitter.start(50);
    QDeadlineTimer deadline(milliseconds);
    qlonglong peak_rate = 0;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The rate reported is the highest one seen during the wait, not an average over it.
        peak_rate = std::max(peak_rate, capture->pointsPerSecond());
    }
    return {{QStringLiteral("notifications"), count},
            {QStringLiteral("meanMs"), count > 0 ? total_ms / count : 0.0},
            {QStringLiteral("maxMs"), max_by_signal},
            {QStringLiteral("maxLatenessMs"), max_lateness_ms},
            {QStringLiteral("pointsPerSecond"), peak_rate}};
}

QString QmlBridgeFixture::readFileStart(const QString& path, int bytes) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    // Latin-1 turns each byte into exactly one character, so the start of a binary file can be
    // compared without bytes being merged or replaced.
    return QString::fromLatin1(file.read(bytes));
}

void QmlBridgeFixture::startNotificationTiming() {
    // Stopping first lets a test call this again while a measurement is running.
    stopNotificationTiming();
    notification_ms_.clear();
    longest_gap_ms_ = 0.0;
    // Without this the first gap would reach back to the last tick of the previous measurement.
    last_tick_ns_ = clock_.nsecsElapsed();
    gap_timer_.start();
    probe_timer_.start();
}

QVariantMap QmlBridgeFixture::stopNotificationTiming() {
    gap_timer_.stop();
    probe_timer_.stop();
    // Sorts a copy and leaves the figures in place, so stopping a second time returns the same
    // result until the next start clears them.
    std::vector<double> sorted = notification_ms_;
    std::sort(sorted.begin(), sorted.end());
    double total = 0.0;
    for (const double ms : sorted) total += ms;
    const auto at = [&sorted](double share) {
        return sorted.empty()
                   ? 0.0
                   : sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
    };
    return {{QStringLiteral("count"), static_cast<qlonglong>(sorted.size())},
            {QStringLiteral("meanMs"), sorted.empty() ? 0.0 : total / static_cast<double>(sorted.size())},
            {QStringLiteral("p99Ms"), at(0.99)},
            {QStringLiteral("maxMs"), sorted.empty() ? 0.0 : sorted.back()},
            {QStringLiteral("longestGapMs"), longest_gap_ms_}};
}

QString QmlBridgeFixture::aviaRateSession(int seconds) {
    // The first call decides the length: a later call that asks for another number of seconds gets
    // the same file.
    if (!avia_rate_session_.isEmpty()) return avia_rate_session_;
    const QString path = QDir(scratchFolder()).filePath(QStringLiteral("avia-rate.mcap"));
    recording::McapRecordingSink sink(path.toStdString(), 0);
    livox_avia::SyntheticSource source(livox_avia::avia_rate_config());
    source.start();
    capture::CapturePump pump(source);
    pump.set_recorder(&sink);
    // Length is judged by the source's own time, the IMU packets multiplied by their period, and
    // not by the clock on the wall. The session is written as fast as the pump can run: with a
    // period of 5,000,000 ns, ten seconds are 2,000 packets.
    const auto end_ns = static_cast<std::uint64_t>(seconds) * 1'000'000'000ULL;
    while (source.imu_packets() * source.imu_period_ns() < end_ns) pump.tick();
    if (!sink.close()) return QString();
    avia_rate_session_ = path;
    return path;
}

QString QmlBridgeFixture::tenSecondSession() {
    if (!ten_second_session_.isEmpty()) return ten_second_session_;
    const QString path = QDir(scratchFolder()).filePath(QStringLiteral("ten-seconds.mcap"));
    recording::McapRecordingSink sink(path.toStdString(), 0);
    livox_avia::SyntheticSource source;
    source.start();
    capture::CapturePump pump(source);
    pump.set_recorder(&sink);
    // The synthetic rig's ticks of ten seconds of capture.
    for (int tick = 0; tick < 330; ++tick) pump.tick();
    // The path is remembered only after the file closed properly, so a failed attempt is made
    // again at the next call.
    if (!sink.close()) return QString();
    ten_second_session_ = path;
    return path;
}

bool QmlBridgeFixture::copyFile(const QString& source, const QString& target, int dropBytes) const {
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    if (!QFile::copy(source, target)) return false;
    QFile copy(target);
    // Cuts bytes off the end of the copy. Dropping more than the file holds, such as 500 from 300,
    // leaves it empty instead of asking for a negative size.
    return dropBytes <= 0 || copy.resize(std::max<qint64>(0, copy.size() - dropBytes));
}

QString QmlBridgeFixture::writeRos2Bags(const QString& folder) const {
    const QString target = QDir(scratchFolder()).filePath(folder);
    QDir().mkpath(target);
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZAVRIN_PEERS_DIR"), QStringLiteral(ZAVRIN_PEERS_DIR));
    peer.setProcessEnvironment(environment);
    peer.start(QStringLiteral("node"),
               {QStringLiteral(ZAVRIN_SOURCE_DIR "/tests/ros2_bag/ros2_bag_peer.mjs"), target});
    // The path is empty when node is missing, does not finish in time or reports an error. The
    // check for the bag below also covers a run that ended well without writing it.
    if (!peer.waitForFinished(kRecordingDeadlineMs) || peer.exitStatus() != QProcess::NormalExit ||
        peer.exitCode() != 0)
        return QString();
    const QString bag = target + QStringLiteral("/livox_folder");
    return QFileInfo::exists(bag) ? bag : QString();
}

// Counts the points by decoding every one of them, so a file cut short gives -1 even though its
// header still declares the full number.
qlonglong QmlBridgeFixture::lazPointCount(const QString& path) const {
    laszip_POINTER reader = nullptr;
    if (laszip_create(&reader) != 0) return -1;
    laszip_BOOL compressed = 0;
    qlonglong count = -1;
    if (laszip_open_reader(reader, path.toLocal8Bit().constData(), &compressed) == 0) {
        laszip_header* header = nullptr;
        if (laszip_get_header_pointer(reader, &header) == 0) {
            // LAS 1.4 point formats 6 and up leave the legacy count at 0.
            const laszip_I64 declared =
                header->number_of_point_records != 0
                    ? static_cast<laszip_I64>(header->number_of_point_records)
                    : static_cast<laszip_I64>(header->extended_number_of_point_records);
            // Set only once the header has been read, which keeps a valid file without points, 0,
            // apart from one that could not be opened, -1.
            count = 0;
            for (laszip_I64 i = 0; i < declared; ++i) {
                if (laszip_read_point(reader) != 0) {
                    count = -1;
                    break;
                }
                ++count;
            }
        }
        laszip_close_reader(reader);
    }
    laszip_destroy(reader);
    return count;
}

void QmlBridgeFixture::holdCaptureMapping(bool held, int packets) {
    MappingWorker& worker = capture_->mappingWorkerForTest();
    // A packet count of 0 or less puts the worker's normal limit back, so a call with false and 0
    // undoes an earlier hold completely. With a small limit a held queue is full after a few
    // packets.
    worker.setQueueLimitForTest(packets > 0 ? static_cast<std::size_t>(packets) : MappingWorker::kQueueLimit);
    worker.holdMappingForTest(held);
}

void QmlBridgeFixture::holdSiteCloudBuild() {
    // The builder keeps its own share of the gate, so the gate outlives the fixture's pointer
    // while a build is still waiting at it. Release an earlier hold before making a new one, which
    // replaces that pointer.
    auto gate = std::make_shared<Gate>();
    site_cloud_gate_ = gate;
    auto_jobs_->setSiteCloudBuilderForTest(
        [gate](const std::filesystem::path&, const StitchProgressCallback&) {
            std::unique_lock lock(gate->mutex);
            // The predicate covers both a wake-up without cause and a gate opened before the build
            // got here, in which case there is no wait at all.
            gate->opened.wait(lock, [&gate] { return gate->open; });
            SiteCloudResult result;
            result.skipped = true;
            result.message = "no processed scan yet";
            return result;
        });
}

void QmlBridgeFixture::writeLogLines(int count, int messageType, const QString& text) {
    for (int i = 0; i < count; ++i)
        log_->append(messageType, text + QStringLiteral(" ") + QString::number(i));
    // Published once after the loop, so the lines arrive together as a burst. Three lines of "x"
    // read "x 0", "x 1" and "x 2".
    log_->publish_pending();
}

void QmlBridgeFixture::releaseSiteCloudBuild() {
    if (!site_cloud_gate_) return;
    {
        std::lock_guard lock(site_cloud_gate_->mutex);
        // Set under the mutex, so a builder that has just found the gate shut cannot miss the
        // notification before it starts to wait.
        site_cloud_gate_->open = true;
    }
    site_cloud_gate_->opened.notify_all();
    site_cloud_gate_.reset();
    // Later builds use the real builder again; the one that was held still returns its skipped
    // result.
    if (auto_jobs_) auto_jobs_->setSiteCloudBuilderForTest(build_site_cloud);
}

QStringList QmlBridgeFixture::roomSessions() {
    // The three sessions are written at the first request and shared from then on, so tests must
    // not change them. Fixed seeds make the rooms the same in every run.
    if (room_sessions_.isEmpty()) {
        const std::filesystem::path folder = std::filesystem::path(scratchFolder().toStdString()) / "rooms";
        std::filesystem::create_directories(folder);
        for (std::uint32_t seed : {41u, 42u, 43u}) {
            room_sessions_ << QString::fromStdString(synthetic::write_room_session(folder, seed).string());
        }
    }
    return room_sessions_;
}

QVariantList QmlBridgeFixture::roomCameraOffsetCm() const {
    return {synthetic::kCentre[0] * 100.0, synthetic::kCentre[1] * 100.0, synthetic::kCentre[2] * 100.0};
}

void QmlBridgeFixture::blockRigFile(bool blocked) {
    std::error_code ignored;
    std::filesystem::remove_all(rig_calibration_path(), ignored);
    // A folder now stands where the calibration file belongs, so the file can be neither opened
    // for writing nor renamed into place. The folder inside keeps it from being removed as an
    // empty one.
    if (blocked) std::filesystem::create_directories(rig_calibration_path() / "held", ignored);
}

void QmlBridgeFixture::holdTimeOffsetMeasurement() {
    auto gate = std::make_shared<Gate>();
    time_offset_gate_ = gate;
    capture_->setTimeOffsetMeasureForTest(
        [gate](const std::wstring&, RigCalibration, const TimeOffsetProgress& progress) {
            // Progress is reported before the wait, so a test can see the measurement under way
            // while it is held.
            if (progress) progress("Reading the recording");
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&gate] { return gate->open; });
            TimeOffsetSessionResult result;
            result.error = "held by the test";
            return result;
        });
}

// Unlike the site cloud's release, this does not put the real measurement back. The captured gate
// stays open, so another measurement on the same bridge passes straight through and ends with the
// same error.
void QmlBridgeFixture::releaseTimeOffsetMeasurement() {
    if (!time_offset_gate_) return;
    {
        std::lock_guard lock(time_offset_gate_->mutex);
        time_offset_gate_->open = true;
    }
    time_offset_gate_->opened.notify_all();
    time_offset_gate_.reset();
}

// Only the offset is the test's choice. The other figures are fixed so that the offset looks
// clearly better than none, with a consistency of 0.9 against 0.4.
void QmlBridgeFixture::holdMeasuredTimeOffset(double offsetSeconds) {
    TimeOffsetSessionResult result;
    result.ok = true;
    result.offset_s = offsetSeconds;
    result.consistency_at_offset = 0.9;
    result.consistency_at_zero = 0.4;
    result.contrast = 0.8;
    result.frames_used = 40;
    result.points_used = 1200;
    capture_->holdTimeOffsetResultForTest(std::move(result));
}

namespace {

// A still scene whose irradiance spans 1:64 across the image, seen through a gamma-2.2 response:
// the brightest pixel just stays below white at the bracket's longest exposure.
camera::CameraFrame scene_at_exposure(std::uint64_t sequence, int exposure_us) {
    camera::CameraFrame frame;
    frame.width = 64;
    frame.height = 48;
    frame.pixel_format = camera::PixelFormat::Grey8;
    frame.frame_sequence = sequence;
    // Frames are 33 ms apart and reach the host 2 ms after they were taken: number 3 is stamped 99
    // ms and arrives at 101 ms.
    frame.source_time_ns = sequence * 33'000'000;
    frame.host_receive_time_ns = frame.source_time_ns + 2'000'000;
    frame.bytes.resize(64u * 48u);
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // Runs from 0 in the top left corner to 1 in the bottom right, mostly along the width,
            // so the scene has a slope in both directions.
            const double u = 0.8 * x / 63.0 + 0.2 * y / 47.0;
            // At 32,000 µs the darkest corner is 0.98 / 64, about 0.0153, and is drawn as 38; the
            // brightest is 0.98 and drawn as 253. At twice that exposure the brightest would be
            // 1.96, which the limit below turns into full white.
            const double exposed = 0.98 * std::pow(64.0, u - 1.0) * exposure_us / 32000.0;
            frame.bytes[y * 64 + x] =
                static_cast<std::uint8_t>(std::lround(255.0 * std::pow(std::min(exposed, 1.0), 1.0 / 2.2)));
        }
    }
    return frame;
}

}  // namespace

bool QmlBridgeFixture::startStandInCamera() {
    camera_script_ = std::make_shared<test_support::FakeCameraScript>();
    camera_script_->intrinsics = test_support::fake_device_intrinsics();
    // Has the camera put the applied exposure on its frames, so the stamp agrees with the exposure
    // the picture is drawn for.
    camera_script_->stamp_exposure = true;
    capture_->setCameraEnabled(true);
    capture_->useCameraBackend(test_support::fake_camera_backend(camera_script_));
    const bool streaming = run_events_until([this] { return capture_->cameraStreaming(); }, 10000);
    // A frame of the scene as the camera's exposure now stands, whenever the camera has taken
    // the ones before it.
    camera_feed_ = new QTimer();
    QObject::connect(camera_feed_, &QTimer::timeout, camera_feed_, [this] {
        // The frame is lit by the exposure the camera was last told, the one it stamps on it.
        if (camera_script_ && camera_script_->frames_waiting() == 0) {
            const auto applied = camera_script_->settings_applied();
            // The last setting applied counts. Before the first one, and under automatic exposure,
            // the scene is drawn as if for 10,000 µs.
            const int exposure = applied.empty() || applied.back().auto_exposure
                                     ? 10000
                                     : static_cast<int>(applied.back().exposure_us);
            camera_script_->add_frame(scene_at_exposure(++camera_frame_, exposure));
        }
    });
    camera_feed_->start(10);
    return streaming;
}

void QmlBridgeFixture::setDefaultLocale(const QString& name) {
    // Applies to the whole process and stays in force for later tests until another call changes
    // it.
    QLocale::setDefault(QLocale(name));
}

bool QmlBridgeFixture::fontDraws(const QString& text, const QFont& font) const {
    const QFontMetrics metrics(font);
    // Goes by whole code points, so a character stored as a surrogate pair is looked up once and
    // not as two halves. An empty text counts as drawable.
    for (const char32_t character : text.toUcs4()) {
        if (!metrics.inFontUcs4(character)) return false;
    }
    return true;
}

QVariantMap QmlBridgeFixture::measureCapture(int milliseconds) {
    CaptureSessionBridge& capture = *capture_;
    QElapsedTimer ticks;
    qint64 last_tick = -1;
    qint64 longest_gap = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &watch, [&] {
        const qint64 now = ticks.elapsed();
        // The first tick has no predecessor and sets no gap. The figure includes the timer's own 5
        // ms and the time spent in the notices, which run on the same thread.
        if (last_tick >= 0) longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });
    capture.startCapture();
    run_events_until([&capture] { return capture.isCapturing(); }, 10000);
    // The first second fills the map and the viewport; the measure starts after it.
    run_events_until([&capture] { return capture.pointsPerSecond() > 0; }, 10000);
    std::vector<double> costs;
    QElapsedTimer clock;
    clock.start();
    QVariantMap longest;
    const auto timed = [&](const QString& name, void (CaptureSessionBridge::*notification)()) {
        const qint64 start = clock.nsecsElapsed();
        (capture.*notification)();
        const double cost = double(clock.nsecsElapsed() - start) / 1e6;
        costs.push_back(cost);
        longest[name] = std::max(longest.value(name, 0.0).toDouble(), cost);
    };
    QTimer notices;
    connect(&notices, &QTimer::timeout, &notices, [&] {
        // One round times the nine read-outs of the table and the three settings signals after it,
        // twelve figures every 50 ms.
        for (const auto& [name, notice] : kCaptureReadoutNotices) timed(name, notice);
        timed(QStringLiteral("calibrationChanged"), &CaptureSessionBridge::calibrationChanged);
        timed(QStringLiteral("gnssSettingsChanged"), &CaptureSessionBridge::gnssSettingsChanged);
        timed(QStringLiteral("cameraSettingsChanged"), &CaptureSessionBridge::cameraSettingsChanged);
    });
    const qlonglong points_before = capture.pointsRecorded();
    ticks.start();
    watch.start(5);
    notices.start(50);
    run_events_until([&] { return ticks.elapsed() >= milliseconds; }, milliseconds + 10000);
    notices.stop();
    watch.stop();
    // Points times 1000 over milliseconds gives points per second: 120,000 points in 500 ms are
    // 240,000. The lower bound of 1 keeps a window of 0 ms from dividing by zero.
    const qlonglong rate =
        (capture.pointsRecorded() - points_before) * 1000 / std::max<qint64>(1, ticks.elapsed());
    capture.stopCapture();
    run_events_until([&capture] { return !capture.isCapturing(); }, kRecordingDeadlineMs);
    std::sort(costs.begin(), costs.end());
    double sum = 0.0;
    for (double cost : costs) sum += cost;
    const auto at = [&costs](double share) {
        return costs.empty() ? 0.0
                             : costs[std::min(costs.size() - 1, std::size_t(share * double(costs.size())))];
    };
    return {{QStringLiteral("notifications"), qlonglong(costs.size())},
            {QStringLiteral("meanMs"), costs.empty() ? 0.0 : sum / double(costs.size())},
            {QStringLiteral("p95Ms"), at(0.95)},
            {QStringLiteral("maxMs"), costs.empty() ? 0.0 : costs.back()},
            {QStringLiteral("maxMsBySignal"), longest},
            {QStringLiteral("maxStallMs"), qlonglong(longest_gap)},
            {QStringLiteral("pointsPerSecond"), rate}};
}

}  // namespace zavrin::desktop::test
