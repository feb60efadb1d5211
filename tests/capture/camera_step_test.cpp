// The camera step of the pump against a scripted camera feed: what it reports of the camera,
// where each frame goes, and which images become the preview.

#include "capture/camera_step.hpp"
#include "capture_fakes.hpp"
#include "mapping/mapping_worker.hpp"
#include "support/fake_colour_camera.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace zavrin::capture {
namespace {

using test_support::synthetic_camera_frame;

// Tests set the public members directly and the step reads them through the overrides. Flags,
// texts and counts stay as set until a test changes them, while the preview and the queued frames
// are used up when taken.
class ScriptedFeed final : public camera::CameraFeed {
public:
    bool active() const override { return is_active; }
    bool streaming() const override { return is_streaming; }
    bool failed() const override { return is_failed; }
    bool disconnected() const override { return is_disconnected; }
    std::string status_text() const override { return status; }
    std::string command_result() const override { return note; }
    std::uint64_t commands_completed() const override { return note_count; }
    camera::CameraFrameCounts frame_counts() const override { return counts; }
    camera::CameraIntrinsicsReport intrinsics() const override { return {}; }
    std::optional<camera::CameraFrame> take_preview_frame() override {
        std::optional<camera::CameraFrame> taken = std::move(preview);
        // Moving from an optional leaves it engaged with a moved-from frame. Without the reset the
        // next call would hand out that husk, and tests could not use the member's emptiness to
        // see whether the step took the image.
        preview.reset();
        return taken;
    }
    std::optional<camera::CameraFrame> next_frame() override {
        // Calling front() on an empty deque is undefined, so an empty queue has to be answered
        // first.
        if (queue.empty()) return std::nullopt;
        camera::CameraFrame frame = std::move(queue.front());
        queue.pop_front();
        return frame;
    }
    void apply_settings(const camera::ColourCameraSettings&) override {}

    bool is_active = true;
    bool is_streaming = false;
    bool is_failed = false;
    bool is_disconnected = false;
    std::string status;
    std::string note;
    std::uint64_t note_count = 0;
    camera::CameraFrameCounts counts;
    std::optional<camera::CameraFrame> preview;
    std::deque<camera::CameraFrame> queue;
};

// One tick of a sequence: what changes on the camera before it and what the step reports.
struct StatusTick {
    // Edits accumulate, because one feed serves the whole sequence. An empty edit therefore
    // repeats the previous camera state, not the initial one.
    std::function<void(ScriptedFeed&)> edit;
    // Handed to check_status as the caller's word that it already holds the error. While it is
    // true, a camera that is still failed reports no refusal.
    bool error_held;
    std::optional<std::string> refused;
    bool streaming_started;
    // Empty means there is nothing new to report, while an empty string means the note was
    // cleared. The tick that clears the note expects the second.
    std::optional<std::string> note;
    bool disconnected;
};

TEST(CameraStepStatus, ReportsEachChangeOnceInItsTick) {
    const std::vector<StatusTick> ticks{
        {[](ScriptedFeed& f) {
             f.is_failed = true;
             f.status = "USB port busy";
         },
         false, "USB port busy", false, std::nullopt, false},
        // The owner now holds the error: the refusal is not reported again.
        {[](ScriptedFeed&) {}, true, std::nullopt, false, std::nullopt, false},
        {[](ScriptedFeed& f) {
             f.is_failed = false;
             f.is_streaming = true;
         },
         true, std::nullopt, true, std::nullopt, false},
        {[](ScriptedFeed&) {}, false, std::nullopt, false, std::nullopt, false},
        {[](ScriptedFeed& f) {
             f.note = "gamma not supported";
             f.note_count = 1;
         },
         false, std::nullopt, false, "gamma not supported", false},
        // Rewritten with the same text: nothing new to say.
        {[](ScriptedFeed& f) { f.note_count = 2; }, false, std::nullopt, false, std::nullopt, false},
        {[](ScriptedFeed& f) {
             f.note.clear();
             f.note_count = 3;
         },
         false, std::nullopt, false, "", false},
        {[](ScriptedFeed& f) { f.is_disconnected = true; }, false, std::nullopt, false, std::nullopt, true},
        {[](ScriptedFeed&) {}, false, std::nullopt, false, std::nullopt, false},
    };
    ScriptedFeed feed;
    CameraStep step;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        // Adds the tick index to failure messages, which would otherwise point at the same few
        // lines for every tick.
        SCOPED_TRACE("tick " + std::to_string(i));
        ticks[i].edit(feed);
        const CameraStatusChanges changes = step.check_status(feed, ticks[i].error_held);
        EXPECT_EQ(changes.refused, ticks[i].refused);
        EXPECT_EQ(changes.streaming_started, ticks[i].streaming_started);
        EXPECT_EQ(changes.note, ticks[i].note);
        EXPECT_EQ(changes.disconnected, ticks[i].disconnected);
    }
    // A camera started afresh announces itself and its disconnect again.
    step.camera_started();
    // Nothing on the feed was edited here. It has been streaming since tick 2 and disconnected
    // since tick 7, and tick 8 reported neither, so the repeated announcements come from
    // camera_started() alone.
    const CameraStatusChanges again = step.check_status(feed, false);
    EXPECT_TRUE(again.streaming_started);
    EXPECT_TRUE(again.disconnected);
}

