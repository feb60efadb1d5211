#pragma once

// The live capture as the operator drives it, without Qt: the chosen source and the controller
// built for each session file, start, pause and stop with their records and outcomes, the
// per-tick move of packets with the driver watch, the GNSS receiver with its correction link and
// the colour camera with the routing of its frames, the capture clock and the timeline. Used
// from one thread only (the GUI thread of the program); a LiDAR driver's packets move on the
// pump's own thread (see CapturePump), whose counters the read-outs here take under its lock.

#include "camera/camera_frame.hpp"
#include "camera/colour_camera_settings.hpp"
#include "camera/colour_camera_source.hpp"
#include "capture/camera_link.hpp"
#include "capture/capture_controller.hpp"
#include "capture/capture_pump.hpp"
#include "capture/capture_sources.hpp"
#include "capture/capture_timeline.hpp"
#include "capture/event_level.hpp"
#include "capture/gnss_link.hpp"
#include "capture/health_words.hpp"
#include "capture/stream_rates.hpp"
#include "capture/stream_silence.hpp"
#include "domain/device_settings.hpp"
#include "gnss/gnss_settings.hpp"
#include "recording/recording_sink.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {
class MappingWorker;
}

namespace zavrin::capture {

// Where a capture tells the operator and the rest of the program what happened.
class CaptureEvents {
public:
    virtual ~CaptureEvents() = default;
    // One operator event at the level of what happened. `topic` names what it is about
    // ("mapping", "session", ...) where its words might name something else; empty: the topic
    // its words name.
    virtual void note_at(EventLevel level, const std::string& text, std::string_view topic) = 0;
    // Information: what was asked for, or what happens as it should.
    void note(const std::string& text) { note_at(EventLevel::Info, text, {}); }
    // Something asked for and not got, or amiss while the capture goes on.
    void warn(const std::string& text) { note_at(EventLevel::Warning, text, {}); }
    // Something that failed.
    void error(const std::string& text) { note_at(EventLevel::Error, text, {}); }
    virtual void recording_started(const std::filesystem::path& session_path) = 0;
    virtual void recording_stopped(const std::filesystem::path& session_path, bool saved) = 0;
};

// The capture's surroundings, asked at the moment of use.
struct CaptureInputs {
    std::function<std::filesystem::path()> capture_directory;
    std::function<livox_avia::DeviceSettings()> device_settings;
    // The steady clock the capture clock, the pump, the stream rates and the GNSS receiver's
    // silence are measured on, the time the computer slept counted as in the receive times (the
    // system's is `platform::boot_now_ns`); the pump's own thread reads it too.
    std::function<std::int64_t()> steady_ns;
    std::function<std::int64_t()> system_ns;  // wall clock, ns since 1970, names session files
    // The host clock the driver stamps its receive times on, which a silence of the device's
    // streams is measured against; empty: `platform::host_now_ns`.
    std::function<std::uint64_t()> host_ns;
    // Runs the mapping worker's georeference update at capture stop and returns when it is done.
    // Empty: the update runs on the caller's thread.
    std::function<void()> update_georeference;
    // Runs the recorder's close at capture stop and returns its result when it has ended: the
    // close writes out the whole file's unsynced bytes, seconds after a long capture. Empty: the
    // close runs on the caller's thread.
    CaptureController::CloseRunner finish_recording;
};

enum class StopOutcome : std::uint8_t {
    Refused,          // nothing was capturing
    Saved,            // closed cleanly and the file is there
    NothingRecorded,  // closed, but no packet or frame reached the file, so there is none
    FinalizeFailed,   // the recorder could not close the file cleanly
};

// What one pump period did. The device steps' events are the owner's to note, in their order.
struct PumpTickResult {
    std::size_t packets_moved = 0;
    bool changed = false;  // a property the operator sees may have changed
    // A start that waited for the LiDAR went through in this tick.
    bool capture_started = false;
    GnssStepReport gnss;
    CameraStepReport camera;
};

// The stretches of a recording in which a stream of the LiDAR sent no data, on the capture clock:
// for its points, the time the capture ran with nothing to record (the device was lost); for its
// IMU, the time scans were mapped without inertial data.
struct LidarGaps {
    std::uint32_t stretches = 0;
    double seconds = 0.0;
    // Of the stretches the host caused (it did not run, and the device let it go): how long the
    // host did not run as each began.
    std::vector<double> host_held_seconds;

