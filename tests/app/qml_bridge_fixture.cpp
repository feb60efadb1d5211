#include "qml_bridge_fixture.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "calibration_sessions/room_sessions.hpp"
#include "capture/capture_sources.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/host_clock.hpp"
#include "stores/capture_config_store.hpp"

#include <functional>

namespace zavrin::desktop::test {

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
}

namespace {

// The synthetic rig at the Avia's rate, each packet handed on once the host clock reaches its
// time, as a device would deliver it: it keeps its own clock, so the pump takes what has arrived
// as from a device instead of pacing it.
class PacedAviaSource final : public domain::Source {
public:
    explicit PacedAviaSource(std::uint64_t start_host_ns)
        : rig_(livox_avia::avia_rate_config()), start_host_ns_(start_host_ns) {}

    void start() override { rig_.start(); }
    void stop() override { rig_.stop(); }
    bool running() const override { return rig_.running(); }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return false; }
    std::uint64_t dropped_packets() const override { return 0; }
    std::optional<domain::RawPacket> take_packet() override {
        if (!rig_.running()) return std::nullopt;
        if (!next_) next_ = rig_.take_packet();
        if (!next_ || start_host_ns_ + next_->host_time_ns > platform::host_now_ns()) return std::nullopt;
        domain::RawPacket packet = std::move(*next_);
        next_.reset();
        packet.host_time_ns += start_host_ns_;
        return packet;
    }

private:
    livox_avia::SyntheticSource rig_;
    std::uint64_t start_host_ns_;
    std::optional<domain::RawPacket> next_;
};

class AviaRateFactory final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != capture::SourceKind::Synthetic) return standard_.make_source(kind, device, last_device);
        return {std::make_unique<PacedAviaSource>(platform::host_now_ns()), nullptr};
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        return standard_.make_recorder(session_path);
    }

private:
    capture::StandardSourceFactory standard_;
};

}  // namespace

void QmlBridgeFixture::makeSessionBridges() {
    capture_ = avia_rate_
                   ? std::make_unique<CaptureSessionBridge>(nullptr, std::make_unique<AviaRateFactory>())
                   : std::make_unique<CaptureSessionBridge>();
    capture_->setCaptureDirectory(site_project_->root());
    capture_->useSyntheticSource();
    replay_ = std::make_unique<ReplaySessionBridge>();
    static_cloud_ = std::make_unique<StaticCloudBridge>();
    auto_jobs_ = std::make_unique<AutoDeliverableJobs>(site_project_.get());
    waiting_jobs_ = std::make_unique<AutoDeliverableJobs>(closed_project_.get());
}

// The jobs go before the bridges they follow, the capture last.
void QmlBridgeFixture::dropSessionBridges() {
    if (camera_feed_) {
        camera_feed_->stop();
        delete camera_feed_;
        camera_feed_ = nullptr;
    }
    camera_script_.reset();
    releaseSiteCloudBuild();
    waiting_jobs_.reset();
    auto_jobs_.reset();
    static_cloud_.reset();
    replay_.reset();
    capture_.reset();
}

void QmlBridgeFixture::renew() {
    avia_rate_ = false;
    dropSessionBridges();
    makeSessionBridges();
    emit bridgesChanged();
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

QStringList QmlBridgeFixture::roomSessions() {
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
    if (blocked) std::filesystem::create_directories(rig_calibration_path() / "held", ignored);
}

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
    frame.source_time_ns = sequence * 33'000'000;
    frame.host_receive_time_ns = frame.source_time_ns + 2'000'000;
    frame.bytes.resize(64u * 48u);
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            const double u = 0.8 * x / 63.0 + 0.2 * y / 47.0;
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
    QLocale::setDefault(QLocale(name));
}

void QmlBridgeFixture::renewAtAviaRate() {
    dropSessionBridges();
    avia_rate_ = true;
    makeSessionBridges();
    emit bridgesChanged();
}

QVariantMap QmlBridgeFixture::measureCapture(int milliseconds) {
    CaptureSessionBridge& capture = *capture_;
    QElapsedTimer ticks;
    qint64 last_tick = -1;
    qint64 longest_gap = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &watch, [&] {
        const qint64 now = ticks.elapsed();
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
        timed(QStringLiteral("changed"), &CaptureSessionBridge::changed);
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
