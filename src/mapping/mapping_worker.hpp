#pragma once

// The mapping thread of a session bridge: packets are queued by producers, taken in batches of
// at most 512, decoded, dated and fed to a MappingFeed; every accepted scan is drawn into the
// bridge's point store and a status snapshot is published after each batch.
//
// Locks, in the order they may be nested: thread lock (start/stop), feed lock, publish lock,
// then one of the queue lock, the status lock or the store's own locks. The queue lock is never
// held while another worker lock is taken, so producers never wait for mapping.
//
// Camera frames are paced by the bridges (isPublishDue), queued and trimmed, prepared up to
// four ahead on a camera thread of their own, and merged by time into the packet batches.

#include "camera/camera_frame.hpp"
#include "camera/camera_model.hpp"
#include "camera/photometric_model.hpp"
#include "domain/decoded_packet.hpp"
#include "domain/raw_packet.hpp"
#include "domain/sensor_clock.hpp"
#include "mapping/camera_frame_preparation.hpp"
#include "mapping/camera_gate.hpp"
#include "mapping/mapping_config.hpp"
#include "mapping/mapping_feed.hpp"
#include "mapping/mapping_processors.hpp"
#include "mapping/mapping_status.hpp"
#include "mapping/preview_fidelity.hpp"
#include "mapping/sensor_clock_mapping.hpp"
#include "scene/scene_point_store.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::desktop {

struct CameraClockInfo {
    std::uint64_t time_origin = 0;
    std::int64_t host_minus_device = 0;
};

// The frame the map is drawn in.
enum class FixedFrame : int {
    Map = 0,
    Sensor = 1,            // every scan at the identity pose
    RecordedOdometry = 2,  // each scan at the recorded odometry pose of its time
};

// A recorded odometry pose on the scan clock (FixedFrame::RecordedOdometry).
struct TimedOdometryPose {
    std::uint64_t time_ns = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

class MappingWorker {
public:
    static constexpr std::size_t kQueueLimit = 100'000;
    static constexpr std::size_t kBacklogLimit = 19'999;
    static constexpr std::size_t kBatchSize = 512;
    static constexpr std::size_t kCameraQueueFrames = 256;
    static constexpr std::uint64_t kCameraQueueBytes = 201'326'592;  // 192 MiB
    static constexpr std::size_t kPreparedAhead = 4;

    MappingWorker(ScenePointStore& store, const MappingConfig& config);
    ~MappingWorker();
    MappingWorker(const MappingWorker&) = delete;
    MappingWorker& operator=(const MappingWorker&) = delete;

    // --- Lifecycle ---
    void start();  // no-op while running; throws std::system_error when no thread can be made
    void stop();   // no-op when never started
    void reset(std::uint64_t origin);
    // Builds the new feed first: when that fails the exception reaches the caller and the
    // configuration, feed and queues stay as they were.
    void reconfigure(const MappingConfig& config);
    void setGnssOptions(const gnss::GnssConfig& gnss);
    // A change of frame clears the store, so the map is drawn again in the new frame.
    void setFixedFrame(FixedFrame mode);
    // Installs the camera model frames are prepared and the map coloured with, and the
    // photometric model when a 256-entry response table is given.
    void setCameraModel(const camera::CameraIntrinsics& intrinsics,
                        const std::optional<std::array<double, 256>>& inverse_response,
                        const std::array<double, 3>& vignetting);

    // --- Intake ---
    void submitPacket(domain::RawPacket packet);
    // More than kBacklogLimit packets wait; in a replay also more than half the camera queue's
    // frames or bytes.
    bool isBacklogged() const;
    // Never waits for mapping. The bridges submit a frame only when isPublishDue says so for
    // its frame time (host receive time, or source time when that is 0).
    void submitCameraFrame(camera::CameraFrame frame);
    bool isPublishDue(std::uint64_t frame_time);

    // --- Status and read-out (any thread) ---
    MappingStatus status() const;
    std::vector<Eigen::Vector3d> mapPoints() const;
    std::vector<std::uint8_t> mapIntensities() const;
    std::vector<std::uint8_t> mapPointFlags() const;
    std::vector<double> mapPointTimes() const;
    std::vector<MapColour> mapPointColours() const;
    std::vector<KeyframePose> keyframePoses() const;
    // One pose per keyframe with its time, in keyframe order (the trajectory exports).
    std::vector<TimedPose> keyframeTrajectory() const;
    std::vector<TimedPose> correctedTrajectory() const;
    GeoreferenceAlignment georeference() const;
    gnss::GnssConfig georeferenceDetails() const;
    std::vector<GnssFixTrackRow> gnssFixes() const;
    GnssTightStatus gnssTightStatus() const;
    std::optional<CameraClockInfo> cameraClockInfo() const;
    std::optional<Eigen::Vector3d> pickPoint(const Eigen::Vector3d& origin,
                                             const Eigen::Vector3d& direction) const;