    bool operator==(const LidarGaps&) const = default;
};

// "2 stretches, 68.4 s": how much of a recording holds no LiDAR data.
std::string lidar_gaps_text(const LidarGaps& gaps);

// The eight values of the "zavrin.capture_config" record, in their order.
struct CaptureConfigValues {
    std::string profile;
    std::string return_mode;
    std::string scan_pattern;
    bool imu_from_lidar_calibrated = false;
    std::array<double, 12> imu_from_lidar{};  // rotation row by row, then translation (m)
    bool gnss_tight_coupling = false;
    std::array<double, 3> lever_arm_m{};
    std::string build_commit;
};

inline constexpr const char* kCaptureConfigRecord = "zavrin.capture_config";
recording::MetadataEntries capture_config_entries(const CaptureConfigValues& values);

// The live driver's phase in the operator's words: "Idle", "Waiting for device broadcast…",
// "Handshaking…", "Sampling", "Failed — no device found", else "Unknown".
std::string driver_phase_label(std::uint8_t phase);

class CaptureSession {
public:
    // Builds the first controller, with the synthetic source.
    CaptureSession(CaptureSourceFactory& factory, desktop::MappingWorker& mapping, CaptureEvents& events,
                   CaptureInputs inputs);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // --- Source and session file ---
    SourceKind source_kind() const { return kind_; }
    // Refused (false, nothing happens) while Capturing. A paused recording is stopped first, as
    // a stop would, so it is finalised and announced. Choosing the current source rebuilds too.
    bool choose_source(SourceKind kind);
    // With the live source chosen, the same as choosing it again, with its own event. During a
    // capture the recording's own driver looks for its device again when it gave up; otherwise
    // an event says why nothing was done. True when a driver looks for the device anew.
    bool reconnect_live();
    // The label of the next session file. Before a capture the file it will record into is
    // renamed at once, and the source is left as it is; during one the name waits for the next
    // capture. False when the name did not change.
    bool set_scan_name(const std::string& name);
    const std::string& scan_name() const { return scan_name_; }
    // The session file of the capture that finished, renamed (with `name`) by the operator: the
    // session follows its file and takes the name, so what it shows and exports is the scan as
    // it is called now. False, changing nothing, for another file or while a capture runs.
    bool follow_renamed_session(const std::filesystem::path& old_file, const std::filesystem::path& new_file,
                                const std::string& name);
    // A new session path, fresh counters, timeline and map, the chosen source and a recorder.
    // The old controller (recorder, then source) is gone before the new source exists.
    void rebuild();

    // --- Capture control ---
    // A finished controller, and a LiDAR driver that gave up looking for its device, are rebuilt
    // first. The map restarts only when the start is accepted. A LiDAR still on its way to
    // streaming (a rebuild always restarts its discovery) makes the start wait: the tick that
    // sees it stream starts the capture, and the tick that sees it fail says why it did not.
    StartResult start(const recording::MetadataEntries& capture_config);
    bool start_waiting() const { return waiting_start_.has_value(); }
    // For the operator beside Start Capture: why the last start did not happen, or that it waits
    // for the LiDAR; empty once a capture has started.
    const std::string& start_notice() const { return start_notice_; }
    bool pause();
    bool resume();
    StopOutcome stop();
    // The last capture was stopped because its volume filled, and its file was finished.
    bool stopped_for_full_volume() const { return stopped_for_full_volume_; }
    // The last capture stopped with nothing recorded, so no session file was kept.
    bool nothing_recorded() const { return finished() && last_stop_ == StopOutcome::NothingRecorded; }
    // Why it recorded nothing when the LiDAR's data never reached this computer; else empty.
    const std::string& nothing_recorded_reason() const { return nothing_recorded_reason_; }
    // Whether the recorder of the next capture can write: after a finished capture that is a new
    // recorder, which a start makes, so only the room and the folder can stand in its way. The
    // verdict of the readiness gate (`recorder_can_record`); a start it would not pass is refused.
    bool recorder_ready() const;
    // Bytes free where sessions are written, as the recorders measure them; empty when unknown.
    std::optional<std::uint64_t> capture_free_bytes() const;
    // The sessions folder accepts a new file, once its missing folders are made.
    bool capture_folder_writable() const;
    // The live LiDAR's link was closed by the end of the last capture (the driver stops with
    // it); the next start opens it again.
    bool live_closed_by_stop() const;

    // --- GNSS receiver and correction link ---
    // Opens both from the settings (a running pair is replaced); its packets join the pump's
    // from the next tick, across controller rebuilds, until it is closed.
    void open_gnss(const gnss::GnssSettings& settings);
    void close_gnss();
    const GnssLink& gnss() const { return gnss_; }

