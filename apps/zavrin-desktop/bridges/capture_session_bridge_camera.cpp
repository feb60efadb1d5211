// The capture bridge's colour camera: its settings, the listing of cameras, what the camera step
// of the pump reports with the live preview, and the read-outs. The running camera is the capture
// session's. The program has no camera driver: the settings are held, checked and persisted, and
// opening the camera ends with the driver sentence unless a camera backend was handed in.

#include "bridges/bridge_text.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "shell/camera_frame_image_provider.hpp"

#include "capture/camera_readout_texts.hpp"

#include <QImage>
#include <QSettings>

#include <algorithm>

namespace zavrin::desktop {

namespace {

// This sentence is the camera error in two places: refreshCameras sets it when no backend is
// present, and startCameraIfEnabled sets it before it would open a camera.
const QString kNoCameraDriver =
    QStringLiteral("Intel RealSense D455 support was not compiled into this build");

// A width of 640 and a height of 480 give "640x480". The options list, the current value and the
// match in setCameraResolution all use this text, so a change of format here changes all three
// together.
QString resolution_text(std::uint32_t width, std::uint32_t height) {
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

// Loading and saving both build the key here, inside the "camera" group. A control with key k is
// therefore stored under camera/picture/k, apart from the fixed fields.
QString picture_key(const camera::PictureControl& control) {
    return QStringLiteral("picture/") + QLatin1String(control.key);
}

// The built-in set that replaces a stored record which fails the check (the serial is kept).
camera::ColourCameraSettings built_in_settings(const std::string& serial) {
    // Apart from the serial, the fields hold what a default-constructed record gives. Those values
    // do not come from the fallbacks listed in loadCameraSettings.
    camera::ColourCameraSettings settings;
    settings.serial = serial;
    return settings;
}

}  // namespace

// Fills camera_enabled_ and camera_settings_ from the stored "camera" group, then checks the
// record as a whole. It neither opens a camera nor emits a signal. The key names must match those
// in persistCameraSettings, because a key renamed on one side makes the value fall back silently
// at the next load.
void CaptureSessionBridge::loadCameraSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("camera"));
    // The fallback stands in for a missing key only. Stored text that does not convert to a number
    // reads as 0, and it is then up to the check at the end to accept or refuse it.
    auto read = [&settings](const char* key, std::uint32_t fallback) {
        return settings.value(QLatin1String(key), fallback).toUInt();
    };
    auto flag = [&settings](const char* key, bool fallback) {
        return settings.value(QLatin1String(key), fallback).toBool();
    };
    // The switch is kept outside the settings record, so it survives when a record that fails the
    // check is replaced below.
    camera_enabled_ = flag("enabled", false);
    camera::ColourCameraSettings& s = camera_settings_;
    s.serial = settings.value(QStringLiteral("serial")).toString().toStdString();
    s.auto_exposure = flag("autoExposure", true);
    s.exposure_us = read("exposureUs", 10000);
    s.gain = read("gain", 32);
    s.frame_rate_hz = read("frameRateHz", 30);
    s.powerline_hz = read("powerlineHz", 50);
    s.width = read("colourWidth", 640);
    s.height = read("colourHeight", 480);
    s.stream_infrared = flag("streamInfrared", false);
    s.infrared_exposure_us = read("infraredExposureUs", 8000);
    s.infrared_gain = read("infraredGain", 16);
    s.external_trigger = flag("externalTrigger", false);
    s.auto_white_balance = flag("autoWhiteBalance", true);
    s.white_balance_k = read("whiteBalanceK", 4600);
    for (const camera::PictureControl& control : camera::camera_picture_controls()) {
        // A missing key means that the control has no override, which is different from a stored
        // 0. Without this test toInt would turn every missing key into an override of 0.
        if (settings.contains(picture_key(control))) {
            s.picture_controls[control.slot] = settings.value(picture_key(control)).toInt();
        }
    }
    // The check is all or nothing: one bad field discards every stored value except the serial.
    // The stored record itself is not rewritten here, so it stays as it was until the next
    // persistCameraSettings.
    if (!camera::validate_camera_settings(s).empty()) {
        s = built_in_settings(s.serial);
    }
}

