#include "mapping/mapping_worker.hpp"

#include "domain/packet_codec.hpp"
#include "platform/byte_order.hpp"
#include "platform/perf_trace.hpp"
#include "platform/warnings.hpp"
#include "ublox_f9p/ubx_decoders.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace zavrin::desktop {
namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

bool is_point_packet(const domain::RawPacket& packet) {
    if (packet.bytes.size() < 10) {
        return false;
    }
    const std::uint8_t type = packet.bytes[domain::kDataTypeOffset];
    return type == 2 || type == 4 || type == 7;
}

ScenePose scene_pose(const Eigen::Matrix4d& m) {
    ScenePose pose;
    for (int i = 0; i < 16; ++i) {
        pose[static_cast<std::size_t>(i)] = m.data()[i];
    }
    return pose;
}

}  // namespace

void MappingWorker::submitPacket(domain::RawPacket packet) {
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        if (packet_queue.size() >= queue_limit && !packet_queue.empty()) {
            auto victim = std::find_if(packet_queue.begin(), packet_queue.end(), is_point_packet);
            if (victim == packet_queue.end()) {
                victim = packet_queue.begin();
            }
            packet_queue.erase(victim);
            ++refused_packets;
        }
        newest_packet_time = std::max(newest_packet_time, packet.host_time_ns);
        packet_queue.push_back(std::move(packet));
    }
    packet_signal.notify_one();
}

bool MappingWorker::isBacklogged() const {
    const std::lock_guard<std::mutex> lock(queue_lock);
    if (packet_queue.size() > kBacklogLimit) {
        return true;
    }
    // A replay waits for its frames rather than have the queue's bounds trim some of them: which
    // frame a trim drops depends on how far the preparation had got.
    return replay_mode &&
           (camera_queue.size() > kCameraQueueFrames / 2 || camera_bytes > kCameraQueueBytes / 2);
}

// From the oldest packet that waits, not from the last one mapped: after a silence of the device
// the first packets back are no backlog of the seconds nothing came, and a mapper that has
// mapped nothing yet is behind by all that waits for it.
double MappingWorker::lagSeconds() const {
    std::uint64_t oldest = next_unmapped_time.load();
    if (oldest == 0 && !packet_queue.empty()) {
        oldest = packet_queue.front().host_time_ns;
    }
    if (oldest == 0 || oldest >= newest_packet_time) {
        return 0.0;
    }
    return static_cast<double>(newest_packet_time - oldest) * 1e-9;
}

std::uint64_t MappingWorker::fidelityNow() const {
    if (fidelity_clock) {
        return fidelity_clock();
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void MappingWorker::setFidelityClockForTest(std::function<std::uint64_t()> clock) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    fidelity_clock = std::move(clock);
}

void MappingWorker::holdMappingForTest(bool held) {
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        held_for_test = held;
    }
    packet_signal.notify_all();
}

void MappingWorker::setBatchEndForTest(std::function<void()> hook) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    batch_end_for_test = std::move(hook);
}

void MappingWorker::setQueueLimitForTest(std::size_t packets) {
    const std::lock_guard<std::mutex> lock(queue_lock);
    queue_limit = packets;
}