// A recorder that keeps the camera frames it accepts.
class FrameRecorder final : public recording::RecordingSink {
public:
    bool ok() const override { return true; }
    bool write_packet(const domain::RawPacket&) override { return true; }
    bool write_camera_frame(const camera::CameraFrame& frame) override {
        // A refused frame leaves no sequence behind, so the size of the list can be compared with
        // the step's own count of recorded frames.
        if (!accepts) return false;
        sequences.push_back(frame.frame_sequence);
        return true;
    }
    bool close() override { return true; }
    std::uint64_t dropped() const override { return 0; }

    bool accepts = true;
    std::vector<std::uint64_t> sequences;
};

// The first group of fields sets up the state and the rest are the expected results, totalled over
// all ticks except for the per-tick list.
struct RouteCase {
    const char* name;
    bool capturing;
    bool recorder_accepts;
    bool live_source;
    bool photometric;
    std::size_t waiting;
    // Its length also decides how many ticks run. With 20 frames waiting, {8, 8, 4, 0} shows a
    // limit of eight frames per call and then a drained queue.
    std::vector<std::size_t> taken_per_tick;
    std::uint64_t recorded;
    std::uint64_t refused;
    std::size_t photometric_frames;
    std::size_t mapped;
};

class CameraStepRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(CameraStepRoutes, SendsEachFrameWhereTheStateAllows) {
    const RouteCase& c = GetParam();
    auto recorder = std::make_unique<FrameRecorder>();
    recorder->accepts = c.recorder_accepts;
    // Taken before the pointer is moved into the controller. The controller then owns the
    // recorder, so this reference is valid only while the controller lives.
    FrameRecorder& recorder_view = *recorder;
    CaptureController controller(std::make_unique<testing::FakeSource>(nullptr, "source", true),
                                 std::move(recorder));
    ASSERT_EQ(controller.start(), StartResult::Started);
    desktop::ScenePointStore store;
    desktop::MappingWorker worker{store, desktop::MappingConfig{}};  // unstarted: it keeps what it gets

