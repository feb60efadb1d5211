#include "bridges/capture_session_bridge.hpp"

#include "bridges/session_status_texts.hpp"
#include "mapping/gnss_tight_status_text.hpp"
#include "services/event_line_classification.hpp"
#include "shell/build_info.hpp"
#include "stores/capture_config_store.hpp"

#include "calibration/rig_calibration_file.hpp"
#include "deliverables/georeferenced_exports.hpp"
#include "deliverables/map_exports.hpp"
#include "georef/map_alignment.hpp"
#include "gnss/gnss_config.hpp"
#include "gnss/ntrip_config.hpp"
#include "pointfiles/map_writers.hpp"
#include "recording/free_space.hpp"
#include "recording/session_naming.hpp"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSettings>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace zavrin::desktop {

namespace {

constexpr int kPumpIntervalMs = 15;
constexpr int kStatusIntervalMs = 100;
constexpr qint64 kTelemetryIntervalMs = 1000;
constexpr std::size_t kMaxEvents = 200;
constexpr std::size_t kTelemetryBuckets = 240;
constexpr std::uint64_t kStorageMinimumBytes = 2'147'483'648ull;

const QString kNoCameraDriver =
    QStringLiteral("Intel RealSense D455 support was not compiled into this build");

struct PictureControl {
    const char* key;
    const char* label;
    int min;
    int max;
};
constexpr std::array<PictureControl, 8> kPictureControls{{
    {"brightness", "Brightness", -64, 64},
    {"contrast", "Contrast", 0, 100},
    {"saturation", "Saturation", 0, 100},
    {"gamma", "Gamma", 100, 500},
    {"sharpness", "Sharpness", 0, 100},
    {"hue", "Hue", -180, 180},
    {"backlightCompensation", "Backlight compensation", 0, 1},
    {"autoExposurePriority", "Auto-exposure priority", 0, 1},
}};

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t system_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

QStringList lines_of(const std::deque<std::string>& lines) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines) {
        out.append(qt(line));
    }
    return out;
}

template <class Choices>
QStringList option_list(const Choices& choices) {
    QStringList out;
    for (const auto& choice : choices) {
        out.append(QStringLiteral("%1|%2|%3").arg(qt(choice.id), qt(choice.label), qt(choice.help)));
    }
    return out;
}

// The mapping status under the names the shared read-outs of both session bridges use.
struct SharedStatusView {
    std::uint64_t loopsClosed = 0;
    std::uint64_t keyframeCount = 0;
    double lastKeyframeSigmaM = 0.0;
    std::uint64_t revisitsUnverified = 0;
    std::uint64_t revisitsSeen = 0;
    double bestRevisitFitM = 0.0;
    std::uint64_t accumulatedPointsDropped = 0;
    std::uint64_t accumulatedPointsUsed = 0;
    std::uint64_t accumulatedPointBudget = 0;
    std::uint64_t degenerateScans = 0;
    bool tracking = false;
    double geometryConstraint = 1.0;
    std::uint64_t mappingLagCount = 0;
    TrackingHealth scanQuality = TrackingHealth::Good;
};

SharedStatusView shared_view(const MappingStatus& s) {
    SharedStatusView v;
    v.loopsClosed = s.loops_closed;
    v.keyframeCount = s.keyframes;
    v.lastKeyframeSigmaM = s.loop_sigma_m;
    v.revisitsUnverified = s.revisits_unverified;
    v.revisitsSeen = s.revisits_seen;
    v.bestRevisitFitM = s.best_revisit_fit_m;
    v.accumulatedPointsDropped = s.points_dropped;
    v.accumulatedPointsUsed = s.points_used;
    v.accumulatedPointBudget = s.point_budget;
    v.degenerateScans = s.degenerate_scans;
    v.tracking = s.tracking;
    v.geometryConstraint = s.observability;
    v.mappingLagCount = s.queued_packets;
    v.scanQuality = s.scan_quality;
    return v;
}

QString default_capture_directory() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        return QDir::tempPath();
    }
    return QDir(documents).filePath(QStringLiteral("Obrelle Capture"));
}

QVariantList series(const std::vector<double>& values) {
    QVariantList out;
    for (const double v : values) {
        out.append(v);
    }
    return out;
}

QVariant optional_number(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

// A path with the extension of its file name (from the last dot, a leading dot not counting)
// replaced.
QString with_extension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(stem + extension);
}

gnss::Transform4 transform4(const RigidTransform& transform) {
    gnss::Transform4 out{};
    const Eigen::Matrix4d m = transform.matrix();
    std::copy(m.data(), m.data() + 16, out.begin());  // both column-major
    return out;
}

}  // namespace

// Carries the capture's outcomes to the bridge's operator events and signals.
class CaptureSessionBridge::Events final : public capture::CaptureEvents {
public:
    explicit Events(CaptureSessionBridge& bridge) : bridge_(bridge) {}
    void note(const std::string& text) override { bridge_.noteEvent(qt(text)); }
    void recording_started(const std::filesystem::path& path) override {
        emit bridge_.recordingStarted(QString::fromStdString(path.string()));
    }
    void recording_stopped(const std::filesystem::path& path, bool saved) override {
        emit bridge_.recordingStopped(QString::fromStdString(path.string()), saved);
    }

private:
    CaptureSessionBridge& bridge_;
};

CaptureSessionBridge::CaptureSessionBridge(QObject* parent,
                                           std::unique_ptr<capture::CaptureSourceFactory> factory)
    : QObject(parent),
      factory_(factory ? std::move(factory) : std::make_unique<capture::StandardSourceFactory>()),
      events_(std::make_unique<Events>(*this)),
      device_(loadDeviceSettings()),
      gnss_(load_gnss_settings()) {
    gnss_.enabled = false;  // a receiver is opened only on request
    profile_ = parse_capture_profile(
        utf8(QSettings().value(QStringLiteral("capture/profile"), QStringLiteral("outdoor")).toString()));
    worker_ = std::make_unique<MappingWorker>(store_, mapping_config_for_profile(profile_));
    status_ = worker_->status();

    loadRigCalibration();
    if (rig_.camera.calibrated || rig_.lidar.calibrated) {
        worker_->reconfigure(mappingConfig());
    }
    worker_->start();

    capture::CaptureInputs inputs;
    inputs.capture_directory = [this] { return std::filesystem::path(captureDirectory().toStdString()); };
    inputs.device_settings = [this] { return device_; };
    inputs.steady_ns = steady_ns;
    inputs.system_ns = system_ns;
    inputs.update_georeference = [this] { updateGeoreferenceAtStop(); };
    session_ = std::make_unique<capture::CaptureSession>(*factory_, *worker_, *events_, std::move(inputs));
    status_ = worker_->status();

    loadCameraSettings();
    loadCalibrationSettings();
    worker_->setGnssOptions(gnss::make_gnss_config(gnss_, transform4(rig_.lidar.imu_from_lidar)));

    connect(&pump_timer_, &QTimer::timeout, this, &CaptureSessionBridge::pump);
    connect(&status_timer_, &QTimer::timeout, this, &CaptureSessionBridge::pollMappingStatus);
    pump_timer_.start(kPumpIntervalMs);
    status_timer_.start(kStatusIntervalMs);
}

CaptureSessionBridge::~CaptureSessionBridge() {
    pump_timer_.stop();
    status_timer_.stop();
    // The worker stops first; the session (recorder, then source) goes after it, so a recording
    // still open is finalised.
    worker_->stop();
    session_.reset();
    worker_.reset();
}

void CaptureSessionBridge::stopTimersForTest() {
    pump_timer_.stop();
    status_timer_.stop();
}

std::optional<Eigen::Vector3d> CaptureSessionBridge::pick_point(const Eigen::Vector3d& origin,
                                                                const Eigen::Vector3d& direction) {
    return worker_->pickPoint(origin, direction);
}

// --- Settings ---

livox_avia::DeviceSettings CaptureSessionBridge::loadDeviceSettings() const {
    QSettings settings;
    livox_avia::DeviceSettings read;
    read.broadcast_code = utf8(settings.value(QStringLiteral("device/broadcastCode")).toString());
    read.host_ip_text = utf8(settings.value(QStringLiteral("device/hostIp")).toString());
    read.data_port =
        static_cast<std::uint16_t>(settings.value(QStringLiteral("device/dataPort"), 57000).toInt());
    read.imu_port =
        static_cast<std::uint16_t>(settings.value(QStringLiteral("device/imuPort"), 57001).toInt());
    read.discovery_timeout_ms = settings.value(QStringLiteral("device/discoveryTimeoutMs"), 10000).toInt();
    read.return_mode = livox_avia::parse_return_mode(
        utf8(settings.value(QStringLiteral("device/returnMode"), QStringLiteral("first")).toString()));
    read.scan_pattern = livox_avia::parse_scan_pattern(
        utf8(settings.value(QStringLiteral("device/scanPattern"), QStringLiteral("flower")).toString()));
    if (!livox_avia::validate_device_settings(read).empty()) {
        return {};
    }
    return read;
}

