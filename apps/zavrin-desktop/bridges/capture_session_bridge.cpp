/*
 * Ties the capture session, the mapping worker and the stored settings to properties, operator
 * events and exports for the window. One timer ticks the session and a slower one copies the
 * worker's status into status_, the copy many property reads use instead of asking the worker.
 * Long writes run on the thread pool while a nested event loop on this thread keeps both timers
 * firing, so methods that wait that way can be entered again through the loop. Changes of profile,
 * rig or source reach the worker through reconfigure(), with a configuration built afresh from the
 * current members. The destructor takes these parts down in a fixed order, because the session and
 * the pool jobs use the worker.
 */
#include "bridges/capture_session_bridge.hpp"
#include "bridges/bridge_text.hpp"

#include "services/event_line_classification.hpp"
#include "services/export_names.hpp"
#include "shell/app_log.hpp"
#include "shell/build_info.hpp"
#include "stores/capture_config_store.hpp"

#include "deliverables/georeferenced_exports.hpp"
#include "deliverables/map_exports.hpp"
#include "georef/map_alignment.hpp"
#include "gnss/gnss_config.hpp"
#include "gnss/ntrip_config.hpp"
#include "mapping/mapping_status_texts.hpp"
#include "platform/host_clock.hpp"
#include "pointfiles/map_writers.hpp"
#include "recording/free_space.hpp"
#include "recording/recording_loss.hpp"
#include "recording/session_naming.hpp"
#include "rig/rig_calibration_file.hpp"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSettings>
#include <QStandardPaths>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace zavrin::desktop {

namespace {

// The session is ticked about 66 times a second, so six or seven ticks pass between two polls of
// the mapping status.
constexpr int kPumpIntervalMs = 15;
constexpr int kStatusIntervalMs = 100;
// The least distance between two telemetry samples. The check is made from the pump, so a sample
// may come up to about one tick later than this.
constexpr std::int64_t kTelemetryIntervalNs = 1'000'000'000;
// Caps both event lists. The running counts, event_total_ and event_counts_, go on past it.
constexpr std::size_t kMaxEvents = 200;
constexpr std::size_t kTelemetryBuckets = 240;

// The capture's clock counts the time the computer slept, as the receive times do: a suspend
// is as long on the capture clock as the hole it leaves in the stream.
std::int64_t steady_ns() {
    return platform::boot_now_ns();
}

// Wall-clock time since the system clock's epoch. It jumps when the computer's clock is set, so
// lengths of time in this class are taken from the steady clock instead.
std::int64_t system_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QStringList lines_of(const std::deque<std::string>& lines) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines) {
        out.append(qt(line));
    }
    return out;
}

// Packs a choice into one string of the form id|label|help for the view to split. The three texts
// go into one arg() call, which fills the places in a single pass: a percent sign with a digit
// inside a label is not taken for a place of its own, as it would be with chained calls.
template <class Choices>
QStringList option_list(const Choices& choices) {
    QStringList out;
    for (const auto& choice : choices) {
        out.append(QStringLiteral("%1|%2|%3").arg(qt(choice.id), qt(choice.label), qt(choice.help)));
    }
    return out;
}

// The folder used while the settings hold none. Without a documents folder the captures go to the
// temporary folder, so the result is not empty.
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

// A missing reading becomes an invalid QVariant, which QML sees as undefined, so a view can tell
// "no value yet" from a measured zero.
QVariant optional_number(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

// A path with the extension of its file name (from the last dot, a leading dot not counting)
// replaced.
QString with_extension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // With ".qa.html", "scan.map.ply" becomes "scan.map.qa.html": the part after the last dot goes
    // and earlier dots stay. A name without a dot (index -1) or with nothing but a leading one
    // (index 0) is kept whole and the extension is appended.
    const QString stem = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(stem + extension);
}

// With the columns stored one after the other, the translation lies in elements 12 to 14. The
// capture record in captureConfigRecord() uses another layout, row by row, so the two arrays must
// not be exchanged.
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
    void note_at(capture::EventLevel level, const std::string& text, std::string_view topic) override {
        bridge_.noteAt(level, qt(text), topic);
    }
    void recording_started(const std::filesystem::path& path) override {
        emit bridge_.recordingStarted(QString::fromStdString(path.string()));
    }
    void recording_stopped(const std::filesystem::path& path, bool saved) override {
        // The marks of a loss run still open are handed to the session before the signal goes out,
        // so a listener to the stop finds them already made.
        bridge_.tellLossRunAtStop();
        emit bridge_.recordingStopped(QString::fromStdString(path.string()), saved);
    }

private:
    CaptureSessionBridge& bridge_;
};

// Builds the parts in the order they lean on each other: settings, worker, rig, session, devices,
// and the timers last. An empty factory or clock falls back to the standard one, so a caller can
// put its own sources and time in place of the real ones.
CaptureSessionBridge::CaptureSessionBridge(QObject* parent,
                                           std::unique_ptr<capture::CaptureSourceFactory> factory,
                                           std::function<std::int64_t()> steady_clock)
    : QObject(parent),
      factory_(
          factory ? std::move(factory)
                  // The GNSS-only source counts as connected while the receiver streams.
                  : std::make_unique<capture::StandardSourceFactory>([this] { return receiverStreaming(); })),
      steady_clock_(steady_clock ? std::move(steady_clock) : std::function<std::int64_t()>(steady_ns)),
      events_(std::make_unique<Events>(*this)),
      device_(loadDeviceSettings()),
      gnss_(load_gnss_settings()) {
    gnss_.enabled = false;  // a receiver is opened only on request
    profile_ = parse_capture_profile(
        utf8(QSettings().value(QStringLiteral("capture/profile"), QStringLiteral("outdoor")).toString()));
    // The rig file has not been read at this point, so the worker starts out with the profile's
    // configuration alone.
    worker_ = std::make_unique<MappingWorker>(store_, mapping_config_for_profile(profile_));
    status_ = worker_->status();

    loadRigCalibration();
    // mappingConfig() adds the rig to the profile. This is done before start(), so the mapping
    // thread begins with the calibrated transforms and does not have to change over to them.
    if (rig_.camera.calibrated || rig_.lidar.calibrated) {
        worker_->reconfigure(mappingConfig());
    }
    worker_->start();

    // These inputs are functions, not values: the session asks for the folder and the device
    // settings when it needs them. A change made in the settings is therefore seen the next time
    // it asks, without building the session again.
    capture::CaptureInputs inputs;
    inputs.capture_directory = [this] { return std::filesystem::path(captureDirectory().toStdString()); };
    inputs.device_settings = [this] { return device_; };
    inputs.steady_ns = steady_clock_;
    inputs.system_ns = system_ns;
    inputs.update_georeference = [this] { updateGeoreferenceAtStop(); };
    // The close syncs the whole file to disk, seconds after a long capture at the sensor's full
    // rate: it runs on the pool while the window goes on drawing, pumping and polling. Clicks wait
    // for its end, so no capture starts before this one is finished.
    inputs.finish_recording = [this](const std::function<bool()>& close) {
        return writeOnThreadPool(close, QEventLoop::ExcludeUserInputEvents);
    };
    session_ = std::make_unique<capture::CaptureSession>(*factory_, *worker_, *events_, std::move(inputs));
    // The session has been given the worker, so the status is read again for the first property
    // reads to start from the present state.
    status_ = worker_->status();
    // A bracket may finish on any frame; the frames after it are not the photometric capture's.
    session_->set_camera_frame_tap([this](const camera::CameraFrame& frame) {
        if (photometricBusy()) {
            onPhotometricFrame(frame);
        }
    });

    loadCameraSettings();
    refreshCameras();
    setUpCalibrationRuns();
    refreshGnssPorts();
    applyGnssSettings();
    takeNoticeBaseline();

    connect(&pump_timer_, &QTimer::timeout, this, &CaptureSessionBridge::pump);
    connect(&status_timer_, &QTimer::timeout, this, &CaptureSessionBridge::pollMappingStatus);
    // Started last, because the two slots use session_ and worker_ without a check. Both timers
    // fire from this thread's event loop, so a tick and a property read never run at the same
    // moment.
    pump_timer_.start(kPumpIntervalMs);
    status_timer_.start(kStatusIntervalMs);
}

