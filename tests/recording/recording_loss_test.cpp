/*
 * Follows the account of lost datagrams from its record in a session file to the sentences an
 * operator reads. The loss is stored as metadata entries, read back and compared, then worded
 * either as a full sentence or as a short line. Parsing is also tested alone with hand-written
 * entries, where a damaged count voids the record but damaged seconds do not.
 */
#include "recording/recording_loss.hpp"

#include "recording/mcap_recording_sink.hpp"
#include "sink_test_support.hpp"

#include <gtest/gtest.h>

namespace zavrin::recording {
namespace {

// The record the capture stores at its stop comes back from the file with every cause, after the
// packets it was written behind, and a file without it says nothing rather than "nothing lost".
TEST(RecordingLossRecord, ComesBackFromTheFileItWasStoredIn) {
    testing::TempDir dir;
    // The order is three counts (never arrived, dropped by the ring, dropped by the recorder),
    // their three durations in seconds, and last the count and duration of what was left in the
    // ring. The values are set by position, so a reordered struct would change their meaning here
    // without a compile error.
    const RecordingLoss loss{2'500, 57'312, 64'638, 1.0, 21.226, 23.94, 0, 0.0};
    {
        McapRecordingSink sink(dir / "lossy.mcap");
        ASSERT_TRUE(sink.write_packet(testing::packet(1)));
        ASSERT_TRUE(sink.write_metadata(kCaptureLossRecordName, recording_loss_entries(loss)));
        ASSERT_TRUE(sink.close());
    }
    const std::optional<RecordingLoss> stored = read_recording_loss(dir / "lossy.mcap");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, loss);
    // The total is 2500 + 57312 + 64638 = 124450. The seconds are added before rounding: 1.0 +
    // 21.226 + 23.94 is 46.166 and gives 46.2, while the rounded parts would add up to 46.1.
    EXPECT_EQ(
        recording_loss_text(*stored),
        "124450 datagrams the device sent (46.2 s): never arrived 2500 (1.0 s), dropped by the driver's ring "
        "before the recorder 57312 (21.2 s), dropped by the recorder 64638 (23.9 s)");

    {
        McapRecordingSink sink(dir / "older.mcap");
        ASSERT_TRUE(sink.write_packet(testing::packet(1)));
        ASSERT_TRUE(sink.close());
    }
    EXPECT_FALSE(read_recording_loss(dir / "older.mcap").has_value());
    // An absent file and a file without the record both give an empty result.
    EXPECT_FALSE(read_recording_loss(dir / "absent.mcap").has_value());
}

// What the driver's ring still held when the recording stopped is the fourth cause, named only
// when it cost any, after the three the sentence always names.
TEST(RecordingLossText, NamesWhatTheRingStillHeldOnlyWhenItHeldAny) {
    // In the first case 100 + 150 + 0 + 1000 makes 1250, and 0.04 + 0.06 + 0.4 makes 0.5 s,
    // although the parts are shown as 0.0, 0.1 and 0.4. The second case shows that the three fixed
    // causes are named even at zero and that the wording has no singular form.
    const struct {
        RecordingLoss loss;
        std::string text;
    } cases[] = {
        {{100, 150, 0, 0.04, 0.06, 0.0, 1'000, 0.4},
         "1250 datagrams the device sent (0.5 s): never arrived 100 (0.0 s), dropped by the driver's ring "
         "before the recorder 150 (0.1 s), dropped by the recorder 0 (0.0 s), still in the driver's ring "
         "when the recording stopped 1000 (0.4 s)"},
        {{1, 0, 0, 0.0, 0.0, 0.0, 0, 0.0},
         "1 datagrams the device sent (0.0 s): never arrived 1 (0.0 s), dropped by the driver's ring before "
         "the recorder 0 (0.0 s), dropped by the recorder 0 (0.0 s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recording_loss_text(c.loss), c.text);
    }
}

struct ShortTextCase {
    const char* name;
    RecordingLoss loss;
    std::string text;
};

class RecordingLossShortText : public ::testing::TestWithParam<ShortTextCase> {};

// The state line names only the causes that cost datagrams, in the order of the stream's way.
TEST_P(RecordingLossShortText, NamesTheCausesThatCostAny) {
    EXPECT_EQ(recording_loss_short_text(GetParam().loss), GetParam().text);
}

// The count decides whether a cause is named, not its duration: in AllThree every duration is zero
// and three causes still appear. What was left in the ring belongs to the total as well, so 150 +
// 1000 gives 1150, and 0.06 + 0.4 s is shown as 0.5 s.
INSTANTIATE_TEST_SUITE_P(
    Losses, RecordingLossShortText,
    ::testing::Values(
        ShortTextCase{"NeverArrivedOnly",
                      {2'500, 0, 0, 1.0, 0.0, 0.0, 0, 0.0},
                      "2500 datagrams (1.0 s) not in the file: never arrived 2500"},
        ShortTextCase{"RecorderOnly",
                      {0, 0, 12'558, 0.0, 0.0, 1.61, 0, 0.0},
                      "12558 datagrams (1.6 s) not in the file: dropped by the recorder 12558"},
        ShortTextCase{
            "RingAndRecorder",
            {0, 57'312, 64'638, 0.0, 21.2, 23.9, 0, 0.0},
            "121950 datagrams (45.1 s) not in the file: dropped before the recorder 57312, dropped by "
            "the recorder 64638"},
        ShortTextCase{"LeftInTheRing",
                      {0, 150, 0, 0.0, 0.06, 0.0, 1'000, 0.4},
                      "1150 datagrams (0.5 s) not in the file: dropped before the recorder 150, left in the "
                      "driver's ring 1000"},
        ShortTextCase{"AllThree",
                      {1, 2, 3, 0.0, 0.0, 0.0, 0, 0.0},
                      "6 datagrams (0.0 s) not in the file: never arrived 1, dropped before the recorder 2, "
                      "dropped by the recorder 3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    MetadataEntries entries;
    // nullopt means the record was refused, which differs from a RecordingLoss of zeros, the
    // statement that nothing was lost.
    std::optional<RecordingLoss> expected;
};

class RecordingLossParse : public ::testing::TestWithParam<ParseCase> {};

// The three main counts must be present and be numbers to their last character, so "1x" is
// refused. The count left in the ring may be absent and is then 0, but if it is present and
// unreadable the whole record is refused.
TEST_P(RecordingLossParse, NeedsEveryCountAndTakesTheSecondsItCan) {
    EXPECT_EQ(parse_recording_loss(GetParam().entries), GetParam().expected);
}

// In SecondsUnreadable the word "soon" and the absent durations all become 0.0 while the counts 1,
// 2 and 3 are kept. The two round trips use durations such as 0.125, which are exact in binary and
// short in decimal, so they can be compared with ==.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordingLossParse,
    ::testing::Values(
        ParseCase{"Whole", recording_loss_entries({1, 2, 3, 0.5, 0.25, 0.125, 0, 0.0}),
                  RecordingLoss{1, 2, 3, 0.5, 0.25, 0.125, 0, 0.0}},
        ParseCase{"ACountMissing", {{"never_arrived", "1"}, {"dropped_by_recorder", "3"}}, std::nullopt},
        ParseCase{"ACountThatIsNoNumber",
                  {{"never_arrived", "1x"}, {"dropped_by_driver_ring", "2"}, {"dropped_by_recorder", "3"}},
                  std::nullopt},
        ParseCase{"SecondsUnreadable",
                  {{"never_arrived", "1"},
                   {"never_arrived_seconds", "soon"},
                   {"dropped_by_driver_ring", "2"},
                   {"dropped_by_recorder", "3"}},
                  RecordingLoss{1, 2, 3, 0.0, 0.0, 0.0, 0, 0.0}},
        ParseCase{"WithWhatTheRingStillHeld", recording_loss_entries({1, 2, 3, 0.5, 0.25, 0.125, 4, 0.375}),
                  RecordingLoss{1, 2, 3, 0.5, 0.25, 0.125, 4, 0.375}},
        ParseCase{"WhatTheRingStillHeldIsNoNumber",
                  {{"never_arrived", "1"},
                   {"dropped_by_driver_ring", "2"},
                   {"dropped_by_recorder", "3"},
                   {"left_in_driver_ring", "many"}},
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::recording
