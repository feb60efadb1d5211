#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "replay_test_sessions.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// What a processing handed its writer: the map and the loop-corrected trajectory.
struct ProcessedMap {
    MappingWorker::MapSnapshot map;
    std::vector<TimedPose> trajectory;
};

// Processes the session once, read whole or streamed, and keeps what reached the writer.
std::optional<ProcessedMap> process_once(const QString& session, bool streamed, const QString& exports) {
    ReplaySessionBridge bridge;
    bridge.setStreamedProcessing(streamed);
    std::mutex lock;
    std::optional<ProcessedMap> written;
    bridge.setDeliverablesWriterForTest([&](const DeliverableJob& job) {
        const std::lock_guard<std::mutex> guard(lock);
        written = ProcessedMap{job.map.map, job.corrected_trajectory};
        return DeliverableWriteResult{"Processed: map-local.laz.", job.folder, true};
    });
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    bridge.load(session);
    for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
    EXPECT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    QSignalSpy finished(&bridge, &ReplaySessionBridge::processingFinished);
    bridge.processToDeliverables(exports, QString());
    EXPECT_TRUE(finished.wait(600'000)) << bridge.processStatus().toStdString();
    EXPECT_TRUE(bridge.processStatus().startsWith("Processed")) << bridge.processStatus().toStdString();
    const std::lock_guard<std::mutex> guard(lock);
    return written;
}

void expect_same_map(const ProcessedMap& a, const ProcessedMap& b, const std::string& runs) {
    ASSERT_EQ(a.map.points.size(), b.map.points.size()) << runs;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.map.points.size(); ++i)
        if (a.map.points[i] != b.map.points[i]) ++differing;
    EXPECT_EQ(differing, 0u) << runs << ": points placed differently";
    EXPECT_EQ(a.map.intensities, b.map.intensities) << runs;
    EXPECT_EQ(a.map.flags, b.map.flags) << runs;
    EXPECT_EQ(a.map.times, b.map.times) << runs;
    ASSERT_EQ(a.trajectory.size(), b.trajectory.size()) << runs;
    for (std::size_t i = 0; i < a.trajectory.size(); ++i) {
        EXPECT_EQ(a.trajectory[i].time, b.trajectory[i].time) << runs << ", pose " << i;
        EXPECT_EQ(a.trajectory[i].pose, b.trajectory[i].pose) << runs << ", pose " << i;
    }
}

// A session of 35 s, long enough for the rig's circle to close on itself, so that loop
// corrections and the map rebuilds they start run beside the odometry. Whatever the machine's
// load, every processing of it hands the writer the same map, bit for bit.
TEST(ProcessingTwice, GivesTheSameMapStreamedOrWhole) {
    const QString folder = test::make_test_folder(QStringLiteral("same_map"));
    const QString session = test::record_synthetic(folder, QStringLiteral("circle.mcap"), 1000);
    const char* names[] = {"whole", "whole again", "streamed", "streamed again"};
    std::vector<ProcessedMap> maps;
    for (int run = 0; run < 4; ++run) {
        const bool streamed = run >= 2;
        std::optional<ProcessedMap> map = process_once(session, streamed, folder + "/exports");
        ASSERT_TRUE(map.has_value()) << names[run];
        ASSERT_FALSE(map->map.points.empty()) << names[run];
        maps.push_back(std::move(*map));
    }
    for (int run = 1; run < 4; ++run)
        expect_same_map(maps[0], maps[static_cast<std::size_t>(run)],
                        std::string("whole against ") + names[run]);
}

}  // namespace
}  // namespace zavrin::desktop
