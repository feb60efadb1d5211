#include "capture/capture_session.hpp"

#include "capture/device_reach.hpp"
#include "capture/readiness_gates.hpp"
#include "mapping/mapping_worker.hpp"
#include "platform/host_clock.hpp"
#include "recording/free_space.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"
#include "recording/session_naming.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

namespace zavrin::capture {

namespace {

// About a second of frames at the usual rate; the pump takes up to 8 every 15 ms, so the queue
// fills only when the pump stalls.
constexpr std::uint64_t kCameraQueueFrames = 30;
constexpr int kCameraJpegQuality = 90;

std::string general_number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

template <std::size_t N>
std::string joined_numbers(const std::array<double, N>& values) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += general_number(values[i]);
    }
    return out;
}

std::string address_text(const livox_avia::DeviceEndpoint& endpoint) {
    if (!endpoint.known) {
        return "unknown address";
    }
    const auto& a = endpoint.address;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::string selection_event(SourceKind kind, const livox_avia::DeviceSettings& device) {
    switch (kind) {
    case SourceKind::GnssOnly:
        return "Source: GNSS only (stationary occupation, no LiDAR) selected";
    case SourceKind::Live:
        return device.broadcast_code.empty()
                   ? "Source: Livox Avia (live) selected, discovery started (any device)"
                   : "Source: Livox Avia (live) selected, discovery started for " + device.broadcast_code;
    case SourceKind::Synthetic:
        break;
    }
    return "Source: synthetic fixture selected";
}

// The recorder words a full volume this way; any other failure is a write failure.
bool is_out_of_room(const std::string& error_text) {
    return error_text.find("out of room") != std::string::npos;
}

// Said after the Stop of a finished file that lacks the records of what it lacks and of its
// stretches without data.
std::string records_missing_text(const std::string& recorder_error) {
    const std::string text = "The records of its losses and gaps could not be written";
    if (is_out_of_room(recorder_error)) {
        return text + ": the disk is full";
    }
    return recorder_error.empty() ? text : text + ": " + recorder_error;
}

const char* const kStartWaitsNotice =
    "Waiting for the Livox Avia to stream: the capture starts as soon as it does";

// The sentence beside Start Capture when a start was refused: the refusal, then what stands in
// the way when the session knows it.
std::string start_refusal_notice(StartResult result, SourceKind kind, const std::filesystem::path& session) {
    const std::string refusal = "Start Capture refused: " + start_refusal_text(result);
    if (result == StartResult::SourceNotReady && kind == SourceKind::Live) {
        return refusal +
               ". No Livox Avia answered: check that it is powered, cabled and on this host's network, then "
               "press Start Capture again";
    }
    if (result == StartResult::SourceNotReady && kind == SourceKind::GnssOnly) {
        return refusal + ". The GNSS receiver is not streaming yet";
    }
    if (result == StartResult::RecorderNotReady) {
        return refusal + ". The session file cannot be written in " + session.parent_path().string();
    }
    return refusal;
}

// How often the log is told the running total of a loss that goes on, on the steady clock.
constexpr std::int64_t kLossReportIntervalNs = 60'000'000'000;

// The ring's drops never reach the recorder, so the file lacks them as it lacks the recorder's.
std::string loss_counts_text(const PacketLoss& loss) {
    return "recorder " + std::to_string(loss.recorder_dropped) + ", driver's ring " +
           std::to_string(loss.source_dropped) + " (dropped before the recorder, not in the file)" +
           ", missing from the device's stream " + std::to_string(loss.datagrams_missing);
}

// Why the LiDAR sent nothing: the device was lost, or the host did not run and the device let it
// go, in some of the stretches or in all.
std::string lidar_gaps_cause(const LidarGaps& lidar) {
    const std::vector<double>& held = lidar.host_held_seconds;
    if (held.empty()) {
        return "the Livox Avia was lost";
    }
    const std::string host = host_held_text(held) + ", and it stopped sending until it was found again";
    if (held.size() >= lidar.stretches) {
        return host;
    }
    return "the Livox Avia was lost; before " + std::to_string(held.size()) + " of them " + host;
}

// The stretches of a saved recording in which the LiDAR sent nothing, and those in which its IMU
// sent nothing while points flowed, said after its Stop; empty when there were none.
std::string gaps_shortfall_text(const LidarGaps& lidar, const LidarGaps& imu, double capture_seconds) {
    if (lidar.stretches == 0 && imu.stretches == 0) {
        return {};
    }
    char total[32];
    std::snprintf(total, sizeof total, "%.1f", capture_seconds);
    const std::string of_its = std::string(" of its ") + total + " s";
    std::string text = "Capture stopped with gaps: ";
    if (lidar.stretches > 0) {
        text += lidar_gaps_text(lidar) + of_its + " hold no LiDAR data (" + lidar_gaps_cause(lidar) +
                "); the map and the deliverables cover only the rest";
    }
    if (imu.stretches > 0) {
        text += lidar.stretches > 0 ? ". " + lidar_gaps_text(imu) : lidar_gaps_text(imu) + of_its;
        text +=
            " hold no IMU data (the Livox Avia's IMU readings stopped while its points flowed): "
            "their scans were mapped without the IMU";
    }
    return text;
}

// The writer is told to be held up once packets have waited this long for the disk, and to write
// again once the oldest waits less than the second figure: a disk that hovers near the first is
// not told at every tick.
constexpr double kWriterHeldSeconds = 1.0;
constexpr double kWriterFreeSeconds = 0.5;

}  // namespace