    // --- Colour camera ---
    // Opens a camera of the backend with the settings; a running one is closed first.
    void open_camera(const camera::ColourCameraBackend& backend,
                     const camera::ColourCameraSettings& settings);
    void close_camera();
    void apply_camera_settings(const camera::ColourCameraSettings& settings);
    const CameraLink& camera() const { return camera_; }
    // Whether something shows the live preview, so the step picks an image for it.
    void set_camera_preview_wanted(bool wanted) { preview_wanted_ = wanted; }
    // Every camera frame also goes here (a photometric calibration takes them while it runs).
    void set_camera_frame_tap(std::function<void(const camera::CameraFrame&)> tap) {
        frame_tap_ = std::move(tap);
    }

    // Closes the camera and the receiver without events, as the owner shuts down.
    void close_devices();

    // --- One pump period ---
    // Moves the LiDAR's packets, steps the receiver and the camera, and moves the camera's
    // frames: to the recorder while capturing, to mapping while the live LiDAR source is chosen.
    PumpTickResult tick();

    // --- Read-outs ---
    CaptureState state() const { return controller_->state(); }
    CaptureController& controller() { return *controller_; }
    const CaptureController& controller() const { return *controller_; }
    LiveDriverView* live() const { return live_; }
    const std::filesystem::path& session_path() const { return session_path_; }
    // The packets the session file holds: those the recorder accepted, less those still waiting
    // for the disk and those it then could not write (the volume filled while they waited).
    std::uint64_t packets_recorded() const;
    // The bytes of those packets, and the point returns they hold.
    std::uint64_t bytes_recorded() const;
    std::uint64_t point_returns_recorded() const;
    // How long the oldest packet the recorder accepted has waited for the disk; 0 when none waits.
    double recorder_wait_seconds() const;
    // Packets have waited for the disk long enough to be told, and still wait.
    bool recorder_held() const { return writer_held_.has_value(); }
    // What the pump moved since the controller was built.
    PumpCounters pump_counters() const { return pump_->counters(); }
    // Receiver packets the recorder accepted since the controller was built.
    std::uint64_t receiver_packets_recorded() const { return pump_->counters().receiver_packets_recorded; }
    // What the device sent during this controller's recording and the file does not hold: the
    // recorder's drops and the datagrams that never reached it.
    std::uint64_t packets_lost() const;
    // Of those, the packets the recorder was handed and did not write, of the capture that runs or
    // of the last one after its stop.
    std::uint64_t recorder_lost() const;
    // Of those, the datagrams the device's stream lost before the recorder (never arrived, or
    // refused by the driver's ring): not what the recorder dropped, nor what a recording stopped
    // by a full disk left waiting in the ring.
    std::uint64_t lost_before_recorder() const;
    // What the device sent during this controller's recording that the file lacks, by cause, each
    // datagram under one cause only.
    RecordingLoss recording_loss() const;
    // How fast the source's points and IMU readings flow, by the device's own stamps.
    StreamRates stream_rates() const { return pump_->stream_rates(); }
    // The bytes the session file holds on disk now, compressed as it is: 0 before its first
    // write. What the recorder was handed (`bytes_recorded`) is more.
    std::uint64_t file_bytes() const;
    double capture_seconds() const;
    const TimelineMarkers& markers() const { return markers_; }
    const std::string& device_status() const { return last_device_status_; }
    // The device's warnings and the silence of its streams, for the device's health read-out.
    std::string device_health_text() const;
    // What the capture screen's device health and recorder sections read their words from.
    DeviceReading device_reading() const;
    RecorderReading recorder_reading() const;
    // What the mapper does while a stream of the live LiDAR is silent; empty while both flow.
    MappingWait mapping_wait() const;
    // The stretches without LiDAR data of the capture that runs, or of the last one after its stop.
    LidarGaps lidar_gaps() const;
    // The same of the stretches without IMU data while points flowed.
    LidarGaps imu_gaps() const;
    // Both, each stretch with its start: what the session file holds at the stop.
    recording::RecordingGaps recording_gaps() const;
    // The LiDAR's streams that are silent, as last told.
    const livox_avia::StreamSilence& stream_silence() const { return silence_.told(); }
    // The broadcast code of the device the live driver found; a device that answered a probe of
    // its last address has the code it had there.
    std::string live_broadcast_code() const;