    ScriptedFeed feed;
    // Source times start at 1 s and lie 100 ms apart, so frame 3 is stamped 1.3 s. The mapping row
    // expects all 4 frames to arrive, so the spacing must stay wide enough for the live pacing not
    // to skip one.
    for (std::uint64_t i = 0; i < c.waiting; ++i)
        feed.queue.push_back(synthetic_camera_frame(i, 1'000'000'000 + i * 100'000'000, 8, 6));
    std::size_t photometric_frames = 0;
    CameraFrameTargets targets;
    // The controller is started in every row. The paused state is represented only by leaving this
    // target unset, so the frames are still taken from the feed but none is recorded.
    if (c.capturing) targets.recorder = &controller;
    if (c.live_source) targets.mapping = &worker;
    if (c.photometric) targets.photometric = [&](const camera::CameraFrame&) { ++photometric_frames; };

    CameraStep step;
    std::vector<std::size_t> taken;
    for (std::size_t tick = 0; tick < c.taken_per_tick.size(); ++tick)
        taken.push_back(step.move_frames(feed, targets).frames_taken);
    EXPECT_EQ(taken, c.taken_per_tick);
    EXPECT_EQ(step.frames_recorded(), c.recorded);
    // Compares the step's count with what really arrived at the recorder, so a count raised
    // without a write would show.
    EXPECT_EQ(recorder_view.sequences.size(), c.recorded);
    EXPECT_EQ(step.frames_refused_by_recorder(), c.refused);
    EXPECT_EQ(photometric_frames, c.photometric_frames);
    EXPECT_EQ(worker.cameraQueueSequencesForTest().size(), c.mapped);
}

INSTANTIATE_TEST_SUITE_P(
    States, CameraStepRoutes,
    ::testing::Values(
        RouteCase{"CapturingRecordsEightATick", true, true, false, false, 20, {8, 8, 4, 0}, 20, 0, 0, 0},
        RouteCase{
            "PausedFramesStillReachThePhotometricCapture", false, true, false, true, 3, {3}, 0, 0, 3, 0},
        RouteCase{"RecorderRefusalsAreCounted", true, false, false, false, 5, {5}, 0, 5, 0, 0},
        RouteCase{"LiveSourceFramesReachMapping", false, true, true, false, 4, {4}, 0, 0, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraStepRoutes, ASourceTimeOfZeroIsPacedByTheHostTime) {
    camera::CameraFrame sensor_timed = synthetic_camera_frame(1, 5'000'000'000, 8, 6);
    camera::CameraFrame host_timed = synthetic_camera_frame(2, 0, 8, 6);
    // With a source time of 0 this host time is the one used, placing the frame 1 ns after the
    // first.
    host_timed.host_receive_time_ns = 5'000'000'001;
    EXPECT_EQ(live_frame_time(sensor_timed), 5'000'000'000u);
    EXPECT_EQ(live_frame_time(host_timed), 5'000'000'001u);
    // Paced by its host time the second frame comes 1 ns after the first and is not due; a
    // time of 0 would have restarted the pacing and let it through.
    desktop::ScenePointStore store;
    desktop::MappingWorker worker{store, desktop::MappingConfig{}};
    ScriptedFeed feed;
    feed.queue = {sensor_timed, host_timed};
    CameraFrameTargets targets;
    targets.mapping = &worker;
    // One call is enough to offer both frames, since two is below the eight taken per tick. The
    // missing second sequence is thus due to pacing and not to a frame left in the queue.
    CameraStep().move_frames(feed, targets);
    EXPECT_EQ(worker.cameraQueueSequencesForTest(), (std::vector<std::uint64_t>{1}));
}

TEST(CameraStepPreview, ShowsGreyAndBgrImagesAtMostEvery66Ms) {
    constexpr std::int64_t ms = 1'000'000;
    ScriptedFeed feed;
    CameraStep step;
    CameraFrameTargets targets;
    targets.preview_wanted = true;
    auto tick = [&](std::int64_t now_ms) {
        // Times are given relative to a base of 1 s, so tick(66) sets now_ns to 1,066,000,000.
        targets.now_ns = 1'000 * ms + now_ms * ms;
        return step.move_frames(feed, targets);
    };

    feed.preview = synthetic_camera_frame(1, 1, 4, 3, camera::PixelFormat::Grey8);
    CameraMoveReport report = tick(0);
    ASSERT_TRUE(report.preview);
    EXPECT_EQ(report.preview->frame_sequence, 1u);
    EXPECT_EQ(step.previews_shown(), 1u);

    feed.preview = synthetic_camera_frame(2, 1, 4, 3, camera::PixelFormat::Bgr8);
    // One millisecond short of the interval. The image must stay in the feed, and the next call at
    // exactly 66 ms shows it, so the limit is inclusive.
    EXPECT_FALSE(tick(65).preview);
    EXPECT_TRUE(feed.preview) << "an image waits for its turn";
    report = tick(66);
    ASSERT_TRUE(report.preview);
    EXPECT_EQ(report.preview->frame_sequence, 2u);

    // Nothing pending: the interval does not restart, so the next image shows at once.
    EXPECT_FALSE(tick(200).preview);
    // The last image was shown at 66. Had the empty call at 200 restarted the interval, nothing
    // would be due before 266 and the call at 201 would show nothing.
    feed.preview = synthetic_camera_frame(3, 1, 4, 3, camera::PixelFormat::Bgr8);
    EXPECT_TRUE(tick(201).preview);
    EXPECT_EQ(step.previews_shown(), 3u);

    // A JPEG or a short image is taken but not shown, and the interval restarts.
    feed.preview = synthetic_camera_frame(4, 1, 4, 3, camera::PixelFormat::Jpeg);
    // At 300 the interval since 201 has long passed, so it is the format that keeps this image
    // from being shown.
    EXPECT_FALSE(tick(300).preview);
    EXPECT_FALSE(feed.preview);
    feed.preview = synthetic_camera_frame(5, 1, 4, 3, camera::PixelFormat::Bgr8);
    // A displayable format, but only 20 ms after the JPEG was taken at 300. It waits in the feed,
    // which proves that a rejected image restarts the interval too.
    EXPECT_FALSE(tick(320).preview);
    // Shortens the image still waiting from the previous call. By 400 it is due again, so its size
    // is the only reason left for not showing it.
    feed.preview->bytes.pop_back();
    EXPECT_FALSE(tick(400).preview);
    EXPECT_EQ(step.previews_shown(), 3u);

    targets.preview_wanted = false;
    feed.preview = synthetic_camera_frame(6, 1, 4, 3, camera::PixelFormat::Grey8);
    // The interval is long over, so only the unset wish holds the image back. Unlike a rejected
    // image, it is left in the feed.
    EXPECT_FALSE(tick(1000).preview);
    EXPECT_TRUE(feed.preview);
}

TEST(CameraStepCounters, CopiesTheSourceCountersAndSaysWhenTheyChanged) {
    ScriptedFeed feed;
    CameraStep step;
    // A fresh step and a fresh feed agree on their counters, so the first call is no change in
    // itself.
    EXPECT_FALSE(step.move_frames(feed, {}).changed());
    feed.counts.grabbed = 40;
    feed.counts.undecodable = 2;
    feed.counts.dropped = 7;
    feed.counts.device_drops = 3;
    // The queue is empty and no targets are set, so counters are copied even when no frame moves.
    EXPECT_TRUE(step.move_frames(feed, {}).counters_changed);
    EXPECT_EQ(step.device_counters(), (CameraDeviceCounters{40, 2, 7, 3}));
    // The feed's counts are running totals that were not touched in between. The change is judged
    // against the last copied values, not against zero.
    EXPECT_FALSE(step.move_frames(feed, {}).changed());
}

}  // namespace
}  // namespace zavrin::capture
