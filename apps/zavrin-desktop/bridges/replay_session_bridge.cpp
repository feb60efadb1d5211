/*
 * Opens a recorded session, plays it back on single-shot timers and feeds its packets to a mapping
 * worker, either at playback pace or as a remap driven by the worker's backlog. Loading, importing
 * and preparing a remap run as background jobs, and a second load or import is turned away while
 * the first one's watcher is set. The playback cursor keeps the packet shown apart from the
 * packets submitted, so a user can browse without mapping. Playback and remapping both hand
 * packets over through submitPackets, which puts camera frames first. Exports draw on the worker's
 * map or on the held packets, and carry a note when the session was read only in part.
 */
#include "bridges/replay_session_bridge.hpp"

#include "bridges/bridge_text.hpp"
#include "bridges/operator_log.hpp"
#include "services/export_names.hpp"
#include "shell/build_info.hpp"

#include "deliverables/gnss_raw_export.hpp"
#include "deliverables/map_exports.hpp"
#include "deliverables/not_read_whole_note.hpp"
#include "domain/gnss_fix_texts.hpp"
#include "domain/packet_decoder.hpp"
#include "gnss/fix_acceptance.hpp"
#include "import/ros2_bag/import_sentences.hpp"
#include "import/ros2_bag/ros2_bag_import.hpp"
#include "mapping/filter_trials.hpp"
#include "platform/perf_trace.hpp"
#include "recording/capture_config_reader.hpp"
#include "replay/mapping_readouts.hpp"
#include "replay/playback_rate.hpp"
#include "replay/replay_texts.hpp"
#include "replay/sensor_readouts.hpp"
#include "replay/session_end.hpp"
#include "replay/session_memory.hpp"
#include "replay/session_reader.hpp"
#include "replay/telemetry_collection.hpp"
#include "rig/camera_sidecar.hpp"
#include "rig/rig_calibration_file.hpp"
#include "shell/camera_frame_image_provider.hpp"
#include "stores/capture_config_store.hpp"

#include <Eigen/Core>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <span>

