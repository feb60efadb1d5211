/*
 * Camera frames enter a queue sorted by time and bounded in count and bytes. The camera thread
 * takes the earliest one, prepares it with the queue lock released, and sorts the result into the
 * prepared queue. From there the mapping loop picks it up, and handleCameraFrame dates it on the
 * device clock and passes it to the feed. The queue lock guards both queues and the packet queue,
 * and the small helpers that read them expect the caller to hold it. In a replay, packets also
 * wait for frames not yet prepared.
 */
#include "mapping/mapping_worker.hpp"

#include "platform/perf_trace.hpp"
#include "platform/thread_priority.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

namespace zavrin::desktop {

using camera::frame_time_ns;
// Both models change under one lock, and prepareOneFrame copies both under the same lock, so a
// frame never gets the lens of one camera with the response of another. Without an inverse
// response the vignetting is ignored and the earlier photometric model is dropped.
void MappingWorker::setCameraModel(const camera::CameraIntrinsics& intrinsics,
                                   const std::optional<std::array<double, 256>>& inverse_response,
                                   const std::array<double, 3>& vignetting) {
    const std::lock_guard<std::mutex> lock(camera_model_lock);
    camera_model = camera::make_camera_model(intrinsics);
    photometric_model.reset();
    if (inverse_response) {
        camera::PhotometricModel model;
        model.init(*inverse_response, intrinsics.width, intrinsics.height);
        model.set_vignetting(vignetting[0], vignetting[1], vignetting[2]);
        photometric_model = model;
    }
}

void MappingWorker::submitCameraFrame(camera::CameraFrame frame) {
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        const std::uint64_t time = frame_time_ns(frame);
        // Frames may arrive out of time order; one with a time already queued goes behind its
        // equal, so arrival order breaks ties.
        const auto place = std::upper_bound(
            camera_queue.begin(), camera_queue.end(), time,
            [](std::uint64_t t, const camera::CameraFrame& queued) { return t < frame_time_ns(queued); });
        // Counted before the move below, which takes the bytes out of the frame.
        camera_bytes += frame.bytes.size();
        camera_queue.insert(place, std::move(frame));
        // The frame just inserted can itself be the one removed.
        trimCameraQueue();
    }
    camera_signal.notify_one();
}

bool MappingWorker::isPublishDue(std::uint64_t frame_time) {
    const std::lock_guard<std::mutex> lock(queue_lock);
    // A replay admits frames as if it kept up, so a slower machine does not colour its map
    // from fewer frames.
    camera_gate.setPeriod(admission_period_for_lag(replay_mode ? 0.0 : lagSeconds()));
    return camera_gate.due(frame_time);
}

std::vector<std::uint64_t> MappingWorker::cameraQueueTimesForTest() const {
    const std::lock_guard<std::mutex> lock(queue_lock);
    std::vector<std::uint64_t> times;
    for (const camera::CameraFrame& frame : camera_queue) {
        times.push_back(frame_time_ns(frame));
    }
    return times;
}

std::vector<std::uint64_t> MappingWorker::cameraQueueSequencesForTest() const {
    const std::lock_guard<std::mutex> lock(queue_lock);
    std::vector<std::uint64_t> sequences;
    for (const camera::CameraFrame& frame : camera_queue) {
        sequences.push_back(frame.frame_sequence);
    }
    return sequences;
}

std::size_t MappingWorker::preparedFramesWaitingForTest() const {
    const std::lock_guard<std::mutex> lock(queue_lock);
    return prepared_queue.size();
}

bool MappingWorker::preparedFramePassed() const {
    return !prepared_queue.empty() &&
           prepared_queue.front().frame_time <= framesDueUntil(processed_packet_time.load());
}

// In a replay a frame is due as soon as no waiting packet precedes it. With packets mapped until
// 100 and the next at 130, a frame at 120 goes now; live, it waits until the mapping reaches 120.
// An empty packet queue yields 0, which leaves the mapped time as the limit.
std::uint64_t MappingWorker::framesDueUntil(std::uint64_t mapped_until) const {
    return replay_mode ? std::max(mapped_until, nextPacketTime()) : mapped_until;
}

std::uint64_t MappingWorker::nextPacketTime() const {
    return packet_queue.empty() ? 0 : packet_queue.front().host_time_ns;
}

// The frame in preparation has left the queue but still counts. The queue's front can be earlier
// than it when a late frame arrived meanwhile, so the lesser of the two holds. Live mapping has no
// such barrier.
std::optional<std::uint64_t> MappingWorker::unpreparedFrameTime() const {
    if (!replay_mode) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> earliest = preparing_frame_time;
    if (!camera_queue.empty() && (!earliest || frame_time_ns(camera_queue.front()) < *earliest)) {
        earliest = frame_time_ns(camera_queue.front());
    }
    return earliest;
}

// A packet with the barrier's own time waits too, since a frame goes before a packet of the same
// time. Packets at 10, 20 and 30 with a barrier at 20 give 1; a barrier at 10 gives 0, and the
// mapping loop sleeps on.
std::size_t MappingWorker::packetsToTake() const {
    const std::size_t most = std::min(packet_queue.size(), kBatchSize);
    const std::optional<std::uint64_t> barrier = unpreparedFrameTime();
    if (!barrier) {
        return most;
    }
    std::size_t n = 0;
    while (n < most && packet_queue[n].host_time_ns < *barrier) {
        ++n;
    }
    return n;
}