// Ends things from the outside in: the timers, the jobs on the pool, the devices, and then the
// worker's thread and the objects themselves. Moving a step up or down risks a job or the session
// using a worker that is already freed.
CaptureSessionBridge::~CaptureSessionBridge() {
    pump_timer_.stop();
    status_timer_.stop();
    caster_cancel_->store(true);
    cancelCalibrationJobs();
    // The update reaches into the worker, which goes below; its job may have reported its end
    // already while its thread still lets go of the worker.
    waitForGeoreferenceAtStop();
    wait_for_job(georeference_job_);
    // The image provider may be gone with the QML engine: only the camera thread is ended here.
    session_->close_devices();
    // The worker stops first; the session (recorder, then source) goes after it, so a recording
    // still open is finalised.
    worker_->stop();
    session_.reset();
    // Freed after the session, which was built with a reference to it.
    worker_.reset();
}

// Leaves the session and the worker running but without their regular tick and poll, so a test
// decides when time moves on.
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
    // Runs in the constructor's member initialisers, before most of the object is set up, so it
    // must depend on nothing but the stored settings. A key that was never stored takes the
    // default written beside it: for example data port 57000, IMU port 57001 and ten seconds for
    // the discovery.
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
    // All or nothing: one stored value that does not pass drops the whole set in favour of the
    // built-in defaults, rather than mixing stored and default values.
    if (!livox_avia::validate_device_settings(read).empty()) {
        return {};
    }
    return read;
}

// Writes the whole set whichever setting changed, and tells the views. Return mode and scan
// pattern are stored by id, not by label, because loadDeviceSettings() parses the ids back;
// rewording a label leaves stored settings readable.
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

// Puts the profile, the rig and the GNSS settings together as they are at the time of the call.
// Each reconfigure() here takes its configuration from this method, so a change of one part does
// not drop the others.
MappingConfig CaptureSessionBridge::mappingConfig() const {
    MappingConfig config;
    apply_capture_profile(config, profile_, rig_);
    config.gnss = gnssConfig();
    return config;
}

gnss::Transform4 CaptureSessionBridge::imuFromLidar() const {
    return transform4(rig_.lidar.imu_from_lidar);
}