namespace zavrin::desktop {

namespace {

// The pause between playback ticks. It is also the retry delay while playback waits for a
// backlogged worker.
constexpr int kTickMs = 16;
constexpr int kStatusPollMs = 100;
// 512 MiB, the limit given to the frame store when a loaded session's camera frames are built into
// it.
constexpr std::uint64_t kCameraFrameBudgetBytes = 536'870'912;
// The trace spans 4 s in at most the number of points below, so 240 points over 4 s come to about
// one point per 16.7 ms.
constexpr std::uint64_t kImuTraceWindowNs = 4'000'000'000;
constexpr std::uint64_t kImuTracePoints = 240;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Milliseconds since the first call, from a timer that is started once for the process. Only
// differences between two readings mean anything. It is the clock a new bridge hands to playback.
std::int64_t steady_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Shared by every replay bridge of the process, like the trace it writes to.
replay::PlaybackRateWindow& process_rate_window() {
    static replay::PlaybackRateWindow window;
    return window;
}

// Records the time from its making to its end as one sample of a trace stage, when traced.
class TracedStage {
public:
    // An untraced stage keeps -1 and its watch is not started; the destructor tests for that value
    // before it reads the watch.
    TracedStage(bool traced, int stage) : stage_(traced ? stage : -1) {
        if (traced) watch_.start();
    }
    // The sample is in milliseconds: 2,500,000 ns elapsed is recorded as 2.5. Recording here
    // covers the whole enclosing scope, early returns included.
    ~TracedStage() {
        if (stage_ >= 0)
            platform::record_perf_sample(stage_, static_cast<double>(watch_.nsecsElapsed()) / 1e6);
    }
    // A copy would record the same interval a second time when it is destroyed.
    TracedStage(const TracedStage&) = delete;
    TracedStage& operator=(const TracedStage&) = delete;

private:
    int stage_;
    QElapsedTimer watch_;
};

// A trial over a streamed session reads the file from its start again and stops where the trial
// ends, so no more than the stream's read-ahead is held.
TrialPackets streamed_trial_packets(std::filesystem::path path) {
    // The path is owned by the returned function and a new stream is opened at each call, so the
    // function can be called once per trial and outlive the caller's path.
    return [path = std::move(path)](const TrialPacketVisitor& visit) {
        // The trial takes one packet after another: a batch read ahead is all it can use.
        replay::SessionStream stream(path, replay::RemapRun::batch_packets);
        for (;;) {
            const std::vector<domain::RawPacket> batch = stream.take_waiting(replay::RemapRun::batch_packets);
            // An empty batch ends the visit. A visitor that returns false ends it early, and
            // leaving the function then destroys the stream with the rest of the file unread.
            if (batch.empty()) return;
            for (const domain::RawPacket& packet : batch)
                if (!visit(packet)) return;
        }
    };
}

// Returns a null image when the frame cannot be decoded; updateCameraFrame counts and reports that
// case. Compressed frames carry their own size, while raw frames rely on the declared width and
// height.
QImage decode_frame(const camera::CameraFrame& frame) {
    using camera::PixelFormat;
    if (frame.pixel_format == PixelFormat::Jpeg || frame.pixel_format == PixelFormat::Png) {
        QImage image;
        image.loadFromData(frame.bytes.data(), static_cast<int>(frame.bytes.size()));
        return image;
    }
    // A raw frame shorter than its declared size would be read past its end.
    if (frame.bytes.empty() || !replay::raw_frame_complete(frame)) return {};
    const int width = static_cast<int>(frame.width);
    const int height = static_cast<int>(frame.height);
    // QImage wraps the given bytes without owning them, so copy() is needed for the image to
    // outlive the frame. The row length is passed because the rows are packed: without it Qt
    // expects rows padded to four bytes, so a BGR row 5 pixels wide would be taken as 16 bytes
    // instead of 15.
    if (frame.pixel_format == PixelFormat::Grey8)
        return QImage(frame.bytes.data(), width, height, width, QImage::Format_Grayscale8).copy();
    // Every format not handled above is read as three bytes per pixel in blue, green, red order.
    return QImage(frame.bytes.data(), width, height, 3 * width, QImage::Format_BGR888).copy();
}

}  // namespace

// The worker is configured, put in replay mode and started before resetMapping, which already
// talks to it. No file is open yet, so the first configuration takes its capture profile from the
// settings alone.
ReplaySessionBridge::ReplaySessionBridge(QObject* parent)
    : QObject(parent), available_memory_(replay::system_available_memory), clock_(steady_ms) {
    const RigCalibration rig = load_rig_calibration(rig_calibration_path()).rig;
    worker_ = std::make_unique<MappingWorker>(store_, mappingConfig(rig));
    worker_->setReplayMode(true);
    worker_->start();
    resetMapping(rig);
    // Single-shot, because advance starts it again itself after its work is done. A slow tick
    // therefore delays the next one instead of letting timeouts pile up, and not starting it again
    // is how playback stops.
    playback_timer_.setSingleShot(true);
    connect(&playback_timer_, &QTimer::timeout, this, &ReplaySessionBridge::advance);
    remap_timer_.setSingleShot(true);
    connect(&remap_timer_, &QTimer::timeout, this, &ReplaySessionBridge::submitRemapBatch);
    // Unlike the other two timers this one repeats for the bridge's whole life, so mapping
    // progress still reaches the view after playback has stopped and the worker is finishing its
    // queue.
    status_timer_.setInterval(kStatusPollMs);
    connect(&status_timer_, &QTimer::timeout, this, &ReplaySessionBridge::pollMappingStatus);
    status_timer_.start();
}

ReplaySessionBridge::~ReplaySessionBridge() {
    // A load still running would post its progress to a bridge that is gone: it is waited for,
    // with its finish no longer reaching this object.
    if (load_watcher_) {
        // Disconnecting first keeps the finished signal, which waiting may leave queued, from
        // calling a slot on this object.
        load_watcher_->disconnect(this);
        load_watcher_->waitForFinished();
    }
    // An import would post its progress to a bridge that is gone.
    if (import_watcher_) {
        import_watcher_->disconnect(this);
        import_watcher_->waitForFinished();
    }
    // A deliverables writer works on its own copy: it is told to stop and not waited for.
    if (deliverables_watcher_) {
        deliverables_stop_->store(true);
        deliverables_watcher_->disconnect(this);
    }
    // The remap tasks stop and start the worker, which must not go before they end; a processing
    // remap's start trials are told to stop rather than run their whole window first.
    if (remap_watcher_) {
        remap_cancel_->store(true);
        remap_watcher_->disconnect(this);
        remap_watcher_->waitForFinished();
    }
    // Stopped last: by now no remap task can start the worker again.
    worker_->stop();
}

std::optional<Eigen::Vector3d> ReplaySessionBridge::pick_point(const Eigen::Vector3d& origin,
                                                               const Eigen::Vector3d& direction) {
    return worker_->pickPoint(origin, direction);
}

QString ReplaySessionBridge::captureProfileName() const {
    return text(std::string(capture_profile_id(profile_)));
}

// Builds the worker's configuration from the rig, the saved GNSS settings and a capture profile,
// and sets profile_ on the way. The profile recorded in the open session wins over the one in the
// settings: with "indoor" in the file and "outdoor" in the settings, the replay maps with
// "indoor". The file is read on each call, so file_path_ must be set before this is called for a
// new session.
MappingConfig ReplaySessionBridge::mappingConfig(const RigCalibration& rig) {
    QString profile =
        QSettings().value(QStringLiteral("capture/profile"), QStringLiteral("outdoor")).toString();
    if (!file_path_.isEmpty()) {
        if (const auto record = recording::read_capture_config_metadata(file_path_.toStdString())) {
            for (const auto& [key, value] : *record)
                if (key == "profile") profile = text(value);
        }
    }
    profile_ = parse_capture_profile(profile.toStdString());
    MappingConfig config;
    apply_capture_profile(config, profile_, rig);
    gnss::Transform4 imu_from_lidar{};
    // The map writes straight into the array in Eigen's default column-major order: row r, column
    // c lands at index 4 * c + r, which puts the translation at indices 12 to 14.
    Eigen::Map<Eigen::Matrix4d>(imu_from_lidar.data()) = rig.lidar.imu_from_lidar.matrix();
    config.gnss = gnss::make_gnss_config(load_gnss_settings(), imu_from_lidar);
    return config;
}

// Returns the worker to an empty map for the current session and takes the submitted position back
// to 0, since nothing submitted earlier is in the new map. The position shown is left alone. Needs
// file_path_ and session_start_ns_ to be those of the session about to be mapped.
void ReplaySessionBridge::resetMapping(const RigCalibration& rig) {
    worker_->reconfigure(mappingConfig(rig));
    worker_->reset(session_start_ns_);
    playback_.cursor.clamp_submitted(0);
    next_camera_frame_ = 0;
    playback_.clear_mapping_limited();
    // An active remap owns its status text, so only an idle one is cleared.
    if (!remap_.active()) remap_.clear_status();
    markers_.clear();
    // Fetches the status at once, so the view does not show the old map's figures until the next
    // poll.
    pollMappingStatus();
}

// The speed is handed to playback at each tick, so a change during playback takes effect at the
// next one.
void ReplaySessionBridge::setPlaybackSpeed(double speed) {
    playback_speed_ = replay::clamp_playback_speed(speed);
    emit changed();
}

void ReplaySessionBridge::setFixedFrame(int mode) {
    // Clamped before the comparison and the cast: a mode of 7 becomes 2, and if 2 is already set
    // nothing is sent or announced.
    mode = std::clamp(mode, 0, 2);
    if (mode == fixed_frame_) return;
    fixed_frame_ = mode;
    worker_->setFixedFrame(static_cast<FixedFrame>(mode));
    emit changed();
}

void ReplaySessionBridge::stopTimer() {
    playback_timer_.stop();
}

// Empties the bridge first and then reads the file in a background job, so between this call and
// onLoadFinished there are no packets and play does nothing. Turned away while another load or a
// remap is running, because both depend on the present packets and file path.
void ReplaySessionBridge::load(const QString& path) {
    if (load_watcher_ || remapActive()) return;
    stopTimer();
    import_failure_.clear();
    packets_.clear();
    host_times_.clear();
    outline_ = {};
    stream_.reset();
    playback_.reset(0);
    session_start_ns_ = 0;
    load_error_.clear();
    forgetReadProblem();
    // Compared before file_path_ is overwritten: loading the same path again keeps the results
    // that belong to it.
    if (path != file_path_) forgetResultsOfTheLastSession();
    // Set ahead of resetMapping, which reads the capture profile from this file. The rig is kept
    // in load_rig_ so that onLoadFinished resets the worker with the same calibration, even if the
    // calibration file changes during the load.
    file_path_ = path;
    load_rig_ = load_rig_calibration(rig_calibration_path()).rig;
    resetMapping(load_rig_);
    const QFileInfo info(path);
    // A file that exists but lacks the closing MCAP magic was not finished properly, and is marked
    // as recovered.
    recovered_ = info.exists() && !replay::ends_with_mcap_magic(path.toStdString());
    if (!info.exists()) {
        load_error_ = QString::fromUtf8(replay::file_not_found_text);
        logLoadOutcome();
        emit changed();
        return;
    }
    load_progress_text_ = QString::fromUtf8(replay::reading_session_text);
    load_watcher_ = new QFutureWatcher<JobOutcome<Contents>>(this);
    connect(load_watcher_, &QFutureWatcherBase::finished, this, &ReplaySessionBridge::onLoadFinished);
    // The progress callback runs in the job, where the bridge must not be touched. It makes the
    // text there and posts it to the GUI thread, and the pointer is checked only there, where the
    // bridge would be destroyed.
    QPointer<ReplaySessionBridge> self(this);
    auto progress = [self](std::uint64_t packets, std::uint64_t bytes) {
        const QString line = text(replay::load_progress_text(packets, bytes));
        post_to_gui([self, line] {
            if (!self) return;
            self->load_progress_text_ = line;
            emit self->changed();
        });
    };
    const std::string file = path.toStdString();
    // The job captures copies of the path, the streaming choice and the memory probe, so it reads
    // no member of the bridge while the GUI thread goes on using them.
    load_watcher_->setFuture(
        start_bridge_job("", [file, progress, streamed = streamed_, available = available_memory_] {
            auto loaded = std::make_shared<LoadedSession>();
            // A streamed load keeps only an outline, with packet count, start and end times; the
            // packets are read again from the file when it is remapped.
            if (streamed) {
                replay::StreamedSession session = replay::read_session_outline(file, progress);
                loaded->contents = std::move(session.contents);
                loaded->outline = session.outline;
            } else {
                loaded->contents = replay::read_session(file, progress, available);
            }
            return loaded;
        }));
    emit changed();
}

// Installs what the job read, or the error if it threw, and then resets the worker a second time.
// The order matters: packets or outline first, then the start time and marker span taken from
// them, then the mapping reset that uses the start time.
void ReplaySessionBridge::onLoadFinished() {
    if (!load_watcher_) return;
    // The member is cleared before any signal goes out, so a slot that answers one of them by
    // loading another session is not turned away. The local pointer keeps the watcher until its
    // result is taken.
    QFutureWatcher<JobOutcome<Contents>>* watcher = std::exchange(load_watcher_, nullptr);
    const JobOutcome<Contents> job = watcher->result();
    watcher->deleteLater();
    Contents contents;
    replay::LoadOutcome outcome;
    if (job.value) {
        contents = *job.value;
    } else {
        // The load error ends an unknown throw with a full stop of its own.
        outcome.threw = true;
        if (job.standard_exception) outcome.exception_text = job.failure;
    }
    clearSessionDisplay();
    emit sensorPanelsChanged();
    packets_.clear();
    outline_ = {};
    clock_modes_ = {};
    // Null when the job threw. The code below then works on the emptied members and only the load
    // error is set.
    if (contents) {
        replay::SessionContents& session = contents->contents;
        packets_ = std::move(session.packets);
        if (contents->outline) outline_ = *contents->outline;
        frames_.build(std::move(session.camera_frames), session.undecodable_camera_messages,
                      kCameraFrameBudgetBytes);
        // A streamed session has no packets here to read the sensor panels from; nothing shows them.
        auto rows = replay::collect_telemetry(packets_);
        telemetry_.assign(std::move(rows.imu_samples), std::move(rows.gnss_rows));
        outcome.reader_problem = session.error;
        clock_modes_ = session.clock_modes;
        installCameraModel(load_rig_);
    }
    // One host time per packet, index for index with packets_. Playback looks up times here
    // without going through the packets themselves.
    host_times_ = hostTimes();
    playback_.reset(sessionPacketCount());
    outcome.packets = sessionPacketCount();
    load_error_ = text(replay::load_error_text(outcome));
    // A streamed session takes this branch too, since its packets are not held: its times come
    // from the outline. If nothing was read, the outline is the default one set above.
    if (packets_.empty()) {
        session_start_ns_ = outline_.start_host_time_ns;
        markers_.set_span(outline_.sensor_span.first, outline_.sensor_span.last);
    } else {
        session_start_ns_ = packets_.front().host_time_ns;
        const auto span = replay::sensor_time_span(packets_);
        markers_.set_span(span.first, span.last);
    }
    forgetReadProblem();
    // A reader problem counts as a partial read only if a session was opened in spite of it;
    // otherwise the load error alone reports it.
    if (loaded() && !outcome.reader_problem.empty()) {
        const std::uint64_t last =
            packets_.empty() ? outline_.end_host_time_ns : packets_.back().host_time_ns;
        listed_packets_ = contents->contents.listed_packets;
        // The time covered is turned from nanoseconds into seconds: a start of 2,500,000,000 and a
        // last packet at 12,500,000,000 give 10 s.
        read_problem_ =
            replay::partial_read_text({outcome.reader_problem, sessionPacketCount(), listed_packets_,
                                       static_cast<double>(last - session_start_ns_) * 1e-9});
        gap_marks_ = replay::gap_marks(contents->contents.gaps, host_times_);
    }
    // load reset the worker with a start time of 0; now that the true start is known it must be
    // reset again before packets are submitted.
    resetMapping(load_rig_);
    logLoadOutcome();
    emit sensorPanelsChanged();
    emit changed();
}

void ReplaySessionBridge::forgetReadProblem() {
    read_problem_.clear();
    listed_packets_.reset();
    gap_marks_.clear();
}

QString ReplaySessionBridge::readInPartText() const {
    if (read_problem_.empty()) return {};
    return text(replay::read_in_part_pill_text(sessionPacketCount(), listed_packets_));
}

QVariantList ReplaySessionBridge::readGaps() const {
    QVariantList gaps;
    for (const replay::GapMark& mark : gap_marks_)
        gaps.push_back(QVariantMap{{QStringLiteral("position"), mark.position},
                                   {QStringLiteral("seconds"), mark.seconds}});
    return gaps;
}

// Writes one log line per load: a refusal if no session was opened, a plain event if it was read
// whole, or a refusal carrying the reasons if something is lacking. Two reasons, a partial read
// and undatable points, are joined with a semicolon.
void ReplaySessionBridge::logLoadOutcome() const {
    if (!loaded()) {
        log_operator_refusal(
            QStringLiteral("Session not opened %1: %2 (%3)").arg(log_words_.place, load_error_, file_path_));
        return;
    }
    const QString opened = QStringLiteral("Session opened %1: %2 (%3 packets)")
                               .arg(log_words_.place, file_path_)
                               .arg(sessionPacketCount());
    QString lacking = text(read_problem_);
    if (const QString unmapped = undatablePointsText(); !unmapped.isEmpty()) {
        lacking += (lacking.isEmpty() ? QString() : QStringLiteral("; ")) + unmapped;
    }
    if (lacking.isEmpty()) {
        log_operator_event(opened);
    } else {
        log_operator_refusal(opened + QStringLiteral(" -- ") + lacking);
    }
}

QString ReplaySessionBridge::undatablePointsText() const {
    return loaded() ? text(replay::undatable_points_text(clock_modes_)) : QString();
}

// Without intrinsics beside the session the worker keeps the model it has, so frames are still
// shown but colour nothing new.
void ReplaySessionBridge::installCameraModel(const RigCalibration& rig) {
    // With no frames kept there is nothing to colour with, so the intrinsics file is not looked
    // for.
    if (frames_.kept_frames == 0) return;
    const auto intrinsics = read_camera_intrinsics(file_path_.toStdString());
    if (!intrinsics) return;
    worker_->setCameraModel(*intrinsics, rig.camera.response_lut, rig.camera.vignetting);
}

// Drops everything derived from the previous session that the view may still show, including the
// image held by the provider, which would otherwise stay up when the new session has no camera.
void ReplaySessionBridge::clearSessionDisplay() {
    load_progress_text_.clear();
    frames_.clear();
    shown_frame_.reset();
    next_camera_frame_ = 0;
    browse_decode_failures_ = 0;
    frame_status_line_.clear();
    camera_frame_id_.clear();
    if (camera_provider_) camera_provider_->clear();
    telemetry_.clear();
    // Another session may have as many IMU samples and a packet at the same time.
    imu_trace_ = {};
}

std::vector<std::uint64_t> ReplaySessionBridge::hostTimes() const {
    std::vector<std::uint64_t> times;
    times.reserve(packets_.size());
    for (const auto& packet : packets_) times.push_back(packet.host_time_ns);
    return times;
}

// Starts playback unless a remap is running, the worker has failed or needs recovery, or there are
// no packets. The first tick is due at once, and advance arms the ones after it.
void ReplaySessionBridge::play() {
    // A streamed session is not held to be played.
    const bool blocked = remapActive() || remap_.recovery_required() || status_.failed || packets_.empty();
    if (!playback_.play(blocked)) return;
    playback_timer_.start(0);
    emit changed();
}

void ReplaySessionBridge::pause() {
    playback_.pause();
    stopTimer();
    emit changed();
}

// Moves only the position shown and submits nothing to the worker, so the shown packet can lie
// ahead of the map; browsingBeyondMappedPrefix reports that. Refused during a remap, which uses
// the same cursor.
void ReplaySessionBridge::seek(qlonglong index) {
    if (remapActive()) return;
    stopTimer();
    playback_.seek(index);
    updateCameraFrame();
    emit sensorPanelsChanged();
    emit changed();
}

void ReplaySessionBridge::stepForward() {
    if (remapActive()) return;
    stopTimer();
    playback_.step_forward();
    updateCameraFrame();
    emit sensorPanelsChanged();
    emit changed();
}

void ReplaySessionBridge::stepBackward() {
    if (remapActive()) return;
    stopTimer();
    playback_.step_back();
    updateCameraFrame();
    emit sensorPanelsChanged();
    emit changed();
}

// One playback tick. Playback works out from the clock and the speed which packets are due and
// hands them to submitPackets; the panels and the view are then refreshed and the timer armed
// again. Perf samples are taken only when tracing is on and a session is playing.
void ReplaySessionBridge::advance() {
    const bool traced = platform::perf_trace_enabled() && playback_.playing() && !packets_.empty();
    QElapsedTimer tick_watch;
    if (traced) {
        tick_watch.start();
        process_rate_window().tick(steady_ms(), cursorTime());
    }
    // A probe set on the bridge replaces the worker's own answer; without one the worker is asked.
    const auto backlogged = [this] { return backlog_probe_ ? backlog_probe_() : worker_->isBacklogged(); };
    const auto tick = playback_.advance(clock_(), playback_speed_, host_times_, backlogged,
                                        [this, traced](replay::PacketRange range) {
                                            const TracedStage stage(traced, platform::kPerfReplaySubmitMs);
                                            submitPackets(range);
                                        });
    // Leaves the timer unarmed, so ticking ends here until play starts it again.
    if (!tick.ran) return;
    // The worker is behind, so the tick tries again after 16 ms without refreshing the panels. The
    // change is announced only when the limited state flips, not on each retry.
    if (tick.waited_for_mapping) {
        if (traced) process_rate_window().backpressure(kTickMs);
        if (tick.limited_changed) emit changed();
        playback_timer_.start(kTickMs);
        return;
    }
    // The panels are refreshed only when playback says they are due, as decoding an image at each
    // tick would cost more than the tick has.
    if (tick.panels_due) {
        const TracedStage stage(traced, platform::kPerfReplayPanelsMs);
        updateCameraFrame();
        emit sensorPanelsChanged();
    }
    {
        const TracedStage stage(traced, platform::kPerfReplayNotifyMs);
        emit changed();
    }
    // Asked again here because playback may have reached the end of the session during this tick.
    if (playback_.playing()) playback_timer_.start(kTickMs);
    if (!traced) return;
    platform::record_perf_sample(platform::kPerfReplayTickMs,
                                 static_cast<double>(tick_watch.nsecsElapsed()) / 1e6);
    // Yields a line only when the measuring window is due to close. It is flushed at once so that
    // it appears while playback is still going.
    if (const auto line =
            process_rate_window().close_if_due(steady_ms(), cursorTime(), status_.lag_seconds)) {
        std::fprintf(stderr, "%s\n", line->c_str());
        std::fflush(stderr);
    }
}

// Hands a range of packets to the worker, from the open stream if there is one and else from the
// held list, and returns how many were handed over. The count can fall short of the range: a
// stream may have fewer ready, and submitRemapBatch corrects the cursor by it.
std::uint64_t ReplaySessionBridge::submitPackets(replay::PacketRange range) {
    std::vector<domain::RawPacket> taken;
    if (stream_) {
        // Only the length of the range is used: a stream delivers in sequence and cannot go to an
        // index.
        taken = stream_->take(range.end - range.first);
    } else {
        // The packets are copied, because the held list is still needed for browsing, exports and
        // a later remap.
        for (std::uint64_t i = range.first; i < range.end && i < packets_.size(); ++i)
            taken.push_back(packets_[i]);
    }
    // The largest time in the batch rather than the last one, so packets slightly out of order do
    // not hold a frame back: times 100, 130, 120 give 130.
    std::uint64_t newest = 0;
    for (const domain::RawPacket& packet : taken) newest = std::max(newest, packet.host_time_ns);
    // The frames go first: the worker's packets then wait for a frame it holds, never pass one
    // still to come.
    next_camera_frame_ = replay::feed_camera_frames(
        frames_, next_camera_frame_, newest, [this](std::uint64_t t) { return worker_->isPublishDue(t); },
        [this](const camera::CameraFrame& frame) { worker_->submitCameraFrame(frame); });
    for (domain::RawPacket& packet : taken) worker_->submitPacket(std::move(packet));
    return taken.size();
}

namespace {

replay::MarkerSample marker_sample(const MappingStatus& status) {
    return {status.loops_closed, status.scans_rejected, status.tracking, status.observability,
            status.last_published_scan_time};
}

}  // namespace

// Compares the worker's new status with the one held and announces a change only if the status or
// the markers differ, which keeps an idle session from redrawing at each poll.
void ReplaySessionBridge::pollMappingStatus() {
    MappingStatus fresh = worker_->status();
    // Markers come from the step between the two statuses, for example a loop count going from 2
    // to 3, so this must run before status_ is replaced.
    const bool marked = markers_.update(marker_sample(status_), marker_sample(fresh));
    const bool differs = fresh != status_;
    status_ = std::move(fresh);
    if (differs || marked) emit changed();
}

QVariantList ReplaySessionBridge::timelineMarkers() const {
    QVariantList list;
    for (const auto& marker : markers_.markers()) {
        list.push_back(QVariantMap{{QStringLiteral("position"), marker.position},
                                   {QStringLiteral("kind"), QString::fromStdString(marker.kind)}});
    }
    return list;
}

// The position on the timeline of the last scan in the published map, or 0 while the markers have
// no position for it.
double ReplaySessionBridge::mappingProgress() const {
    return markers_.position_of(status_.last_published_scan_time).value_or(0.0);
}

// Returns 0 when the cursor is past the last packet or no packets are held. Since 0 can also be a
// real host time, callers that must tell the two apart check the packets themselves.
std::uint64_t ReplaySessionBridge::cursorTime() const {
    const auto i = playback_.cursor.current;
    return i < packets_.size() ? packets_[i].host_time_ns : 0;
}

// Times before the start give 0: the subtraction is unsigned and would otherwise wrap to a huge
// number.
double ReplaySessionBridge::secondsSinceStart(std::uint64_t t) const {
    // A recording may start at host time 0 (the synthetic rig counts from 0): only an empty replay has no
    // start.
    if (packets_.empty() || t < session_start_ns_) return 0.0;
    return static_cast<double>(t - session_start_ns_) * 1e-9;
}

double ReplaySessionBridge::positionSeconds() const {
    return secondsSinceStart(cursorTime());
}

double ReplaySessionBridge::durationSeconds() const {
    return packets_.empty() ? 0.0 : secondsSinceStart(packets_.back().host_time_ns);
}

QString ReplaySessionBridge::elapsedText() const {
    if (playback_.cursor.current >= packets_.size()) return text(replay::elapsed_text(0, 0));
    return text(replay::elapsed_text(positionSeconds(), durationSeconds()));
}

// Decodes the shown packet anew at each call. A packet that fails to decode, or holds something
// other than points, such as an IMU sample, counts as 0.
qlonglong ReplaySessionBridge::pointsInCurrentPacket() const {
    const auto i = playback_.cursor.current;
    if (i >= packets_.size()) return 0;
    const auto decoded = domain::decode_packet(packets_[i].bytes, packets_[i].host_time_ns);
    if (!decoded || decoded->index() != domain::kDecodedPointsIndex) return 0;
    return static_cast<qlonglong>(std::get<domain::kDecodedPointsIndex>(*decoded).size());
}

QString ReplaySessionBridge::gnssFixLabel() const {
    const auto row = telemetry_.fix_at(cursorTime());
    return row ? text(gnss::fix_quality_label(row->fix)) : QStringLiteral("\u2014");
}

QString ReplaySessionBridge::gnssStatusText() const {
    return text(replay::gnss_status_text(telemetry_, cursorTime()));
}

int ReplaySessionBridge::gnssSatellites() const {
    const auto row = telemetry_.fix_at(cursorTime());
    return row ? row->fix.satellites : 0;
}

QString ReplaySessionBridge::gnssPositionText() const {
    return text(gnss::fix_position_text(replay::fix_of(telemetry_.fix_at(cursorTime()))));
}

QString ReplaySessionBridge::gnssAltitudeText() const {
    return text(gnss::fix_heights_text(replay::fix_of(telemetry_.fix_at(cursorTime())),
                                       gnss::kReplayFixMetreDecimals));
}

QString ReplaySessionBridge::gnssAccuracyText() const {
    return text(gnss::fix_accuracy_text(replay::fix_of(telemetry_.fix_at(cursorTime())),
                                        gnss::kReplayFixMetreDecimals));
}

QString ReplaySessionBridge::gnssTimeSinceFixText() const {
    const auto t = cursorTime();
    return text(replay::gnss_time_since_fix_text(telemetry_.fix_at(t), t));
}

QString ReplaySessionBridge::imuStatusText() const {
    return text(replay::imu_status_text(telemetry_.imu_samples.size()));
}

QString ReplaySessionBridge::imuAccelText() const {
    return text(replay::imu_accel_text(telemetry_.sample_at(cursorTime())));
}

QString ReplaySessionBridge::imuGyroText() const {
    return text(replay::imu_gyro_text(telemetry_.sample_at(cursorTime())));
}

QString ReplaySessionBridge::imuRateText() const {
    return text(replay::imu_rate_text(telemetry_, cursorTime()));
}

// Built once per cursor position and then served from imu_trace_, because the view may read it
// again on changes that do not move the cursor. The time and the sample count are the key, and
// clearSessionDisplay empties the cache for a new session.
QVariantList ReplaySessionBridge::imuTrace() const {
    const std::uint64_t t = cursorTime();
    const std::uint64_t samples = telemetry_.imu_samples.size();
    if (imu_trace_.valid && imu_trace_.cursor_time == t && imu_trace_.samples == samples)
        return imu_trace_.points;
    QVariantList points;
    for (const auto& point : telemetry_.trace(t, kImuTraceWindowNs, kImuTracePoints)) {
        points.push_back(QVariantMap{{QStringLiteral("u"), point.u},
                                     {QStringLiteral("accel"), point.accel},
                                     {QStringLiteral("gyro"), point.gyro}});
    }
    imu_trace_ = {points, t, samples, true};
    return points;
}

QString ReplaySessionBridge::mappingPositionText() const {
    return text(replay::mapping_position_text(status_.tracking, status_.position));
}

QString ReplaySessionBridge::georeferenceText() const {
    return text(replay::georeference_text(status_.georeference));
}

QString ReplaySessionBridge::cameraStatusText() const {
    return text(
        replay::camera_status_text(frames_, browse_decode_failures_, frame_status_line_.toStdString()));
}

// Shows the frame that belongs to the cursor's time. The frame id takes a different form for each
// outcome, such as "7" for a shown frame, "bad-7" for one that did not decode and "none-120" when
// packet 120 comes before the first frame, so it changes whenever the picture does.
void ReplaySessionBridge::updateCameraFrame() {
    if (!camera_provider_ || frames_.rows.empty()) return;
    const auto found = frames_.frame_at(cursorTime());
    if (!found) {
        // Already blank, so neither the provider nor the status line needs touching.
        if (!shown_frame_) return;
        shown_frame_.reset();
        camera_provider_->clear();
        camera_frame_id_ = QStringLiteral("none-%1").arg(playback_.cursor.current);
        frame_status_line_ = QString::fromUtf8(replay::before_first_frame_text);
        return;
    }
    // Playback passes many packets per frame; the same frame is not decoded again.
    if (shown_frame_ == found) return;
    // Remembered before decoding, so a broken frame is counted once while the cursor stays on it
    // rather than at each refresh.
    shown_frame_ = found;
    const QImage image = decode_frame(frames_.rows[*found]);
    if (image.isNull()) {
        ++browse_decode_failures_;
        camera_provider_->clear();
        frame_status_line_ = text(replay::frame_not_decoded_text(*found));
        camera_frame_id_ = QStringLiteral("bad-%1").arg(*found);
        return;
    }
    camera_provider_->setFrame(image);
    camera_frame_id_ = QString::number(*found);
    frame_status_line_ =
        text(replay::frame_shown_text(*found, frames_.kept_frames, image.width(), image.height()));
}

// Converts a bag to a session file in a background job and loads the result when it ends. Playback
// is paused first, and progress takes the same guarded way to the GUI thread as in load.
void ReplaySessionBridge::importRos2Bag(const QString& sourcePath) {
    if (import_watcher_ || remapActive()) return;
    stopTimer();
    playback_.pause();
    import_status_ = QString::fromUtf8(ros2_bag::importing_text);
    import_failure_.clear();
    const std::filesystem::path source = sourcePath.toStdString();
    const std::filesystem::path output = ros2_bag::import_output_path(source);
    import_output_path_ = QString::fromStdString(output.string());
    import_watcher_ = new QFutureWatcher<JobOutcome<ros2_bag::ImportResult>>(this);
    connect(import_watcher_, &QFutureWatcherBase::finished, this, &ReplaySessionBridge::onImportFinished);
    QPointer<ReplaySessionBridge> self(this);
    auto progress = [self](const ros2_bag::ImportResult& result) {
        const QString line = text(ros2_bag::import_progress_text(result));
        post_to_gui([self, line] {
            if (!self) return;
            self->import_status_ = line;
            emit self->changed();
        });
    };
    import_watcher_->setFuture(start_bridge_job(
        "", [source, output, progress] { return ros2_bag::import_ros2_bag(source, output, progress, 0); }));
    emit changed();
}

void ReplaySessionBridge::onImportFinished() {
    if (!import_watcher_) return;
    // Cleared first, so the load at the end and any slot reached by the signals see the import as
    // over.
    QFutureWatcher<JobOutcome<ros2_bag::ImportResult>>* watcher = std::exchange(import_watcher_, nullptr);
    const JobOutcome<ros2_bag::ImportResult> job = watcher->result();
    watcher->deleteLater();
    ros2_bag::ImportResult result;
    if (job.value) {
        result = *job.value;
    } else {
        // An import that threw is given the shape of a failed result, so both kinds of failure
        // take the path below.
        result.message = job.failure;
    }
    import_status_ = text(ros2_bag::import_finished_text(result));
    if (!result.ok) {
        import_failure_ = import_status_;
        emit changed();
        emit operatorEvent(import_failure_);
        return;
    }
    emit changed();
    log_operator_event(import_status_);
    // A taken name makes the import write beside it; load what it wrote.
    load(result.session_path.empty() ? import_output_path_
                                     : QString::fromStdString(result.session_path.string()));
}

// The common end of an export: sets the error and in-part texts, writes the log line and announces
// the change. Returns the written path, which is empty on failure, so a caller can test the result
// alone. An export made from a partly read session succeeds but is logged as a refusal with its
// reason.
QString ReplaySessionBridge::finishExport(const std::filesystem::path& written, const std::string& error,
                                          const std::string& in_part) {
    last_export_error_ = text(error);
    last_export_in_part_ = error.empty() ? text(in_part) : QString();
    // What was written, and a refused or failed export, are kept in the log file.
    const QString exported = QStringLiteral("%1 exported %2").arg(log_words_.doer, text(written.string()));
    if (error.empty() && in_part.empty()) {
        log_operator_event(exported);
    } else if (error.empty()) {
        log_operator_refusal(exported + QStringLiteral(" in part -- ") + last_export_in_part_);
    } else {
        log_operator_refusal(last_export_error_);
    }
    emit changed();
    return error.empty() ? QString::fromStdString(written.string()) : QString();
}

// Guards the exports that read the worker's map: refused while a remap is rebuilding it, and
// refused when the target is the open session. The job runs before this returns, which is why the
// callers' lambdas may capture their arguments by reference.
QString ReplaySessionBridge::runMapExport(
    const QString& path, const std::function<ExportOutcome(const std::filesystem::path&)>& job) {
    if (remapActive()) return finishExport({}, "Export unavailable while remapping");
    const std::filesystem::path target = path.toStdString();
    // An export written over the session it was made from would destroy the recording.
    if (replay_same_file(target))
        return finishExport({}, "Export refused: " + target.string() + " is the session file");
    return finishSessionExport(job(target));
}

QString ReplaySessionBridge::finishSessionExport(const ExportOutcome& out) {
    // A failed export leaves any note beside the target untouched.
    if (!out.error.empty()) return finishExport(out.written, out.error);
    // The file is all a later reader has: the note beside it says it holds only part of the
    // session, and an export of the whole session over it takes an older note away.
    note_not_read_whole(
        not_read_whole_note_of(out.written),
        read_problem_.empty()
            ? std::string()
            : made_from_part_text(out.written.filename().string() + " was made", read_problem_));
    return finishExport(out.written, out.error, read_problem_);
}

// A name no export of the family writes is refused with the capture's sentence, not tried and
// reported as a file that could not be written.
QString ReplaySessionBridge::exportMap(const QString& path) {
    return runMapExport(path, [this, &path](const std::filesystem::path& target) {
        if (const QString refusal =
                export_name_refusal(path, replay_plain_exports(ZAVRIN_SHOW_OPTIONAL_HARDWARE));
            !refusal.isEmpty())
            return ExportOutcome{{}, utf8(refusal)};
        return export_map(*worker_, target);
    });
}

QString ReplaySessionBridge::exportTrajectory(const QString& path) {
    return runMapExport(
        path, [this](const std::filesystem::path& target) { return export_trajectory(*worker_, target); });
}

QString ReplaySessionBridge::exportGeoreferencedMap(const QString& path, const QString& crs_definition) {
    const std::string crs = crs_definition.toStdString();
    return runMapExport(path, [this, &crs, &path](const std::filesystem::path& target) {
        if (const QString refusal = export_name_refusal(path, georeferenced_exports()); !refusal.isEmpty())
            return ExportOutcome{{}, utf8(refusal)};
        return export_georeferenced_map(*worker_, target, crs);
    });
}

QString ReplaySessionBridge::exportGeoreferencedMap(const QString& path) {
    return exportGeoreferencedMap(path, {});
}

QString ReplaySessionBridge::exportGeoreferencedTrajectory(const QString& path) {
    return runMapExport(path, [this](const std::filesystem::path& target) {
        return export_georeferenced_trajectory(*worker_, target);
    });
}

// Compares the files the paths name, not their spelling. With no session open, nothing matches.
bool ReplaySessionBridge::replay_same_file(const std::filesystem::path& target) const {
    return !file_path_.isEmpty() && same_file(target, file_path_.toStdString());
}

bool ReplaySessionBridge::followRenamedScan(const std::filesystem::path& old_file,
                                            const std::filesystem::path& new_file) {
    // Compared as the files they name: the one held may have been given in another spelling of the
    // same folder, and the renamed one no longer exists.
    if (!replay_same_file(old_file)) return false;
    // The folder stays as it was spelt; only the file's name changed.
    std::filesystem::path renamed(file_path_.toStdString());
    // With "/scans/a.mcap" open and the file renamed to "b.mcap", the path becomes
    // "/scans/b.mcap", whatever spelling of the folder new_file uses.
    renamed.replace_filename(new_file.filename());
    file_path_ = QString::fromStdString(renamed.string());
    emit changed();
    return true;
}

bool ReplaySessionBridge::writingDeliverablesOf(const std::filesystem::path& file) const {
    return deliverables_watcher_ != nullptr && replay_same_file(file);
}

QString ReplaySessionBridge::suggestedExportBaseName() const {
    // Only the last suffix is dropped: "site.2.mcap" suggests "site.2".
    const QString stem = QFileInfo(file_path_).completeBaseName();
    return stem.isEmpty() ? QStringLiteral("zavrin-export") : stem;
}

QString ReplaySessionBridge::exportGnssRaw(const QString& path) {
    return finishSessionExport(export_gnss_raw(packets_, path.toStdString(), file_path_.toStdString()));
}

QString ReplaySessionBridge::exportGnssRinex(const QString& path, double antennaHeightM,
                                             const QString& antennaType) {
    const std::filesystem::path session = file_path_.toStdString();
    const auto header =
        rinex_header(session, antennaHeightM, antennaType.toStdString(), telemetry_.mean_valid_fix());
    // The raw log is reported as soon as it is written; a log that failed ends the export.
    std::optional<bool> log_written;
    // Two files come out of this, and each goes through finishSessionExport: the raw log in the
    // callback, the RINEX file after it. If both succeed, the error and in-part texts left at the
    // end are those of the RINEX file.
    const auto out = export_gnss_rinex(packets_, path.toStdString(), session, header,
                                       [this, &log_written](const ExportOutcome& raw) {
                                           finishSessionExport(raw);
                                           log_written = raw.error.empty();
                                       });
    // True only when the callback ran and reported an error. An optional that was not set does not
    // equal false, so an export that stopped before the log still gets its own outcome reported
    // below.
    if (log_written == false) return {};
    return finishSessionExport(out);
}

// The share of the session handed to the worker, not the share already mapped: 250 of 1000 packets
// submitted give 0.25, even if some are still queued.
double ReplaySessionBridge::mappedPrefixProgress() const {
    if (!loaded()) return 0.0;
    return static_cast<double>(playback_.cursor.submitted) / static_cast<double>(sessionPacketCount());
}

bool ReplaySessionBridge::browsingBeyondMappedPrefix() const {
    return loaded() && playback_.cursor.current > playback_.cursor.submitted;
}

void ReplaySessionBridge::remapAll() {
    startRemap(sessionPacketCount());
}

void ReplaySessionBridge::remapToCurrentPosition() {
    startRemap(playback_.cursor.shown_position());
}

// Begins a remap of the packets before end. The run object decides whether it may start and sets
// the cursor; playback is then stopped, and the worker is prepared by a task before the first
// batch goes out.
void ReplaySessionBridge::startRemap(std::uint64_t end) {
    if (!remap_.start(end, playback_.cursor)) return;
    next_camera_frame_ = 0;
    markers_.clear();
    stopTimer();
    playback_.pause();
    playback_.clear_mapping_limited();
    // A new flag for each run. The running task shares ownership of its flag, so a cancel reaches
    // the task of its own run and not a later one.
    remap_cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Kept for the whole run, so a quiesce after a cancel configures the worker with the same
    // calibration as the preparation.
    run_rig_ = load_rig_calibration(rig_calibration_path()).rig;
    stream_peak_held_ = 0;
    stream_left_out_ = 0;
    emit changed();
    startRemapTask(false);
}

// Closes the stream and keeps its peak and its count of left-out packets, which would go with it.
// Calling it with no stream open changes nothing, so the figures of the last run survive.
void ReplaySessionBridge::endStream() {
    if (!stream_) return;
    stream_peak_held_ = stream_->peak_held();
    stream_left_out_ = stream_->account().left_out;
    stream_.reset();
}

// Returns the reason a streamed remap must stop, or an empty string. Memory is checked first;
// where the system gives no figure, that check is passed over.
std::string ReplaySessionBridge::streamedRemapProblem() const {
    // Checked batch by batch: the map grows as the recording is mapped, and a run that would
    // outgrow the memory stops with a sentence rather than being ended by the system.
    if (const auto left = availableMemory(); left && *left < replay::kSessionLoadMemoryFloor)
        return replay::processing_memory_exhausted_text(playback_.cursor.submitted, outline_.packet_count);
    return replay::stream_shortfall(stream_->account(), outline_.packet_count);
}

// The preparation stops the worker and brings it back empty for the session; the quiesce does
// the same without looking at the cancel flag, to leave a cancelled remap with a running worker.
// A processing remap first levels its start: trials over the session's first seconds say how
// far the rig was tilted. The packet list stays unchanged while a remap is active.
void ReplaySessionBridge::startRemapTask(bool quiesce) {
    // Configuration, start time and packets are gathered here on the GUI thread. The task then
    // works on its copies and on the worker, which the destructor keeps alive by waiting for the
    // task.
    MappingConfig config = mappingConfig(run_rig_);
    const std::uint64_t origin = session_start_ns_;
    MappingWorker* worker = worker_.get();
    // A quiesce gets a flag of its own that nobody sets. With the run's flag, already true after a
    // cancel, it would stop the worker and return before starting it again.
    const auto cancelled = quiesce ? std::make_shared<std::atomic<bool>>(false) : remap_cancel_;
    // Left empty unless this is the preparation of a processing remap; the task tests it to choose
    // between levelling with batch load and an ordinary interactive start.
    TrialPackets trial_packets;
    if (!quiesce && process_after_remap_) {
        trial_packets = streamed_ ? streamed_trial_packets(file_path_.toStdString())
                                  : trial_packets_of(std::span<const domain::RawPacket>(packets_));
    }
    std::atomic<double>* tilt = &startup_tilt_deg_;
    // A run that finds no start orientation must not go on showing the tilt of an earlier one. A
    // quiesce leaves the value as it is.
    if (!quiesce) tilt->store(0.0);
    remap_task_is_quiesce_ = quiesce;
    remap_watcher_ = new QFutureWatcher<JobOutcome<bool>>(this);
    connect(remap_watcher_, &QFutureWatcherBase::finished, this,
            &ReplaySessionBridge::onRemapWorkerTaskFinished);
    const auto task = [worker, config, origin, cancelled, trial_packets, tilt]() mutable {
        // Stopped before it is configured and reset. Returning false from here on leaves the
        // worker stopped, which is why a cancelled preparation is followed by a quiesce.
        worker->stop();
        if (*cancelled) return false;
        const bool processing = static_cast<bool>(trial_packets);
        if (processing) {
            // Tracking may begin anywhere in the session's first ninety seconds. The filter's
            // gravity settles within seconds of it and moves by hundredths of a degree after
            // twenty, so each trial ends twenty seconds after tracking begins rather than
            // replaying the whole window.
            constexpr TrialSpan kTrials{.window_s = 90.0, .settle_s = 20.0};
            // If tracking begins 12 s into the session, the trial ends at about 32 s. When no
            // orientation is found, the configuration keeps its own and the remap goes on.
            if (const StartOrientation start =
                    find_start_orientation(trial_packets, config, kTrials, cancelled.get())) {
                config.start_orientation = start->orientation;
                tilt->store(start->tilt_deg);
            }
            if (*cancelled) return false;
        }
        worker->setMappingLoad(processing ? MappingLoad::Batch : MappingLoad::Interactive);
        worker->reconfigure(config);
        worker->reset(origin);
        if (*cancelled) return false;
        worker->start();
        // A cancel may arrive while the worker starts; it is stopped again so that false has one
        // meaning, a stopped worker.
        if (*cancelled) {
            worker->stop();
            return false;
        }
        return true;
    };
    remap_watcher_->setFuture(start_bridge_job("", task));
}

// Follows the end of a preparation or a quiesce. The run object picks the next step from the
// task's result: a quiesce, the first batch, or nothing more because the run is over.
void ReplaySessionBridge::onRemapWorkerTaskFinished() {
    if (!remap_watcher_) return;
    // Cleared before startRemapTask can be reached below, which stores a new watcher in the same
    // member.
    QFutureWatcher<JobOutcome<bool>>* watcher = std::exchange(remap_watcher_, nullptr);
    const JobOutcome<bool> job = watcher->result();
    watcher->deleteLater();
    const auto next = remap_.task_finished(remap_task_is_quiesce_, job.value, job.failure, playback_.cursor);
    if (next == replay::RemapRun::Next::StartQuiesce) {
        startRemapTask(true);
        return;
    }
    // The run ended with this task, by cancel or failure, so the stream is closed and the status
    // of the fresh worker is fetched at once.
    if (!remap_.active()) {
        endStream();
        pollMappingStatus();
    }
    emit changed();
    if (next == replay::RemapRun::Next::StartBatches) {
        // The reader starts with the batches and stays its read-ahead in front of them.
        if (streamed_) {
            stream_ = std::make_unique<replay::SessionStream>(
                file_path_.toStdString(), replay::SessionStream::default_capacity, stream_reader_);
        }
        remap_timer_.start(0);
    }
    followProcessingRemap(false);
}

// One step of a remap: refresh the status, check the stream, let the run object decide, submit a
// batch, and arm the timer for the next step. Returning to the event loop between batches keeps
// the window responsive, and lets cancel and pause take effect there.
void ReplaySessionBridge::submitRemapBatch() {
    if (!remap_.active()) return;
    // Taken fresh instead of waiting for the 100 ms poll, because the backlog and failure checks
    // below depend on it.
    if (!remap_.paused()) status_ = worker_->status();
    if (stream_ && !remap_.paused()) {
        if (const std::string problem = streamedRemapProblem(); !problem.empty()) {
            remap_.fail(problem);
            emit changed();
            endStream();
            followProcessingRemap(false);
            return;
        }
        // Every packet the outline counted is handed over only once the file ends there too.
        if (remap_.phase() == replay::RemapPhase::Submitting && playback_.cursor.submitted >= remap_.end() &&
            !stream_->account().reader_done) {
            remap_timer_.start(replay::RemapRun::wait_ms);
            return;
        }
    }
    // A stream holds fewer packets in flight; the worker's own measure also counts its camera frames.
    const bool backlogged = (stream_ && status_.queued_packets > kStreamedBacklog) || worker_->isBacklogged();
    const auto step = remap_.step(playback_.cursor, status_.failed, status_.failure_reason,
                                  status_.queued_packets, backlogged);
    std::optional<int> rearm_ms = step.rearm_ms;
    if (step.submit) {
        // For example, if packets 400 to 464 are asked for and the stream has 40 ready, 64 are
        // asked and 40 handed over, and the submitted position is brought back to 440 so that the
        // next batch begins there.
        const std::uint64_t asked = step.submit->end - step.submit->first;
        const std::uint64_t handed = submitPackets(*step.submit);
        if (handed < asked) {
            // A stream behind its reader is waited for. One at its end that read every packet its
            // outline counted left out those it could not sort, and the remap ends without them;
            // one that read other packets ends the remap as failed at its next step.
            playback_.cursor.clamp_submitted(step.submit->first + handed);
            if (stream_ && stream_->exhausted() &&
                replay::stream_shortfall(stream_->account(), outline_.packet_count).empty()) {
                // Moves the end of the run to what was really submitted, so the run can complete
                // instead of waiting for packets that will not come.
                remap_.end_at(playback_.cursor.submitted);
            } else if (handed == 0) {
                // Nothing was ready, so the next try waits a little instead of spinning on an
                // empty stream. A batch that was only partly filled keeps the delay the run chose.
                rearm_ms = replay::RemapRun::wait_ms;
            }
        }
    }
    if (step.changed) emit changed();
    if (rearm_ms) remap_timer_.start(*rearm_ms);
    // The stream is closed before the follow-up, which is told whether the run completed or
    // failed.
    if (step.completed || step.failed) {
        endStream();
        followProcessingRemap(step.completed);
    }
}

// Stops the batches and raises the flag a running task looks at. The worker has to be brought back
// empty either way: with no task running the quiesce starts here, and otherwise
// onRemapWorkerTaskFinished starts it once the task has ended, so two tasks do not work on the
// worker together.
void ReplaySessionBridge::cancelRemap() {
    if (!remap_.active()) return;
    remap_timer_.stop();
    *remap_cancel_ = true;
    const bool quiesce_now = remap_.cancel(remap_watcher_ != nullptr);
    emit changed();
    if (quiesce_now) startRemapTask(true);
}

void ReplaySessionBridge::setRemapPaused(bool paused) {
    // The timer is started only when the run object asks for it, so a step follows at once without
    // waiting for an earlier delay to pass.
    if (remap_.set_paused(paused)) remap_timer_.start(0);
}

}  // namespace zavrin::desktop