recording::MetadataEntries capture_config_entries(const CaptureConfigValues& values) {
    return {
        {"profile", values.profile},
        {"device.return_mode", values.return_mode},
        {"device.scan_pattern", values.scan_pattern},
        {"rig.imu_from_lidar_calibrated", values.imu_from_lidar_calibrated ? "true" : "false"},
        {"rig.imu_from_lidar", joined_numbers(values.imu_from_lidar)},
        {"gnss.tight_coupling", values.gnss_tight_coupling ? "true" : "false"},
        {"gnss.lever_arm_m", joined_numbers(values.lever_arm_m)},
        {"app.build_commit", values.build_commit},
    };
}

std::string lidar_gaps_text(const LidarGaps& gaps) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", gaps.seconds);
    return std::to_string(gaps.stretches) + (gaps.stretches == 1 ? " stretch, " : " stretches, ") + seconds +
           " s";
}

std::string driver_phase_label(std::uint8_t phase) {
    switch (phase) {
    case 0:
        return "Idle";
    case 1:
        return "Waiting for device broadcast…";
    case 2:
        return "Handshaking…";
    case 3:
        return "Sampling";
    case 4:
        return "Failed — no device found";
    default:
        return "Unknown";
    }
}

CaptureSession::CaptureSession(CaptureSourceFactory& factory, desktop::MappingWorker& mapping,
                               CaptureEvents& events, CaptureInputs inputs)
    : factory_(factory),
      mapping_(mapping),
      events_(events),
      inputs_(std::move(inputs)),
      camera_(kCameraQueueFrames, kCameraJpegQuality) {
    rebuild();
}

CaptureSession::~CaptureSession() {
    close_devices();
    live_ = nullptr;
    pump_.reset();
    controller_.reset();
}

bool CaptureSession::choose_source(SourceKind kind) {
    if (state() == CaptureState::Capturing || state() == CaptureState::Finalising) {
        return false;
    }
    finalise_paused_recording();
    kind_ = kind;
    rebuild();
    return true;
}

bool CaptureSession::reconnect_live() {
    if (kind_ != SourceKind::Live) {
        events_.warn("Reconnect refused: the Livox Avia is not the capture source; choose it under Sources");
        return false;
    }
    if (state() == CaptureState::Finalising) {
        events_.warn("Reconnect refused: the capture is still being finalised");
        return false;
    }
    // A paused capture is still the session the device's return records into: its driver is the
    // one that reconnects, as while it records.
    if (state() == CaptureState::Capturing || state() == CaptureState::Paused) {
        return reconnect_during_capture();
    }
    events_.note("Reconnecting with updated device settings");
    rebuild();
    return true;
}

// A new driver would mean a new session file, so during a capture the driver the capture records
// from is the one that reconnects: it looks for its device again when it gave up, and is left
// to its own search or its stream otherwise, with the reason told.
bool CaptureSession::reconnect_during_capture() {
    const std::uint8_t phase = live_ != nullptr ? live_->phase() : kPhaseFailed;
    if (phase == kPhaseFailed) {
        events_.note(
            "Reconnecting the Livox Avia: looking for it again; the capture records again as soon as it "
            "streams");
        controller_->source().start();
        return true;
    }
    if (phase != kPhaseSampling || live_->stream_silence().points) {
        events_.note(
            "Reconnect: the Livox Avia is already being looked for; the capture records again as soon as "
            "it streams");
        return false;
    }
    events_.warn(
        "Reconnect refused during a capture: the Livox Avia is streaming into this session. Stop the capture "
        "to reconnect with changed device settings");
    return false;
}

bool CaptureSession::set_scan_name(const std::string& name) {
    if (name == scan_name_) {
        return false;
    }
    scan_name_ = name;
    name_next_session();
    // The name is the operator's own text: it says nothing of how anything went.
    events_.note_at(EventLevel::Info, "Session name set to \"" + name + "\"", "session");
    return true;
}

// Only the file the next capture records into takes the name: setting the source up again would
// restart the LiDAR link and its discovery for every name typed. A capture under way keeps its
// file, and a finished one is set up again by the next start, which names its file then.
void CaptureSession::name_next_session() {
    if (state() != CaptureState::Ready) {
        return;
    }
    record_into_new_session_file();
}

void CaptureSession::record_into_new_session_file() {
    const std::filesystem::path named = make_session_path();
    if (controller_->replace_sink(factory_.make_recorder(named))) {
        session_path_ = named;
    }
}

bool CaptureSession::follow_renamed_session(const std::filesystem::path& old_file,
                                            const std::filesystem::path& new_file, const std::string& name) {
    if (state() == CaptureState::Capturing || state() == CaptureState::Paused ||
        state() == CaptureState::Finalising) {
        return false;
    }
    std::error_code ignored;
    if (std::filesystem::weakly_canonical(old_file, ignored) !=
        std::filesystem::weakly_canonical(session_path_, ignored)) {
        return false;
    }
    session_path_ = new_file;
    scan_name_ = name;
    return true;
}