void CaptureSessionBridge::loadRigCalibration() {
    const std::filesystem::path path = rig_calibration_path();
    const LoadedRigCalibration loaded = load_rig_calibration(path);
    // A missing file is written with default values. "loaded" describes the state before that, so
    // file_found is still false below, rig_ keeps its defaults, and no event claims that a
    // calibration was loaded.
    if (!loaded.file_found) {
        save_rig_calibration(path, RigCalibration{});
    }
    // With an error rig_ is not touched, so none of a half-read calibration is used. The text is
    // kept in calibration_error_ for the property as well as told as an event.
    if (!loaded.error.empty()) {
        calibration_error_ = qt(loaded.error);
        noteError(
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

// --- Operator events ---

void CaptureSessionBridge::noteEvent(const QString& text) {
    noteAt(capture::EventLevel::Info, text);
}

void CaptureSessionBridge::noteWarning(const QString& text) {
    noteAt(capture::EventLevel::Warning, text);
}

void CaptureSessionBridge::noteError(const QString& text) {
    noteAt(capture::EventLevel::Error, text);
}

// The common end of the event methods and of what the session reports. It puts the event at the
// front of two lists, a line of text and a record with fields, writes it to the log file and
// counts it by level. An empty topic is filled in by classifying the text.
void CaptureSessionBridge::noteAt(capture::EventLevel event_level, const QString& text,
                                  std::string_view topic) {
    const QDateTime now = QDateTime::currentDateTime();
    recent_events_.prepend(QStringLiteral("[%1] %2").arg(now.toString(QStringLiteral("HH:mm:ss")), text));
    // Counts on after the lists are full. The telemetry samples read this total, which a list
    // length could not replace: that stops growing at the cap.
    ++event_total_;
    const QString level = qt(capture::event_level_word(event_level));
    QString module = qt(topic);
    if (module.isEmpty()) {
        // Kept in a named variable because constData() points into it: the bytes must live until
        // the classification has returned.
        const QByteArray bytes = text.toUtf8();
        module = qt(classify_event_topic(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    QVariantMap record;
    record.insert(QStringLiteral("t"), now.toString(QStringLiteral("HH:mm:ss.zzz")));
    // The full time orders the event among the log's lines, also across midnight.
    record.insert(QStringLiteral("at"), now.toMSecsSinceEpoch());
    record.insert(QStringLiteral("level"), level);
    record.insert(QStringLiteral("module"), module);
    record.insert(QStringLiteral("text"), text);
    event_log_.prepend(record);
    // The log file is what is read after the day in the field: every event goes there too, at
    // the level the list shows.
    if (AppLog* log = AppLog::instance()) {
        log->record_in_file(message_type_of_level(level), QStringLiteral("[%1] %2").arg(module, text));
    }
    // A total for the session, not the number of entries shown: after 250 events of one level the
    // lists hold 200 entries and the count says 250.
    event_counts_.insert(level, event_counts_.value(level).toInt() + 1);
    // New entries go in at the front, so the last one is the oldest and is the one to go.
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
    // The settings stored with a recording, so that the file itself says how it was taken. They
    // are read at the start of the capture; for a start that waits, that is when the start was
    // asked for.
    capture::CaptureConfigValues values;
    values.profile = std::string(capture_profile_id(profile_));
    values.return_mode = std::string(livox_avia::return_mode_id(device_.return_mode));
    values.scan_pattern = std::string(livox_avia::scan_pattern_id(device_.scan_pattern));
    values.imu_from_lidar_calibrated = rig_.lidar.calibrated;
    const Eigen::Matrix4d m = rig_.lidar.imu_from_lidar.matrix();
    // The twelve numbers are the rotation row by row in places 0 to 8, then the translation in 9
    // to 11. Row 1, column 2 goes to place 5, and the y of the translation to place 10. A reader
    // of the record depends on this order.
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

// Used after an action that changes the worker, so that the signal that follows does not show a
// status up to a poll old. pollMappingStatus() compares against this same copy, so a change picked
// up here no longer counts as a difference at the next poll.
void CaptureSessionBridge::refreshCachedStatus() {
    status_ = worker_->status();
}

void CaptureSessionBridge::startCapture() {
    const capture::StartResult result = session_->start(captureConfigRecord());
    refreshCachedStatus();
    // A start that was refused or still waits for the LiDAR leaves the telemetry as it is. For the
    // waiting one, pump() does the same refresh and reset once the session reports that the
    // capture has started.
    if (result == capture::StartResult::Started) {
        resetTelemetry();
    }
    announceChanges();
}

// The session's stop comes back into this class through finish_recording and perhaps
// update_georeference. Both can run a nested event loop, so pump() and pollMappingStatus() may run
// before stop() returns.
void CaptureSessionBridge::stopCapture() {
    const capture::StopOutcome outcome = session_->stop();
    refreshCachedStatus();
    // A refused stop ended nothing, so a configuration that waits for the capture's end goes on
    // waiting.
    if (outcome != capture::StopOutcome::Refused) {
        applyPendingProfile();
    }
    announceChanges();
}

// Brings the alignment up to date with the whole capture, in one of two ways. Without tight
// coupling the job is started and the method returns at once, and whoever needs the result waits
// for it. With tight coupling the method returns only after the solve has ended.
void CaptureSessionBridge::updateGeoreferenceAtStop() {
    if (!gnss_.tightCoupling) {
        // The update takes the mapping thread's lock, which that thread holds for a whole scan,
        // and at the sensor's full rate the mapping may be seconds behind the recording when it
        // stops: a wait of seconds that the window does not share. The file is final already.
        waitForGeoreferenceAtStop();
        // The job is given the worker and nothing of the bridge, whose members belong to this
        // thread. The destructor waits for the job before it frees the worker.
        MappingWorker* worker = worker_.get();
        georeference_watcher_ = run_bridge_job(
            this, "",
            [worker] {
                worker->updateGeoreference();
                return true;
            },
            [this](const JobOutcome<bool>&) {
                // Runs on the bridge's thread. The watcher is deleted after this call, so the
                // pointer to it must not be kept.
                georeference_watcher_ = nullptr;
                refreshCachedStatus();
                announceChanges();
            });
        // Kept apart from the watcher, which goes as soon as its outcome is delivered. The
        // destructor needs the future itself to order the job's last use of the worker before the
        // worker is freed.
        georeference_job_ = georeference_watcher_->future();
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

// Blocks this thread without running its event loop: no tick, poll or click is handled until the
// job ends. The job's callback is delivered by that loop and so has not run when this returns.
// Callers must read the alignment from the worker, not from status_.
void CaptureSessionBridge::waitForGeoreferenceAtStop() {
    if (georeference_watcher_ != nullptr) {
        georeference_watcher_->waitForFinished();
    }
}

void CaptureSessionBridge::applyPendingProfile() {
    // The flag is cleared in the same step as it is read, so several changes made during one
    // capture lead to one reconfigure() with the values that are current now.
    if (std::exchange(rig_waits_for_capture_end_, false)) {
        worker_->reconfigure(mappingConfig());
    }
}

void CaptureSessionBridge::pauseCapture() {
    if (session_->pause()) {
        announceChanges();
    }
}

void CaptureSessionBridge::resumeCapture() {
    if (session_->resume()) {
        announceChanges();
    }
}

// The other two source choices take the same steps. A refused choice changes nothing and sends no
// signal. After an accepted one the status is taken over, a waiting configuration is applied, and
// the views are told last, when all of it is in place.
void CaptureSessionBridge::useSyntheticSource() {
    if (session_->choose_source(capture::SourceKind::Synthetic)) {
        refreshCachedStatus();
        applyPendingProfile();
        announceChanges();
    }
}

void CaptureSessionBridge::useLiveAviaSource() {
    if (session_->choose_source(capture::SourceKind::Live)) {
        refreshCachedStatus();
        applyPendingProfile();
        announceChanges();
    }
}

void CaptureSessionBridge::useGnssOnlySource() {
    if (session_->choose_source(capture::SourceKind::GnssOnly)) {
        refreshCachedStatus();
        applyPendingProfile();
        announceChanges();
    }
}

void CaptureSessionBridge::reconnectLiveSource() {
    // Refused or not, the press leaves its event. During a capture the driver it records from
    // looks again, and what waits for the capture's end still waits.
    const bool capturing = session_->state() == capture::CaptureState::Capturing;
    // The state was read before this call, which may itself change it.
    if (session_->reconnect_live() && !capturing) {
        refreshCachedStatus();
        applyPendingProfile();
    }
    announceChanges();
}

// --- Pump and status poll ---

void CaptureSessionBridge::pump() {
    // One tick of the capture: the session moves what has arrived, its events are passed on, a
    // start or an end inside the tick is followed up, and the telemetry is sampled. The trace
    // switch is static, so the environment is looked up once in the life of the process; without
    // it no time is measured.
    static const bool trace = qEnvironmentVariableIsSet("ZAVRIN_PUMP_TRACE");
    static int trace_ticks = 0;
    const std::int64_t tick_start = trace ? steady_ns() : 0;
    // Taken before the tick, because a capture that ends inside it can be recognised only by
    // comparing the state on both sides. A stop by the operator goes through stopCapture()
    // instead.
    const bool was_capturing = session_->state() == capture::CaptureState::Capturing;
    const capture::PumpTickResult tick = session_->tick();
    noteDeviceEvents(tick.gnss.events);
    takeCameraReport(tick.camera);
    if (was_capturing && session_->state() != capture::CaptureState::Capturing) {
        // The recorder failed and the capture stopped in this tick.
        refreshCachedStatus();
        // The same follow-up as after a stop by the operator; without it a waiting configuration
        // would stay waiting, since stopCapture() was not called.
        applyPendingProfile();
    }
    if (tick.capture_started) {
        // A start that waited for the LiDAR went through.
        refreshCachedStatus();
        resetTelemetry();
    }
    if (tick.changed) {
        announceChanges();
    }
    // After the tick: a tick late behind a busy window first takes what waited, so the sample
    // never reads a stream as stopped only because this thread did not come round.
    sampleTelemetry();
    if (trace && (tick.packets_moved > 0 || session_->state() == capture::CaptureState::Capturing)) {
        // One line for every twentieth traced tick, at 15 ms a tick about one line in 0.3 s, so
        // that printing does not itself slow down what is being measured.
        if (++trace_ticks % 20 == 0) {
            std::fprintf(stderr, "[pump_trace] call #%d took %lldus, queued=%zu, backlog=%zu\n", trace_ticks,
                         static_cast<long long>((steady_ns() - tick_start) / 1000), tick.packets_moved,
                         static_cast<std::size_t>(status_.queued_packets));
            std::fflush(stderr);
        }
    }
}

// Compares the worker's status with the copy from the last poll and turns the differences into
// marks on the timeline. poll_memory_ carries what takes more than two polls to judge, such as the
// backlog.
void CaptureSessionBridge::pollMappingStatus() {
    const MappingStatus now = worker_->status();
    // Must come before the next line, which moves the old status out of status_ and leaves it
    // unfit for comparison.
    const bool differs = now != status_;
    const MappingStatus before = std::move(status_);
    // Set before the marks and signals below: whatever reads a property in answer to them gets the
    // new status.
    status_ = now;
    // The clock the session was given too, so that poll times and capture times can be set against
    // each other, also when a test supplies the clock.
    const auto polled_ns = static_cast<std::uint64_t>(steady_clock_());
    const std::vector<capture::TimelineMark> marks =
        capture::status_change_marks(before, status_, poll_memory_, polled_ns);
    for (const capture::TimelineMark& mark : marks) {
        // What the mapping does and how well: said as the mapping's, whatever else its words name.
        session_->mark(mark.kind, mark.text, "mapping");
    }
    noteGnssStatusChanges();
    // The lag is no change of the status on its own, but the live map falling behind is.
    if (differs || !marks.empty() || poll_memory_.backlog.behind) {
        announceChanges();
    }
}

// Polls once more before closing the loss run, because up to a poll interval of losses may not yet
// have reached poll_memory_. Without that the closing marks would miss the last of them.
void CaptureSessionBridge::tellLossRunAtStop() {
    pollMappingStatus();
    for (const capture::TimelineMark& mark : capture::loss_run_at_stop(poll_memory_)) {
        session_->mark(mark.kind, mark.text, "mapping");
    }
}

void CaptureSessionBridge::resetTelemetry() {
    timeline_.clear();
    // With no last sample the next tick takes one at once, instead of waiting out the rest of a
    // second begun before the reset.
    last_sample_ns_.reset();
    telemetry_.clear();
    emit telemetryChanged();
    // Lanes that are already empty send no signal, which spares the view a redraw.
    if (!telemetry_lanes_.isEmpty()) {
        telemetry_lanes_.clear();
        emit telemetryLanesChanged();
    }
}

void CaptureSessionBridge::sampleTelemetry() {
    const std::int64_t now = steady_clock_();
    // Called with every tick but let through about once a second. After a sample at 5.000 s, the
    // tick at 5.990 s returns here and the one at 6.005 s samples; the next second is then counted
    // from 6.005 s.
    if (last_sample_ns_ && now - *last_sample_ns_ < kTelemetryIntervalNs) {
        return;
    }
    last_sample_ns_ = now;
    capture::TelemetrySnapshot snapshot;
    snapshot.steady_ns = now;
    snapshot.point_rate = session_->stream_rates().points_per_second(snapshot.steady_ns);
    snapshot.imu_rate = session_->stream_rates().imu_per_second(snapshot.steady_ns);
    // What reached the recording: the mapper may be far behind it on a busy machine, and a
    // lane that followed it would draw gaps where the file lacks nothing.
    const capture::PumpCounters moved = session_->pump_counters();
    snapshot.points = moved.point_returns_handed_on;
    snapshot.imu = moved.imu_readings_handed_on;
    snapshot.camera = status_.camera_frames_in;
    snapshot.map = status_.scans_accepted;
    snapshot.events = event_total_;
    snapshot.dropped = session_->packets_lost();
    snapshot.bytes = session_->bytes_recorded();
    const capture::CaptureState state = session_->state();
    // While a capture is paused, being finalised or over, silent streams are no gap. The preview
    // states are not in the list, so silence there does count as missing data.
    snapshot.streams_expected =
        state != capture::CaptureState::Paused && state != capture::CaptureState::Finalising &&
        state != capture::CaptureState::Complete && state != capture::CaptureState::Failed;
    // Zero correspondences mean there is no registered scan to speak of. Both values are then left
    // unset, because a residual of zero drawn on the graph would look like a perfect fit.
    if (status_.last_correspondences != 0) {
        snapshot.correspondences = static_cast<double>(status_.last_correspondences);
        snapshot.residual = status_.last_residual;
    }
    // Outside a capture, one silent second on the timeline says the streams stopped; more would
    // only move the ruler and redraw the lanes, once a second, in a window where nothing happens.
    const bool capture_running = state == capture::CaptureState::Capturing ||
                                 state == capture::CaptureState::Paused ||
                                 state == capture::CaptureState::Finalising;
    if (!capture_running && timeline_.repeats_silence(snapshot)) {
        // The timeline is still told of the sample, but the method ends here: no lanes are built
        // and no signal is sent.
        timeline_.skip(snapshot);
        return;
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
    // The indices follow the timeline's order of values: 0 is the point rate, 1 the IMU rate, 2
    // the write rate. captureStorageText() relies on 2 as well, so a new value must not be put in
    // before these. A rate without a reading arrives in QML as undefined.
    map.insert(QStringLiteral("pointRate"), optional_number(timeline_.latest(0)));
    map.insert(QStringLiteral("imuRate"), optional_number(timeline_.latest(1)));
    map.insert(QStringLiteral("writeRate"), optional_number(timeline_.latest(2)));
    map.insert(QStringLiteral("sparks"), sparks);
    map.insert(QStringLiteral("scanCorrespondences"), static_cast<qlonglong>(status_.last_correspondences));
    map.insert(QStringLiteral("scanResidual"), status_.last_residual);
    map.insert(QStringLiteral("scanIterations"), static_cast<qlonglong>(status_.last_iterations));
    map.insert(QStringLiteral("scanMaxIterations"), static_cast<qlonglong>(status_.max_iterations));
    map.insert(QStringLiteral("scanSurfaces"), static_cast<qlonglong>(status_.last_surfaces));
    map.insert(QStringLiteral("observability"), status_.observability);
    map.insert(QStringLiteral("sessionBytes"), static_cast<qlonglong>(session_->file_bytes()));
    telemetry_ = map;
    emit telemetryChanged();
    // The numbers change with nearly every sample, the lanes often do not. They have a signal of
    // their own, sent on a real difference, so the lanes are not redrawn for nothing.
    if (lanes != telemetry_lanes_) {
        telemetry_lanes_ = lanes;
        emit telemetryLanesChanged();
    }
}

// --- Exports ---

bool CaptureSessionBridge::writeOnThreadPool(const std::function<bool()>& write,
                                             QEventLoop::ProcessEventsFlags events) {
    // The file is written on the pool while this loop keeps the pump and the poll running, so
    // the rings are drained during a long export.
    QFutureWatcher<JobOutcome<bool>> watcher;
    // Makes an asynchronous write look like a plain call. The loop runs on this thread until the
    // job has finished, and the flags decide what it handles meanwhile: with
    // ExcludeUserInputEvents clicks are held back and delivered afterwards, not lost.
    QEventLoop loop;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // Set after the connection is made, so that the end of even a very short job is not missed. An
    // exception in the write does not come out here; it leaves an outcome without a value, which
    // is returned as false.
    watcher.setFuture(start_bridge_job("", write));
    // quit() has no effect on a loop that is not running yet. Entering the loop after the finish
    // was announced would therefore wait without end.
    if (!watcher.isFinished()) {
        loop.exec(events);
    }
    // A write that threw wrote nothing usable.
    return watcher.result().value.value_or(false);
}

// Returns the path written, or an empty string when the export was refused or failed; the reason
// is told as an event. The other exports follow the same rule.
QString CaptureSessionBridge::exportMap(const QString& path) {
    // The write below runs an event loop, so this method can be called again while the first call
    // is still inside it. The flag stops the second one before it copies the map again.
    if (exporting_) {
        noteWarning(QStringLiteral("Export refused: another export is still being written"));
        return {};
    }
    // One copy of the map, taken under the worker's lock; the mapping thread goes on at once.
    auto copy = std::make_shared<MapCopy>(copy_map(*worker_));
    if (copy->map.points.empty()) {
        noteWarning(QStringLiteral("Export refused: the mapping filter has no map yet"));
        return {};
    }
    // An empty path means beside the recording, under the session's full file name with the ending
    // appended.
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".map.ply") : path;
    noteEvent(QStringLiteral("Export starting: %1 points to %2").arg(copy->map.points.size()).arg(target));
    const std::filesystem::path file(target.toStdString());
    exporting_ = true;
    // The job shares ownership of the copy and touches neither the worker nor the bridge, so
    // mapping goes on during the write.
    const bool written = writeOnThreadPool([copy, file] { return write_map_copy(*copy, file); });
    // Reached for a failed write too, since an exception is turned into false. Otherwise one
    // failure would block the map export until the program is restarted.
    exporting_ = false;
    if (!written) {
        noteError(QStringLiteral("Export failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 map points to %2").arg(copy->map.points.size()).arg(target));
    // The report goes beside the map: "scan.map.ply" gets "scan.map.qa.html". If it cannot be
    // written, that is an event of its own, and the map still counts as exported.
    exportQaReport(with_extension(target, QStringLiteral(".qa.html")));
    return target;
}

QString CaptureSessionBridge::exportTrajectory(const QString& path) {
    const std::vector<TimedPose> poses = exported_trajectory(*worker_);
    if (poses.empty()) {
        noteWarning(QStringLiteral("Trajectory export refused: nothing has been tracked yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".trajectory.tum") : path;
    const std::filesystem::path file(target.toStdString());
    // The poses are captured by value, so the file holds the trajectory as it was when the export
    // was asked for, whatever is tracked meanwhile. The writer reports through an error text, and
    // an empty one is success.
    if (!writeOnThreadPool([poses, file] { return write_exported_trajectory(poses, file).error.empty(); })) {
        noteError(QStringLiteral("Trajectory export failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 trajectory poses to %2").arg(poses.size()).arg(target));
    return target;
}

QString CaptureSessionBridge::exportQaReport(const QString& path) {
    if (worker_->keyframePoses().empty()) {
        noteWarning(QStringLiteral("QA report refused: nothing has been tracked yet"));
        return {};
    }
    // Copied on this thread before the job starts, since status_ and the session belong here and
    // may change while the report is written.
    auto inputs = std::make_shared<SessionQaInputs>(copy_session_qa_inputs(*worker_, status_));
    // In the Ready state the loss and gap fields keep their initial values, as there is no capture
    // yet for them to describe.
    if (session_->state() != capture::CaptureState::Ready) {
        inputs->recording_loss = session_->recording_loss();
        inputs->recording_gaps = session_->recording_gaps();
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".qa.html") : path;
    const std::filesystem::path file(target.toStdString());
    if (!writeOnThreadPool([inputs, file] { return write_session_qa(*inputs, file); })) {
        noteError(QStringLiteral("QA report failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Wrote the session QA report to %1").arg(target));
    return target;
}

QString CaptureSessionBridge::exportGeoreferencedMap(const QString& path, const QString& crs_definition) {
    waitForGeoreferenceAtStop();  // the alignment of the whole capture
    // One copy of the alignment serves the check, the file and the event's text. The RMS told to
    // the operator is thus that of the transform used in the file, even if the worker computes a
    // newer one during the write.
    const GeoreferenceAlignment alignment = worker_->georeference();
    if (alignment.result.status != gnss::AlignmentStatus::Aligned) {
        noteWarning(QStringLiteral("Georeferenced export refused: %1")
                        .arg(QString::fromStdString(gnss::alignment_status_text(alignment.result.status))));
        return {};
    }
    auto copy = std::make_shared<MapCopy>(copy_map(*worker_));
    if (copy->map.points.empty()) {
        noteWarning(QStringLiteral("Georeferenced export refused: the mapping filter has no map yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".laz") : path;
    const std::filesystem::path file(target.toStdString());
    // The job fills these two on a pool thread, and this thread reads them after
    // writeOnThreadPool() has returned. Being shared, they do not hang on this call's stack.
    auto error = std::make_shared<std::string>();
    auto crs_name = std::make_shared<std::string>();
    const std::string definition = utf8(crs_definition);
    if (!writeOnThreadPool([copy, alignment, file, definition, error, crs_name] {
            return write_georeferenced_map_copy(*copy, alignment, file, definition, *error, *crs_name);
        })) {
        noteError(QStringLiteral("Georeferenced export failed (%1): %2").arg(qt(*error), target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 georeferenced points (%2 m RMS) in %3 to %4")
                  .arg(copy->map.points.size())
                  .arg(alignment.result.rms_m, 0, 'f', 3)
                  .arg(qt(*crs_name), target));
    return target;
}

// Passes an empty definition, which leaves the choice of the coordinate system to the writer.
QString CaptureSessionBridge::exportGeoreferencedMap(const QString& path) {
    return exportGeoreferencedMap(path, QString());
}

// Needs both an alignment and tracked keyframes, and refuses with its own sentence when one is
// missing. The poses are written through the alignment read here, not through a newer one.
QString CaptureSessionBridge::exportGeoreferencedTrajectory(const QString& path) {
    waitForGeoreferenceAtStop();  // the alignment of the whole capture
    const GeoreferenceAlignment alignment = worker_->georeference();
    if (alignment.result.status != gnss::AlignmentStatus::Aligned) {
        noteWarning(QStringLiteral("Georeferenced trajectory refused: %1")
                        .arg(QString::fromStdString(gnss::alignment_status_text(alignment.result.status))));
        return {};
    }
    const std::vector<TimedPose> poses = worker_->keyframeTrajectory();
    if (poses.empty()) {
        noteWarning(QStringLiteral("Georeferenced trajectory refused: nothing has been tracked yet"));
        return {};
    }
    const QString target = path.isEmpty() ? sessionPath() + QStringLiteral(".trajectory.csv") : path;
    const std::filesystem::path file(target.toStdString());
    if (!writeOnThreadPool([poses, alignment, file] {
            return write_georeferenced_trajectory_csv(file, poses, alignment);
        })) {
        noteError(QStringLiteral("Georeferenced trajectory failed: could not write %1").arg(target));
        return {};
    }
    noteEvent(QStringLiteral("Exported %1 georeferenced poses to %2").arg(poses.size()).arg(target));
    return target;
}

// A URL that names no local file gives an empty string rather than a path that could not be
// opened.
QString CaptureSessionBridge::toLocalPath(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// An empty answer means the name is accepted. A refusal is returned for the caller to show and
// also noted as a warning. The two kinds of export accept different sets of names, so the flag
// must match the export that follows.
QString CaptureSessionBridge::exportNameRefusal(const QString& path, bool georeferenced) {
    const QString refusal =
        export_name_refusal(path, georeferenced ? georeferenced_exports() : capture_plain_exports());
    if (!refusal.isEmpty()) noteWarning(refusal);
    return refusal;
}

// Suggests the recording's own folder. Before there is a session the bare name is returned,
// without a folder.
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

// --- Property reads and writes ---

QString CaptureSessionBridge::statusText() const {
    // A full volume ends a capture as a stop does, with its file finished: the state says why it
    // ended and that the recording is whole, not only that it is complete.
    if (session_->stopped_for_full_volume() && session_->state() == capture::CaptureState::Complete) {
        return QStringLiteral("Capture stopped: disk full, recording safe");
    }
    // From here on the state is Complete. What follows goes from the gravest to the plainest: no
    // file kept, datagrams lost, gaps in the streams, and last the state's own name.
    if (session_->state() != capture::CaptureState::Complete) {
        return qt(capture::capture_state_name(session_->state()));
    }
    // No file was kept: the capture is no complete recording, and says why when it knows.
    if (session_->nothing_recorded()) {
        const std::string& reason = session_->nothing_recorded_reason();
        return reason.empty() ? QStringLiteral("Nothing recorded")
                              : QStringLiteral("Nothing recorded: ") + qt(reason);
    }
    // A capture whose file lacks datagrams the device sent, or whose device or its IMU was silent
    // for part of it, is complete, and holds what the operator must know of before leaving the site.
    const capture::LidarGaps lidar = session_->lidar_gaps();
    const capture::LidarGaps imu = session_->imu_gaps();
    QStringList gaps;
    if (lidar.stretches > 0) {
        gaps << QStringLiteral("%1 without LiDAR data").arg(qt(capture::lidar_gaps_text(lidar)));
    }
    if (imu.stretches > 0) {
        gaps << QStringLiteral("%1 without IMU data").arg(qt(capture::lidar_gaps_text(imu)));
    }
    const QString gaps_text = gaps.join(QStringLiteral("; "));
    const recording::RecordingLoss loss = session_->recording_loss();
    // Losses come before gaps because a capture can have both. The text then reads "Capture
    // complete with losses: ...; gaps: ... without LiDAR data; ... without IMU data", while gaps
    // alone get their own opening below.
    if (loss.datagrams() > 0) {
        // In short: the status bar shows it on one line; the Stop sentence in the log has it whole.
        QString text = QStringLiteral("Capture complete with losses: %1")
                           .arg(qt(recording::recording_loss_short_text(loss)));
        if (!gaps.isEmpty()) {
            text += QStringLiteral("; gaps: ") + gaps_text;
        }
        return text;
    }
    if (!gaps.isEmpty()) {
        return QStringLiteral("Capture complete with gaps: ") + gaps_text;
    }
    return qt(capture::capture_state_name(session_->state()));
}

QString CaptureSessionBridge::startNotice() const {
    return qt(session_->start_notice());
}

bool CaptureSessionBridge::startWaiting() const {
    return session_->start_waiting();
}

QString CaptureSessionBridge::sourceLabel() const {
    // There is no default label, so a compiler that warns about unhandled values points here when
    // a source kind is added. Synthetic leaves the switch and takes the return at the end.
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

// The scan's name and the local time to the second, so repeated exports get different names. A
// scan name that is empty, or of which cleaning leaves nothing, is replaced by "zavrin".
QString CaptureSessionBridge::suggestedExportBaseName() const {
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const std::string safe = recording::sanitize_scan_name(session_->scan_name());
    return safe.empty() ? QStringLiteral("zavrin-%1").arg(time) : QStringLiteral("%1-%2").arg(qt(safe), time);
}

QString CaptureSessionBridge::livePhaseLabel() const {
    // live() is null when the session has no live driver; the view then gets an empty text.
    const capture::LiveDriverView* live = session_->live();
    return live == nullptr ? QString() : qt(capture::driver_phase_label(live->phase()));
}

QString CaptureSessionBridge::liveBroadcastCode() const {
    return qt(session_->live_broadcast_code());
}

QString CaptureSessionBridge::liveScanPatternStatus() const {
    return session_->live() ? qt(session_->live()->scan_pattern_status()) : QString();
}

QString CaptureSessionBridge::deviceStatusSummary() const {
    return qt(session_->device_health_text());
}

// Worked out anew for each of the three properties below. They belong together, because word, role
// and note come from one reading of the same rule.
capture::SectionWord CaptureSessionBridge::deviceHealth() const {
    return capture::device_health_word(session_->device_reading());
}

QString CaptureSessionBridge::deviceHealthWord() const {
    return qt(deviceHealth().word);
}

QString CaptureSessionBridge::deviceHealthRole() const {
    return qt(deviceHealth().role);
}

QString CaptureSessionBridge::deviceHealthNote() const {
    return qt(deviceHealth().note);
}

// The Complete state is not enough on its own: a capture that kept no file ends in it too.
bool CaptureSessionBridge::captureComplete() const {
    return session_->state() == capture::CaptureState::Complete && !session_->nothing_recorded();
}

// A pause counts as capturing, so what is refused during a capture is refused during its pauses as
// well. pump() tests the Capturing state by itself and means the narrower sense.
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

// Asks for the live driver as well, because source_ready() speaks of whichever source is chosen
// and may be true for another one.
bool CaptureSessionBridge::liveReady() const {
    return session_->live() != nullptr && session_->controller().source_ready();
}

bool CaptureSessionBridge::recorderReady() const {
    return session_->recorder_ready();
}

bool CaptureSessionBridge::liveClosedByStop() const {
    return session_->live_closed_by_stop();
}

bool CaptureSessionBridge::sourceReady() const {
    return session_->controller().source_ready();
}

QString CaptureSessionBridge::sessionName() const {
    return qt(session_->scan_name());
}

void CaptureSessionBridge::setSessionName(const QString& value) {
    if (session_->set_scan_name(utf8(value))) {
        announceChanges();
    }
}

// Keeps the session pointing at its file after a rename elsewhere in the application. The views
// are told if the session took the new name over; a rename of some other recording should not stir
// them.
void CaptureSessionBridge::followRenamedScan(const std::filesystem::path& old_file,
                                             const std::filesystem::path& new_file, const QString& name) {
    if (session_->follow_renamed_session(old_file, new_file, utf8(name))) announceChanges();
}

int CaptureSessionBridge::fixedFrame() const {
    return fixed_frame_;
}

void CaptureSessionBridge::setFixedFrame(int value) {
    // The number is cast to an enum below, so it is brought into 0 to 1 first: 5 becomes 1, and -3
    // becomes 0. The comparison uses the clamped value, so an out-of-range request for the current
    // frame changes nothing.
    const int clamped = std::clamp(value, 0, 1);
    if (clamped != fixed_frame_) {
        fixed_frame_ = clamped;
        worker_->setFixedFrame(static_cast<FixedFrame>(clamped));
        announceChanges();
    }
}

qlonglong CaptureSessionBridge::packetsRecorded() const {
    return static_cast<qlonglong>(session_->packets_recorded());
}

qlonglong CaptureSessionBridge::packetsDropped() const {
    return static_cast<qlonglong>(session_->packets_lost());
}

qlonglong CaptureSessionBridge::liveQueueDroppedPackets() const {
    return session_->live() ? static_cast<qlonglong>(session_->live()->ring_dropped()) : 0;
}

// The average over the whole capture, not the present rate: 2,400,000 points in 10 s give 240,000.
// Before any time has passed it is 0, which also keeps the division from a zero. The telemetry
// takes its rate from the stream's own counters instead.
qlonglong CaptureSessionBridge::pointsPerSecond() const {
    const double seconds = sessionSeconds();
    return seconds > 0.0 ? static_cast<qlonglong>(static_cast<double>(status_.points_received) / seconds) : 0;
}

qlonglong CaptureSessionBridge::imuSamplesRecorded() const {
    return static_cast<qlonglong>(status_.imu_samples_received);
}

qlonglong CaptureSessionBridge::pointsRecorded() const {
    // Once a capture records, what its file holds; before, the points the preview decoded.
    const capture::CaptureState state = session_->state();
    if (state == capture::CaptureState::Ready || state == capture::CaptureState::Idle) {
        return static_cast<qlonglong>(status_.points_received);
    }
    return static_cast<qlonglong>(session_->point_returns_recorded());
}

QString CaptureSessionBridge::elapsedText() const {
    return qt(capture::elapsed_text(sessionSeconds()));
}

// Megabytes of a million bytes: 50,000,000 bytes in 10 s give 5.0. This is an average over the
// capture as well.
double CaptureSessionBridge::writeRateMBps() const {
    const double seconds = sessionSeconds();
    return seconds > 0.0 ? static_cast<double>(session_->bytes_recorded()) / 1e6 / seconds : 0.0;
}

double CaptureSessionBridge::recorderWaitSeconds() const {
    return session_->recorder_wait_seconds();
}

bool CaptureSessionBridge::recorderHeld() const {
    return session_->recorder_held();
}

// Built the same way as the device's health: one reading, from which the next three properties
// each take one part.
capture::SectionWord CaptureSessionBridge::recorderHealth() const {
    return capture::recorder_word(session_->recorder_reading());
}

QString CaptureSessionBridge::recorderWord() const {
    return qt(recorderHealth().word);
}

QString CaptureSessionBridge::recorderRole() const {
    return qt(recorderHealth().role);
}

QString CaptureSessionBridge::recorderNote() const {
    return qt(recorderHealth().note);
}

qlonglong CaptureSessionBridge::recorderDroppedPackets() const {
    return static_cast<qlonglong>(session_->recorder_lost());
}

qlonglong CaptureSessionBridge::deviceLostPackets() const {
    return static_cast<qlonglong>(session_->lost_before_recorder());
}

// The share lost before the recorder, out of all that was sent. With 9,900 packets recorded and
// 100 lost, 60 of them before the recorder, this gives 0.6, while lossPercent() gives 1.0. Both
// divide by recorded plus lost, so the two figures can be compared.
double CaptureSessionBridge::deviceLossPercent() const {
    const double sent = static_cast<double>(session_->packets_recorded() + session_->packets_lost());
    return sent > 0.0 ? static_cast<double>(deviceLostPackets()) * 100.0 / sent : 0.0;
}

double CaptureSessionBridge::lossPercent() const {
    const double recorded = static_cast<double>(session_->packets_recorded());
    const double dropped = static_cast<double>(session_->packets_lost());
    // With nothing recorded and nothing lost the answer is 0, not the undefined result of dividing
    // by zero.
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
    // The added text brings its own full stop, so the worker's status text is expected to end
    // without one.
    if (status_.tracking_state == TrackingState::Initialising) {
        text += QStringLiteral(". Hold the sensor still.");
    }
    return text;
}

QString CaptureSessionBridge::mappingWait() const {
    return qt(session_->mapping_wait().doing);
}

QString CaptureSessionBridge::mappingWaitReason() const {
    return qt(session_->mapping_wait().reason);
}

bool CaptureSessionBridge::mappingWaitMapsScans() const {
    return session_->mapping_wait().scans_mapped;
}

// The backlog comes from the last poll and the losses are read fresh. The result also feeds
// verdict(), so the verdict and this reason cannot tell different stories.
QString CaptureSessionBridge::mappingBehindReason() const {
    return qt(
        capture::mapping_behind_text(status_, poll_memory_.backlog, session_->recording_loss().datagrams()));
}

capture::MappingVerdict CaptureSessionBridge::verdict() const {
    return capture::mapping_verdict(status_, session_->mapping_wait(), mappingBehindReason().toStdString());
}

QString CaptureSessionBridge::mappingVerdict() const {
    return qt(verdict().word);
}

QString CaptureSessionBridge::mappingVerdictRole() const {
    return QString::fromLatin1(capture::verdict_role_name(verdict().role));
}

QString CaptureSessionBridge::mappingVerdictNote() const {
    return qt(verdict().note);
}

// The role below is taken from the same call with the same three arguments. If one of them is
// changed here, it must be changed there too, or the colour would no longer match the words.
QString CaptureSessionBridge::mappingSummary() const {
    return qt(capture::mapping_summary(status_, session_->mapping_wait(), poll_memory_.backlog).text);
}

QString CaptureSessionBridge::mappingSummaryRole() const {
    return QString::fromLatin1(capture::verdict_role_name(
        capture::mapping_summary(status_, session_->mapping_wait(), poll_memory_.backlog).role));
}

QString CaptureSessionBridge::mappingFailureReason() const {
    return qt(status_.failure_reason);
}

QString CaptureSessionBridge::mappingPositionText() const {
    // Without tracking a dash is shown, since 0.00, 0.00, 0.00 would read as a real position.
    if (!status_.tracking) {
        return QStringLiteral("—");
    }
    return QStringLiteral("%1, %2, %3 m")
        .arg(status_.position[0], 0, 'f', 2)
        .arg(status_.position[1], 0, 'f', 2)
        .arg(status_.position[2], 0, 'f', 2);
}

QString CaptureSessionBridge::loopStatusText() const {
    return qt(loop_status_text(status_));
}

QString CaptureSessionBridge::accumulatedPointsWarning() const {
    return qt(accumulated_points_warning(status_));
}

QString CaptureSessionBridge::degenerateScansText() const {
    return qt(degenerate_scans_text(status_));
}

bool CaptureSessionBridge::mappingFailed() const {
    return status_.failed;
}

bool CaptureSessionBridge::mappingRebuildingViewport() const {
    return status_.rebuilding_viewport;
}

// Reads the same field as tracking(), so it follows the present state and turns false again when
// the worker no longer tracks.
bool CaptureSessionBridge::mappingInitialized() const {
    return status_.tracking;
}

bool CaptureSessionBridge::cameraColouringMap() const {
    return status_.coloured_points > 0;
}

// Depends on lidar_validated, not on calibrated, so cameraCalibrated() can be true while this is
// false.
bool CaptureSessionBridge::cameraSteeringPose() const {
    return rig_.camera.lidar_validated;
}

bool CaptureSessionBridge::mappingCatchingUp() const {
    return mapping_catching_up(status_);
}

bool CaptureSessionBridge::geometryDegenerate() const {
    return geometry_degenerate(status_);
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

// The backlog in packets; mappingLagSeconds() gives it as time.
qlonglong CaptureSessionBridge::mappingLagCount() const {
    return static_cast<qlonglong>(status_.queued_packets);
}

// Packets the mapping did not take in, as its status counts them. packetsDropped() is another
// figure, kept by the session, and the two need not agree.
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
    return qt(scan_quality_name(status_));
}

QString CaptureSessionBridge::scanQualityAdvice() const {
    return qt(status_.scan_quality_advice);
}

QString CaptureSessionBridge::scanQualityEvidence() const {
    return qt(status_.scan_quality_evidence);
}

bool CaptureSessionBridge::scanQualityActionable() const {
    return scan_quality_actionable(status_);
}

QString CaptureSessionBridge::calibrationError() const {
    return calibration_error_;
}

bool CaptureSessionBridge::cameraCalibrated() const {
    return rig_.camera.calibrated;
}

QString CaptureSessionBridge::captureStorageText() const {
    // Bytes per second as the file grows on disk, compressed: the same unit the free space is
    // in, and what the rest of the capture will take of it.
    const double seconds = sessionSeconds();
    // The average growth of the file so far: 600 MB after 60 s is 10 MB a second, at which 36 GB
    // of room last 3,600 s. Before the first second is counted the rate stays 0.
    double bytes_per_second = seconds > 0.0 ? static_cast<double>(session_->file_bytes()) / seconds : 0.0;
    // The time left is the room over the rate at which the capture fills it; while the LiDAR is
    // silent, or a whole second went by with nothing written, nothing fills it at that rate.
    const std::vector<capture::HealthSample>& samples = timeline_.samples();
    // Looks at the newest telemetry sample, in which a missing write rate counts as nothing
    // written. Outside a capture and during a pause the test is left out, because no writing is
    // expected then.
    const bool nothing_written = isCapturing() && !isPaused() && !samples.empty() &&
                                 samples.back().values[2].value_or(0.0) <= 0.0;  // writeRate
    if (session_->stream_silence().points || nothing_written) {
        bytes_per_second = 0.0;
    }
    return qt(recording::free_space_text(
        recording::estimate_recording_time(session_->capture_free_bytes(), bytes_per_second)));
}

QVariantList CaptureSessionBridge::eventLog() const {
    return event_log_;
}

QVariantMap CaptureSessionBridge::eventCounts() const {
    return event_counts_;
}

bool CaptureSessionBridge::captureStorageSufficient() const {
    // By the rule of the recorder's gate, so the colour of the free space never says otherwise.
    const std::optional<std::uint64_t> free = captureFreeBytes();
    // When the free space cannot be determined there is no value, and that counts as not
    // sufficient.
    return free && *free >= kCaptureStorageMinimumBytes;
}

std::optional<std::uint64_t> CaptureSessionBridge::captureFreeBytes() const {
    return session_->capture_free_bytes();
}

bool CaptureSessionBridge::captureFolderWritable() const {
    return session_->capture_folder_writable();
}

QString CaptureSessionBridge::deviceBroadcastCode() const {
    return qt(device_.broadcast_code);
}

// As in the other device setters, an unchanged value is neither stored nor signalled, so a view
// that writes back what it has just read sets nothing in motion. The text is taken as it is;
// deviceSettingsError() says what is wrong with it.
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

// The text is parsed first and compared as an enum, so two spellings that parse to the same mode
// are no change. The new mode is stored now but does not alter a connection that is already open.
void CaptureSessionBridge::setDeviceReturnMode(const QString& value) {
    const auto next = livox_avia::parse_return_mode(utf8(value));
    if (next != device_.return_mode) {
        device_.return_mode = next;
        persistDeviceSettings();
        noteEvent(QStringLiteral("Return mode set to %1; the Livox Avia takes it when it is next connected")
                      .arg(qt(livox_avia::return_mode_label(next))));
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
        noteEvent(QStringLiteral("Scan pattern set to %1; the Livox Avia takes it when it is next connected")
                      .arg(qt(livox_avia::scan_pattern_label(next))));
    }
}

QString CaptureSessionBridge::captureProfile() const {
    return qt(capture_profile_id(profile_));
}

// Changes the profile outside a capture: the choice is stored, the worker gets its new
// configuration at once, and the LiDAR settings are brought in line with the profile's advice.
void CaptureSessionBridge::setCaptureProfile(const QString& value) {
    const CaptureProfile next = parse_capture_profile(utf8(value));
    if (next == profile_) {
        return;
    }
    if (isCapturing()) {
        // The running capture maps with the profile it started with, and the stored choice and
        // the LiDAR settings must keep describing it; the views are told so they show it again.
        noteWarning(QStringLiteral("The capture profile cannot change while a capture is running."));
        emit deviceSettingsChanged();
        return;
    }
    profile_ = next;
    QSettings().setValue(QStringLiteral("capture/profile"), qt(capture_profile_id(profile_)));
    worker_->reconfigure(mappingConfig());
    noteEvent(QStringLiteral("Capture profile: %1 (%2)")
                  .arg(qt(capture_profile_id(profile_)), qt(capture_profile_summary(profile_))));
    const DeviceAdvice advice = capture_profile_device_advice(profile_);
    // The advice replaces a return mode or scan pattern the operator had picked. Either can be set
    // again afterwards, since it is applied at the change of profile alone.
    if (device_.return_mode != advice.return_mode || device_.scan_pattern != advice.scan_pattern) {
        device_.return_mode = advice.return_mode;
        device_.scan_pattern = advice.scan_pattern;
        persistDeviceSettings();
        noteEvent(QStringLiteral("Profile set the LiDAR to %1 / %2 - %3")
                      .arg(qt(livox_avia::return_mode_label(device_.return_mode)),
                           qt(livox_avia::scan_pattern_label(device_.scan_pattern)), qt(advice.reason)));
    }
    // Sent even when the LiDAR settings already matched and persistDeviceSettings() was not
    // called. When it was, the views get the signal twice, which does no more than make them read
    // again.
    emit deviceSettingsChanged();
    announceChanges();
}

int CaptureSessionBridge::deviceDataPort() const {
    return device_.data_port;
}

void CaptureSessionBridge::setDeviceDataPort(int value) {
    // Clamped before it is narrowed to 16 bits: 70000 becomes 65535, where the bare cast would
    // wrap round to 4464. The IMU port is treated alike.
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
    // Held between half a second and two minutes: 100 becomes 500. The caller's number may
    // therefore differ from what the property shows afterwards.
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

// Checks the settings as they are now by the same rule as loadDeviceSettings(); an empty text
// means they pass. A set that fails here would be replaced by the defaults when it is next loaded.
QString CaptureSessionBridge::deviceSettingsError() const {
    return qt(livox_avia::validate_device_settings(device_));
}

QString CaptureSessionBridge::captureProfileSummary() const {
    return qt(capture_profile_summary(profile_));
}

QString CaptureSessionBridge::captureDirectory() const {
    // Read from the settings with each call and not kept in a member, so the session, which asks
    // through its inputs, and the views see the same folder.
    const QString stored = QSettings().value(QStringLiteral("capture/directory")).toString();
    return stored.isEmpty() ? default_capture_directory() : stored;
}

void CaptureSessionBridge::setCaptureDirectory(const QString& value) {
    // Compared with the folder in effect, stored or default. Choosing the default folder by name
    // while nothing is stored thus leaves the settings without an entry.
    if (value == captureDirectory()) {
        return;
    }
    QSettings settings;
    // An empty value removes the entry, so the folder follows the default again, also if the
    // documents folder moves later.
    if (value.isEmpty()) {
        settings.remove(QStringLiteral("capture/directory"));
    } else {
        settings.setValue(QStringLiteral("capture/directory"), value);
    }
    emit captureDirectoryChanged();
    capture_folder_moved_ = true;
    announceChanges();
}

QVariantMap CaptureSessionBridge::telemetry() const {
    return telemetry_;
}

// Each entry is one id|label|help string from option_list(). The id is the part that the setter
// parses.
QStringList CaptureSessionBridge::deviceReturnModeOptions() const {
    return option_list(livox_avia::return_mode_choices());
}

QStringList CaptureSessionBridge::deviceScanPatternOptions() const {
    return option_list(livox_avia::scan_pattern_choices());
}

}  // namespace zavrin::desktop