void CaptureSessionBridge::persistDeviceSettings() {
    QSettings settings;
    settings.setValue(QStringLiteral("device/broadcastCode"), qt(device_.broadcast_code));
    settings.setValue(QStringLiteral("device/hostIp"), qt(device_.host_ip_text));
    settings.setValue(QStringLiteral("device/dataPort"), static_cast<int>(device_.data_port));
    settings.setValue(QStringLiteral("device/imuPort"), static_cast<int>(device_.imu_port));
    settings.setValue(QStringLiteral("device/discoveryTimeoutMs"), device_.discovery_timeout_ms);
    settings.setValue(QStringLiteral("device/returnMode"),
                      qt(livox_avia::return_mode_id(device_.return_mode)));
    settings.setValue(QStringLiteral("device/scanPattern"),
                      qt(livox_avia::scan_pattern_id(device_.scan_pattern)));
    emit deviceSettingsChanged();
}

MappingConfig CaptureSessionBridge::mappingConfig() const {
    MappingConfig config;
    apply_capture_profile(config, profile_, rig_);
    config.gnss = gnss::make_gnss_config(gnss_, transform4(rig_.lidar.imu_from_lidar));
    return config;
}

void CaptureSessionBridge::loadRigCalibration() {
    const std::filesystem::path path = rig_calibration_path();
    const LoadedRigCalibration loaded = load_rig_calibration(path);
    if (!loaded.file_found) {
        save_rig_calibration(path, RigCalibration{});
    }
    if (!loaded.error.empty()) {
        calibration_error_ = qt(loaded.error);
        noteEvent(
            QStringLiteral("RIG CALIBRATION ERROR: %1 -- using the uncalibrated identity default; camera "
                           "colouring is degraded until this is fixed")
                .arg(calibration_error_));
    } else if (loaded.file_found) {
        rig_ = loaded.rig;
        noteEvent(
            QStringLiteral("Rig calibration loaded (camera %1, lidar %2)")
                .arg(rig_.camera.calibrated ? QStringLiteral("calibrated") : QStringLiteral("uncalibrated"),
                     rig_.lidar.calibrated ? QStringLiteral("calibrated") : QStringLiteral("uncalibrated")));
    }
}

void CaptureSessionBridge::loadCameraSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("camera"));
    camera_enabled_ = settings.value(QStringLiteral("enabled"), false).toBool();
    camera_serial_ = settings.value(QStringLiteral("serial")).toString();
    camera_auto_exposure_ = settings.value(QStringLiteral("autoExposure"), true).toBool();
    camera_exposure_us_ = static_cast<int>(settings.value(QStringLiteral("exposureUs"), 10000).toUInt());
    camera_gain_ = static_cast<int>(settings.value(QStringLiteral("gain"), 32).toUInt());
    camera_frame_rate_hz_ = static_cast<int>(settings.value(QStringLiteral("frameRateHz"), 30).toUInt());
    camera_powerline_hz_ = static_cast<int>(settings.value(QStringLiteral("powerlineHz"), 50).toUInt());
    camera_width_ = static_cast<int>(settings.value(QStringLiteral("colourWidth"), 640).toUInt());
    camera_height_ = static_cast<int>(settings.value(QStringLiteral("colourHeight"), 480).toUInt());
    camera_stream_infrared_ = settings.value(QStringLiteral("streamInfrared"), false).toBool();
    camera_infrared_exposure_us_ =
        static_cast<int>(settings.value(QStringLiteral("infraredExposureUs"), 8000).toUInt());
    camera_infrared_gain_ = static_cast<int>(settings.value(QStringLiteral("infraredGain"), 16).toUInt());
    camera_external_trigger_ = settings.value(QStringLiteral("externalTrigger"), false).toBool();
    camera_auto_white_balance_ = settings.value(QStringLiteral("autoWhiteBalance"), true).toBool();
    camera_white_balance_k_ =
        static_cast<int>(settings.value(QStringLiteral("whiteBalanceK"), 4600).toUInt());
    for (std::size_t i = 0; i < kPictureControls.size(); ++i) {
        const QString key = QStringLiteral("picture/") + QLatin1String(kPictureControls[i].key);
        if (settings.contains(key)) {
            picture_controls_[i] = settings.value(key).toInt();
        }
    }
}

void CaptureSessionBridge::loadCalibrationSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("calibration"));
    const QString mount = settings.value(QStringLiteral("mount"), QStringLiteral("forward")).toString();
    mount_preset_ = calibrationMountPresets().contains(mount) ? mount : QStringLiteral("forward");
    calibration_offset_cm_ = {settings.value(QStringLiteral("offsetXCm"), 0.0).toDouble(),
                              settings.value(QStringLiteral("offsetYCm"), 0.0).toDouble(),
                              settings.value(QStringLiteral("offsetZCm"), 0.0).toDouble()};
    canny_low_ = settings.value(QStringLiteral("cannyLow"), 10.0).toDouble();
    canny_high_ = settings.value(QStringLiteral("cannyHigh"), 30.0).toDouble();
    offset_in_inches_ =
        settings.value(QStringLiteral("offsetUnit"), QStringLiteral("cm")).toString() == QStringLiteral("in");
}

void CaptureSessionBridge::persistCalibrationSettings() const {
    QSettings settings;
    settings.beginGroup(QStringLiteral("calibration"));
    settings.setValue(QStringLiteral("mount"), mount_preset_);
    settings.setValue(QStringLiteral("offsetXCm"), calibration_offset_cm_[0]);
    settings.setValue(QStringLiteral("offsetYCm"), calibration_offset_cm_[1]);
    settings.setValue(QStringLiteral("offsetZCm"), calibration_offset_cm_[2]);
    settings.setValue(QStringLiteral("cannyLow"), canny_low_);
    settings.setValue(QStringLiteral("cannyHigh"), canny_high_);
    settings.setValue(QStringLiteral("offsetUnit"), calibrationOffsetUnit());
}

// --- Operator events ---

void CaptureSessionBridge::noteEvent(const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    recent_events_.prepend(QStringLiteral("[%1] %2").arg(now.toString(QStringLiteral("HH:mm:ss")), text));
    ++event_total_;
    const QByteArray bytes = text.toUtf8();
    const LogLineClass kind = classify_log_line(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QVariantMap record;
    record.insert(QStringLiteral("t"), QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    record.insert(QStringLiteral("level"), qt(kind.level));
    record.insert(QStringLiteral("module"), qt(kind.module));
    record.insert(QStringLiteral("text"), text);
    event_log_.prepend(record);
    const QString level = qt(kind.level);
    event_counts_.insert(level, event_counts_.value(level).toInt() + 1);
    while (static_cast<std::size_t>(event_log_.size()) > kMaxEvents) {
        event_log_.removeLast();
    }
    while (static_cast<std::size_t>(recent_events_.size()) > kMaxEvents) {
        recent_events_.removeLast();
    }
}

void CaptureSessionBridge::markTimeline(const QString& kind, const QString& text) {
    session_->mark(utf8(kind), utf8(text));
}

// --- Capture control ---

recording::MetadataEntries CaptureSessionBridge::captureConfigRecord() const {
    capture::CaptureConfigValues values;
    values.profile = std::string(capture_profile_id(profile_));
    values.return_mode = std::string(livox_avia::return_mode_id(device_.return_mode));
    values.scan_pattern = std::string(livox_avia::scan_pattern_id(device_.scan_pattern));
    values.imu_from_lidar_calibrated = rig_.lidar.calibrated;
    const Eigen::Matrix4d m = rig_.lidar.imu_from_lidar.matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            values.imu_from_lidar[static_cast<std::size_t>(r * 3 + c)] = m(r, c);
        }
        values.imu_from_lidar[static_cast<std::size_t>(9 + r)] = m(r, 3);
    }
    values.gnss_tight_coupling = gnss_.tightCoupling;
    values.lever_arm_m = {gnss_.leverArmX, gnss_.leverArmY, gnss_.leverArmZ};
    values.build_commit = ZAVRIN_BUILD_COMMIT;
    return capture::capture_config_entries(values);
}

void CaptureSessionBridge::refreshCachedStatus() {
    status_ = worker_->status();
}

void CaptureSessionBridge::startCapture() {
    const capture::StartResult result = session_->start(captureConfigRecord());
    refreshCachedStatus();
    if (result == capture::StartResult::Started) {
        resetTelemetry();
    }
    emit changed();
}

void CaptureSessionBridge::stopCapture() {
    const capture::StopOutcome outcome = session_->stop();
    refreshCachedStatus();
    if (outcome != capture::StopOutcome::Refused) {
        applyPendingProfile();
    }
    emit changed();
}

void CaptureSessionBridge::updateGeoreferenceAtStop() {
    if (!gnss_.tightCoupling) {
        worker_->updateGeoreference();
        return;
    }
    // The tight coupler's final solve optimises every placed epoch at once, seconds on a long
    // capture: it runs on the pool while the pump and the poll go on. The operator's clicks wait
    // for its end, so no capture starts before this one has finished stopping.
    MappingWorker* worker = worker_.get();
    writeOnThreadPool(
        [worker] {
            worker->updateGeoreference();
            return true;
        },
        QEventLoop::ExcludeUserInputEvents);
}

void CaptureSessionBridge::applyPendingProfile() {
    if (!profile_waits_for_capture_end_) {
        return;
    }
    profile_waits_for_capture_end_ = false;
    worker_->reconfigure(mappingConfig());
    noteEvent(QStringLiteral("Capture profile: %1 (%2)")
                  .arg(qt(capture_profile_id(profile_)), qt(capture_profile_summary(profile_))));
}