// Writes the switch and the whole record, whichever field changed, and then announces the change.
// Values are saved without being checked, so a record that fails the check can be stored;
// cameraSettingsError reports it meanwhile and the next load replaces it.
void CaptureSessionBridge::persistCameraSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("camera"));
    const camera::ColourCameraSettings& s = camera_settings_;
    settings.setValue(QStringLiteral("enabled"), camera_enabled_);
    settings.setValue(QStringLiteral("serial"), qt(s.serial));
    settings.setValue(QStringLiteral("autoExposure"), s.auto_exposure);
    settings.setValue(QStringLiteral("exposureUs"), s.exposure_us);
    settings.setValue(QStringLiteral("gain"), s.gain);
    settings.setValue(QStringLiteral("frameRateHz"), s.frame_rate_hz);
    settings.setValue(QStringLiteral("powerlineHz"), s.powerline_hz);
    settings.setValue(QStringLiteral("colourWidth"), s.width);
    settings.setValue(QStringLiteral("colourHeight"), s.height);
    settings.setValue(QStringLiteral("streamInfrared"), s.stream_infrared);
    settings.setValue(QStringLiteral("infraredExposureUs"), s.infrared_exposure_us);
    settings.setValue(QStringLiteral("infraredGain"), s.infrared_gain);
    settings.setValue(QStringLiteral("externalTrigger"), s.external_trigger);
    settings.setValue(QStringLiteral("autoWhiteBalance"), s.auto_white_balance);
    settings.setValue(QStringLiteral("whiteBalanceK"), s.white_balance_k);
    for (const camera::PictureControl& control : camera::camera_picture_controls()) {
        const auto& value = s.picture_controls[control.slot];
        if (value) {
            settings.setValue(picture_key(control), *value);
        } else {
            // A cleared override has to be deleted from the store. If the old key stayed,
            // loadCameraSettings would find it and bring the override back at the next start.
            settings.remove(picture_key(control));
        }
    }
    emit cameraSettingsChanged();
}

// Without a camera backend, opening a listed camera ends with the driver sentence.
void CaptureSessionBridge::startCameraIfEnabled() {
    if (!camera_enabled_) {
        // Switching off also takes away an earlier error, so a disabled camera does not go on
        // showing why it once failed to open.
        stopCamera();
        camera_error_.clear();
        return;
    }
    // A camera that is already active is left alone. This lets refreshCameras call this method
    // after each listing without interrupting the frames.
    if (session_->camera().active()) {
        return;
    }
    // Closes what is left of an earlier camera and empties the preview before the remaining
    // checks, so an early return below does not leave an old picture on show.
    stopCamera();
    // With nothing listed there is nothing to open. The error text is kept, so a disconnect
    // sentence set by takeCameraReport stays readable until a later start clears it.
    if (camera_devices_.isEmpty()) {
        return;
    }
    if (!camera_backend_.present()) {
        camera_error_ = kNoCameraDriver;
        return;
    }
    startCameraSource();
}

// Clears the old error first, so that a refusal which arrives later in a camera report stands
// alone. The outcome of opening is not read here: takeCameraReport receives the refusal or the
// start of streaming.
void CaptureSessionBridge::startCameraSource() {
    camera_error_.clear();
    session_->open_camera(camera_backend_, camera_settings_);
}

// Closes the session's camera and clears what the interface shows of its last frame. It can be
// called when no preview provider is set, and it leaves camera_error_ and the device list
// untouched, which the disconnect path relies on.
void CaptureSessionBridge::stopCamera() {
    session_->close_camera();
    if (live_camera_ != nullptr) {
        live_camera_->clear();
    }
    camera_frame_id_.clear();
    camera_frame_status_.clear();
}

// The running camera was opened through the former backend, so it is stopped before that backend
// is replaced. The refresh then lists the new backend's cameras and opens one if the camera is
// enabled. Handing in a backend that is not present leads to the driver sentence instead.
void CaptureSessionBridge::useCameraBackend(camera::ColourCameraBackend backend) {
    stopCamera();
    camera_backend_ = std::move(backend);
    refreshCameras();
}

