/*
 * Maps one synthetic session several times, changing only how packets reach the worker and whether
 * it draws, and requires results identical to a run that hands over one packet at a time. The
 * fixture makes the packets and the reference run once, and each case maps the same packets again
 * with its own store and worker. Comparison is exact, so a result that depends on queue depth,
 * thread timing or drawing fails here.
 */
#include "synthetic_feed.hpp"

#include "mapping/mapping_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

// How a replay hands a session to its worker: in batches of `batch` packets, each batch either
// right after the last or only once the worker has emptied its queue; with or without drawing.
struct Pacing {
    const char* name;
    std::size_t batch;
    bool wait_for_empty_queue;
    bool publish;
};

struct MappedSession {
    std::vector<TimedPose> trajectory;
    std::vector<Eigen::Vector3d> points;
    int fidelity_step = 0;
    std::size_t drawn = 0;
};

// Polls the worker's status every 200 microseconds and gives up after 240 seconds, so a stalled
// worker fails the test instead of hanging it.
bool wait_for_empty_queue(const MappingWorker& worker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (worker.status().queued_packets != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Replay mode, publishing and the clock are set before the worker starts. Results are read only
// after the queue has emptied, and copied out because the store and worker end with this call.
MappedSession map_session(std::span<const domain::RawPacket> packets, const Pacing& pacing) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.setReplayMode(true);
    worker.scenePublishing = pacing.publish;
    // Every batch seems to come ten seconds after the last: a live preview that lags behind its
    // packets would coarsen its scans at once.
    std::atomic<std::uint64_t> now{0};
    // The atomic's += returns the new value, so readings run 10 s, 20 s, 30 s and so on.
    worker.setFidelityClockForTest([&now] { return now += 10'000'000'000; });
    worker.reset(0);
    worker.start();
    for (std::size_t first = 0; first < packets.size(); first += pacing.batch) {
        // Clamps the last batch: 1,200 packets in batches of 500 go as 0-499, 500-999 and
        // 1000-1199. A batch of 0 would never advance the loop.
        const std::size_t end = std::min(packets.size(), first + pacing.batch);
        for (std::size_t i = first; i < end; ++i) worker.submitPacket(packets[i]);
        if (pacing.wait_for_empty_queue) {
            // EXPECT, not ASSERT: a fatal assertion expands to a bare return, which a function
            // with a result cannot hold.
            EXPECT_TRUE(wait_for_empty_queue(worker));
        }
    }
    EXPECT_TRUE(wait_for_empty_queue(worker));
    worker.collectRebuild();
    const MappingStatus status = worker.status();
    // A dropped packet would make the runs differ for a reason other than pacing.
    EXPECT_EQ(status.dropped_packets, 0u);
    MappedSession mapped{worker.keyframeTrajectory(), worker.mapSnapshot().points,
                         status.preview_fidelity_step, store.total()};
    // The clock lambda refers to `now`, which is declared after the worker and so destroyed before
    // it; the worker is stopped while `now` still exists.
    worker.stop();
    return mapped;
}

class ReplayPacing : public ::testing::TestWithParam<Pacing> {
protected:
    static void SetUpTestSuite() {
        packets_ = new std::vector<domain::RawPacket>(testing::synthetic_packets(12.0));
        reference_ = new MappedSession(map_session(*packets_, {"one packet at a time", 1, true, true}));
    }
    static void TearDownTestSuite() {
        delete reference_;
        delete packets_;
    }

    static std::vector<domain::RawPacket>* packets_;
    static MappedSession* reference_;
};

std::vector<domain::RawPacket>* ReplayPacing::packets_ = nullptr;
MappedSession* ReplayPacing::reference_ = nullptr;

TEST_P(ReplayPacing, MapsTheSameTrajectoryAndMapAsOnePacketAtATime) {
    const MappedSession& reference = *reference_;
    // Without these floors, two empty results would compare equal and prove nothing.
    ASSERT_GE(reference.trajectory.size(), 3u) << "the session must map a few keyframes";
    ASSERT_FALSE(reference.points.empty());
    EXPECT_EQ(reference.fidelity_step, 0);

    const MappedSession mapped = map_session(*packets_, GetParam());
    EXPECT_EQ(mapped.fidelity_step, 0);
    ASSERT_EQ(mapped.trajectory.size(), reference.trajectory.size());
    for (std::size_t i = 0; i < mapped.trajectory.size(); ++i) {
        EXPECT_EQ(mapped.trajectory[i].time, reference.trajectory[i].time) << "keyframe " << i;
        EXPECT_EQ(mapped.trajectory[i].pose, reference.trajectory[i].pose) << "keyframe " << i;
    }
    ASSERT_EQ(mapped.points.size(), reference.points.size());
    // This form of std::equal takes its length from the first range alone, so the size assertion
    // above keeps it inside the reference.
    EXPECT_TRUE(std::equal(mapped.points.begin(), mapped.points.end(), reference.points.begin()));
    if (GetParam().publish) {
        EXPECT_GT(mapped.drawn, 0u);
    } else {
        EXPECT_EQ(mapped.drawn, 0u) << "a worker that does not publish draws nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Extremes, ReplayPacing,
                         ::testing::Values(Pacing{"whole session at once", 1'000'000, false, true},
                                           Pacing{"whole session, not drawn", 1'000'000, false, false},
                                           Pacing{"remap batches, not drawn", 500, false, false},
                                           Pacing{"one packet at a time, not drawn", 1, true, false}),
                         [](const ::testing::TestParamInfo<Pacing>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: "whole session, not drawn" becomes
                             // "whole_session__not_drawn".
                             std::string name = info.param.name;
                             const auto odd = [](char c) {
                                 return !std::isalnum(static_cast<unsigned char>(c));
                             };
                             std::replace_if(name.begin(), name.end(), odd, '_');
                             return name;
                         });

}  // namespace
}  // namespace zavrin::desktop
