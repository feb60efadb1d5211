/*
 * Pins the helpers that name session files and those that measure and word free space, mostly
 * through tables of input and expected text. A label is cleaned first and then placed in the path
 * together with the start time; a free space estimate becomes the line shown to the operator.
 * Tests that measure a real volume use the temporary folder and leave wide margins, because other
 * programs write there at the same time.
 */
#include "recording/free_space.hpp"
#include "recording/session_naming.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace zavrin::recording {
namespace {

struct LabelCase {
    std::string label;
    std::string cleaned;
};

class SanitizeTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(SanitizeTest, CleansLabel) {
    EXPECT_EQ(sanitize_scan_name(GetParam().label), GetParam().cleaned);
}

// A run of blanks becomes one hyphen, other punctuation vanishes, and hyphens or underscores are
// trimmed at both ends. Hyphens typed in the label are not merged with those made from blanks, so
// "a - b" gives three. Bytes outside ASCII are dropped one by one, which leaves just the t of the
// accented label.
INSTANTIATE_TEST_SUITE_P(Labels, SanitizeTest,
                         ::testing::Values(LabelCase{"  North   field, plot #3 ", "North-field-plot-3"},
                                           LabelCase{"--a b--", "a-b"}, LabelCase{"_x_", "x"},
                                           LabelCase{"a - b", "a---b"}, LabelCase{"", ""},
                                           LabelCase{"!?#,.", ""}, LabelCase{"\xC3\xA9t\xC3\xA9", "t"},
                                           LabelCase{"tab\there", "tab-here"}));

TEST(SanitizeTest, LongLabelIsCutTo48ThenTrimmed) {
    std::string label(60, 'a');
    // The cut has to come before the trim: 60 characters become 48, the last of them this hyphen,
    // and trimming leaves 47. In the other order the name would end in a hyphen.
    label[47] = '-';  // the 48th character
    const std::string cleaned = sanitize_scan_name(label);
    EXPECT_EQ(cleaned, std::string(47, 'a'));
    EXPECT_EQ(sanitize_scan_name(std::string(60, 'b')).size(), 48u);
}

TEST(SessionPathTest, NameHoldsLabelAndTime) {
    const std::int64_t t = 1'700'000'000'123'456'700;
    EXPECT_EQ(new_session_path("/scans", t, "plot 3"),
              std::filesystem::path("/scans/sessions/zavrin-session-plot-3-1700000000123456700.mcap"));
    // An empty label takes its hyphen with it, so no double hyphen appears before the time.
    EXPECT_EQ(new_session_path("/scans", t, ""),
              std::filesystem::path("/scans/sessions/zavrin-session-1700000000123456700.mcap"));
    // The path depends on the arguments alone. Stepping aside for a name already taken is left to
    // the sink.
    EXPECT_EQ(new_session_path("/scans", t, "plot 3"), new_session_path("/scans", t, "plot 3"));
}

// The texts say GB for 2^30 bytes and MB for 2^20: 30'000'000 / 1'048'576 is 28.6 and is shown as
// 28, cut and not rounded.
constexpr std::uint64_t kGiB = 1ull << 30;

struct TextCase {
    std::optional<std::uint64_t> free;
    std::optional<double> seconds;
    std::string text;
};

class FreeSpaceTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FreeSpaceTextTest, Formats) {
    EXPECT_EQ(free_space_text({GetParam().free, GetParam().seconds}), GetParam().text);
}

// At 2 MiB a second 10 GiB last 5120 s, shown as 1.4 h; at 4 MiB a second they last 2560 s, which
// is 42.7 min and is cut to 42. Hours begin at exactly 3600 s.
INSTANTIATE_TEST_SUITE_P(
    Texts, FreeSpaceTextTest,
    ::testing::Values(
        TextCase{std::nullopt, std::nullopt, "Free space unknown for this location"},
        TextCase{10 * kGiB, std::nullopt, "10.0 GB free"},
        TextCase{10 * kGiB, 10.0 * kGiB / (2 << 20), "10.0 GB free, about 1.4 h of recording left"},
        TextCase{10 * kGiB, 10.0 * kGiB / (4 << 20), "10.0 GB free, about 42 min of recording left"},
        TextCase{10 * kGiB, 3600.0, "10.0 GB free, about 1.0 h of recording left"},
        // Below a gigabyte in megabytes, as the refusal of a start words the same room.
        TextCase{30'000'000, std::nullopt, "28 MB free"},
        TextCase{30'000'000, 60.0, "28 MB free, about 1 min of recording left"},
        // Never more room than there is.
        TextCase{10 * kGiB - 1, std::nullopt, "9.9 GB free"}));

TEST(FreeSpaceTest, UnusableRatesGiveNoTimeLeft) {
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    // NaN compares false with every number, so a test for rate <= 0 alone would let it through.
    // The free bytes must still be reported for all four rates.
    for (double rate : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        const FreeSpaceEstimate e = estimate_recording_time(here, rate);
        ASSERT_TRUE(e.free_bytes.has_value());
        EXPECT_FALSE(e.seconds_left.has_value()) << rate;
        EXPECT_EQ(free_space_text(e).find("recording left"), std::string::npos);
    }
}

TEST(FreeSpaceTest, MissingFolderReportsItsNearestExistingParent) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const auto missing = free_space_at(base / "zavrin-does-not-exist" / "deeper" / "sessions");
    const auto parent = free_space_at(base);
    ASSERT_TRUE(missing.has_value());
    ASSERT_TRUE(parent.has_value());
    // Both measure the same volume; other writers may change it a little in between.
    EXPECT_NEAR(double(*missing), double(*parent), 64.0 * 1024 * 1024);
    // An empty path has no parent to climb to, so the result is unknown rather than zero.
    EXPECT_FALSE(free_space_at("").has_value());
}

TEST(FreeSpaceTest, HasFreeSpaceComparesWithMinimum) {
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    const std::uint64_t free = *free_space_at(here);
    EXPECT_TRUE(has_free_space(here, 0));
    EXPECT_TRUE(has_free_space(here, free / 2));
    // 64 GiB above the measured figure leaves room for space being freed between the two
    // measurements.
    EXPECT_FALSE(has_free_space(here, free + 64 * kGiB));
    EXPECT_TRUE(has_free_space("", 1ull << 62));  // unknown counts as enough
}

TEST(FreeSpaceTest, CanCreateUnderFollowsTheNearestExistingFolder) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("zavrin-create-under-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base);
    const std::filesystem::path file = base / "not-a-folder";
    std::ofstream(file) << "x";
    EXPECT_TRUE(can_create_under(base));
    EXPECT_TRUE(can_create_under(base / "missing" / "sessions"));
    // A regular file where a folder should be can never hold a recording, whoever runs.
    EXPECT_FALSE(can_create_under(file));
    // The climb from the missing folder ends at the regular file, which exists but cannot hold a
    // folder.
    EXPECT_FALSE(can_create_under(file / "sessions"));
    EXPECT_FALSE(can_create_under(""));
    // No part of this relative path exists, and the working folder is not taken as its parent.
    EXPECT_FALSE(can_create_under("relative-and-missing"));
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace zavrin::recording
