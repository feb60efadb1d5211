// The capture bridge's GNSS settings, the caster browser, what the pump's GNSS step reports and
// the GNSS read-outs. The receiver and its correction link are the capture session's; the texts
// themselves are capture::gnss_readout_texts.

#include "bridges/bridge_text.hpp"
#include "bridges/capture_session_bridge.hpp"

#include "stores/capture_config_store.hpp"

#include "domain/gnss_fix_texts.hpp"
#include "gnss/fix_acceptance.hpp"
#include "mapping/gnss_tight_status_text.hpp"
#include "platform/serial_port.hpp"
#include "platform/text_numbers.hpp"

#include <QFutureWatcher>

#include <cmath>

namespace zavrin::desktop {

namespace {

// Passed to the sourcetable request, which runs in a background job, so waiting up to 8 seconds
// does not hold up the interface.
constexpr int kSourcetableTimeoutMs = 8000;

// Doubles that are not numbers never compare equal, so writing one always stores it.
bool same(double a, double b) {
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

// Joins one caster entry into the four-part row the interface splits at "|", for example
// "BASE1|Town|RTCM 3|needs a login". The last part is empty when there is nothing to note.
QString caster_row(const gnss::SourcetableEntry& entry) {
    QStringList notes;
    if (entry.nmea_required) notes << QStringLiteral("needs your position");
    if (entry.authentication_required) notes << QStringLiteral("needs a login");
    // All four texts go into one arg call, so a "%1" inside a caster's own text is not taken for a
    // placeholder, as it could be with chained calls.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(qt(entry.mountpoint), qt(entry.identifier), qt(entry.format), notes.join(QStringLiteral(", ")));
}

}  // namespace

// --- Receiver and correction link ---

gnss::GnssConfig CaptureSessionBridge::gnssConfig() const {
    // Built anew on each call from the current settings and the current mounting from LiDAR to
    // IMU, so no stored copy can fall behind either of them.
    return gnss::make_gnss_config(gnss_, imuFromLidar());
}

// Saves the whole record and announces it. It does not touch the worker or the receiver; the
// callers follow it with the reapply or the restart that their setting needs.
void CaptureSessionBridge::persistGnssSettings() {
    save_gnss_settings(gnss_);
    emit gnssSettingsChanged();
}

// Passes the options to the mapping worker alone. Setters that change only how fixes are judged or
// placed use this, and so leave the receiver's stream unbroken.
void CaptureSessionBridge::reapplyGnssOptions() {
    worker_->setGnssOptions(gnssConfig());
}

// Brings the worker and the receiver in line with the held settings. The worker gets its options
// even when GNSS is off. The receiver is opened only if GNSS is enabled and the record passes the
// check, and is closed otherwise.
void CaptureSessionBridge::applyGnssSettings() {
    reapplyGnssOptions();
    const bool run = gnss_.enabled && gnss::validate_gnss_settings(gnss_).empty();
    if (!run) {
        stopReceiver();
        return;
    }
    session_->open_gnss(gnss_);
}

void CaptureSessionBridge::stopReceiver() {
    session_->close_gnss();
}

// Also asked by the GNSS-only source, which may outlive the session while the bridge goes.
bool CaptureSessionBridge::receiverStreaming() const {
    // The session is tested first because this can be asked after it has gone; the answer is then
    // simply false.
    return session_ && session_->gnss().streaming();
}

// The enabled flag is saved even if the settings fail the check. In that case applyGnssSettings
// closes the receiver, and gnssSettingsError gives the reason.
void CaptureSessionBridge::connectGnss() {
    gnss_.enabled = true;
    persistGnssSettings();
    applyGnssSettings();
    announceChanges();
}

// The flag has to be cleared before applyGnssSettings, which decides from it whether to open or
// close the receiver. The other settings are kept for the next connection.
void CaptureSessionBridge::disconnectGnss() {
    gnss_.enabled = false;
    persistGnssSettings();
    applyGnssSettings();
    announceChanges();
}

// Rebuilds the list from the ports present now. A port with a friendly name reads like "COM3 —
// GNSS receiver" and one without reads "COM3". setGnssPort cuts the name off again at the dash, so
// the separator must stay the same in both.
void CaptureSessionBridge::refreshGnssPorts() {
    gnss_ports_.clear();
    for (const gnss::SerialPortInfo& port : gnss::enumerate_serial_ports()) {
        gnss_ports_ << (port.friendly_name.empty()
                            ? qt(port.port_name)
                            : QStringLiteral("%1 — %2").arg(qt(port.port_name), qt(port.friendly_name)));
    }
    emit gnssSettingsChanged();
}

// --- The pump's GNSS step and the status poll's GNSS events ---

void CaptureSessionBridge::noteDeviceEvents(const std::vector<capture::DeviceEvent>& events) {
    // Shared by the camera and GNSS steps. An event without a timeline kind goes to the event log
    // at its own level; one with a kind is marked on the session's timeline.
    for (const capture::DeviceEvent& event : events) {
        if (event.timeline_kind.empty()) {
            noteAt(event.level, qt(event.text));
        } else {
            session_->mark(event.timeline_kind, event.text);
        }
    }
}

// Reports changes, not states. Each condition is compared with the one last seen, so polls that
// read good, degraded, degraded, good give one warning and one all-clear, however often the status
// is polled.
void CaptureSessionBridge::noteGnssStatusChanges() {
    const bool degraded = gnssDegraded();
    if (degraded != last_gnss_degraded_) {
        // Remembered before marking, so the next poll compares with this state and does not report
        // it again.
        last_gnss_degraded_ = degraded;
        session_->mark("gnss", degraded ? capture::EventLevel::Warning : capture::EventLevel::Info,
                       degraded ? "GNSS degraded (" + utf8(gnssRejectReason()) +
                                      ") — global constraints withheld, capture continues"
                                : std::string("GNSS fixes pass the quality policy again"),
                       "gnss");
    }
    const gnss::GeoreferenceResult& result = status_.georeference.result;
    if (result.status != last_georeference_state_) {
        // Stored on every change, including those that produce no message below.
        last_georeference_state_ = result.status;
        if (result.status == gnss::AlignmentStatus::Aligned) {
            // The RMS is rounded to three decimals, so 0.0214 reads "0.021 m RMS". The fix count
            // is the number of inliers, not of all accepted fixes.
            noteEvent(QStringLiteral("Georeferenced: %1 m RMS over %2 fixes, %3")
                          .arg(qt(platform::format_fixed(result.rms_m, 3)))
                          .arg(result.inliers)
                          .arg(gnssHeadingText()));
        } else if (status_.georeference.fixes_accepted != 0) {
            noteWarning(QStringLiteral("Georeference not established: %1").arg(gnssAlignmentText()));
        }
    }
}

// --- Caster browser ---

void CaptureSessionBridge::browseNtripCaster() {
    // One request runs at a time. The flag is cleared in onSourcetableReady, and a second request
    // before that would replace the watcher pointer that method reads.
    if (caster_browsing_) {
        return;
    }
    // A copy is taken for the job, so editing the caster settings while the request runs does not
    // change the text the background thread is reading.
    const std::string address = gnss_.ntripUrl;
    if (address.empty()) {
        caster_browse_status_ =
            QStringLiteral("Enter a caster address first, for example rtk.example.net:2101.");
        emit gnssCasterBrowseChanged();
        return;
    }
    caster_browsing_ = true;
    // The old rows are cleared at once, so mountpoints of a former caster cannot be picked while
    // the new answer is awaited.
    caster_mountpoints_.clear();
    caster_browse_status_ = QStringLiteral("Asking the caster what it has...");
    emit gnssCasterBrowseChanged();

    caster_watcher_ = new QFutureWatcher<JobOutcome<gnss::SourcetableResult>>(this);
    // Connected before the future is set, so that even a job which finishes immediately is
    // reported to onSourcetableReady.
    connect(caster_watcher_, &QFutureWatcherBase::finished, this, &CaptureSessionBridge::onSourcetableReady);
    // The job holds its own share of the cancel flag and does not capture the bridge. The pointer
    // passed to the request therefore stays valid for as long as the job runs.
    std::shared_ptr<std::atomic<bool>> cancel = caster_cancel_;
    caster_watcher_->setFuture(start_bridge_job("", [address, cancel] {
        return gnss::fetch_sourcetable(address, kSourcetableTimeoutMs, cancel.get());
    }));
}

void CaptureSessionBridge::onSourcetableReady() {
    const JobOutcome<gnss::SourcetableResult> job = caster_watcher_->result();
    // A job that ended without a value is turned into a failed result carrying the job's failure
    // text, so one path below handles both a failed job and a caster's refusal.
    const gnss::SourcetableResult result =
        job.value ? *job.value : gnss::SourcetableResult{false, job.failure, {}};
    // This slot runs from the watcher's own signal, so the watcher is deleted later, from the
    // event loop, and not while it is still emitting. The result was copied out above.
    caster_watcher_->deleteLater();
    caster_watcher_ = nullptr;
    caster_browsing_ = false;
    caster_mountpoints_.clear();
    if (result.ok) {
        for (const gnss::SourcetableEntry& entry : result.entries) {
            caster_mountpoints_ << caster_row(entry);
        }
        caster_browse_status_ = QStringLiteral("%1 mountpoints. Pick one; the address is filled in for you.")
                                    .arg(caster_mountpoints_.size());
    } else {
        caster_browse_status_ = qt(result.message);
    }
    // Sent once, after the flag, the rows and the status text are all set, so the interface does
    // not see a half-updated browse.
    emit gnssCasterBrowseChanged();
}

void CaptureSessionBridge::useNtripMountpoint(const QString& mountpoint) {
    // An empty pick from the list is ignored here, while setGnssNtripMountpoint itself takes an
    // empty text and so can clear the mountpoint.
    if (mountpoint.isEmpty()) {
        return;
    }
    setGnssNtripMountpoint(mountpoint);
    noteEvent(QStringLiteral("NTRIP mountpoint selected: %1").arg(mountpoint));
    announceChanges();
}

// The caster, mountpoint, user and password live in one text, ntripUrl. The method parses it, lets
// the caller change some parts and writes it back, so the parts that were not edited are carried
// over. It returns true when the text changed.
bool CaptureSessionBridge::editNtripConfig(const std::function<void(gnss::NtripConfig&)>& edit) {
    gnss::NtripConfig config = capture::ntrip_config_from_caster_text(gnss_.ntripUrl);
    edit(config);
    const std::string text = gnss::ntrip_config_text(config);
    // Comparing the finished texts catches edits that change nothing, and spares the receiver and
    // the correction link a needless restart.
    if (text == gnss_.ntripUrl) {
        return false;
    }
    gnss_.ntripUrl = text;
    persistGnssSettings();
    applyGnssSettings();
    return true;
}

// --- Settings properties ---

bool CaptureSessionBridge::gnssEnabled() const {
    return gnss_.enabled;
}

// Writing the property only ever switches GNSS off: switching on is connectGnss's, so that a
// stray binding never opens serial ports.
void CaptureSessionBridge::setGnssEnabled(bool /*value*/) {
    // With GNSS already off there is nothing to close, and returning here avoids saving and
    // announcing an unchanged state.
    if (!gnss_.enabled) {
        return;
    }
    gnss_.enabled = false;
    persistGnssSettings();
    applyGnssSettings();
    announceChanges();
}

namespace {

// Stores `next` into `field` when it differs; true when it did.
template <typename T>
bool store(T& field, const T& next) {
    if (field == next) return false;
    field = next;
    return true;
}

// For doubles this overload is preferred to the template, so the comparison goes through same.
// There is no tolerance: 0.1 and 0.1000001 count as different.
bool store(double& field, double next) {
    if (same(field, next)) return false;
    field = next;
    return true;
}

}  // namespace

// Settings that need a new receiver or correction link restart both.
void CaptureSessionBridge::persistAndRestartGnss() {
    persistGnssSettings();
    applyGnssSettings();
}

// An unchanged value stops at store, so a binding that writes back what it has just read does not
// restart the receiver. The setters that follow rely on the same test.
void CaptureSessionBridge::setGnssBaudRate(int value) {
    if (store(gnss_.baudRate, value)) persistAndRestartGnss();
}

void CaptureSessionBridge::setGnssRateHz(int value) {
    if (store(gnss_.rateHz, value)) persistAndRestartGnss();
}

void CaptureSessionBridge::setGnssConfigureReceiver(bool value) {
    if (store(gnss_.configureReceiver, value)) persistAndRestartGnss();
}

void CaptureSessionBridge::setGnssSetMeasurementRate(bool value) {
    if (store(gnss_.setMeasurementRate, value)) persistAndRestartGnss();
}

void CaptureSessionBridge::setGnssCorrectionPort(const QString& value) {
    if (!store(gnss_.correctionPort, utf8(value))) return;
    persistAndRestartGnss();
    emit gnssSettingsChanged();
}

void CaptureSessionBridge::setGnssCorrectionBaudRate(int value) {
    if (!store(gnss_.correctionBaudRate, value)) return;
    persistAndRestartGnss();
    emit gnssSettingsChanged();
}

void CaptureSessionBridge::setGnssNtripSendPosition(bool value) {
    if (!store(gnss_.ntripSendPosition, value)) return;
    persistAndRestartGnss();
    emit gnssSettingsChanged();
}

void CaptureSessionBridge::setGnssPort(const QString& value) {
    // An entry of gnssAvailablePorts carries the friendly name after " —".
    const qsizetype dash = value.indexOf(QStringLiteral(" —"));
    // In "COM3 — GNSS receiver" the dash text is found at index 4, so "COM3" is kept. A port typed
    // without a name gives -1 and is used whole. Trimming comes before the comparison, so stray
    // spaces do not count as a change.
    if (store(gnss_.port, utf8((dash < 0 ? value : value.left(dash)).trimmed()))) persistAndRestartGnss();
}

void CaptureSessionBridge::setGnssCorrectionSource(const QString& value) {
    if (!store(gnss_.correctionSource, utf8(value))) return;
    persistGnssSettings();
    // The label is read from the settings, so the note has to come after store to name the new
    // source and not the former one.
    noteEvent(QStringLiteral("GNSS corrections: %1").arg(gnssCorrectionSourceLabel()));
    applyGnssSettings();
    emit gnssSettingsChanged();
    announceChanges();
}

void CaptureSessionBridge::setGnssFixFilter(const QString& value) {
    if (!store(gnss_.fixFilter, utf8(value))) return;
    persistGnssSettings();
    // The filter decides which fixes mapping accepts, so only the worker is told and the receiver
    // is not restarted.
    reapplyGnssOptions();
    noteEvent(QStringLiteral("GNSS fix filter: %1").arg(gnssFixFilterLabel()));
    announceChanges();
}

// Fix-policy and lever-arm settings reach the mapping worker; the receiver keeps running.
void CaptureSessionBridge::persistAndReapplyGnss() {
    persistGnssSettings();
    reapplyGnssOptions();
    announceChanges();
}

void CaptureSessionBridge::setGnssMaxHorizontalAccuracy(double value) {
    if (store(gnss_.maxHorizontalAccuracy, value)) persistAndReapplyGnss();
}

void CaptureSessionBridge::setGnssLeverArmX(double value) {
    if (store(gnss_.leverArmX, value)) persistAndReapplyGnss();
}

void CaptureSessionBridge::setGnssLeverArmY(double value) {
    if (store(gnss_.leverArmY, value)) persistAndReapplyGnss();
}

void CaptureSessionBridge::setGnssLeverArmZ(double value) {
    if (store(gnss_.leverArmZ, value)) persistAndReapplyGnss();
}

void CaptureSessionBridge::setGnssLeverArmReference(const QString& value) {
    if (!store(gnss_.leverArmReference, utf8(value))) return;
    persistGnssSettings();
    reapplyGnssOptions();
    noteEvent(QStringLiteral("Antenna lever arm measured %1").arg(gnssLeverArmReferenceLabel()));
    emit gnssSettingsChanged();
    announceChanges();
}

void CaptureSessionBridge::setGnssAnchorPoseGraph(bool value) {
    if (!store(gnss_.anchorPoseGraph, value)) return;
    persistGnssSettings();
    reapplyGnssOptions();
    noteEvent(value ? QStringLiteral("GNSS anchors enabled: accepted fixes now constrain the pose graph")
                    : QStringLiteral("GNSS anchors disabled: the map is georeferenced but never altered"));
    announceChanges();
}

void CaptureSessionBridge::setGnssTightCoupling(bool value) {
    if (!store(gnss_.tightCoupling, value)) return;
    persistGnssSettings();
    reapplyGnssOptions();
    noteEvent(value
                  ? QStringLiteral("GNSS tight coupling on: raw satellite observables are fused with the "
                                   "LiDAR at final solve")
                  : QStringLiteral("GNSS tight coupling off: the receiver's own fixes georeference the map"));
    announceChanges();
}

// Antenna height and type are kept only when the whole record stays valid; a refusal is silent.
void CaptureSessionBridge::setGnssAntennaHeight(double value) {
    // The change is tried on a copy, so a refused value never reaches the held settings. Once
    // accepted it is saved, without a reapply or a receiver restart.
    gnss::GnssSettings next = gnss_;
    if (!store(next.antennaHeight, value) || !gnss::validate_gnss_settings(next).empty()) return;
    gnss_ = next;
    persistGnssSettings();
}

void CaptureSessionBridge::setGnssAntennaType(const QString& value) {
    gnss::GnssSettings next = gnss_;
    // The type is trimmed and put in upper case before the comparison, so " abc " counts as
    // unchanged when "ABC" is stored.
    if (!store(next.antennaType, utf8(value.trimmed().toUpper())) ||
        !gnss::validate_gnss_settings(next).empty()) {
        return;
    }
    gnss_ = next;
    persistGnssSettings();
}

void CaptureSessionBridge::setGnssNtripCaster(const QString& value) {
    // The typed address is merged into the current configuration. If that yields nothing, the
    // operator gets a warning and the stored caster stays as it was.
    const std::string typed = utf8(value.trimmed());
    const std::optional<gnss::NtripConfig> edited =
        capture::edit_caster_address(capture::ntrip_config_from_caster_text(gnss_.ntripUrl), typed);
    if (!edited) {
        const std::string refusal = gnss::ntrip_url_refusal(typed);
        // The specific refusal is used when there is one; otherwise the port is named as the
        // cause. The typed text passes through without_login before it is quoted, because an
        // address can carry a user and password that do not belong in the log.
        noteWarning(refusal.empty()
                        ? QStringLiteral("NTRIP caster not changed: \"%1\" has an unreadable port.")
                              .arg(qt(capture::without_login(typed)))
                        : qt(refusal));
        // The settings have not changed, but the signal makes the input field read the stored
        // address again in place of the refused text.
        emit gnssSettingsChanged();
        return;
    }
    // The edited configuration was built from the present one, so it can replace it whole.
    // Capturing by reference is enough because editNtripConfig runs the function before it
    // returns.
    editNtripConfig([&edited](gnss::NtripConfig& config) { config = *edited; });
}

void CaptureSessionBridge::setGnssNtripMountpoint(const QString& value) {
    editNtripConfig([text = utf8(value.trimmed())](gnss::NtripConfig& config) { config.mountpoint = text; });
}

void CaptureSessionBridge::setGnssNtripUser(const QString& value) {
    editNtripConfig([text = utf8(value.trimmed())](gnss::NtripConfig& config) { config.user = text; });
}

void CaptureSessionBridge::setGnssNtripPassword(const QString& value) {
    // Unlike the mountpoint and user, the password is not trimmed, since a space at either end may
    // be part of it.
    editNtripConfig([text = utf8(value)](gnss::NtripConfig& config) { config.password = text; });
}

bool CaptureSessionBridge::gnssConfigureReceiver() const {
    return gnss_.configureReceiver;
}
bool CaptureSessionBridge::gnssSetMeasurementRate() const {
    return gnss_.setMeasurementRate;
}
bool CaptureSessionBridge::gnssAnchorPoseGraph() const {
    return gnss_.anchorPoseGraph;
}
bool CaptureSessionBridge::gnssTightCoupling() const {
    return gnss_.tightCoupling;
}
bool CaptureSessionBridge::gnssNtripSendPosition() const {
    return gnss_.ntripSendPosition;
}
QString CaptureSessionBridge::gnssPort() const {
    return qt(gnss_.port);
}
QString CaptureSessionBridge::gnssFixFilter() const {
    return qt(gnss_.fixFilter);
}
QString CaptureSessionBridge::gnssAntennaType() const {
    return qt(gnss_.antennaType);
}
QString CaptureSessionBridge::gnssCorrectionSource() const {
    return qt(gnss_.correctionSource);
}
QString CaptureSessionBridge::gnssCorrectionPort() const {
    return qt(gnss_.correctionPort);
}
QString CaptureSessionBridge::gnssLeverArmReference() const {
    return qt(gnss_.leverArmReference);
}
int CaptureSessionBridge::gnssBaudRate() const {
    return gnss_.baudRate;
}
int CaptureSessionBridge::gnssRateHz() const {
    return gnss_.rateHz;
}
int CaptureSessionBridge::gnssCorrectionBaudRate() const {
    return gnss_.correctionBaudRate;
}
double CaptureSessionBridge::gnssMaxHorizontalAccuracy() const {
    return gnss_.maxHorizontalAccuracy;
}
double CaptureSessionBridge::gnssAntennaHeight() const {
    return gnss_.antennaHeight;
}
double CaptureSessionBridge::gnssLeverArmX() const {
    return gnss_.leverArmX;
}
double CaptureSessionBridge::gnssLeverArmY() const {
    return gnss_.leverArmY;
}
double CaptureSessionBridge::gnssLeverArmZ() const {
    return gnss_.leverArmZ;
}

QString CaptureSessionBridge::gnssNtripCaster() const {
    const gnss::NtripConfig config = capture::ntrip_config_from_caster_text(gnss_.ntripUrl);
    // Shows host and port only, leaving out the login and mountpoint held in the same text.
    // Without a host it is empty, so a lone ":2101" is not shown.
    return config.host.empty() ? QString() : QStringLiteral("%1:%2").arg(qt(config.host)).arg(config.port);
}
QString CaptureSessionBridge::gnssNtripMountpoint() const {
    return qt(capture::ntrip_config_from_caster_text(gnss_.ntripUrl).mountpoint);
}
QString CaptureSessionBridge::gnssNtripUser() const {
    return qt(capture::ntrip_config_from_caster_text(gnss_.ntripUrl).user);
}
// Write-only for QML: the caster password never travels back into the interface.
QString CaptureSessionBridge::gnssNtripPassword() const {
    return {};
}
bool CaptureSessionBridge::gnssNtripPasswordStored() const {
    // Gives the interface a yes or no, so it can show that a password is set without receiving it.
    return !capture::ntrip_config_from_caster_text(gnss_.ntripUrl).password.empty();
}

QString CaptureSessionBridge::gnssFixFilterLabel() const {
    return qt(gnss::fix_filter_label(gnss_.fixFilter));
}
QString CaptureSessionBridge::gnssCorrectionSourceLabel() const {
    return qt(gnss::correction_source_label(gnss_.correctionSource));
}
QString CaptureSessionBridge::gnssLeverArmReferenceLabel() const {
    return qt(gnss::antenna_reference_label(gnss_.leverArmReference));
}
QString CaptureSessionBridge::gnssSettingsError() const {
    // The settings as Connect would use them: a sentence here is why Connect is refused, before
    // the operator has tried it.
    gnss::GnssSettings connecting = gnss_;
    // Set on a copy, so asking for the error does not switch GNSS on.
    connecting.enabled = true;
    return qt(gnss::validate_gnss_settings(connecting));
}
QStringList CaptureSessionBridge::gnssAvailablePorts() const {
    return gnss_ports_;
}
QStringList CaptureSessionBridge::gnssCasterMountpoints() const {
    return caster_mountpoints_;
}
bool CaptureSessionBridge::gnssCasterBrowsing() const {
    return caster_browsing_;
}
QString CaptureSessionBridge::gnssCasterBrowseStatus() const {
    return caster_browse_status_;
}

namespace {
// Makes "id|label|help" rows for the selection lists. The id is the part that the matching setters
// store, so the order of the three parts matters to whoever splits the row.
QStringList option_rows(const std::vector<gnss::GnssChoice>& choices) {
    QStringList rows;
    for (const gnss::GnssChoice& choice : choices) {
        rows << QStringLiteral("%1|%2|%3").arg(qt(choice.id), qt(choice.label), qt(choice.help));
    }
    return rows;
}
}  // namespace

QStringList CaptureSessionBridge::gnssFixFilterOptions() const {
    return option_rows(gnss::fix_filter_choices());
}
QStringList CaptureSessionBridge::gnssCorrectionSourceOptions() const {
    return option_rows(gnss::correction_source_choices());
}
QStringList CaptureSessionBridge::gnssLeverArmReferenceOptions() const {
    return option_rows(gnss::antenna_reference_choices());
}

// --- Read-outs ---

capture::OptionalReceiver CaptureSessionBridge::receiverReadout() const {
    // Empty when there is no receiver to describe, so callers must test it before reading a field.
    // Needs the session to exist.
    return session_->gnss().readout();
}

// A live fix from the receiver wins over the last fix that mapping holds. The second source lets
// the fix read-outs work without a live fix, and with neither the result is empty.
std::optional<gnss::GnssFix> CaptureSessionBridge::currentFix() const {
    if (const std::optional<gnss::GnssFix>& live = session_->gnss().live_fix()) {
        return live;
    }
    if (status_.georeference.has_last_fix) {
        return status_.georeference.last_fix;
    }
    return std::nullopt;
}

bool CaptureSessionBridge::gnssStreaming() const {
    return receiverStreaming();
}
bool CaptureSessionBridge::gnssCorrectionsConfigured() const {
    const capture::OptionalReceiver receiver = receiverReadout();
    return receiver && receiver->corrections.expects_corrections;
}
bool CaptureSessionBridge::gnssCorrectionsConnected() const {
    const capture::OptionalReceiver receiver = receiverReadout();
    return receiver && receiver->corrections.connected;
}
bool CaptureSessionBridge::gnssCorrectionsUnusable() const {
    const capture::OptionalReceiver receiver = receiverReadout();
    // A diagnosis that is not empty is the sign that corrections cannot be used. This is separate
    // from the connection: a link can be connected and still have one.
    return receiver && !receiver->corrections.diagnosis.empty();
}
QString CaptureSessionBridge::gnssCorrectionsDetail() const {
    return qt(capture::gnss_corrections_detail(receiverReadout(), gnss_.correctionSource));
}
QString CaptureSessionBridge::gnssCorrectionAgeText() const {
    return qt(capture::gnss_correction_age_text(receiverReadout()));
}
QString CaptureSessionBridge::gnssCorrectionMessagesText() const {
    return qt(capture::gnss_correction_messages_text(receiverReadout()));
}
QString CaptureSessionBridge::gnssBaselineText() const {
    return qt(capture::gnss_baseline_text(receiverReadout()));
}
QString CaptureSessionBridge::gnssRawObservationsText() const {
    return qt(capture::gnss_raw_observations_text(receiverReadout()));
}
QString CaptureSessionBridge::gnssPhaseLabel() const {
    return qt(capture::gnss_phase_label(gnss_.enabled, receiverReadout()));
}
QString CaptureSessionBridge::gnssDeviceLabel() const {
    return qt(capture::gnss_device_label(receiverReadout()));
}
QString CaptureSessionBridge::gnssLastError() const {
    const capture::OptionalReceiver receiver = receiverReadout();
    return receiver ? qt(receiver->last_error) : QString();
}
QString CaptureSessionBridge::gnssLinkText() const {
    return qt(capture::gnss_link_text(receiverReadout()));
}
QString CaptureSessionBridge::gnssConfigText() const {
    return qt(capture::gnss_config_text(receiverReadout(), gnss_));
}

bool CaptureSessionBridge::gnssHasFix() const {
    return gnss::has_position(currentFix());
}
bool CaptureSessionBridge::gnssDegraded() const {
    // The policy is taken from a fresh configuration, so a changed fix filter or accuracy limit
    // counts at the next read. noteGnssStatusChanges compares this answer from poll to poll.
    return capture::gnss_degraded(receiverStreaming(), currentFix(), gnssConfig().fix_policy);
}
QString CaptureSessionBridge::gnssRejectReason() const {
    return qt(capture::gnss_reject_reason(currentFix(), gnssConfig().fix_policy));
}
QString CaptureSessionBridge::gnssFixLabel() const {
    return qt(capture::gnss_fix_label(currentFix(), receiverStreaming()));
}
QString CaptureSessionBridge::gnssAccuracyText() const {
    return qt(gnss::fix_accuracy_text(currentFix(), gnss::kCaptureFixMetreDecimals));
}
QString CaptureSessionBridge::gnssPositionText() const {
    return qt(gnss::fix_position_text(currentFix()));
}
QString CaptureSessionBridge::gnssHeightText() const {
    return qt(gnss::fix_heights_text(currentFix(), gnss::kCaptureFixMetreDecimals));
}
QString CaptureSessionBridge::gnssPdopText() const {
    return qt(capture::gnss_pdop_text(currentFix()));
}
int CaptureSessionBridge::gnssSatellites() const {
    const auto fix = currentFix();
    // Without a fix the count reads 0, so 0 alone does not tell a missing fix from one with no
    // satellites; gnssHasFix answers whether there is a position.
    return fix ? fix->satellites : 0;
}
QString CaptureSessionBridge::gnssStatusText() const {
    return qt(capture::gnss_status_text(gnss_.enabled, receiverReadout(), currentFix(),
                                        gnssConfig().fix_policy, status_.georeference));
}

bool CaptureSessionBridge::gnssGeoreferenced() const {
    return status_.georeference.result.status == gnss::AlignmentStatus::Aligned;
}
QString CaptureSessionBridge::gnssAlignmentText() const {
    return qt(gnss::alignment_status_text(status_.georeference.result.status));
}
QString CaptureSessionBridge::gnssGeoreferenceOutcomeText() const {
    return qt(gnss::georeference_summary_text(status_.georeference));
}
QString CaptureSessionBridge::gnssHeadingText() const {
    return qt(capture::gnss_heading_text(status_.georeference.result));
}
QString CaptureSessionBridge::gnssOriginText() const {
    return qt(capture::gnss_origin_text(status_.georeference));
}
QString CaptureSessionBridge::gnssResidualText() const {
    return qt(capture::gnss_residual_text(status_.georeference.result));
}
QString CaptureSessionBridge::gnssTimeSyncText() const {
    // The three values are matched by position: whether a fix was seen, whether its time came from
    // UTC, and the latency in milliseconds. Keep this order when changing the list.
    return qt(capture::gnss_time_sync_text(
        {status_.gnss_fix_seen, status_.gnss_time_from_utc, status_.gnss_latency_ms}));
}
qlonglong CaptureSessionBridge::gnssFixesDecoded() const {
    // Counted at the receiver, whereas the seen, accepted and rejected counts below come from the
    // georeference status. The two may differ, since they are counted at different stages.
    return static_cast<qlonglong>(session_->gnss().counters().fixes);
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
qlonglong CaptureSessionBridge::gnssCorrespondences() const {
    return static_cast<qlonglong>(status_.georeference.pairs_held);
}
qlonglong CaptureSessionBridge::gnssAnchors() const {
    return static_cast<qlonglong>(status_.georeference.anchors_issued);
}
qlonglong CaptureSessionBridge::gnssRecordsWritten() const {
    // Taken from the session, and counts recorded receiver packets, not fixes.
    return static_cast<qlonglong>(session_->receiver_packets_recorded());
}

QString CaptureSessionBridge::gnssTightStatusText() const {
    // The tight-coupling state is asked of the worker directly and is not part of the polled
    // status_ that the neighbouring read-outs use.
    return qt(gnss_tight_status_text(gnss_.tightCoupling, worker_->gnssTightStatus()));
}

QString CaptureSessionBridge::gnssLeverArmText() const {
    return qt(capture::gnss_lever_arm_text(gnss_));
}
QString CaptureSessionBridge::gnssLeverArmResolvedText() const {
    return qt(capture::gnss_lever_arm_resolved_text(gnss_, imuFromLidar()));
}
QString CaptureSessionBridge::gnssLeverArmWarning() const {
    // The number of accepted fixes goes in with the lever arm, so the warning can depend on
    // whether fixes are actually being used.
    return qt(capture::gnss_lever_arm_warning(gnss_, status_.georeference.fixes_accepted));
}
QString CaptureSessionBridge::gnssLeverArmSignificance() const {
    // Takes the current fix as well as the lever arm and the mounting, so the text can change with
    // each new fix even when no setting does.
    return qt(capture::gnss_lever_arm_significance(gnss_, imuFromLidar(), currentFix()));
}

}  // namespace zavrin::desktop