bool CaptureSession::finalise_paused_recording() {
    if (state() != CaptureState::Paused) {
        return false;
    }
    stop();
    return true;
}

std::filesystem::path CaptureSession::make_session_path() const {
    const std::filesystem::path directory = inputs_.capture_directory();
    std::error_code ignored;
    std::filesystem::create_directories(directory / "sessions", ignored);
    return recording::new_session_path(directory, inputs_.system_ns(), scan_name_);
}

void CaptureSession::rebuild() {
    if (live_ != nullptr) {
        const livox_avia::DeviceEndpoint endpoint = live_->device_endpoint();
        if (endpoint.known) {
            remembered_device_ = endpoint;
            remembered_code_ = live_broadcast_code();
        }
    }
    if (waiting_start_) {
        waiting_start_.reset();
        events_.note("The waiting start was cancelled: the capture source was set up again");
    }
    start_notice_.clear();
    stopped_for_full_volume_ = false;
    last_stop_ = StopOutcome::Refused;
    nothing_recorded_reason_.clear();
    // The old source must be quiet before the new one exists: two LiDAR drivers would fight
    // over the same UDP ports. Its recorder goes first and finalises whatever it still holds.
    live_ = nullptr;
    pump_.reset();
    controller_.reset();

    session_path_ = make_session_path();
    clock_.reset();
    markers_.clear();
    mapping_.reset(0);
    mapping_.start();

    const livox_avia::DeviceSettings device = inputs_.device_settings();
    BuiltSource built = factory_.make_source(kind_, device, remembered_device_);
    live_ = built.live;
    events_.note(selection_event(kind_, device));
    last_phase_ = kPhaseIdle;
    last_retries_ = 0;
    silence_ = {};
    mapping_wait_told_ = {};
    without_points_.clear();
    without_imu_.clear();
    without_gnss_raw_.clear();
    controller_ =
        std::make_unique<CaptureController>(std::move(built.source), factory_.make_recorder(session_path_));
    // The pump notes when it took each datagram on the session's clock, the one the stream
    // rates are later read against.
    pump_ = std::make_unique<CapturePump>(controller_->source(), &mapping_, PumpLimits{}, inputs_.steady_ns);
    if (built.moves_on_own_thread) {
        pump_->move_source_packets_on_own_thread();
    }
    loss_told_.reset();
    writer_held_.reset();
    pump_->set_receiver(receiver_);
}

void CaptureSession::attach_recorder() {
    pump_->set_recorder(state() == CaptureState::Capturing ? &controller_->sink() : nullptr);
}

bool CaptureSession::finished() const {
    return state() == CaptureState::Complete || state() == CaptureState::Failed;
}

bool CaptureSession::live_discovering() const {
    if (kind_ != SourceKind::Live || live_ == nullptr) {
        return false;
    }
    const std::uint8_t phase = live_->phase();
    return phase == kPhaseAwaitingBroadcast || phase == kPhaseHandshaking;
}

StartResult CaptureSession::start(const recording::MetadataEntries& capture_config) {
    // The recorder that is still being closed belongs to the controller a rebuild would destroy.
    if (state() == CaptureState::Finalising) {
        refuse_start(StartResult::InvalidState);
        return StartResult::InvalidState;
    }
    // Before anything is set up anew: a capture that stopped on a full volume stays told as such.
    if (const std::string short_of_room = room_shortfall(); !short_of_room.empty()) {
        waiting_start_.reset();
        const std::string refusal =
            "Start Capture refused: " + start_refusal_text(StartResult::RecorderNotReady) + ". " +
            short_of_room;
        events_.warn(refusal);
        start_notice_ = refusal;
        return StartResult::RecorderNotReady;
    }
    // A finished controller is final, and a driver that gave up finds no device without a new
    // discovery: both are set up again, and a new LiDAR driver then has to find its device.
    const bool driver_gave_up = live_ != nullptr && live_->phase() == kPhaseFailed;
    if (finished() || driver_gave_up) {
        rebuild();
    } else {
        // The file is named after the moment its recording starts, not after the choice of
        // source, which may have been made long before: the scan lists show that time as the
        // scan's start.
        record_into_new_session_file();
    }
    const StartResult result = controller_->start();
    if (result == StartResult::Started) {
        start_recording(capture_config);
    } else if (result == StartResult::SourceNotReady && live_discovering()) {
        if (!waiting_start_) {
            events_.note(
                "Start Capture waits for the Livox Avia to stream; the capture starts as soon as it does");
        }
        waiting_start_ = capture_config;
        start_notice_ = kStartWaitsNotice;
    } else {
        refuse_start(result);
    }
    return result;
}

void CaptureSession::start_recording(const recording::MetadataEntries& capture_config) {
    start_notice_.clear();
    last_stop_ = StopOutcome::Refused;
    nothing_recorded_reason_.clear();
    // The live map restarts with the recording, and only when there is one.
    mapping_.reset(0);
    mapping_.start();
    clock_.start(inputs_.steady_ns());
    without_points_.clear();
    without_imu_.clear();
    without_gnss_raw_.clear();
    // A stream already silent holds nothing of the recording from its start.
    open_silent_stretches();
    mark("start", "Capture started");
    if (!controller_->write_metadata(kCaptureConfigRecord, capture_config)) {
        events_.warn(
            "Could not write the capture configuration record next to the session (replay will fall back "
            "to the current profile setting)");
    }
    // The configuration record is the first thing queued: the pump's own thread hands on packets
    // the moment the recorder is attached.
    attach_recorder();
    events_.recording_started(session_path_);
}

