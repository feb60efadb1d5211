/*
 * Checks the path a camera frame takes into the mapping, from admission on a time grid to its
 * meeting with the packets. Frames submitted to a worker wait in a queue sorted by time, which is
 * trimmed when it grows too long or too large, until the preparation turns them into a brightness
 * pyramid and, for colour images, an RGB copy. Prepared frames then wait for a packet at or after
 * their time, and the feed dates them by the sensor clock. Tests of the queue use a worker that is
 * stopped or not yet started, so nothing drains it while they look. Tests of a running worker poll
 * its status counters before each step that depends on work done in its threads.
 */
#include "camera/camera_frame_codec.hpp"
#include "mapping/camera_frame_preparation.hpp"
#include "mapping/camera_gate.hpp"
#include "mapping/mapping_worker.hpp"
#include "synthetic_feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

using camera::CameraFrame;
using camera::PixelFormat;

// Nanoseconds in a millisecond: frames, packets and the gate count in nanoseconds, while the tests
// write their times in milliseconds.
constexpr std::uint64_t kMs = 1'000'000;

// The units differ: the period is in nanoseconds, as the gate takes it, and both lists are in
// milliseconds. times_ms is in call order and need not ascend, since one case sends the clock
// backwards.
struct GateCase {
    const char* name;
    std::uint64_t period_ns;
    std::vector<std::uint64_t> times_ms;
    std::vector<std::uint64_t> admitted_ms;
};

class CameraGate : public ::testing::TestWithParam<GateCase> {};

// A single gate sees the whole list in order, because each answer depends on the calls before it.
TEST_P(CameraGate, AdmitsOnAGridFromTheFirstFrame) {
    PeriodicGate gate;
    gate.setPeriod(GetParam().period_ns);
    std::vector<std::uint64_t> admitted;
    for (std::uint64_t t : GetParam().times_ms) {
        if (gate.due(t * kMs)) admitted.push_back(t);
    }
    EXPECT_EQ(admitted, GetParam().admitted_ms);
}

// Steps of 30 ms do not divide the 100 ms or 400 ms periods, so admitted frames fall off the grid
// lines and show whether the grid drifts.
std::vector<std::uint64_t> every_30_ms_to(std::uint64_t last) {
    std::vector<std::uint64_t> times;
    for (std::uint64_t t = 0; t <= last; t += 30) times.push_back(t);
    return times;
}

