#include "qml_bridge_fixture.hpp"

#include "capture/capture_sources.hpp"
#include "livox_avia/synthetic_source.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include <algorithm>
#include <functional>
#include <vector>

namespace zavrin::desktop::test {
namespace {

// The program's sources, with the synthetic rig at the Avia's own rate.
class AviaRateSources final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != capture::SourceKind::Synthetic) return standard_.make_source(kind, device, last_device);
        capture::BuiltSource built;
        // The pump takes the synthetic source's packets a fixed number per tick; fuller packets
        // bring the points to the Avia's rate within that pace.
        livox_avia::SyntheticConfig config = livox_avia::avia_rate_config();
        config.points_per_packet = 288;
        built.source = std::make_unique<livox_avia::SyntheticSource>(config);
        return built;
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        return standard_.make_recorder(session_path);
    }

private:
    capture::StandardSourceFactory standard_;
};

}  // namespace

QmlBridgeFixture::QmlBridgeFixture(const QString& home) : home_(home) {
    QDir().mkpath(scratchFolder());
    closed_project_ = std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
    const QString site = QDir(home_).filePath(QStringLiteral("Site A"));
    QDir().mkpath(site);
    // The site project's folder is where the capture records, as when the application opens it.
    site_project_ = std::make_unique<ProjectBridge>(site, [this](const QString& folder) {
        if (capture_) capture_->setCaptureDirectory(folder);
    });
    settings_ = std::make_unique<SettingsBridge>();
    log_ = std::make_unique<AppLog>();
    sequoia_ = std::make_unique<SequoiaBridge>();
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
    if (!failed.empty()) stand_in_avia_.reset();
    return QString::fromStdString(failed);
}

void QmlBridgeFixture::stopStandInAvia() {
    stand_in_avia_.reset();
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

void QmlBridgeFixture::attachFakeCamera(int serials) {
    camera_script_ = std::make_shared<zavrin::test_support::FakeCameraScript>();
    camera_script_->intrinsics = zavrin::test_support::fake_device_intrinsics();
    camera_frames_fed_ = 0;
    std::vector<std::string> names;
    for (int i = 1; i <= serials; ++i) names.push_back("FAKE-000" + std::to_string(i));
    capture_->useCameraBackend(zavrin::test_support::fake_camera_backend(camera_script_, names));
}

void QmlBridgeFixture::feedFakeCamera(int count) {
    if (!camera_script_ || count <= 0) return;
    camera_script_->add_frames(camera_frames_fed_ + 1, static_cast<std::uint64_t>(count));
    camera_frames_fed_ += static_cast<std::uint64_t>(count);
}

void QmlBridgeFixture::setLiveCameraProvider(CameraFrameImageProvider* provider) {
    live_camera_ = provider;
    if (capture_) capture_->set_live_camera_provider(provider);
}

CaptureSessionBridge* QmlBridgeFixture::aviaRateCapture() {
    if (!avia_rate_capture_) {
        avia_rate_capture_ =
            std::make_unique<CaptureSessionBridge>(nullptr, std::make_unique<AviaRateSources>());
        avia_rate_capture_->setCaptureDirectory(site_project_->root());
        avia_rate_capture_->useSyntheticSource();
        // Handed to QML by a method call, which would otherwise give QML its ownership.
        QQmlEngine::setObjectOwnership(avia_rate_capture_.get(), QQmlEngine::CppOwnership);
    }
    return avia_rate_capture_.get();
}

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
        longest_stall_ms = std::max(longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - 5.0);
        since_tick.restart();
    });
    QTimer notify;
    QObject::connect(&notify, &QTimer::timeout, [&] {
        CaptureSessionBridge* bridge = measured;
        QElapsedTimer cost;
        cost.start();
        emit bridge->changed();
        costs.push_back(cost.nsecsElapsed() / 1e6);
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
        return costs.empty() ? 0.0 : costs[static_cast<std::size_t>((costs.size() - 1) * fraction)];
    };
    return {{QStringLiteral("notifications"), static_cast<qlonglong>(costs.size())},
            {QStringLiteral("meanMs"), costs.empty() ? 0.0 : sum / costs.size()},
            {QStringLiteral("p99Ms"), at(0.99)},
            {QStringLiteral("maxMs"), at(1.0)},
            {QStringLiteral("longestStallMs"), longest_stall_ms},
            {QStringLiteral("pointsPerSecond"), points_per_second}};
}

namespace {

// The synthetic rig at the Avia's rate, handing out each packet once the wall clock since start
// has reached its synthetic time, and moved by the pump as a LiDAR's packets are (up to 256 a
// tick), so the bridge sees what a real Avia brings.
class PacedAviaSource final : public domain::Source {
public:
    void start() override {
        rig_.start();
        started_ = std::chrono::steady_clock::now();
    }
    void stop() override { rig_.stop(); }
    bool running() const override { return rig_.running(); }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return false; }
    std::optional<domain::RawPacket> take_packet() override {
        if (!rig_.running()) return std::nullopt;
        if (!pending_) pending_ = rig_.take_packet();
        const auto since_start =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_)
                .count();
        if (!pending_ || static_cast<std::int64_t>(pending_->host_time_ns) > since_start) return std::nullopt;
        std::optional<domain::RawPacket> packet = std::move(pending_);
        pending_.reset();
        return packet;
    }
    std::uint64_t dropped_packets() const override { return 0; }

private:
    livox_avia::SyntheticSource rig_{livox_avia::avia_rate_config()};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::optional<domain::RawPacket> pending_;
};