void CaptureSession::refuse_start(StartResult result) {
    const std::string refusal = "Start Capture refused: " + start_refusal_text(result);
    const std::string driver_failure =
        result == StartResult::SourceNotReady ? live_failure_text() : std::string();
    if (driver_failure.empty()) {
        events_.warn(refusal);
        start_notice_ = start_refusal_notice(result, kind_, session_path_);
        return;
    }
    events_.warn(refusal + " -- " + driver_failure);
    start_notice_ = refusal + " -- " + driver_failure + ". Then press Start Capture again";
}

std::string CaptureSession::live_failure_text() const {
    if (kind_ != SourceKind::Live || live_ == nullptr || live_->phase() != kPhaseFailed) {
        return {};
    }
    const std::string error = live_->last_error();
    if (error.empty()) {
        return {};
    }
    const livox_avia::DeviceEndpoint device = live_->device_endpoint();
    std::string text = device_identity_text(live_broadcast_code(), device) + ": " + error;
    if (const std::string off = off_network_text(device, factory_.host_networks()); !off.empty()) {
        text += ". " + capitalized(off);
    }
    return text;
}

std::string CaptureSession::data_not_reaching(bool after_stop) const {
    if (kind_ != SourceKind::Live || live_ == nullptr) {
        return {};
    }
    const livox_avia::DataReach reach = live_->data_reach();
    if (reach != livox_avia::DataReach::NoneArrived &&
        !(after_stop && reach == livox_avia::DataReach::Awaited)) {
        return {};
    }
    const livox_avia::DeviceSettings device = inputs_.device_settings();
    return data_not_reaching_text(device.data_port, device.imu_port);
}

// A start waiting for the LiDAR goes through on the tick that finds it streaming, and is refused
// on the one that finds it no longer on its way (the driver gave up on the device).
bool CaptureSession::step_waiting_start() {
    if (!waiting_start_ || state() != CaptureState::Ready) {
        return false;
    }
    if (controller_->source_ready()) {
        const recording::MetadataEntries config = std::move(*waiting_start_);
        waiting_start_.reset();
        return start(config) == StartResult::Started;
    }
    if (!live_discovering()) {
        waiting_start_.reset();
        refuse_start(StartResult::SourceNotReady);
    }
    return false;
}

std::optional<std::uint64_t> CaptureSession::capture_free_bytes() const {
    return factory_.free_space(inputs_.capture_directory());
}

bool CaptureSession::capture_folder_writable() const {
    return recording::can_create_under(inputs_.capture_directory() / "sessions");
}

bool CaptureSession::recorder_ready() const {
    RecorderGateInputs room;
    room.recorder_ready = finished() || controller_->recorder_ready();
    room.folder_writable = capture_folder_writable();
    room.free_bytes = capture_free_bytes();
    room.minimum_free_bytes = kCaptureMinimumFreeBytes;
    return recorder_can_record(room);
}

std::string CaptureSession::room_shortfall() const {
    const std::filesystem::path directory = inputs_.capture_directory();
    if (!capture_folder_writable()) {
        return "The session file cannot be written in " + (directory / "sessions").string();
    }
    const std::optional<std::uint64_t> free = capture_free_bytes();
    if (!free) {
        return "The free space in " + directory.string() +
               " cannot be read, so nothing vouches that the recording fits: open a project on another drive";
    }
    if (*free < kCaptureMinimumFreeBytes) {
        return recording::free_amount_text(*free) + " free in " + directory.string() + " is less than the " +
               recording::free_amount_text(kCaptureMinimumFreeBytes) +
               " a capture needs: make room there, or open a project on another drive";
    }
    return {};
}

bool CaptureSession::live_closed_by_stop() const {
    return kind_ == SourceKind::Live && live_ != nullptr && finished();
}

bool CaptureSession::pause() {
    if (!controller_->pause()) {
        return false;
    }
    // The paused time is no recording time: the capture clock, which the stretches without data
    // are counted on, stands still.
    clock_.pause(inputs_.steady_ns());
    attach_recorder();
    events_.note("Capture paused");
    return true;
}

bool CaptureSession::resume() {
    if (!controller_->resume()) {
        return false;
    }
    clock_.resume(inputs_.steady_ns());
    // A stream that fell silent while paused holds nothing of the recording from here.
    open_silent_stretches();
    attach_recorder();
    events_.note("Capture resumed");
    return true;
}