// The grid stays anchored at the first frame and does not restart at each admitted one. With 100
// ms and frames every 30 ms, 120 is the first at or after 100, and the next line is still 200, so
// 210 passes; counting from 120 would have given 240. In the late start the grid is 500, 600, 700,
// so 601 is refused just after 600 was taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraGate,
    ::testing::Values(GateCase{"NoLag", 100 * kMs, every_30_ms_to(330), {0, 120, 210, 300}},
                      GateCase{"OneSecondOfLag", 400 * kMs, every_30_ms_to(900), {0, 420, 810}},
                      GateCase{"StartsLate", 100 * kMs, {500, 530, 590, 600, 601, 700}, {500, 600, 700}},
                      // A frame earlier than the previous call restarts the grid and is admitted.
                      GateCase{"ClockGoesBack", 100 * kMs, {1000, 1050, 400, 450, 510}, {1000, 400, 510}},
                      GateCase{"ZeroPeriodAdmitsAll", 0, {5, 5, 6, 100}, {5, 5, 6, 100}},
                      // A gap of several periods moves the grid past the frame.
                      GateCase{"LongGap", 100 * kMs, {0, 750, 790, 800, 899}, {0, 750, 800}}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// The new period is measured from the last call, even a refused one: here from 50 ms, not from the
// frame admitted at 0.
TEST(CameraGateChanges, NewPeriodCountsFromTheLastCall) {
    PeriodicGate gate;
    EXPECT_TRUE(gate.due(0));
    EXPECT_FALSE(gate.due(50 * kMs));
    gate.setPeriod(400 * kMs);  // next due at 50 + 400 ms
    EXPECT_FALSE(gate.due(420 * kMs));
    EXPECT_TRUE(gate.due(450 * kMs));
    // After the admission at 450 the next line is 850, so 460 passes only because the restart
    // forgets the grid. The period survives it, which puts the next line at 860 and refuses 800.
    gate.restart();
    EXPECT_EQ(gate.period(), 400 * kMs);
    EXPECT_TRUE(gate.due(460 * kMs));
    EXPECT_FALSE(gate.due(800 * kMs));
}

struct LagCase {
    const char* name;
    double lag_s;
    std::uint64_t period_ns;
};

class CameraAdmissionPeriod : public ::testing::TestWithParam<LagCase> {};

// The comparison is exact, so the conversion from seconds of lag to whole nanoseconds must not be
// off by even one.
TEST_P(CameraAdmissionPeriod, GrowsWithLag) {
    EXPECT_EQ(admission_period_for_lag(GetParam().lag_s), GetParam().period_ns);
}

// The period is 0.4 of the lag, held between 100 ms and 1 s: 0.3 s gives 120 ms, 0.25 s just
// reaches the lower bound and 2.5 s the upper one. A lag that is not a number falls to the lower
// bound, so frames keep being admitted at the normal rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraAdmissionPeriod,
    ::testing::Values(LagCase{"NoLag", 0.0, 100'000'000}, LagCase{"QuarterSecond", 0.25, 100'000'000},
                      LagCase{"JustOverAQuarter", 0.3, 120'000'000}, LagCase{"OneSecond", 1.0, 400'000'000},
                      LagCase{"TwoSeconds", 2.0, 800'000'000}, LagCase{"TwoAndAHalf", 2.5, 1'000'000'000},
                      LagCase{"Minutes", 300.0, 1'000'000'000},
                      LagCase{"NotANumber", std::nan(""), 100'000'000}),
    [](const ::testing::TestParamInfo<LagCase>& info) { return std::string(info.param.name); });

// The byte count is independent of the 4 x 4 size, so queue tests can make frames of many
// megabytes. Callers that have the frame prepared must set a matching width and height themselves.
// Only the host receive time is filled in, and the sequence number stays 0.
CameraFrame frame_at(std::uint64_t time_ms, std::size_t bytes = 16) {
    CameraFrame frame;
    frame.width = 4;
    frame.height = 4;
    frame.pixel_format = PixelFormat::Grey8;
    frame.host_receive_time_ns = time_ms * kMs;
    frame.bytes.assign(bytes, 100);
    return frame;
}

// Waits until `done` holds, for at most ten seconds.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns at once
    // without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives the queue's own order, unsorted here, so that comparisons also check the sorting.
std::vector<std::uint64_t> queued_times(const MappingWorker& worker) {
    std::vector<std::uint64_t> times;
    for (std::uint64_t t : worker.cameraQueueTimesForTest()) times.push_back(t / kMs);
    return times;
}

// A worker that has mapped up to host time 1000 ms and then stopped: its camera queue fills
// without a preparation thread taking from it.
class StoppedWorker : public ::testing::Test {
protected:
    // The three bytes give no sensor data; the packet serves only to move the mapping position to
    // 1000 ms. The wait for an empty packet queue must come before the stop, or the worker could
    // halt without having reached that position.
    void SetUp() override {
        worker.start();
        domain::RawPacket packet;
        packet.bytes = {1, 2, 3};
        packet.host_time_ns = 1000 * kMs;
        worker.submitPacket(packet);
        ASSERT_TRUE(eventually([this] { return worker.status().queued_packets == 0; }));
        worker.stop();
    }
    // The worker is built on a reference to the store, so the store must be declared first: it is
    // then constructed before the worker and destroyed after it.
    ScenePointStore store;
    MappingWorker worker{store, testing::synthetic_config()};
};

// Two frames share 1200 ms and differ only in sequence number; the others keep sequence 0. The
// later arrival must be inserted behind its equal, giving 0, 1, 2, 0.
TEST_F(StoppedWorker, SameTimesKeepArrivalOrder) {
    CameraFrame first = frame_at(1200);
    first.frame_sequence = 1;
    CameraFrame second = frame_at(1200);
    second.frame_sequence = 2;
    worker.submitCameraFrame(frame_at(1300));
    worker.submitCameraFrame(first);
    worker.submitCameraFrame(frame_at(1100));
    worker.submitCameraFrame(second);
    EXPECT_EQ(queued_times(worker), (std::vector<std::uint64_t>{1100, 1200, 1200, 1300}));
    EXPECT_EQ(worker.cameraQueueSequencesForTest(), (std::vector<std::uint64_t>{0, 1, 2, 0}));
}

// Trimming first drops frames the mapping has passed, then the frame closest after its
// predecessor, then (with two frames left) the newest.
TEST_F(StoppedWorker, TrimsPassedFramesThenTheClosestThenTheNewest) {
    worker.submitCameraFrame(frame_at(900));  // older than the mapping position
    // These 254 frames run from 2000 to 27300 ms. With the one at 900 and the one at 6007 the
    // queue holds exactly 256, which is still allowed.
    for (std::uint64_t i = 0; i < 254; ++i) worker.submitCameraFrame(frame_at(2000 + 100 * i));
    worker.submitCameraFrame(frame_at(2000 + 100 * 40 + 7));  // 7 ms after its predecessor
    EXPECT_EQ(worker.status().camera_frames_trimmed, 0u);
    // One frame too many: the one at 900 goes because the mapping already stands at 1000, although
    // 6007 lies closest to its predecessor.
    worker.submitCameraFrame(frame_at(100'000));  // the 257th
    std::vector<std::uint64_t> times = queued_times(worker);
    ASSERT_EQ(times.size(), 256u);
    EXPECT_EQ(times.front(), 2000u);
    // Nothing is left behind the mapping position, so the smallest gap decides: 6007 follows 6000
    // by 7 ms, while the others are 93 ms or more apart. The later frame of the pair goes and 6000
    // stays.
    worker.submitCameraFrame(frame_at(200'000));
    times = queued_times(worker);
    ASSERT_EQ(times.size(), 256u);
    EXPECT_EQ(std::count(times.begin(), times.end(), 6007u), 0);
    EXPECT_EQ(std::count(times.begin(), times.end(), 6000u), 1);
    EXPECT_EQ(times.back(), 200'000u);
    EXPECT_EQ(worker.status().camera_frames_trimmed, 2u);
}

// Newer means later in frame time, not in arrival: the frame at 3000 came first and is the one
// dropped. The limit here is on bytes, 2 x 97 = 194 MiB against 192, with only two frames queued.
TEST(CameraQueueBytes, TwoLargeFramesLoseTheNewer) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    constexpr std::size_t kLarge = 97u << 20;  // two of them exceed 192 MiB
    worker.submitCameraFrame(frame_at(3000, kLarge));
    worker.submitCameraFrame(frame_at(2000, kLarge));
    EXPECT_EQ(queued_times(worker), (std::vector<std::uint64_t>{2000}));
    EXPECT_EQ(worker.status().camera_frames_trimmed, 1u);
}

TEST(CameraIntake, ResetEmptiesTheQueueAndRestartsTheGate) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    EXPECT_TRUE(worker.isPublishDue(0));
    EXPECT_FALSE(worker.isPublishDue(30 * kMs));
    worker.submitCameraFrame(frame_at(10));
    // Together with the frame at 10 ms this makes 301, beyond the 256 the queue holds, so the
    // trimmed counter is nonzero before the reset clears it.
    for (int i = 0; i < 300; ++i) worker.submitCameraFrame(frame_at(20));
    EXPECT_GT(worker.status().camera_frames_trimmed, 0u);
    worker.reset(0);
    EXPECT_TRUE(queued_times(worker).empty());
    EXPECT_EQ(worker.status().camera_frames_trimmed, 0u);
    EXPECT_TRUE(worker.isPublishDue(30 * kMs));  // a fresh grid starts with this frame
    EXPECT_FALSE(worker.isPublishDue(60 * kMs));
}

// A 16 x 16 grey JPEG, which prepares fine once a camera model is installed.
CameraFrame jpeg_at(std::uint64_t time_ms) {
    CameraFrame raw = frame_at(time_ms, 256);
    raw.width = raw.height = 16;
    return *camera::encode_frame_jpeg(raw, 90);
}

// A frame counts as received even when it cannot be prepared, so camera_frames_in tells when the
// preparation has dealt with it, whatever the outcome.
TEST(CameraIntake, FramesWithoutAModelAreUndecodableAndBeforeAnyClockUndated) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.start();
    worker.submitCameraFrame(jpeg_at(100));
    // The model may be installed only after this wait; otherwise the first frame could still be
    // queued and be prepared with it.
    ASSERT_TRUE(eventually([&] { return worker.status().camera_frames_in == 1; }));
    EXPECT_EQ(worker.status().camera_frames_undecodable, 1u);
    EXPECT_FALSE(worker.status().camera_model_present);

    worker.setCameraModel(camera::CameraIntrinsics{16, 16, 20, 20, 7.5, 7.5, {}}, std::nullopt, {1, 0, 0});
    worker.submitCameraFrame(jpeg_at(200));
    CameraFrame broken = jpeg_at(250);
    // Cutting the JPEG to a quarter of its bytes makes it undecodable although a model is present.
    // The count of 2 below is this frame and the earlier one without a model.
    broken.bytes.resize(broken.bytes.size() / 4);
    worker.submitCameraFrame(broken);
    ASSERT_TRUE(eventually([&] { return worker.status().camera_frames_in == 3; }));
    EXPECT_EQ(worker.status().camera_frames_undecodable, 2u);
    // The prepared frame waits for a packet at or after its time; no IMU or point packet has
    // given a clock yet, so it cannot be dated.
    domain::RawPacket packet;
    packet.bytes = {1, 2, 3};
    packet.host_time_ns = 300 * kMs;
    worker.submitPacket(packet);
    ASSERT_TRUE(eventually([&] { return worker.status().camera_frames_undated == 1; }));
    const MappingStatus status = worker.status();
    EXPECT_TRUE(status.camera_model_present);
    EXPECT_EQ(status.camera_frames_used, 0u);
    EXPECT_EQ(status.coloured_points, 0u);
    worker.reset(0);
    EXPECT_EQ(worker.status().camera_frames_undated, 0u);
    EXPECT_EQ(worker.status().camera_frames_in, 0u);
    EXPECT_TRUE(worker.status().camera_model_present);  // the model outlives a reset
}

// Built by hand to reach the feed without the preparation: a flat 16 x 16 image with a single
// pyramid level. The time is in nanoseconds, unlike in the other helpers.
PreparedCameraFrame prepared_at(std::int64_t time) {
    PreparedCameraFrame frame;
    frame.ok = true;
    frame.time = time;
    frame.camera = camera::make_camera_model({16, 16, 20, 20, 7.5, 7.5, {}});
    frame.pyramid.push_back(camera::LumaImage{16, 16, std::vector<float>(256, 100.0f)});
    return frame;
}

// The configured camera offset moves each frame's time, rounded to whole nanoseconds with
// halves away from zero; frames whose moved time is not positive, and frames before tracking,
// are not used.
TEST(CameraFeedIntake, OffsetMovesFramesAndNonPositiveTimesAreDropped) {
    MappingConfig config = testing::synthetic_config();
    // Minus half a nanosecond rounds to -1, not 0, so a frame at 2'500'000'000 ends at
    // 2'499'999'999. An offset rounded towards zero would leave the time unchanged and fail the
    // last check.
    config.camera_time_offset_s = -0.5e-9;
    MappingFeed feed(config);
    EXPECT_TRUE(feed.addCameraFrame(prepared_at(1'000'000'000)).empty());  // not tracking yet
    // Three seconds of packets bring the feed to tracking and also cover the frame at 2.5 s used
    // below.
    testing::feed_packets(feed, testing::synthetic_packets(3.0));
    ASSERT_EQ(feed.tracking_state, TrackingState::Tracking);
    EXPECT_TRUE(feed.addCameraFrame(prepared_at(1)).empty());  // 1 - 1 ns is not positive
    const std::vector<slam::CameraFrameResult> results = feed.addCameraFrame(prepared_at(2'500'000'000));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].frame_time, 2'499'999'999u);
}

// The first IMU packet gives the clock that dates camera frames. A frame at the packet's own
// time goes to the feed before it and so cannot be dated; a frame after it can.
struct MergeCase {
    const char* name;
    std::uint64_t imu_ms;
    std::uint64_t undated;
};

class CameraMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CameraMerge, FrameGoesBeforeAPacketOfTheSameTime) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.setCameraModel(camera::CameraIntrinsics{16, 16, 20, 20, 7.5, 7.5, {}}, std::nullopt, {1, 0, 0});
    worker.start();
    worker.submitCameraFrame(jpeg_at(300));
    // The frame must be prepared before the first packet is submitted, or the packet could pass it
    // and the order under test would depend on thread timing.
    ASSERT_TRUE(eventually([&] { return worker.status().camera_frames_in == 1; }));
    const livox_avia::SyntheticSource source;
    worker.submitPacket(source.make_imu_packet(GetParam().imu_ms * kMs));
    ASSERT_TRUE(eventually([&] { return worker.status().imu_samples_received == 1; }));
    // With the packet at 299 the clock is known but the frame at 300 still waits, and an undated
    // count of 0 would prove nothing. The packet at 400 releases it, and waiting for the second
    // sample makes sure the merge has gone past it.
    if (GetParam().imu_ms < 300) {
        // The frame waits for a packet at or after its time.
        worker.submitPacket(source.make_imu_packet(400 * kMs));
        ASSERT_TRUE(eventually([&] { return worker.status().imu_samples_received == 2; }));
    }
    EXPECT_EQ(worker.status().camera_frames_undated, GetParam().undated);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraMerge,
                         ::testing::Values(MergeCase{"PacketAtTheFrameTime", 300, 1},
                                           MergeCase{"PacketBeforeTheFrame", 299, 0}),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                             return std::string(info.param.name);
                         });

// The three channels differ so that a swap shows: red 200, green 20 and blue 10 give a brightness
// of about 72.7, whereas reading red and blue the wrong way round would give about 37.5.
CameraFrame bgr_frame(std::uint32_t width, std::uint32_t height) {
    CameraFrame frame = frame_at(5, std::size_t(width) * height * 3);
    frame.width = width;
    frame.height = height;
    frame.pixel_format = PixelFormat::Bgr8;
    for (std::size_t i = 0; i < frame.bytes.size(); i += 3) {
        frame.bytes[i] = 10;       // blue
        frame.bytes[i + 1] = 20;   // green
        frame.bytes[i + 2] = 200;  // red
    }
    return frame;
}

const camera::CameraModel kModel = camera::make_camera_model({8, 8, 10, 10, 3.5, 3.5, {}});

TEST(CameraFramePreparation, ColourFrameGivesPyramidRgbCopyAndItsDescription) {
    const Eigen::Vector3d rate(0.1, -0.2, 0.3);
    const PreparedCameraFrame prepared = prepare_camera_frame(bgr_frame(8, 8), kModel, rate, std::nullopt);
    ASSERT_TRUE(prepared.ok);
    ASSERT_EQ(prepared.pyramid.size(), 2u);  // 8 x 8 and 4 x 4; 2 x 2 is too small
    EXPECT_NEAR(prepared.pyramid[0].values[0], 0.299f * 200 + 0.587f * 20 + 0.114f * 10, 1e-3);
    ASSERT_TRUE(prepared.colour);
    EXPECT_EQ(prepared.colour->width, 8u);
    // The frame stores blue first and the copy must store red first, so the first pixel 10, 20,
    // 200 becomes 200, 20, 10.
    EXPECT_EQ((std::vector<std::uint8_t>(prepared.colour->bytes.begin(), prepared.colour->bytes.begin() + 3)),
              (std::vector<std::uint8_t>{200, 20, 10}));
    EXPECT_EQ(prepared.angular_rate, rate);
    EXPECT_EQ(prepared.time, std::int64_t(5 * kMs));
    EXPECT_EQ(prepared.camera.intrinsics.fx, 10.0);
}

// Halving 6 x 6 gives 3 x 3, which is not kept, so one level remains. Lack of colour is no
// failure: the frame is still ok and simply carries no RGB copy.
TEST(CameraFramePreparation, GreyFrameHasNoColourAndSmallFramesOneLevel) {
    CameraFrame grey = frame_at(5, 36);
    grey.width = grey.height = 6;
    const PreparedCameraFrame prepared =
        prepare_camera_frame(grey, kModel, Eigen::Vector3d::Zero(), std::nullopt);
    ASSERT_TRUE(prepared.ok);
    EXPECT_FALSE(prepared.colour);
    EXPECT_EQ(prepared.pyramid.size(), 1u);
}

struct RefusedCase {
    const char* name;
    CameraFrame frame;
    std::optional<camera::PhotometricModel> photometric;
};

// Starts from a linear response and replaces only the entry for level 255. The correction divides
// by that entry, so zero or NaN there makes the model unusable.
camera::PhotometricModel model_for(std::uint32_t width, std::uint32_t height, double full_scale) {
    camera::PhotometricModel model = camera::PhotometricModel::linear(width, height);
    model.inverse_response[255] = full_scale;
    return model;
}

// 191 bytes where 8 x 8 pixels of three channels need 192.
CameraFrame short_colour_frame() {
    CameraFrame frame = bgr_frame(8, 8);
    frame.bytes.pop_back();
    return frame;
}

// Labelled as JPEG, but its 64 bytes all have the value 100, so the FF D8 that opens a JPEG is
// absent.
CameraFrame garbage_jpeg() {
    CameraFrame frame = frame_at(5, 64);
    frame.pixel_format = PixelFormat::Jpeg;
    return frame;
}

class CameraFramePreparationRefused : public ::testing::TestWithParam<RefusedCase> {};

// A refused frame must carry neither pyramid nor colour, so that no partial result is left beside
// the cleared ok flag.
TEST_P(CameraFramePreparationRefused, IsNotOk) {
    const PreparedCameraFrame prepared =
        prepare_camera_frame(GetParam().frame, kModel, Eigen::Vector3d::Zero(), GetParam().photometric);
    EXPECT_FALSE(prepared.ok);
    EXPECT_TRUE(prepared.pyramid.empty());
    EXPECT_FALSE(prepared.colour);
}

// Each case spoils one thing only. The model for another size keeps a valid full-scale response of
// 255, so the mismatch with the 8 x 8 frame alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFramePreparationRefused,
    ::testing::Values(RefusedCase{"ModelForAnotherSize", bgr_frame(8, 8), model_for(1280, 960, 255.0)},
                      RefusedCase{"NoResponseAtFullScale", bgr_frame(8, 8), model_for(8, 8, 0.0)},
                      RefusedCase{"NaNResponseAtFullScale", bgr_frame(8, 8), model_for(8, 8, std::nan(""))},
                      RefusedCase{"ColourFrameOneByteShort", short_colour_frame(), std::nullopt},
                      RefusedCase{"NotAJpeg", garbage_jpeg(), std::nullopt}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The correction maps a full-scale pixel without vignetting to 255 and divides by the falloff
// towards the corners: 255 / R255 x g(level) / falloff.
TEST(CameraFramePreparation, PhotometricCorrection) {
    camera::PhotometricModel model = camera::PhotometricModel::from_gamma(2.0, 8, 8);
    model.set_vignetting(1.0, -0.5, 0.0);
    CameraFrame grey = frame_at(5, 64);
    grey.width = grey.height = 8;
    grey.bytes.assign(64, 255);
    grey.bytes[0] = 128;  // pixel (0, 0)
    const PreparedCameraFrame prepared = prepare_camera_frame(grey, kModel, Eigen::Vector3d::Zero(), model);
    ASSERT_TRUE(prepared.ok);
    const auto& values = prepared.pyramid[0].values;
    // Level 128 under gamma 2 becomes 128 x 128 / 255, about 64.25. The corner lies 4 pixels from
    // the centre on both axes, a squared distance of 32 out of a largest 32, so the falloff is 0.5
    // and the result about 128.5.
    EXPECT_NEAR(values[0], 255.0 * std::pow(128.0 / 255.0, 2.0) / (1.0 - 0.5 * (32.0 / 32.0)), 1e-3);
    // Pixel (4, 4) is the image centre (width / 2): no falloff.
    EXPECT_NEAR(values[4 * 8 + 4], 255.0, 1e-3);
}

}  // namespace
}  // namespace zavrin::desktop
