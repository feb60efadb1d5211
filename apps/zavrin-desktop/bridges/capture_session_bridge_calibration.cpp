// The capture bridge's calibration runs: the set-up values and their settings, the extrinsic
// solve and the time-offset measurement on the thread pool, the photometric capture the camera
// frames step, the Sequoia mount, accepting and discarding results, and the read-outs. The texts
// themselves are capture::calibration_readouts.

#include "bridges/bridge_text.hpp"
#include "bridges/capture_session_bridge.hpp"

#include "stores/capture_config_store.hpp"

#include "calibration/calibration_gates.hpp"
#include "platform/host_clock.hpp"
#include "rig/rig_calibration_file.hpp"

#include <QFutureWatcher>
#include <QSettings>

#include <cmath>
#include <filesystem>
#include <utility>

namespace zavrin::desktop {

namespace {

QString rig_path_text() {
    return QString::fromStdString(rig_calibration_path().string());
}

const char* const kNoRecordingChosen =
    "no recording chosen. Record several short still captures of different scenes with the camera and LiDAR "
    "both running, or choose existing session files.";

// The calibration jobs guard themselves and end every failure as a result of their own; a throw
// past that guard still reaches the operator as the result's error.
template <typename Result>
Result calibration_result(JobOutcome<Result> job) {
    if (job.value) return std::move(*job.value);
    Result failed;
    failed.error = std::move(job.failure);
    return failed;
}

}  // namespace

// --- Set-up ---

void CaptureSessionBridge::setUpCalibrationRuns() {
    loadCalibrationSettings();
    solve_watcher_ = new QFutureWatcher<JobOutcome<SessionSolveResult>>(this);
    time_offset_watcher_ = new QFutureWatcher<JobOutcome<TimeOffsetSessionResult>>(this);
    connect(solve_watcher_, &QFutureWatcherBase::finished, this, &CaptureSessionBridge::onCalibrationSolved);
    connect(time_offset_watcher_, &QFutureWatcherBase::finished, this,
            &CaptureSessionBridge::onTimeOffsetMeasured);
}

// The solve stops between its stages once asked; the time-offset measurement cannot be stopped.
// Neither is waited for: each holds only its own copies and the shared progress, so the
// recording is finalised at once and a job still running ends on its own.
void CaptureSessionBridge::cancelCalibrationJobs() {
    // The flag is shared with the running job, which polls it through the callable handed to
    // solve_from_sessions. Setting it with no job running does no harm, since solveCalibration
    // clears it before each launch.
    solve_cancel_->store(true);
    if (solve_watcher_) {
        // Drops the connections from the watcher to this bridge, so a job that ends later no
        // longer calls onCalibrationSolved on it. The null check covers a bridge whose
        // setUpCalibrationRuns has not run.
        solve_watcher_->disconnect(this);
    }
    if (time_offset_watcher_) {
        time_offset_watcher_->disconnect(this);
    }
}

void CaptureSessionBridge::loadCalibrationSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("calibration"));
    const QString mount = settings.value(QStringLiteral("mount"), QStringLiteral("forward")).toString();
    // A stored mount that is not among the presets falls back to forward, so mount_preset_ holds
    // one of the four known names from here on.
    mount_preset_ = calibrationMountPresets().contains(mount) ? mount : QStringLiteral("forward");
    // Offsets are stored and held in centimetres whatever unit is displayed. The unit setting only
    // changes how calibrationOffset and setCalibrationOffset convert.
    calibration_offset_cm_ = {settings.value(QStringLiteral("offsetXCm"), 0.0).toDouble(),
                              settings.value(QStringLiteral("offsetYCm"), 0.0).toDouble(),
                              settings.value(QStringLiteral("offsetZCm"), 0.0).toDouble()};
    canny_low_ = settings.value(QStringLiteral("cannyLow"), 10.0).toDouble();
    canny_high_ = settings.value(QStringLiteral("cannyHigh"), 30.0).toDouble();
    // Any stored text other than "in" reads as centimetres.
    offset_in_inches_ =
        settings.value(QStringLiteral("offsetUnit"), QStringLiteral("cm")).toString() == QStringLiteral("in");
}

// Writes the whole group on every change. The keys and the group name must match those in
// loadCalibrationSettings, otherwise a setting falls back to its default at the next start.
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

QString CaptureSessionBridge::calibrationMountPreset() const {
    return mount_preset_;
}