StopOutcome CaptureSession::stop() {
    if (waiting_start_) {
        waiting_start_.reset();
        start_notice_.clear();
        events_.note("Start Capture cancelled before the Livox Avia streamed");
        return StopOutcome::Refused;
    }
    if (state() != CaptureState::Capturing && state() != CaptureState::Paused) {
        events_.warn("Stop Capture refused: nothing is being captured");
        return StopOutcome::Refused;
    }
    // The pump goes on while the close runs, and must not ask the closing recorder for room.
    pump_->set_recorder(nullptr);
    // Both records go in at the close, from the room the recorder keeps for the file's end, also
    // when the disk filled. The stretches without data are known now; the loss is made once the
    // recorder knows every packet it could not write, those the full disk refused last too.
    const recording::MetadataEntries gaps = recording::recording_gaps_entries(recording_gaps());
    const CapturePump& pump = *pump_;
    const recording::ClosingRecords closing_records{
        {recording::kCaptureGapsRecordName, [gaps](std::uint64_t) { return gaps; }},
        {recording::kCaptureLossRecordName, [&pump](std::uint64_t recorder_dropped) {
             return recording::recording_loss_entries(pump.recording_loss(recorder_dropped));
         }}};
    const bool closed = controller_->finish(inputs_.finish_recording, closing_records);
    tell_loss_at_stop();
    watch_writer_wait();
    if (inputs_.update_georeference) {
        inputs_.update_georeference();
    } else {
        mapping_.updateGeoreference();
    }
    without_points_.close(capture_seconds());
    without_imu_.close(capture_seconds());
    without_gnss_raw_.close(capture_seconds());
    clock_.stop(inputs_.steady_ns());

    const std::filesystem::path written = controller_->sink().file_path();
    if (!written.empty()) {
        session_path_ = written;
    }
    std::error_code error;
    const bool file_there = std::filesystem::exists(session_path_, error);
    StopOutcome outcome = StopOutcome::FinalizeFailed;
    if (closed && file_there) {
        outcome = StopOutcome::Saved;
        // Whatever the folder and the scan are called, a finalised session is no fault; one that
        // lacks datagrams the device sent is a warning the operator must read. Stretches in which
        // the device sent nothing are warned of on their own after it.
        const RecordingLoss loss = recording_loss();
        std::string finalized = "Capture stopped, session finalized: " + session_path_.string();
        if (loss.datagrams() > 0) {
            finalized += ". The session file lacks " + recording::recording_loss_text(loss);
        }
        // Then only this sentence tells what the file lacks.
        const bool record_missing = !controller_->closing_records_written();
        if (record_missing) {
            finalized += ". " + records_missing_text(controller_->error_text());
        }
        mark("stop", loss.datagrams() > 0 || record_missing ? EventLevel::Warning : EventLevel::Info,
             finalized, "session");
        const std::string gaps = gaps_shortfall_text(lidar_gaps(), imu_gaps(), capture_seconds());
        if (!gaps.empty()) {
            mark("warn", gaps);
        }
    } else if (closed && !error) {
        outcome = StopOutcome::NothingRecorded;
        std::error_code ignored;
        std::filesystem::remove(session_path_.string() + ".camera.txt", ignored);
        std::filesystem::remove(session_path_.string() + ".gnss.txt", ignored);
        nothing_recorded_reason_ = data_not_reaching(true);
        events_.warn("Capture stopped with no sensor data; no empty session was saved" +
                     (nothing_recorded_reason_.empty() ? std::string() : ": " + nothing_recorded_reason_));
    } else {
        events_.error("Capture stopped, finalize FAILED");
    }
    last_stop_ = outcome;
    events_.recording_stopped(session_path_, outcome == StopOutcome::Saved);
    return outcome;
}

std::uint64_t CaptureSession::packets_recorded() const {
    const std::uint64_t accepted = pump_->counters().packets_recorded;
    const std::uint64_t not_held =
        controller_->accepted_packets_lost() + controller_->sink().pending_packets().packets;
    return accepted - std::min(accepted, not_held);
}

std::uint64_t CaptureSession::bytes_recorded() const {
    const std::uint64_t accepted = pump_->counters().bytes_recorded;
    return accepted - std::min(accepted, controller_->sink().pending_packets().bytes);
}

std::uint64_t CaptureSession::point_returns_recorded() const {
    const std::uint64_t accepted = pump_->counters().point_returns_recorded;
    return accepted - std::min(accepted, controller_->sink().pending_packets().point_returns);
}

RecordingLoss CaptureSession::recording_loss() const {
    return pump_->recording_loss(controller_->dropped_count());
}

double CaptureSession::recorder_wait_seconds() const {
    return controller_->sink().oldest_pending_seconds();
}

// The log tells when packets begin to wait for the disk longer than a moment, and when they no
// longer do: in between, a crash loses what waits.
bool CaptureSession::watch_writer_wait() {
    const double waited = recorder_wait_seconds();
    if (!writer_held_) {
        if (waited <= kWriterHeldSeconds) {
            return false;
        }
        writer_held_ = waited;
        events_.warn("The recorder waits for the disk: packets have waited " +
                     recording::loss_seconds_text(waited) + " and are not in the session file yet");
        return true;
    }
    writer_held_ = std::max(*writer_held_, waited);
    if (waited >= kWriterFreeSeconds) {
        return true;  // the seconds shown go on
    }
    events_.note("The recorder writes again: packets waited up to " +
                 recording::loss_seconds_text(*writer_held_) + " for the disk");
    writer_held_.reset();
    return true;
}

std::uint64_t CaptureSession::recorder_lost() const {
    return controller_->dropped_count();
}

std::uint64_t CaptureSession::lost_before_recorder() const {
    const RecordingLoss loss = recording_loss();
    return loss.datagrams() - loss.recorder_dropped - loss.left_in_ring;
}

std::uint64_t CaptureSession::packets_lost() const {
    return controller_->dropped_count() + pump_->datagrams_lost();
}