void MappingWorker::run(MappingLoad load) {
    std::vector<domain::RawPacket> batch;
    batch.reserve(kBatchSize);
    std::vector<PreparedEntry> frames;
    frames.reserve(16);
    const auto load_changed = [this, load] { return mapping_load.load() != load; };
    while (!stop_requested && !load_changed()) {
        batch.clear();
        frames.clear();
        {
            std::unique_lock<std::mutex> lock(queue_lock);
            // A frame prepared only after the packets of its time went through would otherwise
            // wait for a later batch, and the last frames of a remap have none.
            packet_signal.wait(lock, [this, &load_changed] {
                return stop_requested.load() || load_changed() ||
                       (!held_for_test && (packetsToTake() != 0 || preparedFramePassed()));
            });
            if (stop_requested || load_changed()) {
                return;
            }
            platform::record_perf_sample(platform::kPerfQueueDepth, static_cast<double>(packet_queue.size()));
            const std::size_t n = packetsToTake();
            for (std::size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(packet_queue.front()));
                packet_queue.pop_front();
            }
            // Prepared frames go with the batch whose packets reach their time, or alone once
            // the mapped packets have passed it. A replay's batch stops short of a frame still
            // being prepared, and the frames before the packet it stopped at go with it.
            const std::uint64_t last =
                framesDueUntil(batch.empty() ? processed_packet_time.load() : batch.back().host_time_ns);
            while (!prepared_queue.empty() && prepared_queue.front().frame_time <= last) {
                frames.push_back(std::move(prepared_queue.front()));
                prepared_queue.pop_front();
            }
            in_flight = n;
            next_unmapped_time = batch.empty() ? 0 : batch.front().host_time_ns;
        }
        camera_signal.notify_one();  // the prepared queue has room again
        const std::lock_guard<std::mutex> lock(feed_lock);
        std::size_t next_packet = 0;
        std::size_t next_frame = 0;
        while (next_packet < batch.size() || next_frame < frames.size()) {
            // A frame goes before a packet of the same time.
            const bool take_packet = next_frame == frames.size() ||
                                     (next_packet < batch.size() &&
                                      batch[next_packet].host_time_ns < frames[next_frame].frame_time);
            if (take_packet) {
                handleBatchPacket(batch[next_packet++]);
                next_unmapped_time = next_packet < batch.size() ? batch[next_packet].host_time_ns : 0;
            } else {
                const auto start = Clock::now();
                handleCameraFrame(frames[next_frame++]);
                platform::record_perf_sample(platform::kPerfMapCameraMs, elapsed_ms(start));
            }
            if (stop_requested) {
                in_flight = 0;
                next_unmapped_time = 0;
                return;
            }
        }
        if (!replay_mode) {
            updateFidelity();
        }
        const auto recolour = Clock::now();
        backfillColours();
        platform::record_perf_sample(platform::kPerfMapRecolourMs, elapsed_ms(recolour));
        if (batch_end_for_test) {
            batch_end_for_test();
        }
        refreshStatus();
        // Only now, with the batch's status published, does its last packet stop counting as
        // waiting: a reader that sees nothing queued sees everything mapped.
        in_flight = 0;
    }
}

void MappingWorker::handleBatchPacket(const domain::RawPacket& packet) {
    const auto start = Clock::now();
    publish_ms_in_packet = 0.0;
    handlePacket(packet);
    processed_packet_time = packet.host_time_ns;
    const double handled_ms = elapsed_ms(start);
    platform::record_perf_sample(platform::kPerfMapEstimatorMs, handled_ms - publish_ms_in_packet);
    if (feed->takeKeyframePosesChanged()) {
        last_loop_update_ms = handled_ms;
        const std::lock_guard<std::mutex> publish(publish_lock);
        if (fixed_frame.load() != FixedFrame::Map || !scenePublishing) {
            last_viewport_rebuild_ms = 0.0;
        } else {
            const auto redraw = Clock::now();
            redrawKeyframes();
            last_viewport_rebuild_ms = elapsed_ms(redraw);
            platform::record_perf_sample(platform::kPerfMapRedrawMs, last_viewport_rebuild_ms);
            refreshStatus();
        }
    }
    if (in_flight > 1) {
        --in_flight;
    }
}

void MappingWorker::updateFidelity() {
    const std::uint64_t now = fidelityNow();
    if (fidelity_clock_start == 0) {
        fidelity_clock_start = now;
    }
    double lag = 0.0;
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        lag = lagSeconds();
    }
    const int step = fidelity.step;
    const double voxel = fidelity.update(lag, static_cast<double>(now - fidelity_clock_start) * 1e-9);
    if (fidelity.step != step) {
        feed->setScanVoxelSize(voxel);
    }
    const std::lock_guard<std::mutex> lock(queue_lock);
    fidelity_step_shown = fidelity.step;
    fidelity_voxel_shown = voxel;
}