// The listing runs here and now: a backend lists what is attached without waiting on a device.
void CaptureSessionBridge::refreshCameras() {
    // The former list is kept for the comparison below, so that a refresh which finds the same
    // serials in the same order does not emit cameraSettingsChanged from here.
    const QStringList before = camera_devices_;
    camera_devices_.clear();
    if (!camera_backend_.present()) {
        camera_error_ = kNoCameraDriver;
        emit cameraSettingsChanged();
        announceChanges();
        return;
    }
    for (const std::string& serial : camera_backend_.list_serials()) {
        camera_devices_.append(qt(serial));
    }
    // The list must be filled before this call, because startCameraIfEnabled gives up on an empty
    // list.
    startCameraIfEnabled();
    if (camera_devices_ != before) {
        emit cameraSettingsChanged();
    }
    announceChanges();
}

// Common end of the camera setters, called once the field has been changed. It saves in every
// case, then brings an open camera up to date: in place when restart is false, or by closing and
// opening it again when restart is true.
void CaptureSessionBridge::applyCameraSettings(bool restart) {
    persistCameraSettings();
    // With no open camera, saving is enough: startCameraSource passes the current record when a
    // camera is next opened.
    if (!session_->camera().open_now()) {
        return;
    }
    if (!restart) {
        // Also while recording: the open camera takes these without a pause in its frames.
        session_->apply_camera_settings(camera_settings_);
        return;
    }
    // A restart would break the run of frames in the middle of a recording. The new value is
    // already saved and held, but the open camera goes on with the old one until it is next
    // opened.
    if (session_->state() == capture::CaptureState::Capturing) {
        return;
    }
    // The explicit stop is needed, since startCameraIfEnabled returns at once while a camera is
    // active and the new settings would not be used.
    stopCamera();
    startCameraIfEnabled();
    announceChanges();
}

// --- What the camera step of the pump reported ---

void CaptureSessionBridge::takeCameraReport(const capture::CameraStepReport& report) {
    // The refusal is the reason opening failed, and it becomes the camera error as it stands.
    if (report.refused) {
        camera_error_ = qt(*report.refused);
    }
    if (report.streaming_started) {
        // The model goes to mapping whether or not the device reports a lens: the rig file's wins
        // over the device's and serves on its own.
        applyCameraModel();
    }
    // Events are recorded before the disconnect branch returns, so those that came with the
    // disconnect are kept too.
    noteDeviceEvents(report.events);
    // The note's text is not taken from the report. The signal makes the interface read
    // cameraControlsNote again, which asks the session's counters.
    if (report.note) {
        emit cameraSettingsChanged();
    }
    if (report.disconnected) {
        camera_error_ = QLatin1String(capture::kCameraDisconnectedError);
        // Emptying the list makes cameraAttached false and keeps startCameraIfEnabled from trying
        // the lost device. A later refreshCameras has to list it again before it can be opened.
        camera_devices_.clear();
        stopCamera();
        emit cameraSettingsChanged();
        return;
    }
    // Reached only when the camera did not disconnect in this step; otherwise a last preview would
    // refill what stopCamera had just cleared.
    if (report.preview && live_camera_ != nullptr) {
        showCameraPreview(*report.preview);
    }
}