std::uint64_t CaptureSession::file_bytes() const {
    std::filesystem::path path = controller_->sink().file_path();
    if (path.empty()) {
        path = session_path_;
    }
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(bytes);
}

double CaptureSession::capture_seconds() const {
    return clock_.seconds(inputs_.steady_ns());
}

// The log follows a loss that goes on: its running total when it has grown, at most once a
// minute, so a capture that loses 300 datagrams does not read as one that lost the first 100.
void CaptureSession::tell_grown_loss() {
    if (!loss_told_) {
        return;
    }
    const PacketLoss loss = pump_->loss_so_far();
    const std::int64_t now = inputs_.steady_ns();
    if (loss == loss_told_->loss || now - loss_told_->at_ns < kLossReportIntervalNs) {
        return;
    }
    events_.warn("Packet loss goes on: " + std::to_string(total_of(loss)) + " lost so far (" +
                 loss_counts_text(loss) + ")");
    loss_told_ = {loss, now};
}

void CaptureSession::tell_loss_at_stop() {
    if (!loss_told_) {
        return;
    }
    PacketLoss loss = pump_->loss_so_far();
    loss.recorder_dropped = controller_->dropped_count();
    events_.warn("Packet loss over the capture: " + std::to_string(total_of(loss)) + " lost (" +
                 loss_counts_text(loss) + ")");
    loss_told_.reset();
}

void CaptureSession::mark(std::string_view kind, const std::string& text, std::string_view topic) {
    mark(kind, level_of_mark(kind), text, topic);
}

void CaptureSession::mark(std::string_view kind, EventLevel level, const std::string& text,
                          std::string_view topic) {
    events_.note_at(level, text, topic);
    markers_.add(capture_seconds(), kind, text);
}

bool CaptureSession::watch_live_driver() {
    bool changed = false;
    const std::uint8_t phase = live_->phase();
    if (phase != last_phase_) {
        // Only giving up on the device is a fault; leaving that phase is a return to a good one.
        events_.note_at(
            phase == kPhaseFailed ? EventLevel::Error : EventLevel::Info,
            "Live Avia phase: " + driver_phase_label(last_phase_) + " -> " + driver_phase_label(phase),
            "lidar");
        last_phase_ = phase;
        if (phase == kPhaseSampling) {
            const std::string code = live_broadcast_code();
            events_.note("Live Avia device connected, broadcast code " +
                         (code.empty() ? std::string("not known (it answered at its last address)") : code) +
                         ", address " + address_text(live_->device_endpoint()));
            const std::string pattern = live_->scan_pattern_status();
            if (!pattern.empty()) {
                events_.note_at(live_->scan_pattern_applied() ? EventLevel::Info : EventLevel::Warning,
                                pattern, "lidar");
            }
        }
        changed = true;
    }
    if (phase == kPhaseAwaitingBroadcast) {
        const std::uint32_t retries = live_->discovery_retries();
        if (retries != last_retries_) {
            last_retries_ = retries;
            if (retries > 0) {
                events_.note("Live Avia discovery: retry " + std::to_string(retries) +
                             " (probing the last-known device directly)");
            }
        }
    } else {
        last_retries_ = 0;
    }
    // One reading of the clock for both: a silence and the mapping's wait through it are told
    // over the same seconds.
    const std::uint64_t now_ns = inputs_.host_ns ? inputs_.host_ns() : platform::host_now_ns();
    changed = watch_stream_silence(now_ns) || changed;
    changed = watch_mapping_wait(now_ns) || changed;
    const std::string warnings = live_->device_warnings();
    if (warnings != last_device_status_) {
        last_device_status_ = warnings;
        if (warnings.empty()) {
            mark("track", "Device health: back to normal");
        } else {
            mark("warn", "Device health: " + warnings);
        }
        changed = true;
    }
    return changed;
}

bool CaptureSession::watch_stream_silence(std::uint64_t now_ns) {
    if (live_->phase() == kPhaseIdle) {
        // A stopped driver listens to nothing: what it last heard is no silence of a stream that
        // is watched, and its end is no stream flowing again.
        const bool was_told = silence_.told() != livox_avia::StreamSilence{};
        silence_ = {};
        return was_told;
    }
    const livox_avia::StreamSilence silence = live_->stream_silence();
    if (silence == silence_.told()) {
        return false;
    }
    const bool newly_silent =
        (silence.points && !silence_.told().points) || (silence.imu && !silence_.told().imu);
    const auto watch = [&](const std::optional<std::uint64_t>& now_silent,
                           const std::optional<std::uint64_t>& told_silent, SilentStretches& stretches,
                           double host_held, std::uint64_t back_ns) {
        if (now_silent && !told_silent && state() == CaptureState::Capturing) {
            stretches.open(capture_seconds_at(*now_silent, now_ns), host_held);
        } else if (!now_silent && told_silent) {
            // The stretch ends with the first datagram after it, which this look may come late to.
            stretches.close(back_ns > *told_silent ? capture_seconds_at(back_ns, now_ns) : capture_seconds());
        }
    };
    watch(silence.points, silence_.told().points, without_points_, host_held_seconds(silence),
          live_->points_back_ns());
    watch(silence.imu, silence_.told().imu, without_imu_, 0.0, 0);
    for (const DeviceEvent& event : silence_.look(silence, now_ns, recording_now())) {
        mark(event.timeline_kind, event.text);
    }
    if (newly_silent) {
        // What the device sends when it is back follows a stretch that was told as silence; it
        // is no loss of the recording's.
        pump_->restart_gaps();
    }
    return true;
}