void CaptureSessionBridge::setCalibrationMountPreset(const QString& value) {
    // An unknown or unchanged name is ignored without a signal, so a control bound to the property
    // that writes its own value back does not set off another round of notifications.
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
    // Only "in" and "cm" are accepted. Other text leaves the unit as it was, although `inches` is
    // false for it.
    if ((inches || value == QStringLiteral("cm")) && inches != offset_in_inches_) {
        // Switching the unit leaves the held centimetres alone, so the same mount offset is shown
        // in the new unit: 25.4 cm reads as 10 in.
        offset_in_inches_ = inches;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

double CaptureSessionBridge::calibrationOffset(int axis) const {
    // An axis outside 0 to 2 reads as zero instead of indexing past the three-element array.
    if (axis < 0 || axis > 2) {
        return 0.0;
    }
    const double cm = calibration_offset_cm_[static_cast<std::size_t>(axis)];
    return offset_in_inches_ ? cm / 2.54 : cm;
}

void CaptureSessionBridge::setCalibrationOffset(int axis, double value) {
    // NaN and infinity are refused here because the value is persisted and later goes into the
    // solve as a measured offset.
    if (axis < 0 || axis > 2 || !std::isfinite(value)) {
        return;
    }
    // The value arrives in the displayed unit. With inches chosen, 4 becomes 10.16 cm, and
    // calibrationOffset divides by 2.54 again to give back 4.
    const double cm = offset_in_inches_ ? value * 2.54 : value;
    double& held = calibration_offset_cm_[static_cast<std::size_t>(axis)];
    // qFuzzyCompare is relative and cannot match a tiny value against zero, so both sides are
    // shifted by one. With 0.0 held and 0.0 entered it compares 1.0 with 1.0 and nothing is
    // written.
    if (!qFuzzyCompare(held + 1.0, cm + 1.0)) {
        held = cm;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

double CaptureSessionBridge::calibrationCannyLow() const {
    return canny_low_;
}

void CaptureSessionBridge::setCalibrationCannyLow(double value) {
    // Refuses negative and non-finite thresholds. The shift by one lets a threshold of zero be
    // compared, as in setCalibrationOffset.
    if (std::isfinite(value) && value >= 0.0 && !qFuzzyCompare(1.0 + value, 1.0 + canny_low_)) {
        canny_low_ = value;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

double CaptureSessionBridge::calibrationCannyHigh() const {
    return canny_high_;
}

void CaptureSessionBridge::setCalibrationCannyHigh(double value) {
    if (std::isfinite(value) && value >= 0.0 && !qFuzzyCompare(1.0 + value, 1.0 + canny_high_)) {
        canny_high_ = value;
        persistCalibrationSettings();
        emit calibrationChanged();
    }
}

QStringList CaptureSessionBridge::calibrationSessionPaths() const {
    // An explicit choice wins. Without one, the recording of a completed capture is offered, and
    // before that the list is empty, which solveCalibration turns into a result with an error.
    if (!calibration_session_paths_.isEmpty()) {
        return calibration_session_paths_;
    }
    return captureComplete() ? QStringList{sessionPath()} : QStringList{};
}

void CaptureSessionBridge::setCalibrationSessionPaths(const QStringList& value) {
    if (value != calibration_session_paths_) {
        calibration_session_paths_ = value;
        announceChanges();
    }
}

// Shows the held values in centimetres even when the chosen unit is inches.
QString CaptureSessionBridge::calibrationOffsetInCentimetres() const {
    return QStringLiteral("x %1  y %2  z %3 cm")
        .arg(calibration_offset_cm_[0], 0, 'f', 1)
        .arg(calibration_offset_cm_[1], 0, 'f', 1)
        .arg(calibration_offset_cm_[2], 0, 'f', 1);
}

QStringList CaptureSessionBridge::calibrationMountPresets() const {
    return {QStringLiteral("forward"), QStringLiteral("left"), QStringLiteral("right"),
            QStringLiteral("backward")};
}

QStringList CaptureSessionBridge::calibrationOffsetUnits() const {
    return {QStringLiteral("cm"), QStringLiteral("in")};
}

QString CaptureSessionBridge::calibrationFilePath() const {
    return rig_path_text();
}

// --- The rig in force ---

bool CaptureSessionBridge::adoptRigCalibration(const RigCalibration& rig) {
    // The file is written before the rig in memory changes. If the write fails, rig_ still holds
    // the calibration that was in force, and the callers keep their pending result so that
    // accepting can be tried again.
    if (!save_rig_calibration(rig_calibration_path(), rig)) {
        return false;
    }
    rig_ = rig;
    return true;
}

// Reconfiguring the worker starts its map afresh, so a capture in progress keeps the map it is
// drawing and the worker takes the new record when the capture ends.
void CaptureSessionBridge::applyRigToWorker() {
    // Only the flag is set here. rig_ already holds the new record, so the later reconfiguration
    // picks it up, together with anything else accepted in the meantime.
    if (isCapturing()) {
        rig_waits_for_capture_end_ = true;
        return;
    }
    worker_->reconfigure(mappingConfig());
}

// The rig file's intrinsics win over the ones the device reports; without either there is no
// camera model to hand over.
void CaptureSessionBridge::applyCameraModel() {
    if (!cameraSourceOpen()) {
        return;
    }
    const camera::CameraIntrinsicsReport reported = session_->camera().intrinsics();
    // The override is tested again below when the source is chosen. After this check at least one
    // of the two exists, so the reference binds to real intrinsics.
    if (!rig_.intrinsics_override && !reported.reported) {
        return;
    }
    const camera::CameraIntrinsics& intrinsics =
        rig_.intrinsics_override ? *rig_.intrinsics_override : reported.intrinsics;
    // Hands over the intrinsics together with the response and vignetting of the rig in force, so
    // rig_ must be updated before this is called.
    worker_->setCameraModel(intrinsics, rig_.camera.response_lut, rig_.camera.vignetting);
}

bool CaptureSessionBridge::cameraSourceOpen() const {
    return session_->camera().open_now();
}

// --- Extrinsic solve ---

void CaptureSessionBridge::solveCalibration(const QStringList& sessionPaths) {
    // One solve at a time: the progress, the cancel flag and the watcher are shared by all runs,
    // and a second start would reset them under the first.
    if (calibrationSolving()) {
        return;
    }
    // An empty argument means "use the current choice", which may itself fall back to the last
    // completed capture.
    const QStringList recordings = sessionPaths.isEmpty() ? calibrationSessionPaths() : sessionPaths;
    if (recordings.isEmpty()) {
        // Having nothing to solve is held as a pending result with an error, so the page shows it
        // through the same summary as a failed solve. No job starts.
        pending_solve_ = SessionSolveResult{};
        pending_solve_.error = kNoRecordingChosen;
        calibration_pending_ = true;
        calibration_save_error_.clear();
        emit calibrationChanged();
        return;
    }
    // The list actually used becomes the explicit choice. A recording that was only the fallback
    // therefore stays selected after a newer capture completes, until the paths are set again.
    calibration_session_paths_ = recordings;
    // Starting a solve drops an earlier result that was not accepted, so the read-outs do not show
    // old numbers while the new job runs.
    calibration_pending_ = false;
    calibration_save_error_.clear();
    pending_solve_ = SessionSolveResult{};
    // The progress is reset before the launch, so the reset cannot overwrite a stage the job has
    // already reported.
    solve_progress_->start();
    noteEvent(
        QStringLiteral("Solving the LiDAR-camera extrinsic from %1 recording(s)").arg(recordings.size()));

    std::vector<std::filesystem::path> paths;
    for (const QString& path : recordings) {
        // Going through wide characters keeps non-ASCII file names intact where the narrow
        // encoding of a path is not UTF-8.
        paths.emplace_back(path.toStdWString());
    }
    const MountPreset preset = parse_mount_preset(utf8(mount_preset_)).value_or(MountPreset::forward);
    // The solver takes metres: 12.5 cm becomes 0.125.
    const std::array<double, 3> offset_m{calibration_offset_cm_[0] / 100.0, calibration_offset_cm_[1] / 100.0,
                                         calibration_offset_cm_[2] / 100.0};
    CalibrationCaptureConfig config;
    config.image_edges.canny_low = canny_low_;
    config.image_edges.canny_high = canny_high_;
    config.solve.measured_offset_m = offset_m;
    // A flag left set by an earlier cancellation would end the new job at its first check, so it
    // is cleared before the launch.
    solve_cancel_->store(false);
    // The job gets its own handles to the progress and the flag and does not capture `this`, so it
    // does not depend on the bridge outliving it.
    auto progress = solve_progress_;
    auto cancel = solve_cancel_;
    // The rig is copied into the job. Calibrations accepted while it runs do not change its input,
    // which is why acceptCalibration merges the result into the rig of that moment.
    solve_watcher_->setFuture(start_bridge_job("", [paths, preset, rig = rig_, config, progress, cancel] {
        return capture::guarded_calibration_job<SessionSolveResult>([&] {
            return solve_from_sessions(
                paths, preset, rig, config,
                [progress](const std::string& text, double) { progress->report(text); },
                [cancel] { return cancel->load(); });
        });
    }));
    // Announced once the job runs, so that what the screen reads on the notice is "solving".
    emit calibrationChanged();
}

void CaptureSessionBridge::onCalibrationSolved() {
    // Stage zero is stored when a job ends, before the result is held and the change is announced,
    // so that progress reads as idle by then.
    solve_progress_->stage.store(0);
    const QFuture<JobOutcome<SessionSolveResult>> future = solve_watcher_->future();
    // A future that ended without a result, as a cancelled one can, has nothing to read, and
    // result() must not be called on it.
    if (future.resultCount() == 0) {
        return;
    }
    holdSolveResult(calibration_result(future.result()));
}

// Makes any result pending, failed ones included, so the operator can read why a solve failed.
// Nothing is written to the rig here; that takes acceptCalibration.
void CaptureSessionBridge::holdSolveResult(SessionSolveResult result) {
    pending_solve_ = std::move(result);
    calibration_pending_ = true;
    calibration_save_error_.clear();
    // A solve refused or not validated is one to look at before accepting anything.
    const capture::EventLevel level = pending_solve_.ok && pending_solve_.solve.validated
                                          ? capture::EventLevel::Info
                                          : capture::EventLevel::Warning;
    // Every event of one solve is logged at the same level, so the details of an unvalidated solve
    // appear as warnings too.
    for (const std::string& event : capture::solve_events(pending_solve_)) {
        noteAt(level, qt(event));
    }
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::acceptCalibration() {
    // Pending alone is not enough, because a failed solve is pending as well. Only a result marked
    // ok can reach the rig file.
    if (!calibration_pending_ || !pending_solve_.ok) {
        return;
    }
    // The solve started from the rig of its day; what was accepted since stays.
    if (!adoptRigCalibration(capture::with_extrinsic(rig_, pending_solve_.calibration))) {
        // The pending solve is left in place after a failed write, so the operator can accept it
        // again once the file can be written.
        calibration_save_error_ =
            QStringLiteral("Could not write %1 -- the calibration was NOT saved").arg(rig_path_text());
        noteError(calibration_save_error_);
        emit calibrationChanged();
        return;
    }
    // The rig already contains the new extrinsic at this point. During a capture this call only
    // notes that the worker must be reconfigured later.
    applyRigToWorker();
    calibration_pending_ = false;
    calibration_save_error_.clear();
    pending_solve_ = SessionSolveResult{};
    noteEvent(QStringLiteral("Calibration written to %1 and applied").arg(rig_path_text()));
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::discardCalibration() {
    // Discarding only empties the held result. rig_ and the rig file are not touched, so nothing
    // has to be sent to the worker.
    if (!calibration_pending_) {
        return;
    }
    calibration_pending_ = false;
    calibration_save_error_.clear();
    pending_solve_ = SessionSolveResult{};
    noteEvent(QStringLiteral("Solved calibration discarded; the one in effect is unchanged"));
    emit calibrationChanged();
}

bool CaptureSessionBridge::calibrationSolving() const {
    // The watcher is null until setUpCalibrationRuns has run, and a bridge in that state counts as
    // not solving.
    return solve_watcher_ && solve_watcher_->isRunning();
}

bool CaptureSessionBridge::calibrationPending() const {
    return calibration_pending_;
}

bool CaptureSessionBridge::calibrationSolveOk() const {
    return calibration_pending_ && pending_solve_.ok;
}

QString CaptureSessionBridge::calibrationProgressText() const {
    // Stage and packet count are two separate atomic loads while the job may be writing, so the
    // text can briefly combine values from different moments.
    return qt(capture::solve_progress_text(solve_progress_->stage.load(), solve_progress_->packets.load()));
}

QString CaptureSessionBridge::calibrationSolveSummary() const {
    return calibration_pending_ ? qt(capture::solve_summary(pending_solve_)) : QString();
}

QString CaptureSessionBridge::calibrationSolveEvidence() const {
    return calibration_pending_ ? qt(capture::solve_evidence(pending_solve_)) : QString();
}

QVariantList CaptureSessionBridge::calibrationGates() const {
    QVariantList rows;
    // With no result pending the list is empty, so default values are not presented as measured
    // gates.
    if (!calibration_pending_) {
        return rows;
    }
    for (const CalibrationGate& gate :
         calibration_quality_gates(pending_solve_.solve, capture::review_gate_limits())) {
        // The map keys are looked up by name at run time, so the compiler does not catch a reader
        // that still uses an old name after one is changed.
        rows.append(QVariantMap{{QStringLiteral("name"), qt(gate.name)},
                                {QStringLiteral("value"), qt(gate.value)},
                                {QStringLiteral("unit"), qt(gate.unit)},
                                {QStringLiteral("limit"), qt(gate.limit)},
                                {QStringLiteral("measured"), gate.measured},
                                {QStringLiteral("pass"), gate.pass},
                                {QStringLiteral("headline"), gate.headline}});
    }
    return rows;
}

// --- Time offset ---

void CaptureSessionBridge::measureCameraTimeOffset(const QString& sessionPath) {
    // A measurement cannot be stopped, so a second request is ignored until the first has ended.
    // An empty path is ignored too, without a message.
    if (timeOffsetMeasuring() || sessionPath.isEmpty()) {
        return;
    }
    time_offset_pending_ = false;
    time_offset_save_error_.clear();
    pending_time_offset_ = TimeOffsetSessionResult{};
    // Stage one is stored before the launch. Stored afterwards, it could overwrite a later stage
    // the job had already reported.
    time_offset_stage_->store(1);
    noteEvent(QStringLiteral("Measuring the camera time offset from %1").arg(sessionPath));
    auto stage = time_offset_stage_;
    // The job takes copies of the path, the rig and the measuring callable, and shares only the
    // stage, which it writes and timeOffsetProgressText reads.
    time_offset_watcher_->setFuture(start_bridge_job(
        "", [path = sessionPath.toStdWString(), rig = rig_, stage, measure = time_offset_measure_] {
            return capture::guarded_calibration_job<TimeOffsetSessionResult>([&] {
                return measure(path, rig, [stage](const std::string& text) {
                    // The measurement reports its progress as text, and only the stage number
                    // derived from it crosses threads.
                    stage->store(capture::time_offset_stage_for(text));
                });
            });
        }));
    emit calibrationChanged();
    // The first stage is told with the start, not a status tick later.
    announceChanges();
}

void CaptureSessionBridge::onTimeOffsetMeasured() {
    time_offset_stage_->store(0);
    const QFuture<JobOutcome<TimeOffsetSessionResult>> future = time_offset_watcher_->future();
    // As with the solve, a future without a result is left alone, and no pending offset appears.
    if (future.resultCount() == 0) {
        return;
    }
    holdTimeOffsetResult(calibration_result(future.result()));
}

void CaptureSessionBridge::holdTimeOffsetResult(TimeOffsetSessionResult result) {
    pending_time_offset_ = std::move(result);
    // Must be set before the log line below, since timeOffsetAcceptable is false and
    // timeOffsetSummary is empty while nothing is pending.
    time_offset_pending_ = true;
    time_offset_save_error_.clear();
    noteAt(timeOffsetAcceptable() ? capture::EventLevel::Info : capture::EventLevel::Warning,
           timeOffsetSummary() +
               (timeOffsetAcceptable() ? QStringLiteral(" Not applied until accepted.") : QString()));
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::acceptCameraTimeOffset() {
    if (!timeOffsetAcceptable()) {
        return;
    }
    // Copied out because pending_time_offset_ is reset before the log line that still needs the
    // value.
    const double offset_s = pending_time_offset_.offset_s;
    // Only the time offset is merged into the current rig, so an extrinsic or photometric
    // calibration accepted during the measurement is kept.
    if (!adoptRigCalibration(capture::with_time_offset(rig_, offset_s))) {
        time_offset_save_error_ =
            QStringLiteral("Could not write %1 -- the time offset was NOT saved").arg(rig_path_text());
        noteError(time_offset_save_error_);
        emit calibrationChanged();
        return;
    }
    applyRigToWorker();
    time_offset_pending_ = false;
    time_offset_save_error_.clear();
    pending_time_offset_ = TimeOffsetSessionResult{};
    // The offset is held in seconds and shown in milliseconds: 0.0123 s is logged as 12.3 ms.
    noteEvent(QStringLiteral("Camera time offset %1 ms written to %2 and applied")
                  .arg(offset_s * 1000.0, 0, 'f', 1)
                  .arg(rig_path_text()));
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::discardCameraTimeOffset() {
    if (!time_offset_pending_) {
        return;
    }
    time_offset_pending_ = false;
    time_offset_save_error_.clear();
    pending_time_offset_ = TimeOffsetSessionResult{};
    noteEvent(QStringLiteral("Measured time offset discarded; the one in effect is unchanged"));
    emit calibrationChanged();
}

bool CaptureSessionBridge::timeOffsetMeasuring() const {
    return time_offset_watcher_ && time_offset_watcher_->isRunning();
}

bool CaptureSessionBridge::timeOffsetPending() const {
    return time_offset_pending_;
}

bool CaptureSessionBridge::timeOffsetAcceptable() const {
    // A measurement can end without an error and still not be ok, so both are checked before an
    // offset may be accepted.
    return time_offset_pending_ && pending_time_offset_.error.empty() && pending_time_offset_.ok;
}

QString CaptureSessionBridge::timeOffsetSummary() const {
    if (!time_offset_pending_) {
        return {};
    }
    const TimeOffsetSessionResult& r = pending_time_offset_;
    // The fields are passed by position, so their order here has to follow the order of the
    // members in the summary's input type.
    return qt(
        capture::time_offset_summary({r.error, r.ok, r.reason, r.offset_s, r.consistency_at_offset,
                                      r.consistency_at_zero, r.contrast, r.frames_used, r.points_used}));
}

QString CaptureSessionBridge::timeOffsetProgressText() const {
    return qt(capture::time_offset_progress_text(time_offset_stage_->load()));
}

QString CaptureSessionBridge::timeOffsetStoredText() const {
    return qt(capture::time_offset_stored_text(rig_));
}

bool CaptureSessionBridge::cameraTimeOffsetMeasured() const {
    return rig_.camera.time_validated;
}

// --- Photometric capture ---

void CaptureSessionBridge::applyCameraExposure(const CameraExposure& exposure) {
    setCameraAutoExposure(exposure.auto_exposure);
    setCameraExposureUs(static_cast<int>(exposure.exposure_us));
}

// A request that does not start says why where it was made, on the calibration page, as well
// as in the log when `logged`.
void CaptureSessionBridge::refusePhotometric(const QString& reason, bool logged) {
    if (logged) noteWarning(reason);
    // The reason stays until a bracket starts, a flat field is armed or a running photometric
    // capture is cancelled.
    photometric_refusal_ = reason;
    emit calibrationChanged();
}

void CaptureSessionBridge::startPhotometricBracket() {
    // The bracket drives the exposure of a live camera and is fed by its frames, so it needs an
    // open source and no other photometric run.
    if (photometricBusy() || !cameraSourceOpen()) {
        refusePhotometric(
            QStringLiteral("Photometric calibration needs the camera running and no calibration in progress"),
            true);
        return;
    }
    if (session_->state() == capture::CaptureState::Capturing) {
        refusePhotometric(
            QStringLiteral(
                "Stop the capture before calibrating the camera response: it changes the exposure"),
            true);
        return;
    }
    // The exposure in force is handed to the bracket before the first step changes it. Clamping at
    // zero matters for the unsigned cast: -1 would otherwise become 4294967295 microseconds.
    const CameraExposure before{cameraAutoExposure(),
                                static_cast<std::uint32_t>(std::max(0, cameraExposureUs()))};
    const std::optional<CameraExposure> first = photometric_.start_bracket(before);
    // No first exposure means the bracket did not start. The camera has not been touched yet, so
    // there is nothing to restore.
    if (!first) {
        return;
    }
    applyCameraExposure(*first);
    photometric_save_error_.clear();
    photometric_refusal_.clear();
    noteEvent(QStringLiteral("Exposure bracket started over %1 exposures; keep the rig and scene still")
                  .arg(photometric_.bracket()->config().exposures_us.size()));
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::onPhotometricFrame(const camera::CameraFrame& frame) {
    // Read before add_frame, because that call can change the state. The frame is then handled
    // according to the mode it arrived in.
    const bool flat_field = photometric_.flat_field_armed();
    // The step is timed by the host's steady clock at the moment of this call, not by a stamp
    // taken from the frame.
    const PhotometricStep step =
        photometric_.add_frame(frame, static_cast<std::uint64_t>(platform::steady_now_ns()));
    if (flat_field) {
        // Flat-field frames that do not complete the fit change nothing on the screen. They return
        // below without reaching the bracket handling.
        if (step.vignetting_fitted && photometric_.pending_vignetting()) {
            photometric_save_error_.clear();
            const FlatFieldResult& vignetting = *photometric_.pending_vignetting();
            noteAt(vignetting.ok ? capture::EventLevel::Info : capture::EventLevel::Warning,
                   qt(capture::vignetting_event(vignetting)));
            emit calibrationChanged();
            announceChanges();
        }
        return;
    }
    // Tested before step.camera, because the last step may carry an exposure too, and
    // finishExposureBracket applies that one itself after the solve.
    if (step.finished) {
        finishExposureBracket(step);
        return;
    }
    if (step.camera) {
        applyCameraExposure(*step.camera);
        announceChanges();
    }
}

// The response solve reads a few thousand samples; it runs here, between frames.
void CaptureSessionBridge::finishExposureBracket(const PhotometricStep& step) {
    // The bracket's id goes along with the solved response, which ties the result to the run that
    // produced its samples.
    photometric_.adopt_response(step.bracket_id, solve_camera_response(*step.finished));
    if (step.camera) {
        applyCameraExposure(*step.camera);
    }
    photometric_save_error_.clear();
    // The response may not have been taken up as pending, so it is checked before it is read for
    // the log.
    if (photometric_.pending_response()) {
        const CameraResponseResult& response = *photometric_.pending_response();
        noteAt(response.ok ? capture::EventLevel::Info : capture::EventLevel::Warning,
               qt(capture::response_event(response)));
    }
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::captureFlatField() {
    // A flat field cannot be armed during a bracket: the frames of both arrive through
    // onPhotometricFrame, which treats a frame as one or the other.
    if (photometricBusy()) {
        return;
    }
    if (!cameraSourceOpen()) {
        refusePhotometric(
            QStringLiteral("Photometric calibration needs the camera running and no calibration in progress"),
            false);
        return;
    }
    // Arming comes after the checks and before the old messages are cleared, so a refusal for want
    // of a response is what the page shows.
    if (!photometric_.arm_flat_field(rig_.camera.response_lut)) {
        refusePhotometric(
            QStringLiteral("Measure the camera response first; vignetting is fitted through it"), true);
        return;
    }
    photometric_save_error_.clear();
    photometric_refusal_.clear();
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::cancelPhotometricCapture() {
    if (!photometricBusy()) {
        return;
    }
    photometric_refusal_.clear();
    // The camera is set only if the cancelled run hands back an exposure to restore.
    if (const std::optional<CameraExposure> restore = photometric_.cancel()) {
        applyCameraExposure(*restore);
    }
    noteEvent(QStringLiteral("Photometric capture cancelled; camera exposure restored"));
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::acceptPhotometricCalibration() {
    if (!photometric_.acceptable()) {
        return;
    }
    // Either part may be absent: a response can be accepted without vignetting and the other way
    // round. Both optionals are passed on, and the merge starts from the rig in force.
    const RigCalibration updated =
        capture::with_photometric(rig_, photometric_.pending_response(), photometric_.pending_vignetting());
    if (!adoptRigCalibration(updated)) {
        photometric_save_error_ =
            QStringLiteral("Could not write %1 -- the photometric calibration was NOT saved")
                .arg(rig_path_text());
        noteError(photometric_save_error_);
        emit calibrationChanged();
        return;
    }
    // Sends just the camera model to the worker, so unlike an accepted extrinsic or time offset it
    // does not reconfigure the worker and restart its map. With the camera closed nothing is sent,
    // but the rig already holds the record.
    applyCameraModel();
    // Dropped only after the write succeeded. Until then the pending parts remain available for
    // another attempt.
    photometric_.discard();
    photometric_save_error_.clear();
    noteEvent(QStringLiteral("Photometric calibration written to %1 and applied").arg(rig_path_text()));
    emit calibrationChanged();
    announceChanges();
}

void CaptureSessionBridge::discardPhotometricCalibration() {
    if (!photometricPending()) {
        return;
    }
    photometric_.discard();
    photometric_save_error_.clear();
    noteEvent(QStringLiteral("Photometric calibration discarded; the one in effect is unchanged"));
    emit calibrationChanged();
}

bool CaptureSessionBridge::photometricBusy() const {
    // Solving counts as busy, so neither a new bracket nor a flat field can start between the last
    // frame and the adopted response.
    return photometric_.bracket_running() || photometric_.flat_field_armed() || photometric_.solving();
}

bool CaptureSessionBridge::photometricPending() const {
    // One measured part is enough to be pending. Whether it may also be accepted is decided
    // separately by photometricAcceptable.
    return photometric_.pending_response().has_value() || photometric_.pending_vignetting().has_value();
}

bool CaptureSessionBridge::photometricAcceptable() const {
    return photometric_.acceptable();
}

QString CaptureSessionBridge::photometricStatusText() const {
    return qt(capture::photometric_status_text(photometric_));
}

QString CaptureSessionBridge::photometricStoredText() const {
    return qt(capture::photometric_stored_text(rig_));
}

bool CaptureSessionBridge::photometricMeasured() const {
    return rig_.camera.response_lut.has_value();
}

// --- Sequoia mount ---

QString CaptureSessionBridge::setSequoiaMount(const QString& facing, double xMetres, double yMetres,
                                              double zMetres) {
    // Returns the refusal as text for the caller to show, and an empty string on success. This
    // check has to come first, since the facing is parsed and dereferenced below without another
    // test.
    const std::string refusal = capture::sequoia_mount_refusal(utf8(facing), xMetres, yMetres, zMetres);
    if (!refusal.empty()) {
        return qt(refusal);
    }
    const RigCalibration updated =
        capture::with_sequoia_mount(rig_, *parse_mount_preset(utf8(facing)), {xMetres, yMetres, zMetres});
    if (!adoptRigCalibration(updated)) {
        return QStringLiteral("Could not write %1").arg(rig_path_text());
    }
    // Logged after the rig is adopted, because sequoiaMountText describes rig_. Passing both texts
    // to one arg call fills them in a single pass, so a "%2" inside the path is not taken for a
    // placeholder.
    noteEvent(QStringLiteral("Sequoia mount written to %1: %2").arg(rig_path_text(), sequoiaMountText()));
    emit calibrationChanged();
    announceChanges();
    return {};
}

void CaptureSessionBridge::clearSequoiaMount() {
    // Without a stored mount there is nothing to remove, and the rig file is not rewritten.
    if (!rig_.sequoia.lidar_from_camera) {
        return;
    }
    if (adoptRigCalibration(capture::without_sequoia_mount(rig_))) {
        emit calibrationChanged();
        announceChanges();
    }
}

bool CaptureSessionBridge::sequoiaMounted() const {
    return rig_.sequoia.lidar_from_camera.has_value();
}

QString CaptureSessionBridge::sequoiaMountFacing() const {
    return qt(capture::sequoia_mount_facing(rig_));
}

QString CaptureSessionBridge::sequoiaMountText() const {
    return qt(capture::sequoia_mount_text(rig_));
}

QVector3D CaptureSessionBridge::sequoiaMountOffset() const {
    // No mount reads as a zero vector, the same as a mount exactly at the LiDAR origin.
    // sequoiaMounted tells the two apart.
    if (!rig_.sequoia.lidar_from_camera) {
        return {};
    }
    const Eigen::Vector3d t = rig_.sequoia.lidar_from_camera->translation();
    // The rig holds metres in double precision. QVector3D stores floats, so this value is rounded
    // and the rig remains the exact source.
    return {static_cast<float>(t.x()), static_cast<float>(t.y()), static_cast<float>(t.z())};
}

// --- Stored calibration ---

QString CaptureSessionBridge::calibrationStoredSummary() const {
    return qt(capture::stored_summary(rig_));
}

QVariantList CaptureSessionBridge::calibrationArtifact() const {
    QVariantList rows;
    // Built from the rig in force on each call, so a pending result does not appear here until it
    // has been accepted.
    for (const capture::ArtifactRow& row : capture::calibration_artifact(rig_)) {
        rows.append(QVariantMap{{QStringLiteral("k"), qt(row.key)},
                                {QStringLiteral("v"), qt(row.value)},
                                {QStringLiteral("tone"), qt(row.tone)}});
    }
    return rows;
}

}  // namespace zavrin::desktop