// Hands one frame to the image provider and updates the texts that go with it. The caller has
// already checked that live_camera_ is set. Any pixel format other than Grey8 is read as three
// bytes per pixel in blue, green, red order.
void CaptureSessionBridge::showCameraPreview(const camera::CameraFrame& image) {
    const bool grey = image.pixel_format == camera::PixelFormat::Grey8;
    const int width = static_cast<int>(image.width);
    // The row length is given because the rows are packed, while QImage would otherwise assume
    // rows padded to a multiple of 4 bytes. A colour row 642 pixels wide takes 1926 bytes here,
    // but QImage would expect 1928 and the picture would slant.
    const QImage wrapped(image.bytes.data(), width, static_cast<int>(image.height), grey ? width : 3 * width,
                         grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
    // The wrapped image merely points into the frame's bytes. The deep copy lets the provider keep
    // the picture after the frame has gone.
    live_camera_->setFrame(wrapped.copy());
    // The id is the count of previews shown, written as text, so it moves on with the count and
    // not with the content of the picture.
    camera_frame_id_ = QString::number(session_->camera().counters().previews_shown());
    camera_frame_status_ = qt(capture::camera_preview_status(image));
    camera_timestamp_text_ = QLatin1String(camera::timestamp_source_text(image.timestamp_source));
}

// Writing the present value does nothing, which also keeps the event log free of repeats.
// Otherwise the switch is saved first, and startCameraIfEnabled then either opens a camera or
// closes the running one.
void CaptureSessionBridge::setCameraEnabled(bool enabled) {
    if (enabled == camera_enabled_) {
        return;
    }
    camera_enabled_ = enabled;
    persistCameraSettings();
    startCameraIfEnabled();
    noteEvent(enabled ? QStringLiteral("Camera enabled") : QStringLiteral("Camera disabled"));
    announceChanges();
}

// Another serial means another device, so the camera is closed and opened again and not adjusted
// in place. An unchanged serial returns early and leaves a running camera undisturbed.
void CaptureSessionBridge::setCameraSerial(const QString& serial) {
    if (serial.toStdString() == camera_settings_.serial) {
        return;
    }
    camera_settings_.serial = serial.toStdString();
    persistCameraSettings();
    stopCamera();
    startCameraIfEnabled();
    announceChanges();
}

// Settings that need the camera restarted: frame rate, size, infrared and trigger. The others are
// handed to the running camera as they change.
template <typename Field>
void CaptureSessionBridge::writeCameraSetting(Field& field, Field value, bool restart) {
    // Both parameters must deduce the same type, which is why the setters convert to
    // std::uint32_t. The field is a reference into camera_settings_, so it has to be assigned
    // before applyCameraSettings saves that record.
    if (field == value) {
        return;
    }
    field = value;
    applyCameraSettings(restart);
}

namespace {
// The guards of the numeric fields: a negative value, or one that must be positive and is not,
// is ignored. What the camera accepts is the settings check's business, not the setter's.
bool not_negative(int value) {
    return value >= 0;
}
bool positive(int value) {
    return value > 0;
}
}  // namespace

void CaptureSessionBridge::setCameraAutoExposure(bool value) {
    writeCameraSetting(camera_settings_.auto_exposure, value, false);
}
void CaptureSessionBridge::setCameraStreamInfrared(bool value) {
    writeCameraSetting(camera_settings_.stream_infrared, value, true);
}
void CaptureSessionBridge::setCameraExternalTrigger(bool value) {
    writeCameraSetting(camera_settings_.external_trigger, value, true);
}
void CaptureSessionBridge::setCameraAutoWhiteBalance(bool value) {
    writeCameraSetting(camera_settings_.auto_white_balance, value, false);
}
void CaptureSessionBridge::setCameraExposureUs(int value) {
    // The guard comes before the conversion because a negative int wraps: -1 would become
    // 4294967295. Zero is let through here, whereas the fields guarded by positive ignore it too.
    if (not_negative(value)) writeCameraSetting(camera_settings_.exposure_us, std::uint32_t(value), false);
}
void CaptureSessionBridge::setCameraGain(int value) {
    if (not_negative(value)) writeCameraSetting(camera_settings_.gain, std::uint32_t(value), false);
}
void CaptureSessionBridge::setCameraFrameRateHz(int value) {
    if (positive(value)) writeCameraSetting(camera_settings_.frame_rate_hz, std::uint32_t(value), true);
}
void CaptureSessionBridge::setCameraPowerlineHz(int value) {
    if (not_negative(value)) writeCameraSetting(camera_settings_.powerline_hz, std::uint32_t(value), false);
}
void CaptureSessionBridge::setCameraInfraredExposureUs(int value) {
    if (positive(value)) {
        writeCameraSetting(camera_settings_.infrared_exposure_us, std::uint32_t(value), true);
    }
}
void CaptureSessionBridge::setCameraInfraredGain(int value) {
    if (not_negative(value)) writeCameraSetting(camera_settings_.infrared_gain, std::uint32_t(value), true);
}
void CaptureSessionBridge::setCameraWhiteBalanceK(int value) {
    if (positive(value)) writeCameraSetting(camera_settings_.white_balance_k, std::uint32_t(value), false);
}

// Accepts only a text that equals one of the offered choices, such as "640x480" if that size is
// offered. Anything else falls out of the loop and changes nothing.
void CaptureSessionBridge::setCameraResolution(const QString& value) {
    for (const camera::CameraResolution& choice : camera::camera_resolution_choices()) {
        if (value != resolution_text(choice.width, choice.height)) continue;
        if (choice.width == camera_settings_.width && choice.height == camera_settings_.height) return;
        // Width and height are set together before a single apply, so the camera restarts once and
        // is not opened with the new width and the old height.
        camera_settings_.width = choice.width;
        camera_settings_.height = choice.height;
        applyCameraSettings(true);
        return;
    }
}

// Sets or clears the override of one picture control. An unknown key is ignored. The control's
// minimum and maximum are not applied here.
void CaptureSessionBridge::setCameraPictureControl(const QString& key, const QVariant& value) {
    for (const camera::PictureControl& control : camera::camera_picture_controls()) {
        if (key != QLatin1String(control.key)) continue;
        std::optional<std::int32_t> next;
        bool read = false;
        // A value that cannot be read as a whole decimal number clears the override: " 12 " stores
        // 12, while "12.5", an empty text or an undefined value leaves next empty.
        const int number =
            value.isValid() && !value.isNull() ? value.toString().trimmed().toInt(&read, 10) : 0;
        if (read) next = number;
        writeCameraSetting(camera_settings_.picture_controls[control.slot], next, false);
        return;
    }
}

// Drops all overrides and turns automatic white balance back on. When neither would change
// anything it returns early, so nothing is saved or sent to the camera.
void CaptureSessionBridge::resetCameraPictureControls() {
    const bool any_override =
        std::any_of(camera_settings_.picture_controls.begin(), camera_settings_.picture_controls.end(),
                    [](const auto& control) { return control.has_value(); });
    if (!any_override && camera_settings_.auto_white_balance) {
        return;
    }
    camera_settings_.picture_controls = {};
    camera_settings_.auto_white_balance = true;
    applyCameraSettings(false);
}

// --- Read-outs ---

bool CaptureSessionBridge::cameraEnabled() const {
    return camera_enabled_;
}
QString CaptureSessionBridge::cameraSerial() const {
    return qt(camera_settings_.serial);
}
QStringList CaptureSessionBridge::cameraDevices() const {
    return camera_devices_;
}
bool CaptureSessionBridge::cameraAutoExposure() const {
    return camera_settings_.auto_exposure;
}
bool CaptureSessionBridge::cameraStreamInfrared() const {
    return camera_settings_.stream_infrared;
}
bool CaptureSessionBridge::cameraExternalTrigger() const {
    return camera_settings_.external_trigger;
}
bool CaptureSessionBridge::cameraAutoWhiteBalance() const {
    return camera_settings_.auto_white_balance;
}
int CaptureSessionBridge::cameraExposureUs() const {
    return static_cast<int>(camera_settings_.exposure_us);
}
int CaptureSessionBridge::cameraGain() const {
    return static_cast<int>(camera_settings_.gain);
}
int CaptureSessionBridge::cameraFrameRateHz() const {
    return static_cast<int>(camera_settings_.frame_rate_hz);
}
int CaptureSessionBridge::cameraPowerlineHz() const {
    return static_cast<int>(camera_settings_.powerline_hz);
}
int CaptureSessionBridge::cameraInfraredExposureUs() const {
    return static_cast<int>(camera_settings_.infrared_exposure_us);
}
int CaptureSessionBridge::cameraInfraredGain() const {
    return static_cast<int>(camera_settings_.infrared_gain);
}
int CaptureSessionBridge::cameraWhiteBalanceK() const {
    return static_cast<int>(camera_settings_.white_balance_k);
}
QString CaptureSessionBridge::cameraResolution() const {
    return resolution_text(camera_settings_.width, camera_settings_.height);
}
QStringList CaptureSessionBridge::cameraResolutionOptions() const {
    QStringList options;
    for (const camera::CameraResolution& choice : camera::camera_resolution_choices()) {
        options << resolution_text(choice.width, choice.height);
    }
    return options;
}

// Builds one row per control for the interface. A control without an override carries an invalid
// QVariant as its value, and passing that back to setCameraPictureControl clears the override
// again.
QVariantList CaptureSessionBridge::cameraPictureControls() const {
    QVariantList rows;
    for (const camera::PictureControl& control : camera::camera_picture_controls()) {
        const auto& value = camera_settings_.picture_controls[control.slot];
        rows.append(QVariantMap{{QStringLiteral("key"), QLatin1String(control.key)},
                                {QStringLiteral("label"), QLatin1String(control.label)},
                                {QStringLiteral("min"), control.minimum},
                                {QStringLiteral("max"), control.maximum},
                                {QStringLiteral("value"), value ? QVariant(*value) : QVariant()}});
    }
    return rows;
}

QString CaptureSessionBridge::cameraControlsNote() const {
    return qt(session_->camera().counters().note());
}
// Checked afresh on each read, so it follows the held record even while no camera is open. An
// empty text means that the record passes.
QString CaptureSessionBridge::cameraSettingsError() const {
    return qt(camera::validate_camera_settings(camera_settings_));
}
QString CaptureSessionBridge::cameraSettingsWarning() const {
    return qt(camera::mains_flicker_advice(camera_settings_));
}

// Tells whether the last listing found a camera, not whether one is open. It turns false when a
// disconnect empties the list.
bool CaptureSessionBridge::cameraAttached() const {
    return !camera_devices_.isEmpty();
}
// Shown from the pump step that announced it, together with the lens the camera reported.
bool CaptureSessionBridge::cameraStreaming() const {
    return session_->camera().streaming();
}
QString CaptureSessionBridge::cameraError() const {
    return camera_error_;
}
QString CaptureSessionBridge::cameraStatusText() const {
    return qt(capture::camera_status_text(camera_enabled_, !camera_devices_.isEmpty(),
                                          camera_error_.toStdString(), session_->camera().view()));
}

// These counts come from the mapping status, unlike the recorded and dropped counts further down,
// which come from the session's camera. The two sets describe different stages and need not agree.
QString CaptureSessionBridge::cameraMappingSummary() const {
    capture::CameraMappingCounts counts;
    counts.frames_in = status_.camera_frames_in;
    counts.frames_used = status_.camera_frames_used;
    counts.coloured_points = status_.coloured_points;
    counts.undecodable = status_.camera_frames_undecodable;
    counts.before_lidar = status_.camera_frames_undated;
    counts.dropped = status_.camera_frames_trimmed;
    counts.refused = status_.camera_frames_refused;
    counts.intrinsics_known = status_.camera_model_present;
    return qt(capture::camera_mapping_summary(camera_enabled_, usingLiveSource(), counts,
                                              rig_.camera.lidar_validated));
}

QString CaptureSessionBridge::cameraFrameId() const {
    return camera_frame_id_;
}
QString CaptureSessionBridge::cameraFrameStatus() const {
    return camera_frame_status_;
}
QString CaptureSessionBridge::cameraIntrinsicsText() const {
    return qt(session_->camera().intrinsics_text());
}
QString CaptureSessionBridge::cameraTimestampText() const {
    return camera_timestamp_text_;
}
qlonglong CaptureSessionBridge::cameraFramesRecorded() const {
    return static_cast<qlonglong>(session_->camera().counters().frames_recorded());
}
qlonglong CaptureSessionBridge::cameraFramesDropped() const {
    return static_cast<qlonglong>(session_->camera().counters().frames_dropped());
}
qlonglong CaptureSessionBridge::cameraFramesUndecodable() const {
    return static_cast<qlonglong>(session_->camera().counters().device_counters().undecodable);
}
qlonglong CaptureSessionBridge::cameraDeviceDrops() const {
    return static_cast<qlonglong>(session_->camera().counters().device_counters().device_drops);
}

}  // namespace zavrin::desktop