void MappingWorker::handlePacket(const domain::RawPacket& packet) {
    const std::span<const std::uint8_t> bytes = packet.bytes;
    if (const auto body = domain::gnss_raw_payload(bytes)) {
        handleReceiverBytes(*body, packet.host_time_ns);
        return;
    }
    std::optional<domain::DecodedPacket> decoded = domain::decode_packet(bytes, packet.host_time_ns);
    if (!decoded) {
        const std::optional<std::uint8_t> type = domain::packet_timestamp_type(bytes);
        if (type && *type >= 2) {
            ++clock_refused_packets;
            clock_refusal_text = std::string(domain::timestamp_type_name(*type));
        }
        return;
    }
    const std::uint64_t jumps = sensor_clock.jumps;
    sensor_clock.apply(&*decoded, packet.host_time_ns);
    noteSensorClockJumps(jumps, packet.host_time_ns);
    if (auto* fix = std::get_if<domain::GnssFixReading>(&*decoded)) {
        gnss_fix_seen = true;
        const std::optional<std::int64_t> device = fix_clock.to_device(
            static_cast<std::int64_t>(packet.host_time_ns), fix->fix.utc_ns, fix->fix.utc_valid);
        if (device) {
            feed->addGnssFix(fix->fix, static_cast<std::uint64_t>(*device));
        }
    } else if (auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
        handleImu(*imu, packet.host_time_ns);
    } else if (auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
        handlePoints(*points, packet.host_time_ns);
    }
}

// Each setting of the device's clock is told once, with the correction then in force: ahead, and
// back again. A device that restarts steps its clock more than once as its streams come back (its
// points, its IMU readings, datagrams still on their way from before the restart): jumps that
// follow one another closer than a settling time are one setting, told once they have settled, and
// one that never settles is told at the latest after the longest a restart takes.
void MappingWorker::noteSensorClockJumps(std::uint64_t jumps_before, std::uint64_t host_time_ns) {
    constexpr std::uint64_t kSettledNs = 500'000'000;
    constexpr std::uint64_t kLongestNs = 10'000'000'000;
    if (sensor_clock.jumps != jumps_before) {
        if (!untold_clock_setting) {
            untold_clock_setting = UntoldClockSetting{host_time_ns, host_time_ns};
        }
        untold_clock_setting->last_ns = host_time_ns;
    }
    // The driver reads its point and IMU sockets in turn: a receive time may lie a little before
    // the last one's.
    const auto since = [host_time_ns](std::uint64_t then) {
        return host_time_ns > then ? host_time_ns - then : 0;
    };
    if (!untold_clock_setting || (since(untold_clock_setting->last_ns) < kSettledNs &&
                                  since(untold_clock_setting->first_ns) < kLongestNs)) {
        return;
    }
    untold_clock_setting.reset();
    char correction[32];
    std::snprintf(correction, sizeof correction, "%.3f",
                  static_cast<double>(sensor_clock.correction_ns) * 1e-9);
    platform::report_warning(
        std::string("[SensorClock] jump removed: the LiDAR's clock stepped (it restarted, or its time source "
                    "changed); its times are corrected by ") +
        correction +
        " s and mapping goes on. If this comes without a restart, check the LiDAR's time synchronisation "
        "(its PTP or GPS pulse source)");
}

void MappingWorker::handleImu(const domain::ImuReading& reading, std::uint64_t host_time) {
    fix_clock.observe(static_cast<std::int64_t>(host_time),
                      static_cast<std::int64_t>(reading.device_time_ns));
    raw_clock.observe(static_cast<std::int64_t>(host_time),
                      static_cast<std::int64_t>(reading.device_time_ns));
    if (session_origin == 0) {
        session_origin = reading.device_time_ns;
    }
    ++imu_samples_received;
    const domain::ImuSample sample = domain::to_imu_sample(reading);
    const Eigen::Vector3d rate(sample.gyro[0], sample.gyro[1], sample.gyro[2]);
    latest_angular_rate = rate;
    {
        const std::lock_guard<std::mutex> lock(angular_rate_lock);
        camera_angular_rate = rate - feed->gyroBias();
    }
    const TrackingState before = feed->tracking_state;
    const std::vector<ScanUpdate> updates = feed->addImu(sample);
    for (const ScanUpdate& update : updates) {
        publishScan(update);
    }
    if (before != TrackingState::Tracking && feed->tracking_state == TrackingState::Tracking) {
        store.clear();  // the raw preview gives way to the map
    }
}