void CaptureSessionBridge::pauseCapture() {
    if (session_->pause()) {
        emit changed();
    }
}

void CaptureSessionBridge::resumeCapture() {
    if (session_->resume()) {
        emit changed();
    }
}

void CaptureSessionBridge::useSyntheticSource() {
    if (session_->choose_source(capture::SourceKind::Synthetic)) {
        refreshCachedStatus();
        applyPendingProfile();
        emit changed();
    }
}

void CaptureSessionBridge::useLiveAviaSource() {
    if (session_->choose_source(capture::SourceKind::Live)) {
        refreshCachedStatus();
        applyPendingProfile();
        emit changed();
    }
}

void CaptureSessionBridge::useGnssOnlySource() {
    if (session_->choose_source(capture::SourceKind::GnssOnly)) {
        refreshCachedStatus();
        applyPendingProfile();
        emit changed();
    }
}

void CaptureSessionBridge::reconnectLiveSource() {
    if (session_->reconnect_live()) {
        refreshCachedStatus();
        applyPendingProfile();
        emit changed();
    }
}

// --- Pump and status poll ---

void CaptureSessionBridge::pump() {
    sampleTelemetry();
    static const bool trace = qEnvironmentVariableIsSet("ZAVRIN_PUMP_TRACE");
    static int trace_ticks = 0;
    const std::int64_t tick_start = trace ? steady_ns() : 0;
    const bool was_capturing = session_->state() == capture::CaptureState::Capturing;
    const capture::PumpTickResult tick = session_->tick();
    if (was_capturing && session_->state() != capture::CaptureState::Capturing) {
        // The recorder failed and the capture stopped in this tick.
        refreshCachedStatus();
        applyPendingProfile();
    }
    if (tick.changed) {
        emit changed();
    }
    if (trace && (tick.packets_moved > 0 || session_->state() == capture::CaptureState::Capturing)) {
        if (++trace_ticks % 20 == 0) {
            std::fprintf(stderr, "[pump_trace] call #%d took %lldus, queued=%zu, backlog=%zu\n", trace_ticks,
                         static_cast<long long>((steady_ns() - tick_start) / 1000), tick.packets_moved,
                         static_cast<std::size_t>(status_.queued_packets));
            std::fflush(stderr);
        }
    }
}

void CaptureSessionBridge::pollMappingStatus() {
    const MappingStatus now = worker_->status();
    const bool differs = now != status_;
    const MappingStatus before = std::move(status_);
    status_ = now;
    for (const capture::TimelineMark& mark : capture::status_change_marks(before, status_, poll_memory_)) {
        session_->mark(mark.kind, mark.text);
    }
    if (differs) {
        emit changed();
    }
}

void CaptureSessionBridge::resetTelemetry() {
    timeline_.clear();
    telemetry_clock_.invalidate();
    telemetry_.clear();
    emit telemetryChanged();
}

void CaptureSessionBridge::sampleTelemetry() {
    if (telemetry_clock_.isValid() && telemetry_clock_.elapsed() < kTelemetryIntervalMs) {
        return;
    }
    telemetry_clock_.start();
    capture::TelemetrySnapshot snapshot;
    snapshot.points = status_.points_received;
    snapshot.imu = status_.imu_samples_received;
    snapshot.camera = status_.camera_frames_in;
    snapshot.map = status_.scans_accepted;
    snapshot.events = event_total_;
    snapshot.dropped = session_->controller().dropped_count();
    snapshot.bytes = session_->bytes_recorded();
    if (status_.last_correspondences != 0) {
        snapshot.correspondences = static_cast<double>(status_.last_correspondences);
        snapshot.residual = status_.last_residual;
    }
    timeline_.push(snapshot);

    QVariantMap sparks;
    for (std::size_t i = 0; i < capture::kValueCount; ++i) {
        sparks.insert(QLatin1String(capture::kValueNames[i]), series(timeline_.recent_values(i)));
    }
    QVariantList lanes;
    for (std::size_t lane = 0; lane < capture::kLaneCount; ++lane) {
        QVariantList segments;
        for (const capture::LaneSegment& s : timeline_.segments(lane, kTelemetryBuckets)) {
            segments.append(QVariantMap{{QStringLiteral("x"), s.start},
                                        {QStringLiteral("w"), s.width},
                                        {QStringLiteral("l"), static_cast<int>(s.state)}});
        }
        lanes.append(QVariantMap{{QStringLiteral("key"), QLatin1String(capture::kLaneNames[lane])},
                                 {QStringLiteral("segments"), segments}});
    }
    QVariantMap map;
    map.insert(QStringLiteral("seconds"), static_cast<qlonglong>(timeline_.size()));
    map.insert(QStringLiteral("pointRate"), optional_number(timeline_.latest(0)));
    map.insert(QStringLiteral("imuRate"), optional_number(timeline_.latest(1)));
    map.insert(QStringLiteral("writeRate"), optional_number(timeline_.latest(2)));
    map.insert(QStringLiteral("sparks"), sparks);
    map.insert(QStringLiteral("lanes"), lanes);
    map.insert(QStringLiteral("scanCorrespondences"), static_cast<qlonglong>(status_.last_correspondences));
    map.insert(QStringLiteral("scanResidual"), status_.last_residual);
    map.insert(QStringLiteral("scanIterations"), static_cast<qlonglong>(status_.last_iterations));
    map.insert(QStringLiteral("scanMaxIterations"), static_cast<qlonglong>(status_.max_iterations));
    map.insert(QStringLiteral("scanSurfaces"), static_cast<qlonglong>(status_.last_surfaces));
    map.insert(QStringLiteral("observability"), status_.observability);
    map.insert(QStringLiteral("sessionBytes"), static_cast<qlonglong>(session_->bytes_recorded()));
    telemetry_ = map;
    emit telemetryChanged();
}

// --- Exports ---

bool CaptureSessionBridge::writeOnThreadPool(const std::function<bool()>& write,
                                             QEventLoop::ProcessEventsFlags events) {
    // The file is written on the pool while this loop keeps the pump and the poll running, so
    // the rings are drained during a long export.
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([write] {
        try {
            return write();
        } catch (const std::exception&) {
            return false;
        }
    }));
    if (!watcher.isFinished()) {
        loop.exec(events);
    }
    return watcher.result();
}