class AviaRateFactory final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind, const livox_avia::DeviceSettings&,
                                     const livox_avia::DeviceEndpoint&) override {
        capture::BuiltSource built;
        built.source = std::make_unique<PacedAviaSource>();
        return built;
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(const std::filesystem::path& path) override {
        return real_.make_recorder(path);
    }

private:
    capture::StandardSourceFactory real_;
};

}  // namespace

void QmlBridgeFixture::makeSessionBridges(bool avia_rate) {
    capture_ = avia_rate
                   ? std::make_unique<CaptureSessionBridge>(nullptr, std::make_unique<AviaRateFactory>())
                   : std::make_unique<CaptureSessionBridge>();
    capture_->setCaptureDirectory(site_project_->root());
    capture_->useSyntheticSource();
    capture_->set_live_camera_provider(live_camera_);
    replay_ = std::make_unique<ReplaySessionBridge>();
    static_cloud_ = std::make_unique<StaticCloudBridge>();
    auto_jobs_ = std::make_unique<AutoDeliverableJobs>(site_project_.get());
    waiting_jobs_ = std::make_unique<AutoDeliverableJobs>(closed_project_.get());
}

// The jobs go before the bridges they follow, the capture last.
void QmlBridgeFixture::dropSessionBridges() {
    releaseSiteCloudBuild();
    avia_rate_capture_.reset();
    waiting_jobs_.reset();
    auto_jobs_.reset();
    static_cloud_.reset();
    replay_.reset();
    capture_.reset();
}

void QmlBridgeFixture::renew() {
    dropSessionBridges();
    makeSessionBridges();
    emit bridgesChanged();
}

void QmlBridgeFixture::renewAtAviaRate() {
    dropSessionBridges();
    makeSessionBridges(true);
    emit bridgesChanged();
}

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
    const auto note_start = [&clock, &emitted_ns] { emitted_ns = clock.nsecsElapsed(); };
    const auto note_end = [&clock, &emitted_ns](std::vector<double>& into) {
        into.push_back(static_cast<double>(clock.nsecsElapsed() - emitted_ns) / 1e6);
    };
    std::vector<double> telemetry_ms;
    clock.start();
    capture.startCapture();
    const qint64 points_at_start = capture.pointsRecorded();
    qint64 next_pump = 0;
    qint64 next_poll = 0;
    qint64 last_turn = clock.nsecsElapsed();
    while (clock.elapsed() < milliseconds) {
        const qint64 now_ms = clock.elapsed();
        if (now_ms >= next_pump) {
            next_pump = now_ms + 15;
            const qint64 before = clock.nsecsElapsed();
            capture.pump();
            pump_max_ms = std::max(pump_max_ms, static_cast<double>(clock.nsecsElapsed() - before) / 1e6);
            // The same notification once more, timed on its own: every binding on the bridge
            // runs again for it.
            note_start();
            emit capture.changed();
            note_end(notify_ms);
        }
        if (now_ms >= next_poll) {
            next_poll = now_ms + 100;
            capture.pollMappingStatus();
            note_start();
            emit capture.telemetryChanged();
            note_end(telemetry_ms);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 turn = clock.nsecsElapsed();
        stall_max_ms = std::max(stall_max_ms, static_cast<double>(turn - last_turn) / 1e6);
        last_turn = turn;
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    const qint64 points = capture.pointsRecorded() - points_at_start;
    capture.stopCapture();
    for (const double ms : telemetry_ms) telemetry_max_ms = std::max(telemetry_max_ms, ms);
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
            {QStringLiteral("pumpMaxMs"), pump_max_ms},
            {QStringLiteral("stallMaxMs"), stall_max_ms},
            {QStringLiteral("pointsPerSecond"), static_cast<double>(points) / seconds}};
}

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

namespace {

constexpr int kRecordingDeadlineMs = 60000;

// Runs the event loop (the bridge's pump and poll timers) until the condition holds or the
// deadline passes.
bool run_events_until(const std::function<bool()>& condition, int deadline_ms) {
    QDeadlineTimer deadline(deadline_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace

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
    if (recorded_session_.isEmpty()) recorded_session_ = capture.sessionPath();
    return capture.sessionPath();
}

QString QmlBridgeFixture::recordedSession() {
    if (recorded_session_.isEmpty()) recordSession();
    return recorded_session_;
}

QString QmlBridgeFixture::copyTestData(const QString& source, const QString& target) const {
    const QString from = QDir(dataFolder()).filePath(source);
    const QString to = QDir(scratchFolder()).filePath(target);
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
}

QString QmlBridgeFixture::readFileStart(const QString& path, int bytes) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.read(bytes));
}

void QmlBridgeFixture::holdSiteCloudBuild() {
    auto gate = std::make_shared<Gate>();
    site_cloud_gate_ = gate;
    auto_jobs_->setSiteCloudBuilderForTest(
        [gate](const std::filesystem::path&, const StitchProgressCallback&) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&gate] { return gate->open; });
            SiteCloudResult result;
            result.skipped = true;
            result.message = "no processed scan yet";
            return result;
        });
}

void QmlBridgeFixture::releaseSiteCloudBuild() {
    if (!site_cloud_gate_) return;
    {
        std::lock_guard lock(site_cloud_gate_->mutex);
        site_cloud_gate_->open = true;
    }
    site_cloud_gate_->opened.notify_all();
    site_cloud_gate_.reset();
    if (auto_jobs_) auto_jobs_->setSiteCloudBuilderForTest(build_site_cloud);
}

}  // namespace zavrin::desktop::test
