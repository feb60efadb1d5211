#pragma once

#include "bridges/bridge_job.hpp"

#include "cloud_tools/forest_map_export.hpp"
#include "deliverables/gnss_raw_export.hpp"
#include "deliverables/session_deliverables.hpp"
#include "import/ros2_bag/import_result.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_status.hpp"
#include "mapping/mapping_status_texts.hpp"
#include "mapping/mapping_worker.hpp"
#include "replay/camera_frame_index.hpp"
#include "replay/remap_run.hpp"
#include "replay/replay_playback.hpp"
#include "replay/session_contents.hpp"
#include "replay/session_reader.hpp"
#include "replay/session_stream.hpp"
#include "replay/telemetry_timeline.hpp"
#include "replay/timeline_markers.hpp"
#include "rig/rig_calibration.hpp"
#include "scene/scene_point_store.hpp"
#include "scene/scene_provider.hpp"

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zavrin::desktop {

class CameraFrameImageProvider;

// The outcome of one forest analysis run of the replayed map.
using ForestAnalysisExportResult = ForestMapExport;

// The replay screen's controller of one recorded session: loads it whole, plays it at a chosen
// pace through a mapping worker of its own and shows the camera frame at the cursor. The pacing,
// the cursor and the sentences live in zavrin::replay; this object holds the timers and jobs.
// As a scene provider it gives the point-cloud view the map it builds.
class ReplaySessionBridge : public QObject, public SceneProvider {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The replay bridge is made once at start-up and handed down from Main.")
    Q_PROPERTY(QString filePath READ filePath NOTIFY changed)
    Q_PROPERTY(QString captureProfileName READ captureProfileName NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(qlonglong packetCount READ packetCount NOTIFY changed)
    Q_PROPERTY(qlonglong currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(double playbackSpeed READ playbackSpeed WRITE setPlaybackSpeed NOTIFY changed)
    Q_PROPERTY(qlonglong pointsInCurrentPacket READ pointsInCurrentPacket NOTIFY changed)
    Q_PROPERTY(bool importing READ importing NOTIFY changed)
    Q_PROPERTY(QString importStatus READ importStatus NOTIFY changed)
    // Why the last import wrote nothing, as `importStatus` said it; kept until the next load or
    // import starts, so the screen can say it while nothing else has happened.
    Q_PROPERTY(QString importFailure READ importFailure NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString loadProgressText READ loadProgressText NOTIFY changed)
    Q_PROPERTY(QString mappingStatusText READ mappingStatusText NOTIFY changed)
    Q_PROPERTY(bool mappingFailed READ mappingFailed NOTIFY changed)
    Q_PROPERTY(QString mappingFailureReason READ mappingFailureReason NOTIFY changed)
    Q_PROPERTY(qlonglong mappingPointCount READ mappingPointCount NOTIFY changed)
    Q_PROPERTY(double mappingLagSeconds READ mappingLagSeconds NOTIFY changed)
    Q_PROPERTY(bool mappingLimited READ mappingLimited NOTIFY changed)
    Q_PROPERTY(bool tracking READ tracking NOTIFY changed)
    Q_PROPERTY(int fixedFrame READ fixedFrame WRITE setFixedFrame NOTIFY changed)
    Q_PROPERTY(bool hasCameraFrames READ hasCameraFrames NOTIFY changed)
    Q_PROPERTY(qlonglong cameraFrameCount READ cameraFrameCount NOTIFY changed)
    Q_PROPERTY(qlonglong cameraFramesRetained READ cameraFramesRetained NOTIFY changed)
    Q_PROPERTY(qlonglong cameraFramesUndecodable READ cameraFramesUndecodable NOTIFY changed)
    Q_PROPERTY(QString cameraStatusText READ cameraStatusText NOTIFY changed)
    Q_PROPERTY(QString cameraFrameId READ cameraFrameId NOTIFY changed)
    Q_PROPERTY(bool hasImuSamples READ hasImuSamples NOTIFY sensorPanelsChanged)
    Q_PROPERTY(qlonglong imuSampleCount READ imuSampleCount NOTIFY sensorPanelsChanged)
    Q_PROPERTY(bool hasGnssFixes READ hasGnssFixes NOTIFY sensorPanelsChanged)
    Q_PROPERTY(qlonglong gnssFixCount READ gnssFixCount NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString gnssFixLabel READ gnssFixLabel NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString gnssStatusText READ gnssStatusText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(int gnssSatellites READ gnssSatellites NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString gnssPositionText READ gnssPositionText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString gnssAltitudeText READ gnssAltitudeText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString gnssAccuracyText READ gnssAccuracyText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString gnssTimeSinceFixText READ gnssTimeSinceFixText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString imuStatusText READ imuStatusText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString imuAccelText READ imuAccelText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString imuGyroText READ imuGyroText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString imuRateText READ imuRateText NOTIFY sensorPanelsChanged)
    Q_PROPERTY(QString mappingPositionText READ mappingPositionText NOTIFY changed)
    Q_PROPERTY(QString georeferenceText READ georeferenceText NOTIFY changed)
    Q_PROPERTY(bool georeferenced READ georeferenced NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(double positionSeconds READ positionSeconds NOTIFY changed)
    Q_PROPERTY(double durationSeconds READ durationSeconds NOTIFY changed)
    Q_PROPERTY(bool recovered READ recovered NOTIFY changed)
    // The session could not be read whole: a damaged chunk was skipped, or the file was cut short.
    Q_PROPERTY(bool readInPart READ readInPart NOTIFY changed)
    Q_PROPERTY(QString readInPartText READ readInPartText NOTIFY changed)
    Q_PROPERTY(QString readProblem READ readProblem NOTIFY changed)
    // Point packets of the loaded session stamped in a device clock mode the mapping cannot date,
    // as a sentence; empty when it can date them all.
    Q_PROPERTY(QString undatablePointsText READ undatablePointsText NOTIFY changed)
    // Where the loaded session lacks data, in time order: maps of "position" (0 to 1, on the
    // playhead's scale) and "seconds" (how long the gap is; negative where it reaches an end).
    Q_PROPERTY(QVariantList readGaps READ readGaps NOTIFY changed)
    Q_PROPERTY(QVariantList timelineMarkers READ timelineMarkers NOTIFY changed)
    Q_PROPERTY(double mappingProgress READ mappingProgress NOTIFY changed)
    Q_PROPERTY(double mappedPrefixProgress READ mappedPrefixProgress NOTIFY changed)
    Q_PROPERTY(bool browsingBeyondMappedPrefix READ browsingBeyondMappedPrefix NOTIFY changed)
    Q_PROPERTY(bool remapActive READ remapActive NOTIFY changed)
    Q_PROPERTY(double remapProgress READ remapProgress NOTIFY changed)
    Q_PROPERTY(QString remapStatus READ remapStatus NOTIFY changed)
    Q_PROPERTY(bool mappingRecoveryRequired READ mappingRecoveryRequired NOTIFY changed)
    Q_PROPERTY(QString lastExportError READ lastExportError NOTIFY changed)
    // What the session the last written map or trajectory came from lacked, as `readProblem` said
    // it; empty when it came from the whole session, and after an export that wrote nothing.
    Q_PROPERTY(QString lastExportInPart READ lastExportInPart NOTIFY changed)
    Q_PROPERTY(QString suggestedExportBaseName READ suggestedExportBaseName NOTIFY changed)
    // The mapping worker's status read-outs and the IMU trace at the cursor.
    Q_PROPERTY(QString scanQuality READ scanQuality NOTIFY changed)
    Q_PROPERTY(bool scanQualityActionable READ scanQualityActionable NOTIFY changed)
    Q_PROPERTY(QString scanQualityAdvice READ scanQualityAdvice NOTIFY changed)
    Q_PROPERTY(QString scanQualityEvidence READ scanQualityEvidence NOTIFY changed)
    Q_PROPERTY(bool mappingRebuildingViewport READ mappingRebuildingViewport NOTIFY changed)
    Q_PROPERTY(double lastLoopUpdateMs READ lastLoopUpdateMs NOTIFY changed)
    Q_PROPERTY(double lastViewportRebuildMs READ lastViewportRebuildMs NOTIFY changed)
    Q_PROPERTY(qlonglong mappingScansOk READ mappingScansOk NOTIFY changed)
    Q_PROPERTY(qlonglong mappingScansRejected READ mappingScansRejected NOTIFY changed)
    Q_PROPERTY(bool mappingCatchingUp READ mappingCatchingUp NOTIFY changed)
    Q_PROPERTY(qlonglong mappingLagCount READ mappingLagCount NOTIFY changed)
    Q_PROPERTY(qlonglong mappingDroppedCount READ mappingDroppedCount NOTIFY changed)
    Q_PROPERTY(qlonglong loopsClosed READ loopsClosed NOTIFY changed)
    Q_PROPERTY(qlonglong keyframeCount READ keyframeCount NOTIFY changed)
    Q_PROPERTY(QString loopStatusText READ loopStatusText NOTIFY changed)
    Q_PROPERTY(qlonglong accumulatedPointBudget READ accumulatedPointBudget NOTIFY changed)
    Q_PROPERTY(qlonglong accumulatedPointsUsed READ accumulatedPointsUsed NOTIFY changed)
    Q_PROPERTY(qlonglong accumulatedPointsDropped READ accumulatedPointsDropped NOTIFY changed)
    Q_PROPERTY(QString accumulatedPointsWarning READ accumulatedPointsWarning NOTIFY changed)
    Q_PROPERTY(bool geometryDegenerate READ geometryDegenerate NOTIFY changed)
    Q_PROPERTY(qlonglong degenerateScans READ degenerateScans NOTIFY changed)
    Q_PROPERTY(QString degenerateScansText READ degenerateScansText NOTIFY changed)
    Q_PROPERTY(bool mappingInitialized READ mappingInitialized NOTIFY changed)
    Q_PROPERTY(bool hasRecordedOdometry READ hasRecordedOdometry NOTIFY changed)
    Q_PROPERTY(QVariantList imuTrace READ imuTrace NOTIFY sensorPanelsChanged)

public:
    // The monotonic clock in milliseconds that paces playback; tests hand in their own.
    using Clock = std::function<std::int64_t()>;

    explicit ReplaySessionBridge(QObject* parent = nullptr);
    ~ReplaySessionBridge() override;

    // --- Scene interface ---
    ScenePointStore& scene_points() override { return store_; }
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                              const Eigen::Vector3d& direction) override;

    QString filePath() const { return file_path_; }
    QString captureProfileName() const;
    bool loaded() const { return sessionPacketCount() != 0; }
    QString loadError() const { return load_error_; }
    qlonglong packetCount() const { return static_cast<qlonglong>(sessionPacketCount()); }
    qlonglong currentIndex() const { return static_cast<qlonglong>(playback_.cursor.current); }
    bool playing() const { return playback_.playing(); }
    double playbackSpeed() const { return playback_speed_; }
    void setPlaybackSpeed(double speed);
    qlonglong pointsInCurrentPacket() const;
    bool loading() const { return load_watcher_ != nullptr; }
    bool importing() const { return import_watcher_ != nullptr; }
    QString importStatus() const { return import_status_; }
    QString importFailure() const { return import_failure_; }
    QString loadProgressText() const { return load_progress_text_; }
    QString mappingStatusText() const { return QString::fromStdString(status_.status_text); }
    bool mappingFailed() const { return status_.failed; }
    QString mappingFailureReason() const { return QString::fromStdString(status_.failure_reason); }
    qlonglong mappingPointCount() const { return static_cast<qlonglong>(status_.map_points); }
    double mappingLagSeconds() const { return status_.lag_seconds; }
    bool mappingLimited() const { return playback_.mapping_limited(); }
    bool tracking() const { return status_.tracking; }
    int fixedFrame() const { return fixed_frame_; }
    void setFixedFrame(int mode);
    bool hasCameraFrames() const { return frames_.kept_frames != 0; }
    qlonglong cameraFrameCount() const { return static_cast<qlonglong>(frames_.total_frames); }
    qlonglong cameraFramesRetained() const { return static_cast<qlonglong>(frames_.kept_frames); }
    qlonglong cameraFramesUndecodable() const { return static_cast<qlonglong>(frames_.undecodable_messages); }
    QString cameraStatusText() const;
    QString cameraFrameId() const { return camera_frame_id_; }
    bool hasImuSamples() const { return !telemetry_.imu_samples.empty(); }
    qlonglong imuSampleCount() const { return static_cast<qlonglong>(telemetry_.imu_samples.size()); }
    bool hasGnssFixes() const { return !telemetry_.gnss_rows.empty(); }
    qlonglong gnssFixCount() const { return static_cast<qlonglong>(telemetry_.gnss_rows.size()); }
    QString gnssFixLabel() const;
    QString gnssStatusText() const;
    int gnssSatellites() const;
    QString gnssPositionText() const;
    QString gnssAltitudeText() const;
    QString gnssAccuracyText() const;
    QString gnssTimeSinceFixText() const;
    QString imuStatusText() const;
    QString imuAccelText() const;
    QString imuGyroText() const;
    QString imuRateText() const;
    QString mappingPositionText() const;
    QString georeferenceText() const;
    bool georeferenced() const {
        return status_.georeference.result.status == gnss::AlignmentStatus::Aligned;
    }
    QString elapsedText() const;
    double positionSeconds() const;
    double durationSeconds() const;
    bool recovered() const { return recovered_; }
    bool readInPart() const { return !read_problem_.empty(); }
    QString readInPartText() const;
    QString undatablePointsText() const;
    QVariantList readGaps() const;
    QVariantList timelineMarkers() const;
    double mappingProgress() const;
    double mappedPrefixProgress() const;
    bool browsingBeyondMappedPrefix() const;
    bool remapActive() const { return remap_.active(); }
    double remapProgress() const { return remap_.progress(playback_.cursor); }
    QString remapStatus() const { return QString::fromStdString(remap_.status()); }
    bool mappingRecoveryRequired() const { return remap_.recovery_required(); }
    QString lastExportError() const { return last_export_error_; }
    QString lastExportInPart() const { return last_export_in_part_; }
    QString suggestedExportBaseName() const;

    QString scanQuality() const { return text_of(scan_quality_name(status_)); }
    bool scanQualityActionable() const { return scan_quality_actionable(status_); }
    QString scanQualityAdvice() const { return text_of(status_.scan_quality_advice); }
    QString scanQualityEvidence() const { return text_of(status_.scan_quality_evidence); }
    bool mappingRebuildingViewport() const { return status_.rebuilding_viewport; }
    double lastLoopUpdateMs() const { return status_.last_loop_update_ms; }
    double lastViewportRebuildMs() const { return status_.last_viewport_rebuild_ms; }
    qlonglong mappingScansOk() const { return count_of(status_.scans_accepted); }
    qlonglong mappingScansRejected() const { return count_of(status_.scans_rejected); }
    bool mappingCatchingUp() const { return mapping_catching_up(status_); }
    qlonglong mappingLagCount() const { return count_of(status_.queued_packets); }
    qlonglong mappingDroppedCount() const { return count_of(status_.dropped_packets); }
    qlonglong loopsClosed() const { return count_of(status_.loops_closed); }
    qlonglong keyframeCount() const { return count_of(status_.keyframes); }
    QString loopStatusText() const { return text_of(loop_status_text(status_)); }
    qlonglong accumulatedPointBudget() const { return count_of(status_.point_budget); }
    qlonglong accumulatedPointsUsed() const { return count_of(status_.points_used); }
    qlonglong accumulatedPointsDropped() const { return count_of(status_.points_dropped); }
    QString accumulatedPointsWarning() const { return text_of(accumulated_points_warning(status_)); }
    bool geometryDegenerate() const { return geometry_degenerate(status_); }
    qlonglong degenerateScans() const { return count_of(status_.degenerate_scans); }
    QString degenerateScansText() const { return text_of(degenerate_scans_text(status_)); }
    bool mappingInitialized() const { return status_.tracking; }
    bool hasRecordedOdometry() const { return status_.has_recorded_odometry; }
    // Built once per cursor time and IMU sample count; later reads share the same list.
    QVariantList imuTrace() const;

    void setCameraImageProvider(CameraFrameImageProvider* provider) { camera_provider_ = provider; }
    // A scan renamed on Home: when it is the session held here, it is held under its new file,
    // so the screen names it and its deliverables and exports take its new name. False when the
    // renamed file is not this bridge's session.
    bool followRenamedScan(const std::filesystem::path& old_file, const std::filesystem::path& new_file);
    // The deliverables of this session file are being written now, into a folder named after it.
    bool writingDeliverablesOf(const std::filesystem::path& file) const;
    // The words its log lines name it by. The Replay screen's bridge is "Replay"; a bridge that
    // works where no one sees it (the automatic deliverables) names itself, so the log never says
    // that the screen opened or processed a session it did not.
    struct LogWords {
        QString place = QStringLiteral("in Replay");  // "Session opened in Replay: …"
        QString doer = QStringLiteral("Replay");      // "Replay processing of …"
    };
    void setLogWords(LogWords words) { log_words_ = std::move(words); }
    void setClockForTest(Clock clock) { clock_ = std::move(clock); }
    // Reads sessions as a stream rather than whole, for a bridge that only processes them (the
    // automatic deliverables'): a load notes the session's outline and keeps its camera frames,
    // the processing remap streams the packets from the file, and once the processing has ended
    // the session and the map built from it are let go and their memory given back. Such a
    // session does not play.
    void setStreamedProcessing(bool streamed) { streamed_ = streamed; }
    // Packets between the file and the mapping at any time of a streamed remap: the stream's
    // read-ahead and reorder window, the batch on its way and the worker's backlog.
    // The worker is kept fed with a fifth of its usual backlog: a streamed session is mapped for
    // its files only, where a deep queue buys nothing but memory.
    static constexpr std::uint64_t kStreamedBacklog = 4'000;
    static constexpr std::uint64_t kStreamedPacketsInFlight =
        replay::SessionStream::default_capacity + replay::SessionStream::reorder_window +
        replay::RemapRun::batch_packets + kStreamedBacklog;
    // The memory the process may still use, as the checks before a load and before a streamed
    // processing read it; tests give a limit of their own.
    void setAvailableMemoryForTest(replay::AvailableMemoryQuery query) {
        available_memory_ = std::move(query);
    }
    // The memory the last streamed processing was judged to need before it began; 0 before any.
    std::uint64_t processingEstimateBytes() const { return processing_estimate_; }
    // The most packets the last streamed remap held at once, read ahead of the mapping.
    std::size_t streamedPacketsHeldPeak() const { return stream_peak_held_; }
    // What the reader could not read of the loaded session, as the processing outcome says it;
    // empty for a session read whole.
    QString readProblem() const { return QString::fromStdString(read_problem_); }
    // Reads the file for the streamed remap in place of the session reader, for tests whose reader
    // stops part of the way.
    void setStreamReaderForTest(replay::SessionStream::FileReader reader) {
        stream_reader_ = std::move(reader);
    }
    // Whether the worker counts as backlogged, for tests that script the backpressure.
    void setBacklogProbeForTest(std::function<bool()> probe) { backlog_probe_ = std::move(probe); }
    MappingWorker& mappingWorker() { return *worker_; }

    Q_INVOKABLE void load(const QString& path);
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void stepForward();
    Q_INVOKABLE void stepBackward();
    Q_INVOKABLE void seek(qlonglong index);
    Q_INVOKABLE void importRos2Bag(const QString& sourcePath);
    Q_INVOKABLE QString exportMap(const QString& path);
    Q_INVOKABLE QString exportTrajectory(const QString& path);
    Q_INVOKABLE QString exportGeoreferencedMap(const QString& path, const QString& crs_definition);
    Q_INVOKABLE QString exportGeoreferencedMap(const QString& path);
    Q_INVOKABLE QString exportGeoreferencedTrajectory(const QString& path);
    Q_INVOKABLE QString exportGnssRaw(const QString& path);
    Q_INVOKABLE QString exportGnssRinex(const QString& path, double antennaHeightM,
                                        const QString& antennaType);
    Q_INVOKABLE void remapAll();
    Q_INVOKABLE void remapToCurrentPosition();
    Q_INVOKABLE void cancelRemap();
    Q_INVOKABLE void setRemapPaused(bool paused);
    Q_INVOKABLE QString toLocalPath(const QUrl& url) const { return url.toLocalFile(); }

signals:
    void changed();
    void sensorPanelsChanged();
    // An error for the operator's event list and the log: an import that failed.
    void operatorEvent(const QString& text);

public slots:
    void advance();
    void onLoadFinished();
    void onImportFinished();
    void pollMappingStatus();
    void submitRemapBatch();
    void onRemapWorkerTaskFinished();

private:
    // What a load job hands back: the whole session, or for a streamed one its outline and
    // everything but the packets.
    struct LoadedSession {
        replay::SessionContents contents;
        std::optional<replay::SessionOutline> outline;
    };
    using Contents = std::shared_ptr<LoadedSession>;

    std::uint64_t sessionPacketCount() const {
        return packets_.empty() ? outline_.packet_count : packets_.size();
    }
    // The memory the system has left now; unknown without a query.
    std::optional<std::uint64_t> availableMemory() const {
        return available_memory_ ? available_memory_() : std::nullopt;
    }
    // Lets go of a streamed session and of the map made from it, and gives their memory back.
    void releaseSession();
    void endStream();
    // Why a streamed remap cannot go on: memory ran out, or its stream gives other packets than
    // the outline counted. Empty while it may.
    std::string streamedRemapProblem() const;
    MappingConfig mappingConfig(const RigCalibration& rig);
    void resetMapping(const RigCalibration& rig);
    void stopTimer();
    // The number of packets handed over: fewer than the range when a stream is behind or ended.
    std::uint64_t submitPackets(replay::PacketRange range);
    void updateCameraFrame();
    void installCameraModel(const RigCalibration& rig);
    void clearSessionDisplay();
    // The log file's line for the session a load opened, or for why it opened none.
    void logLoadOutcome() const;
    void forgetReadProblem();
    std::uint64_t cursorTime() const;
    double secondsSinceStart(std::uint64_t t) const;
    std::vector<std::uint64_t> hostTimes() const;
    bool replay_same_file(const std::filesystem::path& target) const;
    // Runs one map or trajectory export unless a remap runs or the target is the session file.
    QString runMapExport(const QString& path,
                         const std::function<ExportOutcome(const std::filesystem::path&)>& job);
    // `in_part`: what the session a written map or trajectory came from lacked; empty for a whole one.
    QString finishExport(const std::filesystem::path& written, const std::string& error,
                         const std::string& in_part = {});
    // Ends an export of what this session holds: a written file gets the note of a session read in
    // part beside it (or loses an older one), and the outcome says it was made from part of it.
    QString finishSessionExport(const ExportOutcome& out);
    void startRemap(std::uint64_t end);
    void startRemapTask(bool quiesce);

    LogWords log_words_;
    QString file_path_;
    bool recovered_ = false;
    QString load_error_;
    QString last_export_error_;
    QString last_export_in_part_;
    QString load_progress_text_;
    std::vector<domain::RawPacket> packets_;
    std::vector<std::uint64_t> host_times_;
    bool streamed_ = false;
    replay::SessionOutline outline_;  // of a streamed session; empty for one held whole
    replay::AvailableMemoryQuery available_memory_;
    std::size_t stream_peak_held_ = 0;
    std::uint64_t processing_estimate_ = 0;
    // Packets the last streamed remap left out, later in the file than its stream can sort.
    std::uint64_t stream_left_out_ = 0;
    std::string read_problem_;
    // The loaded session's point packets, and those of them the mapping cannot date.
    domain::ClockModeTally clock_modes_;
    std::optional<std::uint64_t> listed_packets_;  // by the summary of a session read in part
    std::vector<replay::GapMark> gap_marks_;
    replay::ReplayPlayback playback_;
    double playback_speed_ = 1.0;
    int fixed_frame_ = 0;
    CaptureProfile profile_ = CaptureProfile::Outdoor;
    RigCalibration load_rig_;  // read once when a load starts, used again when it ends
    // Read once when a remap starts: its tasks and, when it is a processing remap, the
    // deliverables after it see the same calibration, whatever is accepted meanwhile.
    RigCalibration run_rig_;
    replay::CameraFrameIndex frames_;
    std::optional<std::uint64_t> shown_frame_;
    std::uint64_t next_camera_frame_ = 0;  // the first retained frame not yet offered to mapping
    std::uint64_t browse_decode_failures_ = 0;
    QString frame_status_line_;
    QString camera_frame_id_;
    replay::TelemetryTimeline telemetry_;
    std::uint64_t session_start_ns_ = 0;
    MappingStatus status_;
    ScenePointStore store_;
    std::unique_ptr<MappingWorker> worker_;
    CameraFrameImageProvider* camera_provider_ = nullptr;
    QFutureWatcher<JobOutcome<Contents>>* load_watcher_ = nullptr;
    QFutureWatcher<JobOutcome<ros2_bag::ImportResult>>* import_watcher_ = nullptr;
    QString import_status_;
    QString import_failure_;
    QString import_output_path_;
    replay::TimelineMarkers markers_;
    replay::RemapRun remap_;
    QFutureWatcher<JobOutcome<bool>>* remap_watcher_ = nullptr;
    bool remap_task_is_quiesce_ = false;
    std::shared_ptr<std::atomic<bool>> remap_cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Degrees of tilt the processing remap's start-orientation trials found and levelled; 0
    // when they found none. Written by the preparation task.
    std::atomic<double> startup_tilt_deg_{0.0};
    QTimer remap_timer_;
    QTimer playback_timer_;
    QTimer status_timer_;
    Clock clock_;
    std::function<bool()> backlog_probe_;
    replay::SessionStream::FileReader stream_reader_;

    static QString text_of(const std::string& s) { return QString::fromStdString(s); }
    static qlonglong count_of(std::uint64_t n) { return static_cast<qlonglong>(n); }
    struct ImuTraceCache {
        QVariantList points;
        std::uint64_t cursor_time = 0;
        std::uint64_t samples = 0;
        bool valid = false;
    };
    mutable ImuTraceCache imu_trace_;

    // --- Processing the session into a deliverables folder ---
    Q_PROPERTY(QString processStatus READ processStatus NOTIFY changed)
    Q_PROPERTY(QString processFolder READ processFolder NOTIFY changed)
    Q_PROPERTY(bool processing READ processing NOTIFY changed)

public:
    QString processStatus() const { return process_status_; }
    QString processFolder() const { return process_folder_; }
    // From the moment a request is accepted until its final sentence is in `processStatus`; a
    // refused request leaves it false.
    bool processing() const { return processing_; }
    // The last processing wrote every deliverable, from the part of a session that could not be
    // read whole (its sentence begins "Processed in part").
    bool processedInPart() const { return processed_in_part_; }
    // Remaps the whole recording, then writes its deliverables into the exports folder (a file
    // URL or a plain path; empty: beside the session) in the given coordinate system (empty:
    // the UTM zone of the alignment origin).
    Q_INVOKABLE void processToDeliverables(const QString& exportsFolder, const QString& crsDefinition);
    using DeliverablesWriter = std::function<DeliverableWriteResult(const DeliverableJob&)>;
    // Runs in place of the files' writer, on the thread pool, for tests that look at the job.
    void setDeliverablesWriterForTest(DeliverablesWriter writer) { deliverables_writer_ = std::move(writer); }

signals:
    // Once per accepted request, after its final sentence and folder are set; ok only when
    // every deliverable was written from the whole session (not with problems, in part, a
    // failure or a cancel).
    void processingFinished(bool ok);

public slots:
    void onDeliverablesFinished();

private:
    // Called whenever a remap may have ended; completed says every packet was mapped.
    void followProcessingRemap(bool completed);
    void writeDeliverables();
    void setProcessStatus(const QString& status);
    void finishProcessing(const QString& status, bool ok, bool in_part = false);
    // What of the session the deliverables do not hold, as a sentence; empty when they hold all.
    std::string notProcessedNote() const;
    // The processing and forest results of the session loaded before, which say nothing of the
    // next one; a run still under way keeps its line and tells its end.
    void forgetResultsOfTheLastSession();

    bool processing_ = false;
    bool processed_in_part_ = false;
    bool process_after_remap_ = false;
    QString process_exports_folder_;
    QString process_crs_;
    QString process_status_;
    QString process_folder_;
    // Why the deliverables went to a folder other than the one of the session's name; said at
    // the end of the outcome.
    QString process_folder_note_;
    QFutureWatcher<JobOutcome<DeliverableWriteResult>>* deliverables_watcher_ = nullptr;
    DeliverablesWriter deliverables_writer_ = write_deliverable_files;
    // Asks a writer still running when the bridge goes to stop between files; nobody waits for it.
    std::shared_ptr<std::atomic<bool>> deliverables_stop_ = std::make_shared<std::atomic<bool>>(false);

    // --- Forest analysis of the replayed map ---
    Q_PROPERTY(bool analyzingForest READ analyzingForest NOTIFY changed)
    Q_PROPERTY(QString forestAnalysisStatus READ forestAnalysisStatus NOTIFY changed)

public:
    bool analyzingForest() const { return forest_watcher_ != nullptr; }
    QString forestAnalysisStatus() const { return forest_analysis_status_; }
    // Analyses a copy of the map on the thread pool and writes the classified cloud at `path`
    // (its extension picks the format), with "_dtm.asc" and "_stems.csv" beside it. Ignored
    // while a run or a remap is under way.
    Q_INVOKABLE void analyzeForest(const QString& path);
    // The job's body: reads and writes no bridge state.
    static ForestAnalysisExportResult runForestAnalysis(const MappingWorker::MapSnapshot& map,
                                                        const std::filesystem::path& path);

public slots:
    void onForestAnalysisFinished();

private:
    QString forest_analysis_status_;
    QFutureWatcher<JobOutcome<ForestAnalysisExportResult>>* forest_watcher_ = nullptr;

    // The packets of a streamed session on their way to the mapping worker during its remap.
    std::unique_ptr<replay::SessionStream> stream_;
};

}  // namespace zavrin::desktop