// The receiver's raw observations missing while it is heard are a stretch of the recording
// without them, from the last one that came.
void CaptureSession::watch_gnss_raw(std::uint64_t told_since_ns) {
    const std::uint64_t since_ns = gnss_.raw_missing_since_ns();
    if (since_ns != 0 && told_since_ns == 0 && state() == CaptureState::Capturing) {
        without_gnss_raw_.open(capture_seconds_at(since_ns, platform::host_now_ns()));
    } else if (since_ns == 0 && told_since_ns != 0) {
        without_gnss_raw_.close(capture_seconds());
    }
}

MappingWait CaptureSession::mapping_wait() const {
    if (live_ == nullptr || kind_ != SourceKind::Live) {
        return {};
    }
    return capture::mapping_wait(silence_.told(), pump_->imu_flowing());
}

// The mapping's own loss and recovery: what it does while a stream is silent, and that the data
// reach it again.
bool CaptureSession::watch_mapping_wait(std::uint64_t now_ns) {
    if (live_->phase() == kPhaseIdle) {
        // A stopped driver feeds nothing: that is no loss of the mapping's, nor its end a recovery.
        const bool was_told = !mapping_wait_told_.doing.empty();
        mapping_wait_told_ = {};
        return was_told;
    }
    const MappingWait wait = mapping_wait();
    if (wait == mapping_wait_told_) {
        return false;
    }
    if (!wait.doing.empty()) {
        if (mapping_wait_told_.doing.empty()) {
            mapping_wait_since_ns_ = silence_began_ns(now_ns);
        }
        mark("warn", "Mapping " + wait.doing + " -- " + wait.reason, "mapping");
    } else {
        mark("track",
             "Mapping goes on: the LiDAR's data reach the map again after " +
                 seconds_between(mapping_wait_since_ns_, now_ns) + " s",
             "mapping");
    }
    mapping_wait_told_ = wait;
    return true;
}

// The map has had nothing from the silent stream since its last datagram, not since the driver's
// limit of silence told it: the mapping's wait is counted from there, as the device's silence is.
// A stream that never sent anything is counted from now.
std::uint64_t CaptureSession::silence_began_ns(std::uint64_t now_ns) const {
    const livox_avia::StreamSilence& told = silence_.told();
    const std::optional<std::uint64_t>& silent = told.points ? told.points : told.imu;
    return silent && *silent != 0 && *silent <= now_ns ? *silent : now_ns;
}

RecordingNow CaptureSession::recording_now() const {
    switch (state()) {
    case CaptureState::Capturing:
        return RecordingNow::Recording;
    case CaptureState::Paused:
        return RecordingNow::Paused;
    default:
        return RecordingNow::None;
    }
}

double CaptureSession::capture_seconds_at(std::uint64_t host_ns, std::uint64_t now_ns) const {
    const double before_now =
        host_ns != 0 && now_ns > host_ns ? static_cast<double>(now_ns - host_ns) / 1e9 : 0.0;
    return std::max(0.0, capture_seconds() - before_now);
}

void CaptureSession::open_silent_stretches() {
    if (silence_.told().points) {
        without_points_.open(capture_seconds(), host_held_seconds(silence_.told()));
    }
    if (silence_.told().imu) {
        without_imu_.open(capture_seconds());
    }
    if (gnss_.raw_missing_since_ns() != 0) {
        without_gnss_raw_.open(capture_seconds());
    }
}

namespace {

LidarGaps summary_of(const SilentStretches& silent, double now_seconds) {
    LidarGaps gaps;
    for (const recording::GapStretch& stretch : silent.stretches(now_seconds)) {
        ++gaps.stretches;
        gaps.seconds += stretch.seconds;
    }
    gaps.host_held_seconds = silent.host_holds();
    return gaps;
}

}  // namespace

LidarGaps CaptureSession::lidar_gaps() const {
    return summary_of(without_points_, capture_seconds());
}

LidarGaps CaptureSession::imu_gaps() const {
    return summary_of(without_imu_, capture_seconds());
}

recording::RecordingGaps CaptureSession::recording_gaps() const {
    return {without_points_.stretches(capture_seconds()), without_imu_.stretches(capture_seconds()),
            without_gnss_raw_.stretches(capture_seconds())};
}

std::string CaptureSession::live_broadcast_code() const {
    if (live_ == nullptr) {
        return {};
    }
    std::string code = live_->broadcast_code();
    // A device found by a probe of its last address does not tell its code: it is the device
    // that was found at that address before.
    const livox_avia::DeviceEndpoint endpoint = live_->device_endpoint();
    if (code.empty() && endpoint.known && remembered_device_.known &&
        endpoint.address == remembered_device_.address) {
        code = remembered_code_;
    }
    return code;
}