    // Notes the event at the kind's level and puts a marker of that kind on the timeline at the
    // capture time; `topic` as for CaptureEvents::note_at.
    void mark(std::string_view kind, const std::string& text, std::string_view topic = {});
    // The same at a level of its own, for a kind ("gnss") that marks good news and bad alike.
    void mark(std::string_view kind, EventLevel level, const std::string& text, std::string_view topic = {});

private:
    std::filesystem::path make_session_path() const;
    void name_next_session();
    // A recorder on a file named after this moment, in place of the one the capture would record into.
    void record_into_new_session_file();
    bool finalise_paused_recording();
    bool finished() const;
    bool live_discovering() const;
    void start_recording(const recording::MetadataEntries& capture_config);
    void refuse_start(StartResult result);
    // The live driver's reason for giving up, with the device it gave up on; empty while it has
    // not given up.
    std::string live_failure_text() const;
    // That the live LiDAR took the connection and none of its data reached this computer, as the
    // device's health and the Stop tell it; empty otherwise. `after_stop`: of a capture that
    // stopped having recorded nothing, where a connection that has not waited long is told too.
    std::string data_not_reaching(bool after_stop) const;
    // Why the room where sessions are written holds the next capture back; empty when nothing does.
    std::string room_shortfall() const;
    bool step_waiting_start();
    void attach_recorder();
    bool watch_live_driver();
    bool watch_stream_silence(std::uint64_t now_ns);
    RecordingNow recording_now() const;
    bool watch_mapping_wait(std::uint64_t now_ns);
    // `told_since_ns`: the receiver's raw observations missing since then before its step (0: not).
    void watch_gnss_raw(std::uint64_t told_since_ns);
    std::uint64_t silence_began_ns(std::uint64_t now_ns) const;
    // Where in the recording the moment `host_ns` on the host clock lies, `now_ns` being now: a
    // silence of a stream begins at its last datagram and ends at its first one after, both before
    // the look that tells it (0: no datagram came since the driver started, so now).
    double capture_seconds_at(std::uint64_t host_ns, std::uint64_t now_ns) const;
    // Opens a stretch for each stream told silent that has none open, from now.
    void open_silent_stretches();
    bool reconnect_during_capture();
    void stop_on_write_failure();
    void set_receiver(domain::Source* receiver);
    CameraStepReport step_camera();
    void tell_grown_loss();
    void tell_loss_at_stop();
    bool watch_writer_wait();

    CaptureSourceFactory& factory_;
    desktop::MappingWorker& mapping_;
    CaptureEvents& events_;
    CaptureInputs inputs_;

    SourceKind kind_ = SourceKind::Synthetic;
    std::string scan_name_;
    livox_avia::DeviceEndpoint remembered_device_;
    std::string remembered_code_;  // of the remembered device
    std::filesystem::path session_path_;
    std::unique_ptr<CaptureController> controller_;
    std::unique_ptr<CapturePump> pump_;
    LiveDriverView* live_ = nullptr;
    domain::Source* receiver_ = nullptr;

    std::optional<recording::MetadataEntries> waiting_start_;
    std::string start_notice_;
    bool stopped_for_full_volume_ = false;
    StopOutcome last_stop_ = StopOutcome::Refused;
    std::string nothing_recorded_reason_;

    // The loss last told to the operator and when, on the steady clock; none before the first.
    struct LossTold {
        PacketLoss loss;
        std::int64_t at_ns = 0;
    };
    std::optional<LossTold> loss_told_;
    // The longest packets have waited for the disk since that was told; none while it is not.
    std::optional<double> writer_held_;

    std::uint8_t last_phase_ = 0;
    std::uint32_t last_retries_ = 0;
    std::string last_device_status_;
    LidarSilenceWatch silence_;
    // The stretches of the recording without LiDAR data and without IMU data; the open one runs
    // while the stream is silent, through a pause too.
    SilentStretches without_points_;
    SilentStretches without_imu_;
    // Those without the GNSS receiver's raw observations while it was heard.
    SilentStretches without_gnss_raw_;
    // What the mapping was last told to do while a stream is silent, and since when (host clock).
    MappingWait mapping_wait_told_;
    std::uint64_t mapping_wait_since_ns_ = 0;
    std::int64_t shown_second_ = 0;

    CaptureClock clock_;
    TimelineMarkers markers_;

    GnssLink gnss_;
    CameraLink camera_;
    bool preview_wanted_ = false;
    std::function<void(const camera::CameraFrame&)> frame_tap_;
};

}  // namespace zavrin::capture
