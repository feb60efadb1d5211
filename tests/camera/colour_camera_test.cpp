/*
 * Tests the rules for camera settings and the capture source that runs a driver on its own thread.
 * The settings half feeds edited defaults to validate_camera_settings and mains_flicker_advice and
 * compares whole sentences. The capture half gives ColourCameraSource a factory for FakeDriver,
 * whose frames and records live in a Shared block that the test holds too. Such a test fills the
 * block, starts the source, waits for enough grabs or for the source to go inactive, and calls
 * stop before it reads what the driver recorded.
 */
#include "camera/colour_camera_settings.hpp"
#include "camera/colour_camera_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zavrin::camera {
namespace {

// A case starts from the default settings and edit changes what matters, so the untouched fields
// must be valid by default. edit is a plain function pointer; the lambdas below convert to it
// because they capture nothing.
struct SettingsCase {
    const char* name;
    void (*edit)(ColourCameraSettings&);
    const char* sentence;  // empty: valid
};

class CameraSettingsValidation : public ::testing::TestWithParam<SettingsCase> {};

// One sentence comes back even when several rules are broken, so the cases pin the order of the
// checks. 640 x 400 at 7 Hz is refused for its size and not its rate, and an exposure of 165001
// for its range and not for overrunning the frame.
TEST_P(CameraSettingsValidation, FirstProblemInOrder) {
    ColourCameraSettings settings;
    GetParam().edit(settings);
    EXPECT_EQ(validate_camera_settings(settings), GetParam().sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraSettingsValidation,
    ::testing::Values(
        SettingsCase{"Defaults", [](ColourCameraSettings&) {}, ""},
        SettingsCase{
            "UnlistedResolution",
            [](ColourCameraSettings& s) {
                s.width = 640;
                s.height = 400;
                s.frame_rate_hz = 7;
            },
            "The camera does not offer 640 x 400. Choose one of the listed resolutions -- this list was "
            "measured against a real D455, not taken from the datasheet."},
        SettingsCase{"UnlistedRate", [](ColourCameraSettings& s) { s.frame_rate_hz = 25; },
                     "The camera does not offer 25 frames per second. Choose one of the listed rates."},
        SettingsCase{
            "WideAtSixty",
            [](ColourCameraSettings& s) {
                s.width = 1280;
                s.height = 720;
                s.frame_rate_hz = 60;
            },
            "1280 x 720 runs at up to 30 frames per second on this camera, not 60. Lower the frame rate or "
            "the resolution."},
        SettingsCase{"WideAtThirty",
                     [](ColourCameraSettings& s) {
                         // The rate stays at its default of 30, the highest this size allows.
                         s.width = 1280;
                         s.height = 720;
                     },
                     ""},
        SettingsCase{
            "OddMains", [](ColourCameraSettings& s) { s.powerline_hz = 55; },
            "Mains frequency must be 50 Hz, 60 Hz, or off. 55 Hz is not something the camera can filter."},
        SettingsCase{
            "ExposureTooLong",
            [](ColourCameraSettings& s) {
                s.auto_exposure = false;
                s.exposure_us = 165001;
            },
            "Colour exposure must be between 100 and 165000 microseconds. 165001 is outside what the camera "
            "accepts."},
        SettingsCase{
            "ExposureLongerThanTheFrame",
            [](ColourCameraSettings& s) {
                // 40000 is within the camera's range but longer than a frame at the default rate:
                // 1000000 / 30 is 33333 in whole microseconds.
                s.auto_exposure = false;
                s.exposure_us = 40000;
            },
            "A 40000 microsecond exposure does not fit in the 33333 microseconds between frames at 30 fps. "
            "The camera would quietly drop the frame rate. Shorten the exposure, raise the gain, or lower "
            "the frame rate."},
        SettingsCase{"ExposureFillsTheFrame",
                     [](ColourCameraSettings& s) {
                         // An exposure equal to the whole frame time still fits.
                         s.auto_exposure = false;
                         s.exposure_us = 33333;
                     },
                     ""},
        SettingsCase{"GainTooHigh",
                     [](ColourCameraSettings& s) {
                         s.auto_exposure = false;
                         s.gain = 129;
                     },
                     "Colour gain must be 128 or less."},
        SettingsCase{"AutoExposureHidesManualValues",
                     [](ColourCameraSettings& s) {
                         // Auto-exposure is on by default, and then the manual exposure and gain
                         // are not checked, however far out they are.
                         s.exposure_us = 5;
                         s.gain = 1000;
                     },
                     ""},
        SettingsCase{
            "WhiteBalanceTooCold",
            [](ColourCameraSettings& s) {
                s.auto_white_balance = false;
                s.white_balance_k = 2799;
            },
            "White balance must be between 2800 and 6500 K. 2799 is outside what the camera accepts."},
        SettingsCase{"AutoWhiteBalanceHidesTheValue", [](ColourCameraSettings& s) { s.white_balance_k = 10; },
                     ""},
        SettingsCase{"HueTooNegative", [](ColourCameraSettings& s) { s.picture_controls[5] = -181; },
                     "Hue must be between -180 and 180. -181 is outside what the camera accepts."},
        SettingsCase{"FirstBadControlInSlotOrder",
                     [](ColourCameraSettings& s) {
                         // Slot 7 is written first, yet the sentence names slot 3: the controls
                         // are checked by index.
                         s.picture_controls[7] = 2;
                         s.picture_controls[3] = 99;
                     },
                     "Gamma must be between 100 and 500. 99 is outside what the camera accepts."},
        SettingsCase{"InfraredOffHidesItsLimits",
                     [](ColourCameraSettings& s) {
                         // Infrared is off by default, so these values pass although both are
                         // under their minimum.
                         s.infrared_exposure_us = 1;
                         s.infrared_gain = 1;
                     },
                     ""},
        SettingsCase{"InfraredExposureBeforeGain",
                     [](ColourCameraSettings& s) {
                         s.stream_infrared = true;
                         // Both infrared values are out of range here, and the exposure is the one
                         // reported.
                         s.infrared_exposure_us = 99;
                         s.infrared_gain = 1;
                     },
                     "Infrared exposure must be between 100 and 165000 microseconds."},
        SettingsCase{"InfraredGainTooHigh",
                     [](ColourCameraSettings& s) {
                         s.stream_infrared = true;
                         s.infrared_gain = 249;
                     },
                     "Infrared gain must be between 16 and 248."}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

struct AdviceCase {
    const char* name;
    bool auto_exposure;
    std::uint32_t mains;
    std::uint32_t exposure;
    const char* advice;
};

class CameraFlickerAdvice : public ::testing::TestWithParam<AdviceCase> {};

// Mains light pulses twice per cycle, so a half-cycle lasts 1000000 / (2 * 50) = 10000
// microseconds at 50 Hz and 8333, rounded down, at 60 Hz. Other exposures are offered the
// multiples on either side: 20000 at 60 Hz gets 2 * 8333 = 16666 and 3 * 8333 = 24999. Below one
// half-cycle the lower multiple would be zero, so 8000 at 50 Hz is offered 10000 and 20000.
// Auto-exposure, or a mains setting of 0, gives no advice.
TEST_P(CameraFlickerAdvice, SuggestsWholeHalfCycles) {
    ColourCameraSettings settings;
    settings.auto_exposure = GetParam().auto_exposure;
    settings.powerline_hz = GetParam().mains;
    settings.exposure_us = GetParam().exposure;
    EXPECT_EQ(mains_flicker_advice(settings), GetParam().advice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFlickerAdvice,
    ::testing::Values(
        AdviceCase{"AutoExposure", true, 50, 8000, ""}, AdviceCase{"MainsFilterOff", false, 0, 8000, ""},
        AdviceCase{"WholeSixtyHertz", false, 60, 8333, ""},
        AdviceCase{"ShortAtFifty", false, 50, 8000,
                   "A 8000 microsecond exposure is not a whole number of 50 Hz half-cycles, so the picture "
                   "will beat "
                   "against the room lighting. Use 10000 or 20000 microseconds, or turn auto-exposure on."},
        AdviceCase{"BetweenAtFifty", false, 50, 25000,
                   "A 25000 microsecond exposure is not a whole number of 50 Hz half-cycles, so the picture "
                   "will beat "
                   "against the room lighting. Use 20000 or 30000 microseconds, or turn auto-exposure on."},
        AdviceCase{"BetweenAtSixty", false, 60, 20000,
                   "A 20000 microsecond exposure is not a whole number of 60 Hz half-cycles, so the picture "
                   "will beat "
                   "against the room lighting. Use 16666 or 24999 microseconds, or turn auto-exposure on."}),
    [](const ::testing::TestParamInfo<AdviceCase>& info) { return std::string(info.param.name); });

TEST(CameraSettingsTables, OfferTheMeasuredChoices) {
    ASSERT_EQ(camera_resolution_choices().size(), 5u);
    EXPECT_STREQ(camera_resolution_choices().front().label, "424 x 240");
    EXPECT_EQ(camera_resolution_choices().back().width, 1280u);
    EXPECT_EQ(camera_frame_rate_choices(), (std::vector<std::uint32_t>{6, 15, 30, 60}));
    ASSERT_EQ(camera_picture_controls().size(), kPictureControlCount);
    // A control's slot must equal its place in this table, because picture_controls in the
    // settings is indexed by slot, as with index 5 for hue above.
    for (std::size_t i = 0; i < kPictureControlCount; ++i) EXPECT_EQ(camera_picture_controls()[i].slot, i);
    EXPECT_STREQ(camera_picture_controls()[6].key, "backlightCompensation");
}

// A test-only driver: it hands out the frames it is given, one per grab, and reports what it
// was told to.
class FakeDriver final : public ColourCameraDriver {
public:
    // Kept apart from the driver, which the source owns, so that a test can still read it when the
    // driver is gone. lock guards frames, grabs and closed while the source is running. opens and
    // applied are used without it: the tests set opens before start and read applied after stop.
    struct Shared {
        std::mutex lock;
        std::condition_variable grabbed;
        std::deque<CameraFrame> frames;
        std::uint64_t grabs = 0;
        bool opens = true;
        bool closed = false;
        std::string applied;
    };
    explicit FakeDriver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    bool open() override { return shared_->opens; }
    void close() override {
        const std::lock_guard<std::mutex> lock(shared_->lock);
        shared_->closed = true;
    }
    // Moves the next queued frame out, or leaves frame as it was when none is left. The call is
    // counted either way, so a test can wait for more grabs than it has frames. The int argument
    // is ignored.
    void grab(std::optional<CameraFrame>& frame, int) override {
        {
            const std::lock_guard<std::mutex> lock(shared_->lock);
            if (!shared_->frames.empty()) {
                frame = std::move(shared_->frames.front());
                shared_->frames.pop_front();
            }
            ++shared_->grabs;
        }
        // Notifying after the lock is released spares the woken test from blocking on it at once.
        shared_->grabbed.notify_all();
        // Without this pause, a caller that grabs in a loop would spin at full speed once the
        // frames run out.
        if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t device_drops() const override { return 3; }
    std::string status_text() const override {
        return shared_->opens ? "streaming 640 x 480" : "USB port busy";
    }
    std::optional<CameraIntrinsics> intrinsics() const override {
        return CameraIntrinsics{4, 2, 3.0, 3.0, 1.5, 0.5, {}};
    }
    bool sensor_timestamps() const override { return false; }
    bool disconnected() const override { return false; }
    void apply(const std::string& text) { shared_->applied = text; }
    // Records the exposure it was given and answers like a camera that takes part of a request: a
    // gain above 64 brings back a note, and an empty string means there is nothing to report.
    std::string apply_settings(const ColourCameraSettings& settings) override {
        apply("exposure " + std::to_string(settings.exposure_us));
        return settings.gain > 64 ? "gain above 64 not taken" : "";
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Builds a 4 x 2 picture with 3 bytes per pixel and no row padding, 24 bytes in all. The bytes
// hold sequence * 10, so frame 3 is filled with 30; from sequence 26 on the value wraps.
CameraFrame raw_frame(std::uint64_t sequence) {
    CameraFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.pixel_format = PixelFormat::Bgr8;
    frame.frame_sequence = sequence;
    frame.bytes.assign(4 * 2 * 3, std::uint8_t(sequence * 10));
    return frame;
}

// Waits until the driver has been asked for `grabs` frames in all.
void wait_for_grabs(FakeDriver::Shared& shared, std::uint64_t grabs) {
    std::unique_lock<std::mutex> lock(shared.lock);
    // The count rises inside grab, before the source has received the frame. Waiting for just the
    // number of queued frames could return with the last one still unprocessed, so the tests ask
    // for at least one call more. The time limit turns a hang into a failure, and ASSERT_TRUE
    // leaves this helper but not the test that called it.
    ASSERT_TRUE(
        shared.grabbed.wait_for(lock, std::chrono::seconds(10), [&] { return shared.grabs >= grabs; }));
}

TEST(ColourCameraSource, WithoutADriverReportsTheEdition) {
    ColourCameraSource source([] { return std::unique_ptr<ColourCameraDriver>(); }, 8, 90);
    // start succeeds even though the factory yields no driver; the failure shows up later, through
    // failed and status_text.
    ASSERT_TRUE(source.start());
    // The thread ends in its own time, so this polls for about two seconds at most, 1000 times 2
    // ms, and the checks below decide.
    for (int i = 0; i < 1000 && source.active(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(source.active());
    EXPECT_TRUE(source.failed());
    EXPECT_FALSE(source.streaming());
    EXPECT_EQ(source.status_text(), "no camera driver in this build");
    EXPECT_TRUE(source.start());  // the ended thread is still attached until stop
    source.stop();
    // An empty factory differs from one that returns no driver: there is nothing to call, so start
    // itself refuses.
    EXPECT_FALSE(ColourCameraSource(nullptr, 8, 90).start());
}

TEST(ColourCameraSource, RefusedOpenKeepsTheDriverSentence) {
    auto shared = std::make_shared<FakeDriver::Shared>();
    shared->opens = false;
    ColourCameraSource source([shared] { return std::make_unique<FakeDriver>(shared); }, 8, 90);
    ASSERT_TRUE(source.start());
    for (int i = 0; i < 1000 && source.active(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(source.failed());
    // The driver's own reason must be kept, not replaced by a general sentence.
    EXPECT_EQ(source.status_text(), "USB port busy");
    source.stop();
}

// Only the newest record reaches a camera that has not yet taken the one before it.
TEST(ColourCameraSource, HandsTheNewestSettingsToTheOpenDriverAndKeepsItsNote) {
    auto shared = std::make_shared<FakeDriver::Shared>();
    ColourCameraSource source([shared] { return std::make_unique<FakeDriver>(shared); }, 2, 90);
    ColourCameraSettings settings;
    settings.exposure_us = 4000;
    // Both records arrive before start, so no driver is open yet and they have to wait inside the
    // source.
    source.apply_settings(settings);
    settings.exposure_us = 2000;
    settings.gain = 80;
    source.apply_settings(settings);
    ASSERT_TRUE(source.start());
    wait_for_grabs(*shared, 2);
    source.stop();
    EXPECT_EQ(shared->applied, "exposure 2000");
    EXPECT_EQ(source.command_result(), "gain above 64 not taken");
    // A count of one shows that the 4000 record was replaced while it waited. applied could not
    // show this, since it holds just the last value written.
    EXPECT_EQ(source.commands_completed(), 1u);
}

TEST(ColourCameraSource, EncodesQueuesAndDropsTheNewestWhenFull) {
    auto shared = std::make_shared<FakeDriver::Shared>();
    for (std::uint64_t i = 1; i <= 3; ++i) shared->frames.push_back(raw_frame(i));
    CameraFrame broken = raw_frame(4);
    broken.bytes.pop_back();  // cannot be encoded
    shared->frames.push_back(broken);
    // The queue holds two frames, one fewer than the three that can be encoded.
    ColourCameraSource source([shared] { return std::make_unique<FakeDriver>(shared); }, 2, 90);
    // A command submitted before start is kept until there is a driver to run it on, and the
    // string it returns becomes command_result. The cast is valid because the factory above makes
    // a FakeDriver.
    source.submit_command([](ColourCameraDriver& driver) {
        static_cast<FakeDriver&>(driver).apply("exposure 8000");
        return std::string("exposure set");
    });
    ASSERT_TRUE(source.start());
    // Four grabs hand out the frames; the two after them come back empty and leave time for the
    // fourth to be dealt with.
    wait_for_grabs(*shared, 6);
    source.stop();
    EXPECT_FALSE(source.active());
    EXPECT_FALSE(source.streaming());
    EXPECT_TRUE(shared->closed);
    EXPECT_EQ(shared->applied, "exposure 8000");
    EXPECT_EQ(source.command_result(), "exposure set");
    EXPECT_EQ(source.commands_completed(), 1u);

    // The counts must balance: 4 grabbed are 3 encoded plus 1 undecodable, and the 3 encoded are 2
    // waiting plus 1 dropped, so a dropped frame still counts as encoded. Empty grabs are left out
    // of grabbed, device_drops repeats the driver's own 3, and delivered stays at 0 until
    // next_frame hands a frame out.
    const CameraFrameCounts counts = source.frame_counts();
    EXPECT_EQ(counts.grabbed, 4u);
    EXPECT_EQ(counts.encoded, 3u);
    EXPECT_EQ(counts.undecodable, 1u);
    EXPECT_EQ(counts.dropped, 1u);
    EXPECT_EQ(counts.device_drops, 3u);
    EXPECT_EQ(counts.delivered, 0u);
    // The preview holds the last frame as the driver gave it, even the one that failed.
    const std::optional<CameraFrame> preview = source.take_preview_frame();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->frame_sequence, 4u);
    EXPECT_EQ(preview->pixel_format, PixelFormat::Bgr8);
    // Taking the preview empties it, so the same frame is not shown twice.
    EXPECT_FALSE(source.take_preview_frame());
    // Frames 1 and 2 waited; frame 3 found the queue full.
    for (std::uint64_t expected : {1u, 2u}) {
        // Stopping does not clear the queue: waiting frames can still be taken, oldest first. The
        // raw pictures have become JPEG and kept their sequence numbers.
        const std::optional<CameraFrame> frame = source.next_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->frame_sequence, expected);
        EXPECT_EQ(frame->pixel_format, PixelFormat::Jpeg);
    }
    EXPECT_FALSE(source.next_frame());
    EXPECT_EQ(source.frame_counts().delivered, 2u);
    // The lens data and the status text also stay readable after stop.
    const CameraIntrinsicsReport report = source.intrinsics();
    EXPECT_EQ(report.intrinsics.width, 4u);
    EXPECT_FALSE(report.sensor_timestamps);
    EXPECT_EQ(source.status_text(), "streaming 640 x 480");
}

TEST(ColourCameraSource, CompressedFramesPassUnchanged) {
    auto shared = std::make_shared<FakeDriver::Shared>();
    CameraFrame png = raw_frame(9);
    png.pixel_format = PixelFormat::Png;
    png.bytes = {1, 2, 3};  // not looked at
    shared->frames.push_back(png);
    ColourCameraSource source([shared] { return std::make_unique<FakeDriver>(shared); }, 4, 90);
    ASSERT_TRUE(source.start());
    // One call for the frame and one empty call after it.
    wait_for_grabs(*shared, 2);
    source.stop();
    const std::optional<CameraFrame> frame = source.next_frame();
    ASSERT_TRUE(frame);
    // Three arbitrary bytes are no valid PNG, so getting them back unchanged shows that the frame
    // was neither decoded nor encoded again.
    EXPECT_EQ(frame->bytes, png.bytes);
    EXPECT_EQ(frame->pixel_format, PixelFormat::Png);
}

}  // namespace
}  // namespace zavrin::camera
