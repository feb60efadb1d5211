#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "camera/camera_frame_codec.hpp"
#include "capture/capture_pump.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "rig/camera_sidecar.hpp"
#include "support/fake_colour_camera.hpp"

#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t kFramePeriodNs = 100'000'000;
const camera::CameraIntrinsics kLens{64, 48, 40.0, 40.0, 31.5, 23.5, {}};

// Writes a small colour frame every 100 ms between the capture's packets, as JPEG, as a rig with a
// camera records them.
class FramesBetweenPackets final : public recording::RecordingSink {
public:
    explicit FramesBetweenPackets(recording::RecordingSink& sink) : sink_(sink) {}
    bool ok() const override { return sink_.ok(); }
    bool write_packet(const domain::RawPacket& packet) override {
        for (; next_frame_ns_ <= packet.host_time_ns; next_frame_ns_ += kFramePeriodNs) {
            const std::optional<camera::CameraFrame> jpeg = camera::encode_frame_jpeg(
                test_support::synthetic_camera_frame(sequence_++, next_frame_ns_, kLens.width, kLens.height),
                95);
            if (!jpeg || !sink_.write_camera_frame(*jpeg)) return false;
        }
        return sink_.write_packet(packet);
    }
    bool close() override { return sink_.close(); }
    std::uint64_t dropped() const override { return sink_.dropped(); }

private:
    recording::RecordingSink& sink_;
    std::uint64_t next_frame_ns_ = kFramePeriodNs / 2;
    std::uint64_t sequence_ = 0;
};

// A synthetic capture of `ticks` pump ticks with its camera frames and the sidecar that gives
// their lens, written as `folder`/`name`.
QString record_with_camera(const QString& folder, const QString& name, int ticks) {
    const std::filesystem::path path = (folder + "/" + name).toStdString();
    EXPECT_TRUE(write_camera_sidecar(path, format_imported_camera_sidecar(kLens, "test camera")));
    recording::McapRecordingSink sink(path, 0);
    FramesBetweenPackets recorder(sink);
    livox_avia::SyntheticSource source;
    source.start();
    capture::CapturePump pump(source);
    pump.set_recorder(&recorder);
    for (int i = 0; i < ticks; ++i) pump.tick();
    EXPECT_TRUE(sink.close()) << sink.error_text();
    return QString::fromStdString(path.string());
}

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
    // Loading says how far it got as it goes: the wait is for its end, not for a number of signals.
    const QDeadlineTimer loading(600'000);
    while (bridge.loading() && !loading.hasExpired()) spy.wait(1000);
    EXPECT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    QSignalSpy finished(&bridge, &ReplaySessionBridge::processingFinished);
    bridge.processToDeliverables(exports, QString());
    EXPECT_TRUE(finished.wait(600'000)) << bridge.processStatus().toStdString();
    EXPECT_TRUE(bridge.processStatus().startsWith("Processed")) << bridge.processStatus().toStdString();
    const std::lock_guard<std::mutex> guard(lock);
    return written;
}

template <class T>
std::size_t count_differing(const std::vector<T>& a, const std::vector<T>& b) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) ++differing;
    return differing;
}

void expect_same_map(const ProcessedMap& a, const ProcessedMap& b, const std::string& runs) {
    ASSERT_EQ(a.map.points.size(), b.map.points.size()) << runs;
    EXPECT_EQ(count_differing(a.map.points, b.map.points), 0u) << runs << ": points placed differently";
    ASSERT_EQ(a.map.colours.size(), b.map.colours.size()) << runs;
    EXPECT_EQ(count_differing(a.map.colours, b.map.colours), 0u) << runs << ": points coloured differently";
    EXPECT_EQ(a.map.intensities, b.map.intensities) << runs;
    EXPECT_EQ(a.map.flags, b.map.flags) << runs;
    EXPECT_EQ(a.map.times, b.map.times) << runs;
    ASSERT_EQ(a.trajectory.size(), b.trajectory.size()) << runs;
    for (std::size_t i = 0; i < a.trajectory.size(); ++i) {
        EXPECT_EQ(a.trajectory[i].time, b.trajectory[i].time) << runs << ", pose " << i;
        EXPECT_EQ(a.trajectory[i].pose, b.trajectory[i].pose) << runs << ", pose " << i;
    }
}

// A session of 35 s with camera frames, long enough for the rig's circle to close on itself, so
// that loop corrections and the map rebuilds they start run beside the odometry, and the
// frames are prepared on a thread of their own. Whatever the machine's load, every processing
// of it hands the writer the same map, bit for bit.
TEST(ProcessingTwice, GivesTheSameMapStreamedOrWhole) {
    const QString folder = test::make_test_folder(QStringLiteral("same_map"));
    const QString session = record_with_camera(folder, QStringLiteral("circle.mcap"), 1000);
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
    EXPECT_FALSE(maps[0].map.colours.empty()) << "the camera coloured nothing";
}

}  // namespace
}  // namespace zavrin::desktop
