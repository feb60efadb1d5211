/*
 * Runs a synthetic rig through the capture pump and the mapping worker, then measures how far the
 * finished map lies from the scene it was made from. The pump hands packets to the worker and to a
 * recorder, whose newest time decides when to stop feeding. The queue must drain and the rebuild
 * be collected before status and map are read.
 */
#include "synthetic_feed.hpp"

#include "mapping/mapping_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zavrin::desktop {
namespace {

// Distance from a point to the surface of an axis-aligned box, from inside or outside.
double surface_distance(const livox_avia::SceneBox& box, const Eigen::Vector3d& p) {
    const Eigen::Vector3d lo(box.min.x, box.min.y, box.min.z);
    const Eigen::Vector3d hi(box.max.x, box.max.y, box.max.z);
    // On each axis at most one difference is positive, so this is the offset to the nearest point
    // of the box: for a box from 0 to 2, (3, 1, 3) gives (1, 0, 1), a distance of 1.41.
    const Eigen::Vector3d outside = (lo - p).cwiseMax(p - hi).cwiseMax(0.0);
    if (outside.squaredNorm() > 0.0) {
        return outside.norm();
    }
    return std::min((p - lo).minCoeff(), (hi - p).minCoeff());
}

double scene_distance(std::span<const livox_avia::SceneBox> boxes, const Eigen::Vector3d& p) {
    // Also the result when there are no boxes, which would fail the median check.
    double best = 1e9;
    for (const livox_avia::SceneBox& box : boxes) {
        best = std::min(best, surface_distance(box, p));
    }
    return best;
}

TEST(MappingEndToEnd, SyntheticPacketsThroughTheWorkerMapTheBoxFaces) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.reset(0);
    worker.start();
    const livox_avia::SyntheticConfig rig;
    livox_avia::SyntheticSource source(rig);
    source.start();
    testing::RecordedPackets recorded;
    capture::CapturePump pump(source, &worker);
    pump.set_recorder(&recorded);
    while (recorded.newest_time_ns() < 20'000'000'000) {
        // Holds the pump back while the worker catches up; the check for zero dropped packets
        // relies on it.
        while (worker.isBacklogged()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pump.tick();
    }
    // The deadline turns a stalled worker into a failed queue assertion instead of an endless
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (worker.status().queued_packets != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.collectRebuild();
    const MappingStatus status = worker.status();
    ASSERT_EQ(status.queued_packets, 0u);
    EXPECT_TRUE(status.tracking) << status.status_text;
    EXPECT_EQ(status.start_mode, slam::StartMode::StationaryWindow);
    // At ten scans a second, 20 s gives about 200, which leaves room for start-up.
    EXPECT_GT(status.scans_accepted, 150u);
    EXPECT_GE(status.keyframes, 5u);
    EXPECT_GT(store.total(), 1000u);
    EXPECT_EQ(status.dropped_packets, 0u);

    const MappingWorker::MapSnapshot map = worker.mapSnapshot();
    ASSERT_GT(map.points.size(), 1000u);
    EXPECT_EQ(map.points.size(), map.intensities.size());
    EXPECT_EQ(map.points.size(), map.times.size());

    // The map frame starts at the rig's first pose: levelled, heading along world x.
    const livox_avia::RigPose start = source.rig_pose(0);
    const Eigen::Vector3d origin(start.x, start.y, start.z);
    const std::span<const livox_avia::SceneBox> boxes = livox_avia::scene_boxes(rig.scene);
    std::vector<double> distances;
    distances.reserve(map.points.size());
    for (const Eigen::Vector3d& p : map.points) {
        distances.push_back(scene_distance(boxes, p + origin));
    }
    // Only the middle element needs its sorted place; with an even count it is the upper of the
    // two middle values.
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2),
                     distances.end());
    const double median = distances[distances.size() / 2];
    EXPECT_LT(median, 0.03) << "median distance of map points to the box faces";
    RecordProperty("median_face_distance_m", std::to_string(median));
    worker.stop();
}

}  // namespace
}  // namespace zavrin::desktop
