#include "mapping/mapping_worker.hpp"

#include "mapping/mapping_processors.hpp"
#include "platform/thread_priority.hpp"

#include <tbb/task_arena.h>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace zavrin::desktop {

namespace {

RebuildLanding rebuild_landing_for(bool replay_mode) {
    return replay_mode ? RebuildLanding::OnSchedule : RebuildLanding::WhenReady;
}

}  // namespace

MappingWorker::MappingWorker(ScenePointStore& point_store, const MappingConfig& configuration)
    : store(point_store), config(configuration), feed(std::make_unique<MappingFeed>(configuration)) {
    fidelity.base_voxel = config.estimator.scan_voxel_size;
    fidelity_voxel_shown = fidelity.voxelSize();
    const std::lock_guard<std::mutex> lock(feed_lock);
    refreshStatus();
}

MappingWorker::~MappingWorker() {
    stop();
}

void MappingWorker::start() {
    const std::lock_guard<std::mutex> guard(thread_lock);
    if (worker_thread.joinable()) {
        // A thread that has failed is on its way out even before it marks itself finished; a
        // start in that moment must wait for it rather than be lost.
        if (!finished.load() && !failed.load()) {
            return;
        }
        worker_thread.join();
    }
    if (!side_threads.empty()) {
        {
            const std::lock_guard<std::mutex> lock(queue_lock);
            stop_requested = true;
        }
        camera_signal.notify_all();
        for (std::thread& thread : side_threads) {
            thread.join();
        }
        side_threads.clear();
    }
    std::promise<void> gate;
    stop_requested = false;
    finished = false;
    try {
        worker_thread = std::thread(&MappingWorker::threadMain, this, gate.get_future().share());
    } catch (...) {
        finished = true;
        throw;
    }
    try {
        side_threads.emplace_back(&MappingWorker::cameraPrepareLoop, this);
    } catch (...) {
        // The mapping thread waits on the gate: open it onto a stop so it can be joined.
        stop_requested = true;
        gate.set_value();
        worker_thread.join();
        throw;
    }
    failed = false;
    {
        const std::lock_guard<std::mutex> lock(feed_lock);
        rebuilding_viewport = false;
        refreshStatus();
    }
    gate.set_value();
}

void MappingWorker::stop() {
    const std::lock_guard<std::mutex> guard(thread_lock);
    if (!worker_thread.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        stop_requested = true;
    }
    packet_signal.notify_all();
    camera_signal.notify_all();
    worker_thread.join();
    for (std::thread& thread : side_threads) {
        thread.join();
    }
    side_threads.clear();
}

void MappingWorker::threadMain(std::shared_future<void> gate) {
    gate.wait();
    try {
        if (!platform::set_current_thread_priority(platform::ThreadPriority::BelowNormal)) {
            throw std::runtime_error("could not lower the mapping worker thread priority");
        }
        // The odometry's parallel loops run inside an arena of the load's width, so one worker
        // uses at most this many threads of the shared pool. The loop leaves the arena when the
        // load changes and maps on in one of the new width.
        while (!stop_requested) {
            const MappingLoad load = mapping_load.load();
            tbb::task_arena arena(static_cast<int>(mapping_processor_count(load)));
            arena.execute([this, load] {
                mapping_width = static_cast<std::uint32_t>(tbb::this_task_arena::max_concurrency());
                run(load);
            });
        }
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("unknown error");
    }
    mapping_width = 0;
    finished = true;
}

void MappingWorker::setMappingLoad(MappingLoad load) {
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        mapping_load = load;
    }
    packet_signal.notify_all();
}

void MappingWorker::fail(const std::string& text) {
    {
        const std::lock_guard<std::mutex> lock(status_lock);
        published_status.tracking = false;
        published_status.status_text = "Mapping stopped -- " + text;
        published_status.failed = true;
        published_status.failure_reason = text;
        published_status.rebuilding_viewport = false;
        failed = true;
    }
    // After the failure is published: a reader that sees nothing queued sees the failure.
    in_flight = 0;
    next_unmapped_time = 0;
}

void MappingWorker::reset(std::uint64_t origin) {
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        packet_queue.clear();
        camera_queue.clear();
        prepared_queue.clear();
        refused_packets = 0;
        newest_packet_time = 0;
        processed_packet_time = 0;
        next_unmapped_time = 0;
        camera_bytes = 0;
        camera_frames_trimmed = camera_frames_in = camera_frames_undecodable = 0;
        camera_gate.restart();
        ++queue_generation;
        ++map_restarts;
    }
    const std::lock_guard<std::mutex> lock(feed_lock);
    in_flight = 0;
    feed->reset();
    camera_frames_used = camera_frames_refused = camera_frames_undated = coloured_points = 0;
    latest_angular_rate.reset();
    {
        const std::lock_guard<std::mutex> rate(angular_rate_lock);
        camera_angular_rate.reset();  // a new session's first frames take none of the last one's
    }
    fidelity.reset();
    feed->setScanVoxelSize(fidelity.voxelSize());
    fidelity_clock_start = 0;
    recorded_odometry.clear();
    store.clear();
    session_origin = origin;
    points_received = imu_samples_received = last_published_scan_time = 0;
    fix_clock.clear();
    raw_clock.clear();
    sensor_clock = domain::SensorClock{};
    untold_clock_setting.reset();
    gnss_fix_seen = false;
    clock_refused_packets = 0;
    clock_refusal_text.clear();
    rebuilding_viewport = false;
    last_loop_update_ms = last_viewport_rebuild_ms = 0.0;
    refreshStatus();
}

void MappingWorker::setReplayMode(bool on) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    replay_mode = on;
    feed->setRebuildLanding(rebuild_landing_for(on));
}

void MappingWorker::reconfigure(const MappingConfig& configuration) {
    // Everything that can fail happens before anything is changed.
    auto fresh = std::make_unique<MappingFeed>(configuration);
    fresh->setRebuildLanding(rebuild_landing_for(replay_mode));
    MappingConfig copy = configuration;
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        packet_queue.clear();
        refused_packets = 0;
        newest_packet_time = 0;
        processed_packet_time = 0;
        next_unmapped_time = 0;
        ++map_restarts;
    }
    std::unique_ptr<MappingFeed> old;
    {
        const std::lock_guard<std::mutex> lock(feed_lock);
        in_flight = 0;
        config = std::move(copy);
        old = std::exchange(feed, std::move(fresh));
        fidelity.base_voxel = config.estimator.scan_voxel_size;
        fidelity.reset();
        fidelity_clock_start = 0;
        recorded_odometry.clear();
        store.clear();
        session_origin = points_received = imu_samples_received = last_published_scan_time = 0;
        rebuilding_viewport = false;
        last_loop_update_ms = last_viewport_rebuild_ms = 0.0;
        refreshStatus();
    }
    // The old feed waits for its running rebuild as it goes; outside the lock.
    old.reset();
}

void MappingWorker::setGnssOptions(const gnss::GnssConfig& gnss) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    config.gnss = gnss;
    feed->setGnssOptions(gnss);
    refreshStatus();
}

void MappingWorker::setFixedFrame(FixedFrame mode) {
    const std::lock_guard<std::mutex> lock(publish_lock);
    if (fixed_frame.exchange(mode) != mode) {
        store.clear();
    }
}

}  // namespace zavrin::desktop