    // One consistent snapshot of the map: points, intensities, flags, times and colours taken
    // under one hold of the feed lock, so the lists belong to the same map.
    struct MapSnapshot {
        std::vector<Eigen::Vector3d> points;
        std::vector<std::uint8_t> intensities;
        std::vector<std::uint8_t> flags;
        std::vector<double> times;
        std::vector<MapColour> colours;
    };
    MapSnapshot mapSnapshot() const;
    // Puts a finished map into the point store in one pass, with the keyframe path: for a remap
    // that published no scans while it ran. Only the map frame draws it; the others show scans.
    void drawMap(const MapSnapshot& map);

    // The two end-of-capture steps. Each may wait for a running loop-closure rebuild (seconds
    // on a long capture), so callers on the GUI thread run them as a job.
    void updateGeoreference();
    void collectRebuild();

    // For tests: the display pose a scan would be drawn at.
    std::optional<Eigen::Matrix4d> displayPoseForTest(std::uint64_t time, const Eigen::Matrix4d& pose);
    void setRecordedOdometryForTest(std::vector<TimedOdometryPose> poses);
    // Frame times and sequence numbers of the camera queue, oldest first; for tests.
    std::vector<std::uint64_t> cameraQueueTimesForTest() const;
    std::vector<std::uint64_t> cameraQueueSequencesForTest() const;
    // Prepared frames not yet handed to the feed; for tests.
    std::size_t preparedFramesWaitingForTest() const;
    // Overrides the monotonic clock of the preview fidelity (ns); for tests.
    void setFidelityClockForTest(std::function<std::uint64_t()> clock);
    // While held, the mapping thread takes no further batch: a mapper slower than what feeds it,
    // for tests. Packets queue meanwhile, up to the queue's limit, which a test may lower.
    void holdMappingForTest(bool held);
    void setQueueLimitForTest(std::size_t packets);
    // Called on the mapping thread, feed lock held, once a batch is mapped and before its
    // figures are published; for tests that hold the worker there.
    void setBatchEndForTest(std::function<void()> hook);

    // A replayed session is mapped at full detail however far mapping lags behind the packets
    // handed over, and its loop-closure rebuilds land on schedule, so the map depends neither on
    // how fast the packets were handed over nor on how fast a rebuild ran. Off for live capture,
    // where the preview must keep up and the odometry never waits for a rebuild.
    void setReplayMode(bool on);
    // The load mapping runs under (interactive until set): how many processors the mapping
    // thread's parallel loops may use. A running thread takes a new load before its next batch.
    void setMappingLoad(MappingLoad load);
    // Processors the mapping thread's parallel loops may use now (the width of the arena it
    // maps in); 0 while no mapping thread runs.
    std::uint32_t mappingWidth() const { return mapping_width.load(); }
    // While false, scans are mapped but not drawn: nothing goes into the point store and the
    // newest drawn scan time stays where it was. A remap whose map is only written to files
    // spares the drawing.
    std::atomic<bool> scenePublishing{true};

private:
    void threadMain(std::shared_future<void> gate);
    // Maps until a stop or until the load differs from `load`.
    void run(MappingLoad load);
    void fail(const std::string& text);
    void handleBatchPacket(const domain::RawPacket& packet);
    void handlePacket(const domain::RawPacket& packet);
    void noteSensorClockJumps(std::uint64_t jumps_before, std::uint64_t host_time_ns);
    void handleReceiverBytes(std::span<const std::uint8_t> body, std::uint64_t host_time);
    void handleImu(const domain::ImuReading& reading, std::uint64_t host_time);
    void handlePoints(std::vector<domain::DecodedPoint>& points, std::uint64_t host_time);
    void publishScan(const ScanUpdate& update);
    void backfillColours();
    void trimCameraQueue();
    void cameraPrepareLoop();
    void prepareOneFrame(std::unique_lock<std::mutex>& queue);
    // A frame time with its prepared frame, as the prepared queue holds them.
    struct PreparedEntry {
        std::uint64_t frame_time = 0;
        PreparedCameraFrame frame;
    };
    void handleCameraFrame(PreparedEntry& entry);
    // Queue lock held: a prepared frame waits whose time the mapped packets have passed, or, in
    // a replay, that comes before the next packet.
    bool preparedFramePassed() const;
    // Queue lock held: the latest frame time that goes with packets mapped up to `mapped_until`;
    // in a replay also the frames up to the next packet that waits.
    std::uint64_t framesDueUntil(std::uint64_t mapped_until) const;
    // Queue lock held: host time of the packet the next batch begins with; 0 with none queued.
    std::uint64_t nextPacketTime() const;
    // Queue lock held. A replay's packets from this time on wait for the camera frame of that
    // time, handed over and not yet prepared, so that every frame meets the odometry between the
    // same two packets on every run; none outside a replay.
    std::optional<std::uint64_t> unpreparedFrameTime() const;
    // Queue lock held: how many packets the next batch takes.
    std::size_t packetsToTake() const;
    std::optional<Eigen::Matrix4d> displayPose(std::uint64_t time, const Eigen::Matrix4d& pose) const;
    double sessionSeconds(std::uint64_t time) const;
    void redrawKeyframes();
    void updateFidelity();
    void refreshStatus();
    // Queue lock held: how far, in packet time, the oldest packet not yet mapped lies behind the
    // newest one queued; 0 when nothing waits.
    double lagSeconds() const;
    std::uint64_t fidelityNow() const;

