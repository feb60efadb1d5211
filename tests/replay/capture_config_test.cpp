// The capture configuration record read back from session files: ours with and without a
// summary, repaired ones, and files written by @mcap/core.

#include "recording/capture_config_reader.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/recording_repair.hpp"
#include "replay_test_support.hpp"

#include <gtest/gtest.h>

namespace zavrin::recording {
namespace {

using replay::testing::Bytes;
using replay::testing::SessionFileWriter;
using replay::testing::TempDir;

// The spaces around forest and the plus sign show that values come back unchanged. The keys are
// not in alphabetical order, so comparisons with what was read go through sorted() on both sides.
const MetadataEntries kConfig{{"profile", " forest "}, {"device.return_mode", "triple"}, {"build", "abc+"}};

// Writes the configuration before the first packet, so a file cut off among the packets still
// holds it, and closes the sink so that the file is complete. The checks are EXPECT because ASSERT
// returns without a value, which a function returning a path cannot do.
std::filesystem::path recorded_session(TempDir& dir, std::uint32_t packets = 3000) {
    const auto path = dir / "zavrin-session-7.mcap";
    McapRecordingSink sink(path);
    EXPECT_TRUE(sink.write_metadata(kCaptureConfigRecordName, kConfig));
    for (std::uint32_t i = 0; i < packets; ++i)
        EXPECT_TRUE(sink.write_packet(recording::testing::packet(i, 900)));
    EXPECT_TRUE(sink.close());
    return path;
}

// Takes its list by value, so the constant and the lists read back keep their own order.
MetadataEntries sorted(MetadataEntries entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(CaptureConfigReading, FindsTheRecordWithAndWithoutSummary) {
    TempDir dir;
    const auto path = recorded_session(dir);
    const auto whole = read_capture_config_metadata(path);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(sorted(*whole), sorted(kConfig));

    // Cut off in the middle of the packets: no summary, no footer, a torn last chunk.
    const Bytes bytes = replay::testing::read_bytes(path);
    const auto cut = dir / "cut.mcap";
    replay::testing::write_bytes(cut, bytes, bytes.size() / 2);
    const auto interrupted = read_capture_config_metadata(cut);
    ASSERT_TRUE(interrupted.has_value());
    EXPECT_EQ(sorted(*interrupted), sorted(kConfig));

    // A repair keeps the record.
    const auto repaired = dir / "repaired.mcap";
    // The source is the cut file, not the whole one, so the record can only have come through the
    // part that survived.
    ASSERT_TRUE(repair_recording(cut, repaired).ok);
    const auto after_repair = read_capture_config_metadata(repaired);
    ASSERT_TRUE(after_repair.has_value());
    EXPECT_EQ(sorted(*after_repair), sorted(kConfig));
}

// The two near misses stand before the real record: a lookup that trimmed names would return
// "trailing space", one that ignored case "other case", and one that let the last record win
// "second".
TEST(CaptureConfigReading, TakesTheFirstRecordOfExactlyThatName) {
    TempDir dir;
    const auto path = dir / "names.mcap";
    {
        SessionFileWriter w(path);
        w.record("zavrin.capture_config ", {{"profile", "trailing space"}});
        w.record("Zavrin.Capture_Config", {{"profile", "other case"}});
        w.packet(0, 10, Bytes{1});
        w.record("zavrin.capture_config", {{"profile", "first"}});
        w.record("zavrin.capture_config", {{"profile", "second"}});
        w.close();
    }
    const auto found = read_capture_config_metadata(path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (MetadataEntries{{"profile", "first"}}));
}

// Separates two answers a caller must not mix up: no value when the record cannot be found, be it
// for another name, a missing file or content that is not MCAP, and an empty list when the record
// is there but holds no entries.
TEST(CaptureConfigReading, NoListForFilesWithoutTheRecord) {
    TempDir dir;
    const auto none = dir / "none.mcap";
    {
        SessionFileWriter w(none);
        w.record("something.else", {{"profile", "outdoor"}});
        w.packet(0, 10, Bytes{1});
        w.close();
    }
    EXPECT_FALSE(read_capture_config_metadata(none).has_value());
    EXPECT_FALSE(read_capture_config_metadata(dir / "missing.mcap").has_value());
    // Ten bytes are enough to hold the 8-byte MCAP magic, but these do not start with it.
    replay::testing::write_bytes(dir / "text.mcap", Bytes{'n', 'o', 't', ' ', 'm', 'c', 'a', 'p', '!', '!'},
                                 10);
    EXPECT_FALSE(read_capture_config_metadata(dir / "text.mcap").has_value());
    // Unlike missing.mcap, this file exists and can be opened, but has nothing to read.
    replay::testing::write_bytes(dir / "empty.mcap", Bytes{}, 0);
    EXPECT_FALSE(read_capture_config_metadata(dir / "empty.mcap").has_value());

    const auto blank = dir / "blank.mcap";
    {
        SessionFileWriter w(blank);
        w.record("zavrin.capture_config", {});
        w.close();
    }
    const auto empty_record = read_capture_config_metadata(blank);
    ASSERT_TRUE(empty_record.has_value());
    EXPECT_TRUE(empty_record->empty());
}

// Keys must match in full: "device.return" is only the start of a stored key and finds nothing.
// The value keeps its spaces, so a caller that wants "forest" has to trim it.
TEST(CaptureConfigReading, LooksUpWholeKeysWithoutTrimming) {
    const MetadataEntries entries{{"device.return_mode", "dual"}, {"profile", " forest "}};
    EXPECT_EQ(find_capture_config_value(entries, "profile"), " forest ");
    EXPECT_EQ(find_capture_config_value(entries, "device.return"), std::nullopt);
    EXPECT_EQ(find_capture_config_value(entries, "absent"), std::nullopt);
    EXPECT_EQ(find_capture_config_value({}, "profile"), std::nullopt);
}

TEST(CaptureConfigReading, FindsTheRecordInFilesWrittenByThePeer) {
    // Without the peer the test fails here with the reason in its output, rather than being
    // skipped.
    ASSERT_EQ(replay::testing::peer_missing_reason(), "");
    TempDir dir;
    // The loop variable is a std::string because the list holds plain literals, and "peer-" +
    // variant would not compile with two character pointers.
    for (const std::string variant : {"summary", "bare"}) {
        const auto path = dir / ("peer-" + variant + ".mcap");
        ASSERT_TRUE(replay::testing::run_peer("write", {path}, variant).has_value()) << variant;
        const auto found = read_capture_config_metadata(path);
        ASSERT_TRUE(found.has_value()) << variant;
        EXPECT_EQ(find_capture_config_value(*found, "profile"), "aerial") << variant;
        EXPECT_EQ(find_capture_config_value(*found, "device.return_mode"), "dual") << variant;
    }
}

}  // namespace
}  // namespace zavrin::recording
