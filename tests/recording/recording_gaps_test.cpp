/*
 * Checks the record of recording gaps both ways: stored in a real session file and read back, and
 * parsed straight from hand-written entries. recording_gaps_entries turns the stretches into text
 * entries, the sink stores them under the record's name, and read_recording_gaps must return an
 * equal value. Throughout, an empty optional means that nothing is known, while an empty
 * RecordingGaps means that no stretch was found.
 */
#include "recording/recording_gaps.hpp"

#include "recording/mcap_recording_sink.hpp"
#include "sink_test_support.hpp"

#include <gtest/gtest.h>

namespace zavrin::recording {
namespace {

// The stretches the capture stores at its stop come back from the file, each with its start and
// length, and a file without the record says nothing rather than "no stretches".
TEST(RecordingGapsRecord, ComesBackFromTheFileItWasStoredIn) {
    testing::TempDir dir;
    // The lists are lidar, imu and gnss_raw in that order, each stretch a start and a length in
    // seconds. The numbers all differ, so a swapped list or field would show, and they are exact
    // binary fractions with at most three decimals, so going through text need not change them.
    const RecordingGaps gaps{{{12.25, 10.5}, {80.0, 3.125}}, {{40.5, 15.75}}, {{61.0, 4.5}}};
    {
        McapRecordingSink sink(dir / "gaps.mcap");
        // A packet is needed because the sink deletes a session holding nothing but metadata when
        // it closes, which would leave no file to read.
        ASSERT_TRUE(sink.write_packet(testing::packet(1)));
        ASSERT_TRUE(sink.write_metadata(kCaptureGapsRecordName, recording_gaps_entries(gaps)));
        ASSERT_TRUE(sink.close());
    }
    EXPECT_EQ(read_recording_gaps(dir / "gaps.mcap"), gaps);

    {
        McapRecordingSink sink(dir / "older.mcap");
        ASSERT_TRUE(sink.write_packet(testing::packet(1)));
        ASSERT_TRUE(sink.close());
    }
    EXPECT_FALSE(read_recording_gaps(dir / "older.mcap").has_value());
    // A missing file gives the same answer as a missing record, so the caller cannot tell them
    // apart from the result.
    EXPECT_FALSE(read_recording_gaps(dir / "absent.mcap").has_value());
}

struct GapsParseCase {
    const char* name;
    MetadataEntries entries;
    // nullopt stands for a record that is refused as a whole; no stretches that could be read are
    // handed back from it.
    std::optional<RecordingGaps> expected;
};

class RecordingGapsParse : public ::testing::TestWithParam<GapsParseCase> {};

// The lidar and imu counts are required. The gnss_raw count may be absent and then means none, but
// once it is there its stretches are required like the others.
TEST_P(RecordingGapsParse, NeedsBothCountsAndEveryStretchTheyCount) {
    EXPECT_EQ(parse_recording_gaps(GetParam().entries), GetParam().expected);
}

// Stretches are numbered from 1. With lidar_stretches at 2 and entries for lidar.1 alone, the
// second stretch cannot be found and the readable first one is given up too. A length that is no
// number or a negative start has the same effect.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordingGapsParse,
    ::testing::Values(
        GapsParseCase{"None", recording_gaps_entries({}), RecordingGaps{}},
        GapsParseCase{"OneOfEach",
                      {{"lidar_stretches", "1"},
                       {"lidar.1.start_seconds", "4.000"},
                       {"lidar.1.seconds", "6.000"},
                       {"imu_stretches", "1"},
                       {"imu.1.start_seconds", "20.500"},
                       {"imu.1.seconds", "15.800"}},
                      RecordingGaps{{{4.0, 6.0}}, {{20.5, 15.8}}, {}}},
        // Recorded before the GNSS receiver's stretches were stored.
        GapsParseCase{"NoGnssCount", {{"lidar_stretches", "0"}, {"imu_stretches", "0"}}, RecordingGaps{}},
        GapsParseCase{"AGnssStretch",
                      {{"lidar_stretches", "0"},
                       {"imu_stretches", "0"},
                       {"gnss_raw_stretches", "1"},
                       {"gnss_raw.1.start_seconds", "7.250"},
                       {"gnss_raw.1.seconds", "11.000"}},
                      RecordingGaps{{}, {}, {{7.25, 11.0}}}},
        GapsParseCase{"AGnssStretchCountedButAbsent",
                      {{"lidar_stretches", "0"}, {"imu_stretches", "0"}, {"gnss_raw_stretches", "1"}},
                      std::nullopt},
        GapsParseCase{"ACountMissing", {{"lidar_stretches", "0"}}, std::nullopt},
        GapsParseCase{"AStretchCountedButAbsent",
                      {{"lidar_stretches", "2"},
                       {"lidar.1.start_seconds", "4.000"},
                       {"lidar.1.seconds", "6.000"},
                       {"imu_stretches", "0"}},
                      std::nullopt},
        GapsParseCase{"ALengthThatIsNoNumber",
                      {{"lidar_stretches", "0"},
                       {"imu_stretches", "1"},
                       {"imu.1.start_seconds", "2.0"},
                       {"imu.1.seconds", "long"}},
                      std::nullopt},
        GapsParseCase{"ANegativeStart",
                      {{"lidar_stretches", "1"},
                       {"lidar.1.start_seconds", "-1.0"},
                       {"lidar.1.seconds", "2.0"},
                       {"imu_stretches", "0"}},
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::recording