    // Queue side (queue lock).
    std::size_t queue_limit = kQueueLimit;
    std::atomic<bool> held_for_test{false};
    std::uint64_t newest_packet_time = 0;
    std::atomic<std::uint64_t> processed_packet_time{0};
    // Host time of the next packet of the batch being mapped; 0 between batches, when the next
    // one waits at the front of the queue.
    std::atomic<std::uint64_t> next_unmapped_time{0};
    double publish_ms_in_packet = 0.0;
    std::chrono::steady_clock::time_point last_backfill{};
    ScenePointStore& store;
    MappingConfig config;
    std::thread worker_thread;
    std::mutex thread_lock;
    std::atomic<bool> finished{true};
    std::atomic<MappingLoad> mapping_load{MappingLoad::Interactive};
    std::atomic<std::uint32_t> mapping_width{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop_requested{false};
    mutable std::mutex camera_model_lock;
    std::optional<camera::CameraModel> camera_model;
    std::optional<camera::PhotometricModel> photometric_model;
    std::mutex angular_rate_lock;
    std::optional<Eigen::Vector3d> camera_angular_rate;  // rad/s, gyro bias removed
    std::mutex publish_lock;
    mutable std::mutex queue_lock;
    std::condition_variable packet_signal;
    std::condition_variable camera_signal;
    std::deque<domain::RawPacket> packet_queue;
    std::deque<camera::CameraFrame> camera_queue;       // by frame time
    std::deque<PreparedEntry> prepared_queue;           // by frame time
    std::optional<std::uint64_t> preparing_frame_time;  // of the frame on the camera thread
    std::uint64_t queue_generation = 0;
    // Times the live map was started afresh (reset, reconfigure); see MappingStatus::map_restarts.
    std::uint64_t map_restarts = 0;
    std::vector<std::thread> side_threads;  // thread lock: the camera preparation thread
    std::uint64_t camera_bytes = 0;
    std::uint64_t camera_frames_trimmed = 0;
    std::uint64_t camera_frames_in = 0;
    std::uint64_t camera_frames_undecodable = 0;
    PeriodicGate camera_gate;
    // Mapping thread (feed lock).
    std::uint64_t camera_frames_used = 0;
    std::uint64_t camera_frames_refused = 0;
    std::uint64_t camera_frames_undated = 0;
    std::uint64_t coloured_points = 0;
    std::optional<Eigen::Vector3d> latest_angular_rate;
    std::atomic<std::uint64_t> in_flight{0};
    std::uint64_t refused_packets = 0;
    // Copies of the fidelity for status() (queue lock), written by the mapping thread.
    int fidelity_step_shown = 0;
    double fidelity_voxel_shown = 0.0;

    // Mapping side (feed lock).
    mutable std::mutex feed_lock;
    std::unique_ptr<MappingFeed> feed;
    PreviewFidelity fidelity;
    std::uint64_t fidelity_clock_start = 0;
    std::function<std::uint64_t()> fidelity_clock;
    std::function<void()> batch_end_for_test;
    std::vector<TimedOdometryPose> recorded_odometry;
    std::uint64_t session_origin = 0;
    std::uint64_t points_received = 0;
    std::uint64_t imu_samples_received = 0;
    std::uint64_t last_published_scan_time = 0;
    domain::SensorClock sensor_clock;
    // The jumps of the device clock found and not told yet, as host times: of the first and of
    // the last. They are told once the clock has kept its correction a while.
    struct UntoldClockSetting {
        std::uint64_t first_ns = 0;
        std::uint64_t last_ns = 0;
    };
    std::optional<UntoldClockSetting> untold_clock_setting;
    SensorClockMapping fix_clock;
    SensorClockMapping raw_clock;
    bool gnss_fix_seen = false;
    std::uint64_t clock_refused_packets = 0;
    std::string clock_refusal_text;
    bool rebuilding_viewport = false;
    double last_loop_update_ms = 0.0;
    double last_viewport_rebuild_ms = 0.0;

    mutable std::mutex status_lock;
    MappingStatus published_status;
    GnssTightStatus published_tight_status;
    std::atomic<FixedFrame> fixed_frame{FixedFrame::Map};
    std::atomic<bool> replay_mode{false};
};

}  // namespace zavrin::desktop
