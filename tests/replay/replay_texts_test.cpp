#include "replay/replay_texts.hpp"

#include <gtest/gtest.h>

namespace zavrin::replay {
namespace {

struct LoadCase {
    const char* name;
    LoadOutcome outcome;
    std::string expected;
};

class LoadSentences : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSentences, NameTheFailure) {
    EXPECT_EQ(load_error_text(GetParam().outcome), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replay, LoadSentences,
    ::testing::Values(
        LoadCase{"empty_file", {0, "", false, ""}, no_raw_packets_text},
        LoadCase{"not_mcap", {0, "bad magic", false, ""}, "Could not read this session: bad magic"},
        LoadCase{"problems_but_packets", {5, "truncated chunk", false, ""}, ""},
        LoadCase{"threw", {0, "", true, "out of memory"}, "Could not read this session: out of memory"},
        LoadCase{"threw_unknown", {0, "", true, ""}, "Could not read this session: unknown error."}),
    [](const auto& info) { return std::string(info.param.name); });

struct PartialCase {
    const char* name;
    PartialRead read;
    std::string expected;
};

class PartialReadSentences : public ::testing::TestWithParam<PartialCase> {};

// What could not be read, and how much of the recording was.
TEST_P(PartialReadSentences, SayWhatWasReadOfHowMuch) {
    EXPECT_EQ(partial_read_text(GetParam().read), GetParam().expected);
}

// GCC 12 at -O3 takes the strings of these cases' temporaries for maybe uninitialised (they are
// not) and would stop the Release build on it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
INSTANTIATE_TEST_SUITE_P(
    Replay, PartialReadSentences,
    ::testing::Values(
        PartialCase{"summary_lists_more",
                    {"chunk at offset 231224: LZ4 decompression failed", 10217, 10667, 9.64},
                    "the session could not be read whole (chunk at offset 231224: LZ4 decompression failed): "
                    "10217 of its 10667 packets were read, 9.6 s of recording"},
        PartialCase{"no_summary",
                    {"the file ends at offset 1218174 without a footer", 5021, std::nullopt, 4.7},
                    "the session could not be read whole (the file ends at offset 1218174 without a footer): "
                    "5021 packets were read, 4.7 s of recording"},
        PartialCase{"summary_lists_no_more",
                    {"bad metadata", 60, 60, 0.0},
                    "the session could not be read whole (bad metadata): 60 packets were read, 0.0 s of "
                    "recording"},
        PartialCase{"one_packet",
                    {"x", 1, std::nullopt, 0.0},
                    "the session could not be read whole (x): 1 packet was read, 0.0 s of recording"}),
    [](const auto& info) { return std::string(info.param.name); });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The file strip's word counts the packets read against those the summary lists, when it lists more.
TEST(ReplayTexts, ReadInPartPillSaysHowMuchWasRead) {
    EXPECT_EQ(read_in_part_pill_text(4910, 5360), "READ IN PART \u2014 4910 OF 5360 PACKETS");
    EXPECT_EQ(read_in_part_pill_text(60, 60), "READ IN PART \u2014 DAMAGED DATA SKIPPED");
    EXPECT_EQ(read_in_part_pill_text(5021, std::nullopt), "READ IN PART \u2014 DAMAGED DATA SKIPPED");
}

TEST(ReplayTexts, PacketsLeftOutOfTheStreamAreCounted) {
    EXPECT_EQ(packets_left_out_text(0, 2048), "");
    EXPECT_EQ(packets_left_out_text(1, 2048),
              "1 packet lay further out of time order than the 2048 the stream sorts and was left out");
    EXPECT_EQ(packets_left_out_text(3, 2048),
              "3 packets lay further out of time order than the 2048 the stream sorts and were left out");
}

TEST(ReplayTexts, NumbersAreFormattedWithoutLocale) {
    EXPECT_EQ(load_progress_text(20000, 3 * 1048576 + 600000), "Reading session... 20000 packets, 4 MB");
    EXPECT_EQ(elapsed_text(12.96, 65.04), "13.0 / 65.0 s");
    EXPECT_EQ(elapsed_text(0, 0), "0.0 / 0.0 s");
    EXPECT_EQ(frame_shown_text(4, 600, 640, 480), "frame 5 of 600, 640x480");
    EXPECT_EQ(frame_not_decoded_text(4), "frame 5 would not decode");
}

TEST(ReplayTexts, ShortRawFramesAreRefused) {
    camera::CameraFrame frame;
    frame.width = 4;
    frame.height = 3;
    struct Case {
        camera::PixelFormat format;
        std::size_t bytes;
        bool complete;
    };
    for (const Case& c :
         {Case{camera::PixelFormat::Grey8, 12, true}, Case{camera::PixelFormat::Grey8, 11, false},
          Case{camera::PixelFormat::Bgr8, 36, true}, Case{camera::PixelFormat::Bgr8, 35, false},
          Case{static_cast<camera::PixelFormat>(7), 35, false}, Case{camera::PixelFormat::Jpeg, 3, true}}) {
        frame.pixel_format = c.format;
        frame.bytes.assign(c.bytes, 0);
        EXPECT_EQ(raw_frame_complete(frame), c.complete) << int(c.format) << " " << c.bytes;
    }
    frame.pixel_format = camera::PixelFormat::Grey8;
    frame.width = 0;
    frame.bytes.assign(1, 0);
    EXPECT_FALSE(raw_frame_complete(frame));
}

TEST(ReplayTexts, CameraStatusLine) {
    CameraFrameIndex frames;
    EXPECT_EQ(camera_status_text(frames, 0, ""), "This recording carries no camera frames.");
    frames.undecodable_messages = 12;
    EXPECT_EQ(camera_status_text(frames, 0, ""), "This recording's 12 camera messages could not be decoded.");
    frames.total_frames = 2000;
    frames.kept_frames = 600;
    frames.thinned = true;
    frames.undecodable_messages = 3;
    EXPECT_EQ(camera_status_text(frames, 1, "frame 5 would not decode"),
              "2000 frames, showing 600 to stay inside the frame budget; 3 more would not decode; "
              "1 failed to decode while browsing\nframe 5 would not decode");
    frames.thinned = false;
    frames.undecodable_messages = 0;
    EXPECT_EQ(camera_status_text(frames, 0, ""), "2000 frames");
}

}  // namespace
}  // namespace zavrin::replay