void MappingWorker::handlePoints(std::vector<domain::DecodedPoint>& points, std::uint64_t host_time) {
    if (points.empty()) {
        return;
    }
    const auto first = static_cast<std::int64_t>(points.front().device_time_ns);
    fix_clock.observe(static_cast<std::int64_t>(host_time), first);
    raw_clock.observe(static_cast<std::int64_t>(host_time), first);
    if (session_origin == 0) {
        session_origin = points.front().device_time_ns;
    }
    points_received += points.size();
    if (feed->tracking_state == TrackingState::Tracking) {
        const std::vector<ScanUpdate> updates = feed->addScan(points);
        for (const ScanUpdate& update : updates) {
            publishScan(update);
        }
    } else if (scenePublishing) {
        store.setLiveScan(identity_pose(), points, sessionSeconds(points.front().device_time_ns));
    }
}

void MappingWorker::handleReceiverBytes(std::span<const std::uint8_t> body, std::uint64_t host_time) {
    // Every raw frame goes on: the navigation subframes carry the ephemerides the coupler's
    // decoder needs. Only a measurement frame carries the receiver's own time of measurement.
    std::optional<std::uint64_t> device_time;
    if (ublox_f9p::is_rawx_frame(body)) {
        const std::size_t length = platform::read_le<std::uint16_t>(body, 4);
        if (const auto rawx = ublox_f9p::decode_rxm_rawx(body.subspan(6, length))) {
            const std::optional<std::int64_t> mapped = raw_clock.to_device(
                static_cast<std::int64_t>(host_time), ublox_f9p::rawx_utc_ns(*rawx), true);
            if (mapped) {
                device_time = static_cast<std::uint64_t>(*mapped);
            }
        }
    }
    feed->addReceiverData(body, device_time);
}

void MappingWorker::drawMap(const MapSnapshot& map) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    const std::lock_guard<std::mutex> publish(publish_lock);
    if (fixed_frame.load() != FixedFrame::Map) {
        return;
    }
    const std::size_t n = map.points.size();
    std::vector<ScenePosition> positions;
    std::vector<float> intensities;
    std::vector<SceneColour> colours;
    positions.reserve(n);
    intensities.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        positions.push_back(ScenePosition{map.points[i].x(), map.points[i].y(), map.points[i].z()});
        intensities.push_back(i < map.intensities.size() ? static_cast<float>(map.intensities[i]) / 255.0f
                                                         : 0.0f);
    }
    // Colours on the 0-255 scale, as the map keeps them; none when no camera coloured the map.
    if (map.colours.size() == n) {
        colours.reserve(n);
        for (const MapColour& c : map.colours)
            colours.push_back(SceneColour{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
    }
    const double newest = map.times.empty() ? 0.0 : *std::max_element(map.times.begin(), map.times.end());
    store.clear();
    store.appendBatch(positions, intensities, newest, colours, {}, {});
    redrawKeyframes();
}

void MappingWorker::redrawKeyframes() {
    const std::vector<slam::Keyframe>& keyframes = feed->loopClosure().keyframes;
    std::vector<AnchorPoseEntry> entries;
    std::vector<ScenePosition> positions;
    entries.reserve(keyframes.size());
    positions.reserve(keyframes.size());
    for (const slam::Keyframe& keyframe : keyframes) {
        entries.push_back(AnchorPoseEntry{keyframe.id, scene_pose(keyframe.pose.matrix())});
        const Eigen::Vector3d t = keyframe.pose.translation();
        positions.push_back(ScenePosition{t.x(), t.y(), t.z()});
    }
    store.updateAnchorPoses(entries);
    store.setTrajectory(positions);
    if (!keyframes.empty()) {
        store.setCurrentPose(scene_pose(keyframes.back().pose.matrix()));
    }
}

}  // namespace zavrin::desktop