void MappingWorker::trimCameraQueue() {
    const auto over = [this] {
        return camera_queue.size() > kCameraQueueFrames || camera_bytes > kCameraQueueBytes;
    };
    const auto remove = [this](std::deque<camera::CameraFrame>::iterator frame) {
        // The minimum keeps the unsigned total from wrapping below zero.
        camera_bytes -= std::min<std::uint64_t>(camera_bytes, frame->bytes.size());
        ++camera_frames_trimmed;
        camera_queue.erase(frame);
    };
    // Frames the mapping has already passed are worth least.
    const std::uint64_t processed = processed_packet_time.load();
    while (over() && !camera_queue.empty() && frame_time_ns(camera_queue.front()) < processed) {
        remove(camera_queue.begin());
    }
    // Then the frame that adds least time coverage: the one closest after its predecessor.
    while (over() && camera_queue.size() > 2) {
        // Times 0, 100, 110 and 200 have gaps of 100, 10 and 90, so the frame at 110 goes. The
        // first frame is never picked here, and of equal gaps the earlier one loses its frame.
        auto closest = camera_queue.begin() + 1;
        std::uint64_t closest_gap = frame_time_ns(*closest) - frame_time_ns(camera_queue.front());
        for (auto it = camera_queue.begin() + 2; it != camera_queue.end(); ++it) {
            const std::uint64_t gap = frame_time_ns(*it) - frame_time_ns(*(it - 1));
            if (gap < closest_gap) {
                closest = it;
                closest_gap = gap;
            }
        }
        remove(closest);
    }
    // With two frames or fewer left, the byte limit can still be exceeded. The latest goes first,
    // and a single frame above the limit leaves the queue empty.
    while (over() && !camera_queue.empty()) {
        remove(camera_queue.end() - 1);
    }
}

void MappingWorker::cameraPrepareLoop() {
    platform::set_current_thread_priority(platform::ThreadPriority::AboveNormal);  // a refusal is harmless
    std::unique_lock<std::mutex> lock(queue_lock);
    while (true) {
        // Preparation pauses while enough prepared frames wait; the mapping loop signals after it
        // has taken its share.
        camera_signal.wait(lock, [this] {
            return stop_requested.load() || (!camera_queue.empty() && prepared_queue.size() < kPreparedAhead);
        });
        if (stop_requested) {
            return;
        }
        prepareOneFrame(lock);
    }
}

// Called and left with the queue lock held; releases it while the frame is prepared.
void MappingWorker::prepareOneFrame(std::unique_lock<std::mutex>& queue) {
    camera::CameraFrame frame = std::move(camera_queue.front());
    camera_queue.pop_front();
    camera_bytes -= std::min<std::uint64_t>(camera_bytes, frame.bytes.size());
    // Remembered so that a reset during the unlocked stretch can be noticed afterwards.
    const std::uint64_t generation = queue_generation;
    const std::uint64_t time = frame_time_ns(frame);
    // Set before the lock is released: otherwise a replay could map packets past this frame while
    // it is in neither queue.
    preparing_frame_time = time;
    queue.unlock();

    std::optional<camera::CameraModel> model;
    std::optional<camera::PhotometricModel> photometric;
    {
        const std::lock_guard<std::mutex> lock(camera_model_lock);
        model = camera_model;
        photometric = photometric_model;
    }
    PreparedCameraFrame prepared;
    if (model) {
        // The rate stays zero until a first IMU reading has set one; a replay replaces it in
        // handleCameraFrame.
        Eigen::Vector3d rate = Eigen::Vector3d::Zero();
        {
            const std::lock_guard<std::mutex> lock(angular_rate_lock);
            if (camera_angular_rate) rate = *camera_angular_rate;
        }
        const auto start = std::chrono::steady_clock::now();
        // Running out of memory on one image costs that frame, not the camera thread.
        try {
            prepared = prepare_camera_frame(frame, *model, rate, photometric);
        } catch (const std::exception&) {
            prepared.ok = false;
        }
        platform::record_perf_sample(
            platform::kPerfMapCameraPrepareMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    frame = camera::CameraFrame{};  // the image bytes go before the lock is taken again

    queue.lock();
    preparing_frame_time.reset();
    // Whatever became of the frame, a replay's packets of its time no longer wait for it.
    packet_signal.notify_one();
    if (generation != queue_generation) {
        return;  // a reset came in between: the result belongs to a session that is gone
    }
    ++camera_frames_in;
    if (!prepared.ok) {
        ++camera_frames_undecodable;
        return;
    }
    // The mapping loop looks at the front alone, so a late frame with an earlier time must be
    // sorted in, not appended.
    const auto place =
        std::upper_bound(prepared_queue.begin(), prepared_queue.end(), time,
                         [](std::uint64_t t, const PreparedEntry& e) { return t < e.frame_time; });
    prepared_queue.insert(place, PreparedEntry{time, std::move(prepared)});
}

// Runs on the mapping loop under the feed lock. A frame the clock cannot date yet is counted and
// dropped, not retried.
void MappingWorker::handleCameraFrame(PreparedEntry& entry) {
    const std::optional<std::int64_t> device =
        fix_clock.to_device(static_cast<std::int64_t>(entry.frame_time), 0, false);
    if (!device) {
        ++camera_frames_undated;
        return;
    }
    entry.frame.time = *device;
    if (replay_mode) {
        // The rate of the packets mapped up to the frame's time, not of wherever the mapping
        // happened to be while the frame was prepared.
        const std::lock_guard<std::mutex> lock(angular_rate_lock);
        entry.frame.angular_rate = camera_angular_rate.value_or(Eigen::Vector3d::Zero());
    }
    // One call may return several results or none, so the counters follow the results, not the
    // frames handed in.
    for (const slam::CameraFrameResult& result : feed->addCameraFrame(std::move(entry.frame))) {
        if (result.applied) {
            ++camera_frames_used;
            coloured_points += result.samples_added;
        } else {
            ++camera_frames_refused;
        }
    }
}

}  // namespace zavrin::desktop
