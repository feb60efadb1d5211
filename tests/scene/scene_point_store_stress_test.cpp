// Producer (scans, batches, whole chunks), clear, sync and colour backfill threads hammering one store; built
// with ThreadSanitizer.

#include "scene/scene_point_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zavrin::desktop {
namespace {

TEST(ScenePointStoreStress, ProducersClearAndSyncRaceFree) {
    ScenePointStore store;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> syncs{0}, scans{0}, clears{0}, backfills{0}, read_back{0};
    std::thread scanner([&] {
        std::vector<domain::DecodedPoint> points(2000);
        for (std::uint64_t round = 0; !stop; ++round) {
            for (std::size_t i = 0; i < points.size(); ++i) {
                points[i].x = static_cast<float>(i % 50) * 0.07f + round * 0.01f;
                points[i].y = static_cast<float>(i / 50) * 0.07f;
                points[i].reflectivity = static_cast<std::uint8_t>(i);
            }
            ScenePose pose = identity_pose();
            pose[12] = static_cast<double>(round % 100);
            if (round % 3 == 0)
                store.setAnchor(round % 5, pose);
            else
                store.endAnchor();
            // Every other scan comes without camera colour and waits for the backfill.
            ScanColourer colourer;
            if (round % 2 == 0) {
                colourer = [](std::span<const ScenePosition> p) {
                    return std::vector<SceneColour>(p.size(), SceneColour{0.2f, 0.4f, 0.6f});
                };
            }
            store.appendScan(pose, points, static_cast<double>(round), colourer);
            const AnchorPoseEntry entry{round % 5, pose};
            store.updateAnchorPoses(std::span(&entry, 1));
            store.appendTrajectoryPoint({static_cast<double>(round), 0, 0});
            store.setCurrentPose(pose);
            ++scans;
        }
    });
    std::thread batcher([&] {
        std::vector<ScenePosition> positions(5000);
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = {i * 0.01, 1, 2};
        while (!stop) {
            store.appendBatch(positions, {}, 0, {}, {}, {});
            store.setLiveScan(identity_pose(), {}, 0);
            (void)store.pendingPoints();
        }
    });
    // Whole chunks, as the static editor fills and replaces them: the renderer is lent their points.
    std::thread whole_chunks([&] {
        std::vector<ScenePoint> points(3000);
        for (std::size_t i = 0; i < points.size(); ++i) points[i].x = static_cast<float>(i) * 0.01f;
        while (!stop) {
            const std::uint32_t chunk = store.appendChunk(points);
            store.replaceChunk(chunk, std::vector<ScenePoint>(points.begin(), points.begin() + 1000));
        }
    });
    std::thread clearer([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            store.clear();
            store.setPointBudget(200'000);
            ++clears;
        }
    });
    std::thread renderer([&] {
        SceneSyncState state;
        while (!stop) {
            if (store.syncToRenderer(state, 250'000)) {
                ++syncs;
                // Read what was handed, as the upload does, while the producers go on.
                std::uint64_t green = 0;
                for (const ChunkUpload& upload : state.uploads) {
                    for (const ScenePoint& p : upload.points) green += p.g;
                }
                read_back += green;
                state.uploads.clear();
                state.headers.clear();
            }
        }
    });
    std::thread backfiller([&] {
        std::uint64_t round = 0;
        while (!stop) {
            // Alternate white (stays waiting) and real colours, so both paths of the hand-back race.
            const SceneColour colour =
                ++round % 2 == 0 ? SceneColour{1, 1, 1} : SceneColour{0.7f, 0.1f, 0.1f};
            const auto colourer = [colour](std::span<const ScenePosition> p) {
                std::this_thread::yield();  // let a clear or an append land between take and apply
                return std::vector<SceneColour>(p.size(), colour);
            };
            if (backfill_scene_colours(store, colourer) > 0) ++backfills;
        }
    });
    // At least 1.5 s of racing, and long enough for every thread to have done its work at least
    // once, however busy the machine.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(60);
    const auto all_ran = [&] { return syncs > 0 && scans > 0 && clears > 0 && backfills > 0; };
    while (std::chrono::steady_clock::now() < deadline &&
           (std::chrono::steady_clock::now() < started + std::chrono::milliseconds(1500) || !all_ran())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (std::thread* t : {&scanner, &batcher, &whole_chunks, &clearer, &renderer, &backfiller}) t->join();
    EXPECT_GT(syncs.load(), 0u);
    EXPECT_GT(scans.load(), 0u);
    EXPECT_GT(clears.load(), 0u);
    EXPECT_GT(backfills.load(), 0u);
}

}  // namespace
}  // namespace zavrin::desktop
