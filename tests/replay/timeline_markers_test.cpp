/*
 * Checks where events land on a replay timeline that runs from 0 to 1. TimelineMarkers is given a
 * span and then compares pairs of samples, adding marks for what changed between them; set_span
 * comes before update here because a scan time has no position without a span. gap_marks is a
 * separate free function that places pauses by packet index rather than by time. Two parameter
 * tables hold the edge cases of both.
 */
#include "replay/timeline_markers.hpp"

#include <ostream>

#include <gtest/gtest.h>

namespace zavrin::replay {
namespace {

constexpr std::uint64_t s = 1'000'000'000;

TEST(TimelineMarkers, OneMarkerPerKindAndPollAtTheNewestScan) {
    TimelineMarkers markers;
    markers.set_span(10 * s, 20 * s);
    // The mark takes the later sample's scan time: (15 - 10) / (20 - 10) = 0.5, where the earlier
    // sample's 12 s would give 0.2.
    MarkerSample before{3, 0, true, 0.9, 12 * s};
    MarkerSample after{5, 2, true, 0.2, 15 * s};  // two loops, two rejections, turned degenerate
    EXPECT_TRUE(markers.update(before, after));
    ASSERT_EQ(markers.markers().size(), 3u);
    EXPECT_EQ(markers.markers()[0].kind, "loop");
    EXPECT_EQ(markers.markers()[1].kind, "rejected");
    EXPECT_EQ(markers.markers()[2].kind, "degenerate");
    for (const auto& m : markers.markers()) EXPECT_DOUBLE_EQ(m.position, 0.5);

    // A degenerate episode marks only its start; a poll that is not degenerate re-arms it.
    MarkerSample still = after;
    still.last_scan_time = 16 * s;
    // Same counts and observability still 0.2, so nothing new has begun. The samples here show
    // that 0.2 counts as degenerate and 0.5 does not.
    EXPECT_FALSE(markers.update(after, still));
    MarkerSample clear = still;
    clear.observability = 0.5;
    EXPECT_FALSE(markers.update(still, clear));
    EXPECT_TRUE(markers.update(clear, still));
    // Degenerate geometry while not tracking is no marker.
    MarkerSample lost = still;
    lost.tracking = false;
    MarkerSample lost_low = lost;
    lost_low.observability = 0.1;
    EXPECT_FALSE(markers.update(clear, lost_low));
}

struct PlaceCase {
    const char* name;
    std::uint64_t first, last, scan;
    bool placed;
    double position;
};

class MarkerPlacement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(MarkerPlacement, OnlyScansInsideAKnownSpanArePlaced) {
    const PlaceCase& c = GetParam();
    TimelineMarkers markers;
    markers.set_span(c.first, c.last);
    // Tracking is off and observability stays at 1.0, so the first count rising from 0 to 1 is the
    // one event, and the scan time decides whether it is placed.
    const bool added = markers.update({0, 0, false, 1.0, 0}, {1, 0, false, 1.0, c.scan});
    EXPECT_EQ(added, c.placed);
    if (c.placed) {
        EXPECT_DOUBLE_EQ(markers.markers().back().position, c.position);
    }
}

// A scan past the end is clamped, 25 s giving 1.5 and then 1.0, but one before the start is
// dropped rather than moved to 0. An empty span has no length to divide by, so it takes no marks.
INSTANTIATE_TEST_SUITE_P(Replay, MarkerPlacement,
                         ::testing::Values(PlaceCase{"inside", 10 * s, 20 * s, 12 * s, true, 0.2},
                                           PlaceCase{"after_the_end", 10 * s, 20 * s, 25 * s, true, 1.0},
                                           PlaceCase{"no_scan_yet", 10 * s, 20 * s, 0, false, 0},
                                           PlaceCase{"before_the_start", 10 * s, 20 * s, 9 * s, false, 0},
                                           PlaceCase{"empty_span", 10 * s, 10 * s, 10 * s, false, 0},
                                           PlaceCase{"no_sensor_times", 0, 0, 5 * s, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimelineMarkers, KeepsTheNewestFourHundred) {
    TimelineMarkers markers;
    markers.set_span(0, 1000 * s);
    // Update i adds one mark at i / 1000. The 401st pushes out the oldest, at 0.001, which leaves
    // 0.002 to 0.401.
    for (std::uint64_t i = 1; i <= 401; ++i) markers.update({i - 1, 0, false, 1, 0}, {i, 0, false, 1, i * s});
    ASSERT_EQ(markers.markers().size(), TimelineMarkers::max_markers);
    EXPECT_DOUBLE_EQ(markers.markers().front().position, 0.002);
    EXPECT_DOUBLE_EQ(markers.markers().back().position, 0.401);
}

struct GapCase {
    const char* name;
    ReadGap gap;
    std::vector<std::uint64_t> host_times;
    GapMark mark;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// GapCase.
void PrintTo(const GapCase& c, std::ostream* out) {
    *out << c.name;
}

class GapPlacement : public testing::TestWithParam<GapCase> {};

// A gap sits on the playhead's scale halfway between the packets either side of it, so the
// playhead crosses it between them; one at an end of the recording has no length.
TEST_P(GapPlacement, LiesBetweenThePacketsEitherSideOfIt) {
    const GapCase& c = GetParam();
    const std::vector<GapMark> marks = gap_marks(std::vector<ReadGap>{c.gap}, c.host_times);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_DOUBLE_EQ(marks[0].position, c.mark.position);
    EXPECT_DOUBLE_EQ(marks[0].seconds, c.mark.seconds);
}

constexpr std::uint64_t kSecond = 1'000'000'000;

// Positions count packets, not seconds. In the first case the gap lies between indexes 1 and 2 of
// 0 to 4, so it sits at 1.5 / 4 = 0.375; by time it would be about 0.417. A missing end gives -1
// seconds, and a single packet gives position 0 but keeps the known length.
INSTANTIATE_TEST_SUITE_P(
    Replay, GapPlacement,
    testing::Values(
        GapCase{"inside",
                {2 * kSecond, 5 * kSecond},
                {kSecond, 2 * kSecond, 5 * kSecond, 6 * kSecond, 7 * kSecond},
                {0.375, 3.0}},
        GapCase{"after_the_first_packet",
                {kSecond, 3 * kSecond},
                {kSecond, 3 * kSecond, 4 * kSecond},
                {0.25, 2.0}},
        GapCase{"before_the_first_packet", {std::nullopt, kSecond}, {kSecond, 2 * kSecond}, {0.0, -1.0}},
        GapCase{"past_the_last_packet", {2 * kSecond, std::nullopt}, {kSecond, 2 * kSecond}, {1.0, -1.0}},
        GapCase{"one_packet", {kSecond, 2 * kSecond}, {2 * kSecond}, {0.0, 1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without packets there is no scale to place a gap on, so it is dropped even though both its ends
// are known.
TEST(GapPlacement, NoPacketsNoMarks) {
    EXPECT_TRUE(gap_marks(std::vector<ReadGap>{{kSecond, 2 * kSecond}}, {}).empty());
}

}  // namespace
}  // namespace zavrin::replay