std::string CaptureSession::device_health_text() const {
    if (kind_ == SourceKind::GnssOnly) {
        // The receiver is the device.
        return gnss_raw_missing_sentence(gnss_.readout());
    }
    const std::string warnings = live_ != nullptr ? live_->device_warnings() : std::string();
    const std::string silence =
        live_ != nullptr ? silence_.summary(live_->phase() == kPhaseFailed) : std::string();
    if (warnings.empty() || silence.empty()) {
        return warnings + silence;
    }
    return silence + "; " + warnings;
}

DeviceReading CaptureSession::device_reading() const {
    DeviceReading reading;
    reading.kind = kind_;
    reading.summary = device_health_text();
    reading.live_ready = live_ != nullptr && controller_->source_ready();
    reading.phase_label = live_ != nullptr ? driver_phase_label(live_->phase()) : std::string();
    reading.lost_before_recorder = lost_before_recorder();
    reading.no_data =
        capitalized(nothing_recorded() && !nothing_recorded_reason_.empty() ? nothing_recorded_reason_
                                                                            : data_not_reaching(false));
    return reading;
}

RecorderReading CaptureSession::recorder_reading() const {
    RecorderReading reading;
    reading.state = state();
    reading.ready = recorder_ready();
    reading.held = recorder_held();
    reading.wait_seconds = recorder_wait_seconds();
    reading.dropped = recorder_lost();
    // The dropped count and the recorder's error text are both of this controller's recorder.
    reading.disk_full = is_out_of_room(controller_->error_text());
    reading.left_in_ring = reading.disk_full ? recording_loss().left_in_ring : 0;
    return reading;
}

void CaptureSession::stop_on_write_failure() {
    const std::string error = controller_->error_text();
    const StopOutcome outcome = stop();
    const std::string path = session_path_.string();
    stopped_for_full_volume_ = is_out_of_room(error) && outcome == StopOutcome::Saved;
    if (!is_out_of_room(error)) {
        events_.error("Capture stopped: " + error);
    } else if (outcome == StopOutcome::Saved) {
        events_.error(
            "Capture stopped: " + error +
            ". The scan captured before the drive filled was finalized and is safe to replay: " + path);
    } else {
        events_.error("Capture stopped: " + error +
                      ". The session file could not be closed cleanly; repair it before replaying: " + path);
    }
}

void CaptureSession::set_receiver(domain::Source* receiver) {
    receiver_ = receiver;
    pump_->set_receiver(receiver);
}

void CaptureSession::open_gnss(const gnss::GnssSettings& settings) {
    set_receiver(nullptr);
    for (const std::string& event : gnss_.open(settings)) {
        events_.note(event);
    }
    set_receiver(gnss_.source());
}

void CaptureSession::close_gnss() {
    set_receiver(nullptr);
    for (const std::string& event : gnss_.close()) {
        events_.note(event);
    }
}

void CaptureSession::open_camera(const camera::ColourCameraBackend& backend,
                                 const camera::ColourCameraSettings& settings) {
    camera_.open(backend, settings);
}

void CaptureSession::close_camera() {
    camera_.close();
}

void CaptureSession::apply_camera_settings(const camera::ColourCameraSettings& settings) {
    camera_.apply_settings(settings);
}

void CaptureSession::close_devices() {
    camera_.close();
    set_receiver(nullptr);
    gnss_.close();
}

CameraStepReport CaptureSession::step_camera() {
    CameraFrameTargets targets;
    if (state() == CaptureState::Capturing) {
        targets.recorder = controller_.get();
    }
    if (kind_ == SourceKind::Live) {
        targets.mapping = &mapping_;
    }
    targets.photometric = frame_tap_;
    targets.preview_wanted = preview_wanted_;
    targets.now_ns = inputs_.steady_ns();
    return camera_.step(targets);
}

PumpTickResult CaptureSession::tick() {
    PumpTickResult result;
    if (live_ != nullptr) {
        result.changed = watch_live_driver();
    }
    if (waiting_start_) {
        result.capture_started = step_waiting_start();
        result.changed = result.changed || result.capture_started || !waiting_start_;
    }
    const TickReport report = pump_->tick();
    if (!report.own_thread_failure.empty()) {
        events_.warn("The LiDAR's packets are moved by the window's thread from now on: their own thread " +
                     report.own_thread_failure);
    }
    if (report.out_of_space) {
        stop_on_write_failure();
        result.changed = true;
    } else {
        if (report.loss_started) {
            mark("warn", "Packet loss started (" + loss_counts_text(*report.loss_started) +
                             ") -- see the packet counters");
            loss_told_ = {*report.loss_started, inputs_.steady_ns()};
        } else if (pump_->recording()) {
            tell_grown_loss();
        }
        result.packets_moved = report.packets_moved;
        result.changed = result.changed || report.packets_moved > 0;
    }
    result.changed = watch_writer_wait() || result.changed;
    // The capture clock is shown in whole seconds; it moves on while nothing else does, as when
    // the device has gone silent.
    const auto second = static_cast<std::int64_t>(capture_seconds());
    if (second != shown_second_) {
        shown_second_ = second;
        result.changed = true;
    }
    const std::uint64_t raw_missing_told_ns = gnss_.raw_missing_since_ns();
    result.gnss = gnss_.step(inputs_.steady_ns());
    watch_gnss_raw(raw_missing_told_ns);
    result.camera = step_camera();
    result.changed = result.changed || result.gnss.changed || result.camera.changed();
    return result;
}

}  // namespace zavrin::capture