QString CaptureSessionBridge::exportMap(const QString& path) {
    if (exporting_) {
        noteEvent(QStringLiteral("Export refused: another export is still being written"));
        return {};
    }
    // One copy of the map, taken under the worker's lock; the mapping thread goes on at once.
    auto copy = std::make_shared<MapCopy>(copy_map(*worker_));
    if (copy->map.points.empty()) {
        noteEvent(QStringLiteral("Export refused: the mapping filter has no map yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".map.ply") : path;
    noteEvent(QStringLiteral("Export starting: %1 points to %2").arg(copy->map.points.size()).arg(target));
    const std::filesystem::path file(target.toStdString());
    exporting_ = true;
    const bool written = writeOnThreadPool([copy, file] { return write_map_copy(*copy, file); });
    exporting_ = false;
    if (!written) {
        noteEvent(QStringLiteral("Export failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 map points to %2").arg(copy->map.points.size()).arg(target));
    exportQaReport(with_extension(target, QStringLiteral(".qa.html")));
    return target;
}

QString CaptureSessionBridge::exportTrajectory(const QString& path) {
    const std::vector<TimedPose> poses = worker_->correctedTrajectory();
    if (poses.empty() || worker_->keyframePoses().empty()) {
        noteEvent(QStringLiteral("Trajectory export refused: nothing has been tracked yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".trajectory.tum") : path;
    const std::filesystem::path file(target.toStdString());
    if (!writeOnThreadPool([poses, file] { return write_tum_trajectory(file, poses); })) {
        noteEvent(QStringLiteral("Trajectory export failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 trajectory poses to %2").arg(poses.size()).arg(target));
    return target;
}

QString CaptureSessionBridge::exportQaReport(const QString& path) {
    if (worker_->keyframePoses().empty()) {
        noteEvent(QStringLiteral("QA report refused: nothing has been tracked yet"));
        return {};
    }
    auto inputs = std::make_shared<SessionQaInputs>(copy_session_qa_inputs(*worker_, status_));
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".qa.html") : path;
    const std::filesystem::path file(target.toStdString());
    if (!writeOnThreadPool([inputs, file] { return write_session_qa(*inputs, file); })) {
        noteEvent(QStringLiteral("QA report failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Wrote the session QA report to %1").arg(target));
    return target;
}

QString CaptureSessionBridge::exportGeoreferencedMap(const QString& path, const QString& crs_definition) {
    const GeoreferenceAlignment alignment = worker_->georeference();
    if (alignment.result.status != gnss::AlignmentStatus::Aligned) {
        noteEvent(QStringLiteral("Georeferenced export refused: %1")
                      .arg(QString::fromStdString(gnss::alignment_status_text(alignment.result.status))));
        return {};
    }
    auto copy = std::make_shared<MapCopy>(copy_map(*worker_));
    if (copy->map.points.empty()) {
        noteEvent(QStringLiteral("Georeferenced export refused: the mapping filter has no map yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".laz") : path;
    const std::filesystem::path file(target.toStdString());
    auto error = std::make_shared<std::string>();
    auto crs_name = std::make_shared<std::string>();
    const std::string definition = utf8(crs_definition);
    if (!writeOnThreadPool([copy, alignment, file, definition, error, crs_name] {
            return write_georeferenced_map_copy(*copy, alignment, file, definition, *error, *crs_name);
        })) {
        noteEvent(QStringLiteral("Georeferenced export failed (%1): %2").arg(qt(*error), target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 georeferenced points (%2 m RMS) in %3 to %4")
                  .arg(copy->map.points.size())
                  .arg(alignment.result.rms_m, 0, 'f', 3)
                  .arg(qt(*crs_name), target));
    return target;
}

QString CaptureSessionBridge::exportGeoreferencedMap(const QString& path) {
    return exportGeoreferencedMap(path, QString());
}

QString CaptureSessionBridge::exportGeoreferencedTrajectory(const QString& path) {
    const GeoreferenceAlignment alignment = worker_->georeference();
    if (alignment.result.status != gnss::AlignmentStatus::Aligned) {
        noteEvent(QStringLiteral("Georeferenced trajectory refused: %1")
                      .arg(QString::fromStdString(gnss::alignment_status_text(alignment.result.status))));
        return {};
    }
    const std::vector<TimedPose> poses = worker_->keyframeTrajectory();
    if (poses.empty()) {
        noteEvent(QStringLiteral("Georeferenced trajectory refused: nothing has been tracked yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".trajectory.csv") : path;
    const std::filesystem::path file(target.toStdString());
    if (!writeOnThreadPool(
            [poses, alignment, file] { return write_georeferenced_trajectory_csv(file, poses, alignment); })) {
        noteEvent(QStringLiteral("Georeferenced trajectory failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 georeferenced poses to %2").arg(poses.size()).arg(target));
    return target;
}

QString CaptureSessionBridge::toLocalPath(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString CaptureSessionBridge::suggestedExportPath(const QString& extension) const {
    const QString name = suggestedExportBaseName() + QLatin1Char('.') + extension;
    const QString session = sessionPath();
    if (session.isEmpty()) {
        return name;
    }
    return QFileInfo(session).dir().filePath(name);
}

QString CaptureSessionBridge::profileSummary(const QString& name) const {
    return qt(capture_profile_summary(parse_capture_profile(utf8(name))));
}

// --- Members of devices this build does not have ---

void CaptureSessionBridge::browseNtripCaster() {}
void CaptureSessionBridge::useNtripMountpoint(const QString& mountpoint) {
    if (mountpoint.isEmpty()) {
        return;
    }
    setGnssNtripMountpoint(mountpoint);
    noteEvent(QStringLiteral("NTRIP mountpoint selected: %1").arg(mountpoint));
    emit changed();
}
void CaptureSessionBridge::refreshCameras() {}
void CaptureSessionBridge::solveCalibration(const QStringList& /*sessionPaths*/) {}
void CaptureSessionBridge::acceptCalibration() {}
void CaptureSessionBridge::discardCalibration() {}
void CaptureSessionBridge::measureCameraTimeOffset(const QString& /*sessionPath*/) {}
void CaptureSessionBridge::acceptCameraTimeOffset() {}
void CaptureSessionBridge::discardCameraTimeOffset() {}
void CaptureSessionBridge::startPhotometricBracket() {}
void CaptureSessionBridge::captureFlatField() {}
void CaptureSessionBridge::cancelPhotometricCapture() {}
void CaptureSessionBridge::acceptPhotometricCalibration() {}
void CaptureSessionBridge::discardPhotometricCalibration() {}
void CaptureSessionBridge::connectGnss() {}
void CaptureSessionBridge::disconnectGnss() {}
void CaptureSessionBridge::refreshGnssPorts() {}
QString CaptureSessionBridge::setSequoiaMount(const QString& /*facing*/, double, double, double) {
    return {};
}
void CaptureSessionBridge::clearSequoiaMount() {}

void CaptureSessionBridge::setCameraEnabled(bool enabled) {
    if (enabled != camera_enabled_) {
        camera_enabled_ = enabled;
        emit cameraSettingsChanged();
        emit changed();
    }
}

void CaptureSessionBridge::setCameraSerial(const QString& serial) {
    if (serial != camera_serial_) {
        camera_serial_ = serial;
        emit cameraSettingsChanged();
    }
}

void CaptureSessionBridge::setCameraPictureControl(const QString& key, const QVariant& value) {
    for (std::size_t i = 0; i < kPictureControls.size(); ++i) {
        if (key == QLatin1String(kPictureControls[i].key)) {
            picture_controls_[i] = value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
            emit cameraSettingsChanged();
        }
    }
}

void CaptureSessionBridge::resetCameraPictureControls() {
    picture_controls_ = {};
    emit cameraSettingsChanged();
}

double CaptureSessionBridge::calibrationOffset(int axis) const {
    if (axis < 0 || axis > 2) {
        return 0.0;
    }
    const double cm = calibration_offset_cm_[static_cast<std::size_t>(axis)];
    return offset_in_inches_ ? cm / 2.54 : cm;
}

void CaptureSessionBridge::setCalibrationOffset(int axis, double value) {
    if (axis < 0 || axis > 2 || !std::isfinite(value)) {
        return;
    }
    const double cm = offset_in_inches_ ? value * 2.54 : value;
    double& held = calibration_offset_cm_[static_cast<std::size_t>(axis)];
    if (!qFuzzyCompare(held + 1.0, cm + 1.0)) {
        held = cm;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

// --- Property reads and writes ---

QString CaptureSessionBridge::statusText() const {
    return qt(capture::capture_state_name(session_->state()));
}

QString CaptureSessionBridge::sourceLabel() const {
    switch (session_->source_kind()) {
    case capture::SourceKind::Live:
        return QStringLiteral("Livox Avia (live)");
    case capture::SourceKind::GnssOnly:
        return QStringLiteral("GNSS only (stationary)");
    case capture::SourceKind::Synthetic:
        break;
    }
    return QStringLiteral("Synthetic fixture");
}

QString CaptureSessionBridge::sessionPath() const {
    return QString::fromStdString(session_->session_path().string());
}

QString CaptureSessionBridge::suggestedExportBaseName() const {
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const std::string safe = recording::sanitize_scan_name(session_->scan_name());
    return safe.empty() ? QStringLiteral("zavrin-%1").arg(time) : QStringLiteral("%1-%2").arg(qt(safe), time);
}

QString CaptureSessionBridge::livePhaseLabel() const {
    const capture::LiveDriverView* live = session_->live();
    if (live == nullptr) {
        return {};
    }
    switch (live->phase()) {
    case 0:
        return QStringLiteral("Idle");
    case 1:
        return QStringLiteral("Waiting for device broadcast…");
    case 2:
        return QStringLiteral("Handshaking…");
    case 3:
        return QStringLiteral("Sampling");
    case 4:
        return QStringLiteral("Failed — no device found");
    default:
        return QStringLiteral("Unknown");
    }
}

QString CaptureSessionBridge::liveBroadcastCode() const {
    return session_->live() ? qt(session_->live()->broadcast_code()) : QString();
}

QString CaptureSessionBridge::liveScanPatternStatus() const {
    return session_->live() ? qt(session_->live()->scan_pattern_status()) : QString();
}

QString CaptureSessionBridge::deviceStatusSummary() const {
    return session_->live() ? qt(session_->live()->device_warnings()) : QString();
}

bool CaptureSessionBridge::captureComplete() const {
    return session_->state() == capture::CaptureState::Complete;
}

bool CaptureSessionBridge::isCapturing() const {
    return session_->state() == capture::CaptureState::Capturing ||
           session_->state() == capture::CaptureState::Paused;
}

bool CaptureSessionBridge::isPaused() const {
    return session_->state() == capture::CaptureState::Paused;
}

bool CaptureSessionBridge::usingLiveSource() const {
    return session_->source_kind() == capture::SourceKind::Live;
}

bool CaptureSessionBridge::usingGnssOnlySource() const {
    return session_->source_kind() == capture::SourceKind::GnssOnly;
}

bool CaptureSessionBridge::liveReady() const {
    return session_->live() != nullptr && session_->controller().source_ready();
}

bool CaptureSessionBridge::recorderReady() const {
    return session_->controller().recorder_ready();
}

bool CaptureSessionBridge::sourceReady() const {
    return session_->controller().source_ready();
}

QString CaptureSessionBridge::sessionName() const {
    return qt(session_->scan_name());
}

void CaptureSessionBridge::setSessionName(const QString& value) {
    if (session_->set_scan_name(utf8(value))) {
        emit changed();
    }
}

int CaptureSessionBridge::fixedFrame() const {
    return fixed_frame_;
}

void CaptureSessionBridge::setFixedFrame(int value) {
    const int clamped = std::clamp(value, 0, 1);
    if (clamped != fixed_frame_) {
        fixed_frame_ = clamped;
        worker_->setFixedFrame(static_cast<FixedFrame>(clamped));
        emit changed();
    }
}

qlonglong CaptureSessionBridge::packetsRecorded() const {
    return static_cast<qlonglong>(session_->packets_recorded());
}

qlonglong CaptureSessionBridge::packetsDropped() const {
    return static_cast<qlonglong>(session_->controller().dropped_count());
}

qlonglong CaptureSessionBridge::liveQueueDroppedPackets() const {
    return session_->live() ? static_cast<qlonglong>(session_->live()->ring_dropped()) : 0;
}

qlonglong CaptureSessionBridge::pointsPerSecond() const {
    const double seconds = sessionSeconds();
    return seconds > 0.0 ? static_cast<qlonglong>(static_cast<double>(status_.points_received) / seconds) : 0;
}

qlonglong CaptureSessionBridge::imuSamplesRecorded() const {
    return static_cast<qlonglong>(status_.imu_samples_received);
}

qlonglong CaptureSessionBridge::pointsRecorded() const {
    return static_cast<qlonglong>(status_.points_received);
}

QString CaptureSessionBridge::elapsedText() const {
    return qt(capture::elapsed_text(sessionSeconds()));
}

double CaptureSessionBridge::writeRateMBps() const {
    const double seconds = sessionSeconds();
    return seconds > 0.0 ? static_cast<double>(session_->bytes_recorded()) / 1e6 / seconds : 0.0;
}

double CaptureSessionBridge::lossPercent() const {
    const double recorded = static_cast<double>(session_->packets_recorded());
    const double dropped = static_cast<double>(session_->controller().dropped_count());
    return recorded + dropped > 0.0 ? dropped * 100.0 / (recorded + dropped) : 0.0;
}

double CaptureSessionBridge::sessionSeconds() const {
    return session_->capture_seconds();
}

QStringList CaptureSessionBridge::recentEvents() const {
    return recent_events_;
}

QStringList CaptureSessionBridge::timelineMarkers() const {
    return lines_of(session_->markers().lines());
}

QString CaptureSessionBridge::mappingStatusText() const {
    QString text = qt(status_.status_text);
    if (status_.tracking_state == TrackingState::Initialising) {
        text += QStringLiteral(". Hold the sensor still.");
    }
    return text;
}

QString CaptureSessionBridge::mappingFailureReason() const {
    return qt(status_.failure_reason);
}

QString CaptureSessionBridge::mappingPositionText() const {
    if (!status_.tracking) {
        return QStringLiteral("—");
    }
    return QStringLiteral("%1, %2, %3 m")
        .arg(status_.position[0], 0, 'f', 2)
        .arg(status_.position[1], 0, 'f', 2)
        .arg(status_.position[2], 0, 'f', 2);
}

QString CaptureSessionBridge::cameraMappingSummary() const {
    return {};
}

QString CaptureSessionBridge::loopStatusText() const {
    return loop_status_text(shared_view(status_));
}

QString CaptureSessionBridge::accumulatedPointsWarning() const {
    return accumulated_points_warning(shared_view(status_));
}

QString CaptureSessionBridge::degenerateScansText() const {
    return degenerate_scans_text(shared_view(status_));
}

bool CaptureSessionBridge::mappingFailed() const {
    return status_.failed;
}

bool CaptureSessionBridge::mappingRebuildingViewport() const {
    return status_.rebuilding_viewport;
}

bool CaptureSessionBridge::mappingInitialized() const {
    return status_.tracking;
}

bool CaptureSessionBridge::cameraColouringMap() const {
    return status_.coloured_points > 0;
}

bool CaptureSessionBridge::cameraSteeringPose() const {
    return rig_.camera.lidar_validated;
}

bool CaptureSessionBridge::mappingCatchingUp() const {
    return status_.queued_packets > 0;
}

bool CaptureSessionBridge::geometryDegenerate() const {
    return capture::weakly_constrained(status_);
}

bool CaptureSessionBridge::tracking() const {
    return status_.tracking;
}

double CaptureSessionBridge::lastLoopUpdateMs() const {
    return status_.last_loop_update_ms;
}

double CaptureSessionBridge::lastViewportRebuildMs() const {
    return status_.last_viewport_rebuild_ms;
}

double CaptureSessionBridge::mappingLagSeconds() const {
    return status_.lag_seconds;
}

qlonglong CaptureSessionBridge::mappingPointCount() const {
    return static_cast<qlonglong>(status_.map_points);
}

qlonglong CaptureSessionBridge::mappingScansOk() const {
    return static_cast<qlonglong>(status_.scans_accepted);
}

qlonglong CaptureSessionBridge::mappingScansRejected() const {
    return static_cast<qlonglong>(status_.scans_rejected);
}

qlonglong CaptureSessionBridge::mappingLagCount() const {
    return static_cast<qlonglong>(status_.queued_packets);
}

qlonglong CaptureSessionBridge::mappingDroppedCount() const {
    return static_cast<qlonglong>(status_.dropped_packets);
}

qlonglong CaptureSessionBridge::loopsClosed() const {
    return static_cast<qlonglong>(status_.loops_closed);
}

qlonglong CaptureSessionBridge::keyframeCount() const {
    return static_cast<qlonglong>(status_.keyframes);
}

qlonglong CaptureSessionBridge::accumulatedPointBudget() const {
    return static_cast<qlonglong>(status_.point_budget);
}

qlonglong CaptureSessionBridge::accumulatedPointsUsed() const {
    return static_cast<qlonglong>(status_.points_used);
}

qlonglong CaptureSessionBridge::accumulatedPointsDropped() const {
    return static_cast<qlonglong>(status_.points_dropped);
}

qlonglong CaptureSessionBridge::degenerateScans() const {
    return static_cast<qlonglong>(status_.degenerate_scans);
}

QString CaptureSessionBridge::scanQuality() const {
    return QString::fromLatin1(tracking_health_name(static_cast<std::uint8_t>(status_.scan_quality)));
}

QString CaptureSessionBridge::scanQualityAdvice() const {
    return qt(status_.scan_quality_advice);
}

QString CaptureSessionBridge::scanQualityEvidence() const {
    return qt(status_.scan_quality_evidence);
}

bool CaptureSessionBridge::scanQualityActionable() const {
    return status_.scan_quality != TrackingHealth::Good;
}

QString CaptureSessionBridge::calibrationError() const {
    return calibration_error_;
}

QString CaptureSessionBridge::timeOffsetProgressText() const {
    return {};
}

QString CaptureSessionBridge::timeOffsetStoredText() const {
    return {};
}

QString CaptureSessionBridge::photometricStatusText() const {
    return {};
}

QString CaptureSessionBridge::photometricStoredText() const {
    return {};
}

QString CaptureSessionBridge::calibrationProgressText() const {
    return {};
}

QString CaptureSessionBridge::sequoiaMountText() const {
    return {};
}

QString CaptureSessionBridge::sequoiaMountFacing() const {
    return {};
}

QString CaptureSessionBridge::calibrationStoredSummary() const {
    return {};
}

bool CaptureSessionBridge::cameraCalibrated() const {
    return rig_.camera.calibrated;
}

bool CaptureSessionBridge::photometricBusy() const {
    return {};
}

bool CaptureSessionBridge::cameraTimeOffsetMeasured() const {
    return rig_.camera.time_validated;
}

bool CaptureSessionBridge::sequoiaMounted() const {
    return rig_.sequoia.lidar_from_camera.has_value();
}

bool CaptureSessionBridge::photometricMeasured() const {
    return rig_.camera.response_lut.has_value();
}

QVariantList CaptureSessionBridge::calibrationArtifact() const {
    return {};
}

QVector3D CaptureSessionBridge::sequoiaMountOffset() const {
    return {};
}

bool CaptureSessionBridge::cameraAttached() const {
    return {};
}

bool CaptureSessionBridge::cameraStreaming() const {
    return {};
}

QString CaptureSessionBridge::cameraStatusText() const {
    if (!camera_enabled_) {
        return QStringLiteral("Camera off. The LiDAR path is unchanged.");
    }
    return QStringLiteral("%1. Reconnect it and press Rescan.").arg(kNoCameraDriver);
}

QString CaptureSessionBridge::cameraError() const {
    return kNoCameraDriver;
}

QString CaptureSessionBridge::cameraFrameId() const {
    return {};
}

QString CaptureSessionBridge::cameraFrameStatus() const {
    return {};
}

QString CaptureSessionBridge::cameraIntrinsicsText() const {
    return {};
}

QString CaptureSessionBridge::cameraTimestampText() const {
    return {};
}

qlonglong CaptureSessionBridge::cameraFramesRecorded() const {
    return {};
}

qlonglong CaptureSessionBridge::cameraFramesDropped() const {
    return {};
}

qlonglong CaptureSessionBridge::cameraFramesUndecodable() const {
    return {};
}

qlonglong CaptureSessionBridge::cameraDeviceDrops() const {
    return {};
}

bool CaptureSessionBridge::gnssCorrectionsConfigured() const {
    return {};
}

bool CaptureSessionBridge::gnssCorrectionsConnected() const {
    return {};
}

bool CaptureSessionBridge::gnssCorrectionsUnusable() const {
    return {};
}

bool CaptureSessionBridge::gnssStreaming() const {
    return {};
}

bool CaptureSessionBridge::gnssHasFix() const {
    return {};
}

bool CaptureSessionBridge::gnssDegraded() const {
    return {};
}

bool CaptureSessionBridge::gnssGeoreferenced() const {
    return status_.georeference.result.status == gnss::AlignmentStatus::Aligned;
}

QString CaptureSessionBridge::gnssCorrectionsDetail() const {
    return {};
}

QString CaptureSessionBridge::gnssCorrectionAgeText() const {
    return {};
}

QString CaptureSessionBridge::gnssCorrectionMessagesText() const {
    return {};
}

QString CaptureSessionBridge::gnssBaselineText() const {
    return QStringLiteral("-");
}

QString CaptureSessionBridge::gnssRawObservationsText() const {
    return {};
}

QString CaptureSessionBridge::gnssTightStatusText() const {
    return qt(gnss_tight_status_text(gnss_.tightCoupling, worker_->gnssTightStatus()));
}

QString CaptureSessionBridge::gnssPhaseLabel() const {
    return gnss_.enabled ? QStringLiteral("Not configured") : QStringLiteral("Off");
}

QString CaptureSessionBridge::gnssDeviceLabel() const {
    return {};
}

QString CaptureSessionBridge::gnssLastError() const {
    return {};
}

QString CaptureSessionBridge::gnssFixLabel() const {
    return QStringLiteral("—");
}

QString CaptureSessionBridge::gnssRejectReason() const {
    return {};
}

QString CaptureSessionBridge::gnssAccuracyText() const {
    return {};
}

QString CaptureSessionBridge::gnssPositionText() const {
    return {};
}

QString CaptureSessionBridge::gnssHeightText() const {
    return {};
}

QString CaptureSessionBridge::gnssPdopText() const {
    return {};
}

QString CaptureSessionBridge::gnssLinkText() const {
    return QStringLiteral("—");
}

QString CaptureSessionBridge::gnssConfigText() const {
    return {};
}

QString CaptureSessionBridge::gnssTimeSyncText() const {
    return {};
}

QString CaptureSessionBridge::gnssLeverArmWarning() const {
    return {};
}

QString CaptureSessionBridge::gnssLeverArmSignificance() const {
    return {};
}

QString CaptureSessionBridge::gnssOriginText() const {
    return {};
}

QString CaptureSessionBridge::gnssAlignmentText() const {
    return {};
}

QString CaptureSessionBridge::gnssGeoreferenceOutcomeText() const {
    return {};
}

QString CaptureSessionBridge::gnssResidualText() const {
    return {};
}

QString CaptureSessionBridge::gnssHeadingText() const {
    return {};
}

QString CaptureSessionBridge::gnssStatusText() const {
    return QStringLiteral("GNSS is off. The map is in its own local frame, with no datum.");
}

int CaptureSessionBridge::gnssSatellites() const {
    return {};
}

qlonglong CaptureSessionBridge::gnssFixesDecoded() const {
    return {};
}

qlonglong CaptureSessionBridge::gnssFixesSeen() const {
    return static_cast<qlonglong>(status_.georeference.fixes_received);
}

qlonglong CaptureSessionBridge::gnssFixesAccepted() const {
    return static_cast<qlonglong>(status_.georeference.fixes_accepted);
}

qlonglong CaptureSessionBridge::gnssFixesRejected() const {
    return static_cast<qlonglong>(status_.georeference.fixes_rejected);
}

qlonglong CaptureSessionBridge::gnssRecordsWritten() const {
    return {};
}

qlonglong CaptureSessionBridge::gnssCorrespondences() const {
    return static_cast<qlonglong>(status_.georeference.pairs_held);
}

qlonglong CaptureSessionBridge::gnssAnchors() const {
    return static_cast<qlonglong>(status_.georeference.anchors_issued);
}

QString CaptureSessionBridge::captureStorageText() const {
    const recording::FreeSpaceEstimate estimate = recording::estimate_recording_time(
        captureDirectory().toStdString(), writeRateMBps() * 1024.0 * 1024.0);
    return qt(recording::free_space_text(estimate));
}

QVariantList CaptureSessionBridge::eventLog() const {
    return event_log_;
}

QVariantMap CaptureSessionBridge::eventCounts() const {
    return event_counts_;
}

bool CaptureSessionBridge::captureStorageSufficient() const {
    return recording::has_free_space(captureDirectory().toStdString(), kStorageMinimumBytes);
}

QString CaptureSessionBridge::deviceBroadcastCode() const {
    return qt(device_.broadcast_code);
}

void CaptureSessionBridge::setDeviceBroadcastCode(const QString& value) {
    const auto next = utf8(value);
    if (next != device_.broadcast_code) {
        device_.broadcast_code = next;
        persistDeviceSettings();
    }
}

QString CaptureSessionBridge::deviceHostIp() const {
    return qt(device_.host_ip_text);
}

void CaptureSessionBridge::setDeviceHostIp(const QString& value) {
    const auto next = utf8(value);
    if (next != device_.host_ip_text) {
        device_.host_ip_text = next;
        persistDeviceSettings();
    }
}

QString CaptureSessionBridge::deviceReturnMode() const {
    return qt(livox_avia::return_mode_id(device_.return_mode));
}

void CaptureSessionBridge::setDeviceReturnMode(const QString& value) {
    const auto next = livox_avia::parse_return_mode(utf8(value));
    if (next != device_.return_mode) {
        device_.return_mode = next;
        persistDeviceSettings();
    }
}

QString CaptureSessionBridge::deviceScanPattern() const {
    return qt(livox_avia::scan_pattern_id(device_.scan_pattern));
}

void CaptureSessionBridge::setDeviceScanPattern(const QString& value) {
    const auto next = livox_avia::parse_scan_pattern(utf8(value));
    if (next != device_.scan_pattern) {
        device_.scan_pattern = next;
        persistDeviceSettings();
    }
}

QString CaptureSessionBridge::captureProfile() const {
    return qt(capture_profile_id(profile_));
}

void CaptureSessionBridge::setCaptureProfile(const QString& value) {
    const CaptureProfile next = parse_capture_profile(utf8(value));
    if (next == profile_) {
        return;
    }
    profile_ = next;
    QSettings().setValue(QStringLiteral("capture/profile"), qt(capture_profile_id(profile_)));
    if (!isCapturing()) {
        worker_->reconfigure(mappingConfig());
        noteEvent(QStringLiteral("Capture profile: %1 (%2)")
                      .arg(qt(capture_profile_id(profile_)), qt(capture_profile_summary(profile_))));
    } else {
        // The running capture keeps its mapping; the new profile takes over when it ends.
        profile_waits_for_capture_end_ = true;
    }
    const DeviceAdvice advice = capture_profile_device_advice(profile_);
    if (device_.return_mode != advice.return_mode || device_.scan_pattern != advice.scan_pattern) {
        device_.return_mode = advice.return_mode;
        device_.scan_pattern = advice.scan_pattern;
        persistDeviceSettings();
        noteEvent(QStringLiteral("Profile set the LiDAR to %1 / %2 - %3")
                      .arg(qt(livox_avia::return_mode_label(device_.return_mode)),
                           qt(livox_avia::scan_pattern_label(device_.scan_pattern)), qt(advice.reason)));
    }
    emit deviceSettingsChanged();
    emit changed();
}

int CaptureSessionBridge::deviceDataPort() const {
    return device_.data_port;
}

void CaptureSessionBridge::setDeviceDataPort(int value) {
    const auto next = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
    if (next != device_.data_port) {
        device_.data_port = next;
        persistDeviceSettings();
    }
}

int CaptureSessionBridge::deviceImuPort() const {
    return device_.imu_port;
}

void CaptureSessionBridge::setDeviceImuPort(int value) {
    const auto next = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
    if (next != device_.imu_port) {
        device_.imu_port = next;
        persistDeviceSettings();
    }
}

int CaptureSessionBridge::deviceDiscoveryTimeoutMs() const {
    return device_.discovery_timeout_ms;
}

void CaptureSessionBridge::setDeviceDiscoveryTimeoutMs(int value) {
    const auto next = static_cast<std::int32_t>(std::clamp(value, 500, 120000));
    if (next != device_.discovery_timeout_ms) {
        device_.discovery_timeout_ms = next;
        persistDeviceSettings();
    }
}

QString CaptureSessionBridge::deviceReturnModeLabel() const {
    return qt(livox_avia::return_mode_label(device_.return_mode));
}

QString CaptureSessionBridge::deviceScanPatternLabel() const {
    return qt(livox_avia::scan_pattern_label(device_.scan_pattern));
}

QString CaptureSessionBridge::deviceSettingsError() const {
    return qt(livox_avia::validate_device_settings(device_));
}

QString CaptureSessionBridge::captureProfileSummary() const {
    return qt(capture_profile_summary(profile_));
}

bool CaptureSessionBridge::cameraAutoExposure() const {
    return camera_auto_exposure_;
}

void CaptureSessionBridge::setCameraAutoExposure(bool value) {
    if (value != camera_auto_exposure_ && (true)) {
        camera_auto_exposure_ = value;
        emit cameraSettingsChanged();
    }
}

bool CaptureSessionBridge::cameraStreamInfrared() const {
    return camera_stream_infrared_;
}

void CaptureSessionBridge::setCameraStreamInfrared(bool value) {
    if (value != camera_stream_infrared_ && (true)) {
        camera_stream_infrared_ = value;
        emit cameraSettingsChanged();
    }
}

bool CaptureSessionBridge::cameraExternalTrigger() const {
    return camera_external_trigger_;
}

void CaptureSessionBridge::setCameraExternalTrigger(bool value) {
    if (value != camera_external_trigger_ && (true)) {
        camera_external_trigger_ = value;
        emit cameraSettingsChanged();
    }
}

bool CaptureSessionBridge::cameraAutoWhiteBalance() const {
    return camera_auto_white_balance_;
}

void CaptureSessionBridge::setCameraAutoWhiteBalance(bool value) {
    if (value != camera_auto_white_balance_ && (true)) {
        camera_auto_white_balance_ = value;
        emit cameraSettingsChanged();
    }
}

bool CaptureSessionBridge::cameraEnabled() const {
    return camera_enabled_;
}

int CaptureSessionBridge::cameraExposureUs() const {
    return camera_exposure_us_;
}

void CaptureSessionBridge::setCameraExposureUs(int value) {
    if (value != camera_exposure_us_ && (value >= 0)) {
        camera_exposure_us_ = value;
        emit cameraSettingsChanged();
    }
}

int CaptureSessionBridge::cameraGain() const {
    return camera_gain_;
}

void CaptureSessionBridge::setCameraGain(int value) {
    if (value != camera_gain_ && (value >= 0)) {
        camera_gain_ = value;
        emit cameraSettingsChanged();
    }
}

int CaptureSessionBridge::cameraFrameRateHz() const {
    return camera_frame_rate_hz_;
}

void CaptureSessionBridge::setCameraFrameRateHz(int value) {
    if (value != camera_frame_rate_hz_ && (value > 0)) {
        camera_frame_rate_hz_ = value;
        emit cameraSettingsChanged();
    }
}

int CaptureSessionBridge::cameraPowerlineHz() const {
    return camera_powerline_hz_;
}

void CaptureSessionBridge::setCameraPowerlineHz(int value) {
    if (value != camera_powerline_hz_ && (value >= 0)) {
        camera_powerline_hz_ = value;
        emit cameraSettingsChanged();
    }
}

int CaptureSessionBridge::cameraInfraredExposureUs() const {
    return camera_infrared_exposure_us_;
}

void CaptureSessionBridge::setCameraInfraredExposureUs(int value) {
    if (value != camera_infrared_exposure_us_ && (value > 0)) {
        camera_infrared_exposure_us_ = value;
        emit cameraSettingsChanged();
    }
}

int CaptureSessionBridge::cameraInfraredGain() const {
    return camera_infrared_gain_;
}

void CaptureSessionBridge::setCameraInfraredGain(int value) {
    if (value != camera_infrared_gain_ && (value >= 0)) {
        camera_infrared_gain_ = value;
        emit cameraSettingsChanged();
    }
}

int CaptureSessionBridge::cameraWhiteBalanceK() const {
    return camera_white_balance_k_;
}

void CaptureSessionBridge::setCameraWhiteBalanceK(int value) {
    if (value != camera_white_balance_k_ && (value > 0)) {
        camera_white_balance_k_ = value;
        emit cameraSettingsChanged();
    }
}

QString CaptureSessionBridge::cameraResolution() const {
    return QStringLiteral("%1x%2").arg(camera_width_).arg(camera_height_);
}

void CaptureSessionBridge::setCameraResolution(const QString& value) {
    if (!cameraResolutionOptions().contains(value) || value == cameraResolution()) {
        return;
    }
    const QStringList size = value.split(QLatin1Char('x'));
    camera_width_ = size[0].toInt();
    camera_height_ = size[1].toInt();
    emit cameraSettingsChanged();
}

QString CaptureSessionBridge::cameraSerial() const {
    return camera_serial_;
}

QVariantList CaptureSessionBridge::cameraPictureControls() const {
    QVariantList out;
    for (std::size_t i = 0; i < kPictureControls.size(); ++i) {
        const PictureControl& c = kPictureControls[i];
        out.append(QVariantMap{
            {QStringLiteral("key"), QLatin1String(c.key)},
            {QStringLiteral("label"), QLatin1String(c.label)},
            {QStringLiteral("min"), c.min},
            {QStringLiteral("max"), c.max},
            {QStringLiteral("value"), picture_controls_[i] ? QVariant(*picture_controls_[i]) : QVariant()}});
    }
    return out;
}

QString CaptureSessionBridge::cameraControlsNote() const {
    return {};
}

QString CaptureSessionBridge::cameraSettingsError() const {
    return {};
}

QString CaptureSessionBridge::cameraSettingsWarning() const {
    return {};
}

QStringList CaptureSessionBridge::cameraDevices() const {
    return {};
}

bool CaptureSessionBridge::gnssEnabled() const {
    return gnss_.enabled;
}

void CaptureSessionBridge::setGnssEnabled(bool value) {
    const auto next = value;
    if (next != gnss_.enabled) {
        gnss_.enabled = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

bool CaptureSessionBridge::gnssConfigureReceiver() const {
    return gnss_.configureReceiver;
}

void CaptureSessionBridge::setGnssConfigureReceiver(bool value) {
    const auto next = value;
    if (next != gnss_.configureReceiver) {
        gnss_.configureReceiver = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

bool CaptureSessionBridge::gnssSetMeasurementRate() const {
    return gnss_.setMeasurementRate;
}

void CaptureSessionBridge::setGnssSetMeasurementRate(bool value) {
    const auto next = value;
    if (next != gnss_.setMeasurementRate) {
        gnss_.setMeasurementRate = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

bool CaptureSessionBridge::gnssAnchorPoseGraph() const {
    return gnss_.anchorPoseGraph;
}

void CaptureSessionBridge::setGnssAnchorPoseGraph(bool value) {
    const auto next = value;
    if (next != gnss_.anchorPoseGraph) {
        gnss_.anchorPoseGraph = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

bool CaptureSessionBridge::gnssTightCoupling() const {
    return gnss_.tightCoupling;
}

void CaptureSessionBridge::setGnssTightCoupling(bool value) {
    const auto next = value;
    if (next != gnss_.tightCoupling) {
        gnss_.tightCoupling = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

bool CaptureSessionBridge::gnssNtripSendPosition() const {
    return gnss_.ntripSendPosition;
}

void CaptureSessionBridge::setGnssNtripSendPosition(bool value) {
    const auto next = value;
    if (next != gnss_.ntripSendPosition) {
        gnss_.ntripSendPosition = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssPort() const {
    return qt(gnss_.port);
}

void CaptureSessionBridge::setGnssPort(const QString& value) {
    const auto next = utf8(value);
    if (next != gnss_.port) {
        gnss_.port = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssFixFilter() const {
    return qt(gnss_.fixFilter);
}

void CaptureSessionBridge::setGnssFixFilter(const QString& value) {
    const auto next = utf8(value);
    if (next != gnss_.fixFilter) {
        gnss_.fixFilter = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssAntennaType() const {
    return qt(gnss_.antennaType);
}

void CaptureSessionBridge::setGnssAntennaType(const QString& value) {
    const auto next = utf8(value);
    if (next != gnss_.antennaType) {
        gnss_.antennaType = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssCorrectionSource() const {
    return qt(gnss_.correctionSource);
}

void CaptureSessionBridge::setGnssCorrectionSource(const QString& value) {
    const auto next = utf8(value);
    if (next != gnss_.correctionSource) {
        gnss_.correctionSource = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssCorrectionPort() const {
    return qt(gnss_.correctionPort);
}

void CaptureSessionBridge::setGnssCorrectionPort(const QString& value) {
    const auto next = utf8(value);
    if (next != gnss_.correctionPort) {
        gnss_.correctionPort = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssNtripCaster() const {
    const auto config = gnss::parse_ntrip_url(gnss_.ntripUrl);
    return config ? QStringLiteral("%1:%2").arg(qt(config->host)).arg(config->port) : QString();
}

void CaptureSessionBridge::setGnssNtripCaster(const QString& value) {
    const auto typed = gnss::parse_ntrip_url(utf8(value.trimmed()));
    if (!typed) {
        noteEvent(QStringLiteral("NTRIP caster not changed: \"%1\" has an unreadable port.").arg(value));
        emit gnssSettingsChanged();
        return;
    }
    gnss::NtripConfig config = gnss::parse_ntrip_url(gnss_.ntripUrl).value_or(gnss::NtripConfig{});
    config.host = typed->host;
    config.port = typed->port;
    const std::string text = gnss::ntrip_config_text(config);
    if (text != gnss_.ntripUrl) {
        gnss_.ntripUrl = text;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssNtripMountpoint() const {
    const auto config = gnss::parse_ntrip_url(gnss_.ntripUrl);
    return config ? qt(config->mountpoint) : QString();
}

void CaptureSessionBridge::setGnssNtripMountpoint(const QString& value) {
    gnss::NtripConfig config = gnss::parse_ntrip_url(gnss_.ntripUrl).value_or(gnss::NtripConfig{});
    config.mountpoint = utf8(value.trimmed());
    const std::string text = gnss::ntrip_config_text(config);
    if (text != gnss_.ntripUrl) {
        gnss_.ntripUrl = text;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssNtripUser() const {
    const auto config = gnss::parse_ntrip_url(gnss_.ntripUrl);
    return config ? qt(config->user) : QString();
}

void CaptureSessionBridge::setGnssNtripUser(const QString& value) {
    gnss::NtripConfig config = gnss::parse_ntrip_url(gnss_.ntripUrl).value_or(gnss::NtripConfig{});
    config.user = utf8(value.trimmed());
    const std::string text = gnss::ntrip_config_text(config);
    if (text != gnss_.ntripUrl) {
        gnss_.ntripUrl = text;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssNtripPassword() const {
    const auto config = gnss::parse_ntrip_url(gnss_.ntripUrl);
    return config ? qt(config->password) : QString();
}

void CaptureSessionBridge::setGnssNtripPassword(const QString& value) {
    gnss::NtripConfig config = gnss::parse_ntrip_url(gnss_.ntripUrl).value_or(gnss::NtripConfig{});
    config.password = utf8(value.trimmed());
    const std::string text = gnss::ntrip_config_text(config);
    if (text != gnss_.ntripUrl) {
        gnss_.ntripUrl = text;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssLeverArmReference() const {
    return qt(gnss_.leverArmReference);
}

void CaptureSessionBridge::setGnssLeverArmReference(const QString& value) {
    const auto next = utf8(value);
    if (next != gnss_.leverArmReference) {
        gnss_.leverArmReference = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

int CaptureSessionBridge::gnssBaudRate() const {
    return gnss_.baudRate;
}

void CaptureSessionBridge::setGnssBaudRate(int value) {
    const auto next = value;
    if (next != gnss_.baudRate) {
        gnss_.baudRate = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

int CaptureSessionBridge::gnssRateHz() const {
    return gnss_.rateHz;
}

void CaptureSessionBridge::setGnssRateHz(int value) {
    const auto next = value;
    if (next != gnss_.rateHz) {
        gnss_.rateHz = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

int CaptureSessionBridge::gnssCorrectionBaudRate() const {
    return gnss_.correctionBaudRate;
}

void CaptureSessionBridge::setGnssCorrectionBaudRate(int value) {
    const auto next = value;
    if (next != gnss_.correctionBaudRate) {
        gnss_.correctionBaudRate = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

double CaptureSessionBridge::gnssMaxHorizontalAccuracy() const {
    return gnss_.maxHorizontalAccuracy;
}

void CaptureSessionBridge::setGnssMaxHorizontalAccuracy(double value) {
    const auto next = value;
    if (next != gnss_.maxHorizontalAccuracy) {
        gnss_.maxHorizontalAccuracy = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

double CaptureSessionBridge::gnssAntennaHeight() const {
    return gnss_.antennaHeight;
}

void CaptureSessionBridge::setGnssAntennaHeight(double value) {
    const auto next = value;
    if (next != gnss_.antennaHeight) {
        gnss_.antennaHeight = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

double CaptureSessionBridge::gnssLeverArmX() const {
    return gnss_.leverArmX;
}

void CaptureSessionBridge::setGnssLeverArmX(double value) {
    const auto next = value;
    if (next != gnss_.leverArmX) {
        gnss_.leverArmX = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

double CaptureSessionBridge::gnssLeverArmY() const {
    return gnss_.leverArmY;
}

void CaptureSessionBridge::setGnssLeverArmY(double value) {
    const auto next = value;
    if (next != gnss_.leverArmY) {
        gnss_.leverArmY = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

double CaptureSessionBridge::gnssLeverArmZ() const {
    return gnss_.leverArmZ;
}

void CaptureSessionBridge::setGnssLeverArmZ(double value) {
    const auto next = value;
    if (next != gnss_.leverArmZ) {
        gnss_.leverArmZ = next;
        save_gnss_settings(gnss_);
        emit gnssSettingsChanged();
    }
}

QString CaptureSessionBridge::gnssFixFilterLabel() const {
    return qt(gnss::fix_filter_label(gnss_.fixFilter));
}

QString CaptureSessionBridge::gnssCorrectionSourceLabel() const {
    return qt(gnss::correction_source_label(gnss_.correctionSource));
}

QString CaptureSessionBridge::gnssSettingsError() const {
    return qt(gnss::validate_gnss_settings(gnss_));
}

QString CaptureSessionBridge::gnssLeverArmText() const {
    return {};
}

QString CaptureSessionBridge::gnssLeverArmReferenceLabel() const {
    return qt(gnss::antenna_reference_label(gnss_.leverArmReference));
}

QString CaptureSessionBridge::gnssLeverArmResolvedText() const {
    return {};
}

QStringList CaptureSessionBridge::gnssAvailablePorts() const {
    return {};
}

QStringList CaptureSessionBridge::gnssCasterMountpoints() const {
    return {};
}

bool CaptureSessionBridge::gnssCasterBrowsing() const {
    return {};
}

QString CaptureSessionBridge::gnssCasterBrowseStatus() const {
    return {};
}

QString CaptureSessionBridge::calibrationMountPreset() const {
    return mount_preset_;
}

void CaptureSessionBridge::setCalibrationMountPreset(const QString& value) {
    if (value != mount_preset_ && calibrationMountPresets().contains(value)) {
        mount_preset_ = value;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

QString CaptureSessionBridge::calibrationOffsetUnit() const {
    return offset_in_inches_ ? QStringLiteral("in") : QStringLiteral("cm");
}

void CaptureSessionBridge::setCalibrationOffsetUnit(const QString& value) {
    const bool inches = value == QStringLiteral("in");
    if ((inches || value == QStringLiteral("cm")) && inches != offset_in_inches_) {
        offset_in_inches_ = inches;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

double CaptureSessionBridge::calibrationCannyLow() const {
    return canny_low_;
}

void CaptureSessionBridge::setCalibrationCannyLow(double value) {
    if (value != canny_low_ && std::isfinite(value)) {
        canny_low_ = value;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

double CaptureSessionBridge::calibrationCannyHigh() const {
    return canny_high_;
}

void CaptureSessionBridge::setCalibrationCannyHigh(double value) {
    if (value != canny_high_ && std::isfinite(value)) {
        canny_high_ = value;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

QStringList CaptureSessionBridge::calibrationSessionPaths() const {
    if (!calibration_session_paths_.isEmpty()) {
        return calibration_session_paths_;
    }
    return captureComplete() ? QStringList{sessionPath()} : QStringList{};
}

void CaptureSessionBridge::setCalibrationSessionPaths(const QStringList& value) {
    if (value != calibration_session_paths_) {
        calibration_session_paths_ = value;
        emit calibrationChanged();
    }
}

QString CaptureSessionBridge::calibrationOffsetInCentimetres() const {
    return QStringLiteral("x %1  y %2  z %3 cm")
        .arg(calibration_offset_cm_[0], 0, 'f', 1)
        .arg(calibration_offset_cm_[1], 0, 'f', 1)
        .arg(calibration_offset_cm_[2], 0, 'f', 1);
}

QString CaptureSessionBridge::timeOffsetSummary() const {
    return {};
}

QString CaptureSessionBridge::calibrationSolveSummary() const {
    return {};
}

QString CaptureSessionBridge::calibrationSolveEvidence() const {
    return {};
}

bool CaptureSessionBridge::calibrationSolving() const {
    return {};
}

bool CaptureSessionBridge::timeOffsetMeasuring() const {
    return {};
}

bool CaptureSessionBridge::timeOffsetPending() const {
    return {};
}

bool CaptureSessionBridge::timeOffsetAcceptable() const {
    return {};
}

bool CaptureSessionBridge::photometricPending() const {
    return {};
}

bool CaptureSessionBridge::photometricAcceptable() const {
    return {};
}

bool CaptureSessionBridge::calibrationPending() const {
    return {};
}

bool CaptureSessionBridge::calibrationSolveOk() const {
    return {};
}

QVariantList CaptureSessionBridge::calibrationGates() const {
    return {};
}

QString CaptureSessionBridge::captureDirectory() const {
    const QString stored = QSettings().value(QStringLiteral("capture/directory")).toString();
    return stored.isEmpty() ? default_capture_directory() : stored;
}

void CaptureSessionBridge::setCaptureDirectory(const QString& value) {
    if (value == captureDirectory()) {
        return;
    }
    QSettings settings;
    if (value.isEmpty()) {
        settings.remove(QStringLiteral("capture/directory"));
    } else {
        settings.setValue(QStringLiteral("capture/directory"), value);
    }
    emit captureDirectoryChanged();
    emit changed();
}

QVariantMap CaptureSessionBridge::telemetry() const {
    return telemetry_;
}

QStringList CaptureSessionBridge::deviceReturnModeOptions() const {
    return option_list(livox_avia::return_mode_choices());
}

QStringList CaptureSessionBridge::deviceScanPatternOptions() const {
    return option_list(livox_avia::scan_pattern_choices());
}

QStringList CaptureSessionBridge::calibrationMountPresets() const {
    return {QStringLiteral("forward"), QStringLiteral("left"), QStringLiteral("right"),
            QStringLiteral("backward")};
}

QStringList CaptureSessionBridge::calibrationOffsetUnits() const {
    return {QStringLiteral("cm"), QStringLiteral("in")};
}

QStringList CaptureSessionBridge::cameraResolutionOptions() const {
    return {QStringLiteral("424x240"), QStringLiteral("640x360"), QStringLiteral("640x480"),
            QStringLiteral("848x480"), QStringLiteral("1280x720")};
}

QStringList CaptureSessionBridge::gnssFixFilterOptions() const {
    return option_list(gnss::fix_filter_choices());
}

QStringList CaptureSessionBridge::gnssCorrectionSourceOptions() const {
    return option_list(gnss::correction_source_choices());
}

QStringList CaptureSessionBridge::gnssLeverArmReferenceOptions() const {
    return option_list(gnss::antenna_reference_choices());
}

QString CaptureSessionBridge::calibrationFilePath() const {
    return QString::fromStdString(rig_calibration_path().string());
}

}  // namespace zavrin::desktop
