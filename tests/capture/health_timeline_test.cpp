#include "capture/health_timeline.hpp"

#include "capture/stream_rates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace zavrin::capture {
namespace {

using L = LaneState;

constexpr std::int64_t kSecondNs = 1'000'000'000;

// Cumulative snapshots from per-second increases of points and events, and drops.
// `held` marks the seconds at whose end the capture was paused or had ended.
std::vector<TelemetrySnapshot> cumulative(const std::vector<std::uint64_t>& point_steps,
                                          const std::vector<std::uint64_t>& drop_steps = {},
                                          const std::vector<bool>& held = {}) {
    std::vector<TelemetrySnapshot> out(1);
    for (std::size_t i = 0; i < point_steps.size(); ++i) {
        TelemetrySnapshot next = out.back();
        next.steady_ns += kSecondNs;
        next.points += point_steps[i];
        next.imu += point_steps[i];
        next.map += point_steps[i] > 0 ? 1 : 0;
        next.dropped += i < drop_steps.size() ? drop_steps[i] : 0;
        next.streams_expected = !(i < held.size() && held[i]);
        out.push_back(next);
    }
    return out;
}

HealthTimeline timeline_of(const std::vector<TelemetrySnapshot>& snapshots) {
    HealthTimeline timeline;
    for (const auto& s : snapshots) timeline.push(s);
    return timeline;
}

std::vector<L> lane_states(const HealthTimeline& timeline, std::size_t lane) {
    std::vector<L> out;
    for (const auto& s : timeline.samples()) out.push_back(s.lanes[lane]);
    return out;
}

TEST(HealthTimelinePush, FirstSnapshotIsOnlyTheReference) {
    HealthTimeline timeline;
    timeline.push({});
    EXPECT_EQ(timeline.size(), 0u);
    EXPECT_FALSE(timeline.latest(0).has_value());
    EXPECT_TRUE(timeline.recent_values(0).empty());
    EXPECT_TRUE(timeline.segments(0, 240).empty());
}

// Outside a capture a second is skipped when it would only repeat the silence the newest sample
// records; the first silent second is kept, so a lane still shows that its stream stopped.
TEST(HealthTimelinePush, RepeatsSilenceOnlyAfterASilentSample) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> point_steps;  // the seconds pushed so far
        std::uint64_t next_points;               // points added in the second asked about
        std::uint64_t next_events;               // events noted in it
        bool repeats;
    };
    const Case cases[] = {
        {"no sample yet", {}, 0, 0, false},
        {"after a second that delivered", {5}, 0, 0, false},
        {"after a silent second", {5, 0}, 0, 0, true},
        {"points again", {5, 0}, 3, 0, false},
        {"an event noted", {5, 0}, 0, 1, false},
        {"silent from the start", {0}, 0, 0, true},
    };
    for (const Case& c : cases) {
        const std::vector<TelemetrySnapshot> pushed = cumulative(c.point_steps);
        const HealthTimeline timeline = timeline_of(pushed);
        TelemetrySnapshot next = pushed.back();
        next.points += c.next_points;
        next.imu += c.next_points;
        next.events += c.next_events;
        EXPECT_EQ(timeline.repeats_silence(next), c.repeats) << c.name;
    }
}

struct LaneCase {
    const char* name;
    std::vector<std::uint64_t> points;
    std::vector<std::uint64_t> drops;
    std::vector<L> expected;
    std::vector<bool> held = {};
};

void PrintTo(const LaneCase& c, std::ostream* os) {
    *os << c.name;
}

class PointsLane : public ::testing::TestWithParam<LaneCase> {};

TEST_P(PointsLane, StatesFollowTheStream) {
    const LaneCase& c = GetParam();
    EXPECT_EQ(lane_states(timeline_of(cumulative(c.points, c.drops, c.held)), 0), c.expected);
}

// The IMU and map lanes follow the same rule as the points lane, pauses and stops included;
// only the points lane warns of the recorder's drops.
TEST_P(PointsLane, ImuAndMapLanesFollowTheSameRule) {
    const LaneCase& c = GetParam();
    std::vector<L> expected = c.expected;
    std::replace(expected.begin(), expected.end(), L::Warning, L::Flowing);
    const HealthTimeline timeline = timeline_of(cumulative(c.points, c.drops, c.held));
    EXPECT_EQ(lane_states(timeline, 1), expected);
    EXPECT_EQ(lane_states(timeline, 4), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PointsLane,
    ::testing::Values(
        LaneCase{"NeverDeliveredStaysNoData", {0, 0, 0}, {}, {L::NoData, L::NoData, L::NoData}},
        LaneCase{"DeliveredThenStoppedIsAGap", {0, 5, 0, 0}, {}, {L::NoData, L::Flowing, L::Gap, L::Gap}},
        LaneCase{
            "DropsWarnEvenWhilePointsArrive", {5, 5, 5}, {0, 2, 0}, {L::Flowing, L::Warning, L::Flowing}},
        LaneCase{"PausedSilenceIsNoGap",
                 {5, 0, 0, 5},
                 {},
                 {L::Flowing, L::NoData, L::NoData, L::Flowing},
                 {false, true, true, false}},
        LaneCase{"StoppedSilenceIsNoGap",
                 {5, 5, 0, 0, 0},
                 {},
                 {L::Flowing, L::Flowing, L::NoData, L::NoData, L::NoData},
                 {false, false, true, true, true}},
        LaneCase{"SilenceAfterResumeIsAGapAgain",
                 {5, 0, 0},
                 {},
                 {L::Flowing, L::NoData, L::Gap},
                 {false, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HealthTimelinePush, CounterThatFellGivesNoNegativeRateAndEventsWarnTheDiagnosticsLane) {
    TelemetrySnapshot a;
    a.points = 1000;
    a.bytes = 3'000'000;
    TelemetrySnapshot b = a;
    b.steady_ns += kSecondNs;
    b.points = 10;  // the worker was reset
    b.bytes = 5'000'000;
    b.events = 1;
    TelemetrySnapshot c = b;
    c.steady_ns += kSecondNs;
    c.points = 110;
    HealthTimeline timeline = timeline_of({a, b, c});
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_EQ(timeline.samples()[0].values[0], 0.0);
    EXPECT_DOUBLE_EQ(*timeline.samples()[0].values[2], 2.0);
    EXPECT_EQ(timeline.samples()[0].lanes[5], L::Warning);
    EXPECT_EQ(timeline.samples()[1].lanes[5], L::NoData);
    EXPECT_EQ(timeline.latest(0), 100.0);
}

struct LateSampleCase {
    const char* name;
    std::int64_t apart_ns;  // from the sample before
    std::uint64_t points;   // received in that time
    std::uint64_t imu;
    std::uint64_t bytes;
    double point_rate;  // per second
    double imu_rate;
    double write_rate;  // MB per second
};

class HealthTimelineLateSample : public ::testing::TestWithParam<LateSampleCase> {};

// A thread held up (a window being resized) takes the next sample late, with more counted since
// the one before: the rate stays the stream's.
TEST_P(HealthTimelineLateSample, RatesArePerSecondOfTimeNotPerSample) {
    const LateSampleCase& c = GetParam();
    TelemetrySnapshot a;
    a.steady_ns = 50 * kSecondNs;
    TelemetrySnapshot b = a;
    b.steady_ns += c.apart_ns;
    b.points = c.points;
    b.imu = c.imu;
    b.bytes = c.bytes;
    const HealthTimeline timeline = timeline_of({a, b});
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_DOUBLE_EQ(*timeline.latest(0), c.point_rate);
    EXPECT_DOUBLE_EQ(*timeline.latest(1), c.imu_rate);
    EXPECT_DOUBLE_EQ(*timeline.latest(2), c.write_rate);
}

INSTANTIATE_TEST_SUITE_P(Spans, HealthTimelineLateSample,
                         ::testing::Values(LateSampleCase{"OnTime", kSecondNs, 225'000, 200, 3'000'000,
                                                          225'000.0, 200.0, 3.0},
                                           LateSampleCase{"TwiceAsLate", 2 * kSecondNs, 450'000, 400,
                                                          6'000'000, 225'000.0, 200.0, 3.0},
                                           LateSampleCase{"ALittleLate", 1'250'000'000, 281'250, 250,
                                                          2'500'000, 225'000.0, 200.0, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StampedRateCase {
    const char* name;
    // What reached the mapping worker's counters in the second between the two samples.
    std::uint64_t points_counted;
    std::uint64_t imu_counted;
};

void PrintTo(const StampedRateCase& c, std::ostream* os) {
    *os << c.name;
}

class HealthTimelineStampedRates : public ::testing::TestWithParam<StampedRateCase> {};

// The device stamped a steady second of its stream: 96 points every 0.4 ms and an IMU reading
// every 5 ms. Whatever the counters did in that second, bunched ahead of it or fallen behind, the
// rates its stamps give are the sample's as they are; only without them do the counters stand in.
TEST_P(HealthTimelineStampedRates, StandAsTheyAreWhateverTheCountersDid) {
    const StampedRateCase& c = GetParam();
    constexpr std::int64_t kTakenNs = 51 * kSecondNs;
    StreamRate points;
    StreamRate imu;
    for (std::uint64_t stamp = 0; stamp <= 1'000'000'000; stamp += 400'000) points.note(stamp, 96, kTakenNs);
    for (std::uint64_t stamp = 0; stamp <= 1'000'000'000; stamp += 5'000'000) imu.note(stamp, 1, kTakenNs);
    TelemetrySnapshot a;
    a.steady_ns = 50 * kSecondNs;
    TelemetrySnapshot b = a;
    b.steady_ns = kTakenNs;
    b.points = c.points_counted;
    b.imu = c.imu_counted;
    b.point_rate = points.per_second(kTakenNs);
    b.imu_rate = imu.per_second(kTakenNs);
    ASSERT_TRUE(b.point_rate && b.imu_rate);
    const HealthTimeline timeline = timeline_of({a, b});
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_DOUBLE_EQ(*timeline.latest(0), 240'000.0);
    EXPECT_DOUBLE_EQ(*timeline.latest(1), 200.0);
    EXPECT_EQ(timeline.samples()[0].lanes[0], L::Flowing);
}

INSTANTIATE_TEST_SUITE_P(Counters, HealthTimelineStampedRates,
                         ::testing::Values(
                             // Three seconds of points reached the worker at once, and few readings.
                             StampedRateCase{"PointsBunchedImuBehind", 720'000, 40},
                             // The worker fell behind on the points while the readings bunched.
                             StampedRateCase{"PointsBehindImuBunched", 60'000, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside a capture the bridge leaves out the seconds that only repeat a silence, as it does
// here; the first rate after a minute of them is the stream's, not a sixtieth of it.
TEST(HealthTimelinePush, TheFirstRateAfterALongSilenceIsTheStreams) {
    std::vector<TelemetrySnapshot> snapshots = cumulative({240'000, 240'000, 0});
    HealthTimeline timeline = timeline_of(snapshots);
    TelemetrySnapshot next = snapshots.back();
    for (int second = 0; second < 60; ++second) {
        next.steady_ns += kSecondNs;
        ASSERT_TRUE(timeline.repeats_silence(next)) << second;
        timeline.skip(next);
    }
    next.steady_ns += kSecondNs;
    next.points += 240'000;
    next.imu += 240'000;
    ASSERT_FALSE(timeline.repeats_silence(next));
    timeline.push(next);
    EXPECT_DOUBLE_EQ(*timeline.latest(0), 240'000.0);
    EXPECT_DOUBLE_EQ(*timeline.latest(1), 240'000.0);
}

// While the stamps still give a rate (the stream stopped moments ago), a second without new
// counts is no silence to leave out: the rate shown falls to 0 before the samples pause.
TEST(HealthTimelinePush, ASecondThatStillShowsARateIsNoSilence) {
    const std::vector<TelemetrySnapshot> snapshots = cumulative({5, 0});
    const HealthTimeline timeline = timeline_of(snapshots);
    TelemetrySnapshot next = snapshots.back();
    next.steady_ns += kSecondNs;
    ASSERT_TRUE(timeline.repeats_silence(next));
    next.point_rate = 240'000.0;
    EXPECT_FALSE(timeline.repeats_silence(next));
    next.point_rate = 0.0;
    next.imu_rate = 200.0;
    EXPECT_FALSE(timeline.repeats_silence(next));
}

TEST(HealthTimelinePush, ASnapshotTakenNoLaterThanThePreviousIsIgnored) {
    TelemetrySnapshot a;
    a.steady_ns = kSecondNs;
    TelemetrySnapshot b = a;
    b.points = 500;
    const HealthTimeline timeline = timeline_of({a, b});
    EXPECT_EQ(timeline.size(), 0u);
}

TEST(HealthTimelinePush, ClearForgetsTheReferenceAndWhatWasSeen) {
    HealthTimeline timeline = timeline_of(cumulative({5, 0}));
    timeline.clear();
    for (const auto& s : cumulative({0, 0})) timeline.push(s);
    EXPECT_EQ(lane_states(timeline, 0), (std::vector<L>{L::NoData, L::NoData}));
}

struct SegmentCase {
    const char* name;
    std::vector<std::uint64_t> points;  // 0: no points that second
    std::size_t buckets;
    std::vector<LaneSegment> expected;
};

class LaneSegments : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(LaneSegments, BucketsTakeTheHighestStateAndMergeNeighbours) {
    const SegmentCase& c = GetParam();
    const auto segments = timeline_of(cumulative(c.points)).segments(0, c.buckets);
    ASSERT_EQ(segments.size(), c.expected.size());
    double covered = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_NEAR(segments[i].start, c.expected[i].start, 1e-12) << i;
        EXPECT_NEAR(segments[i].width, c.expected[i].width, 1e-12) << i;
        EXPECT_EQ(segments[i].state, c.expected[i].state) << i;
        if (i > 0) {
            EXPECT_NE(segments[i].state, segments[i - 1].state);
        }
        covered += segments[i].width;
    }
    if (!segments.empty()) {
        EXPECT_NEAR(covered, 1.0, 1e-12);
    }
}

std::vector<std::uint64_t> alternating(std::size_t n) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(i % 2 == 0 ? 5 : 0);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Buckets, LaneSegments,
    ::testing::Values(
        SegmentCase{"FlowFlowGapGapFlow",
                    {1, 1, 0, 0, 1},
                    240,
                    {{0.0, 0.4, L::Flowing}, {0.4, 0.4, L::Gap}, {0.8, 0.2, L::Flowing}}},
        SegmentCase{"ThreeSamplesThreeBuckets",
                    {1, 0, 1},
                    240,
                    {{0.0, 1.0 / 3, L::Flowing}, {1.0 / 3, 1.0 / 3, L::Gap}, {2.0 / 3, 1.0 / 3, L::Flowing}}},
        // 480 samples alternating flowing and gap: each of the 240 buckets spans a pair and
        // takes the gap, so one segment remains.
        SegmentCase{"TwoSamplesPerBucket", alternating(480), 240, {{0.0, 1.0, L::Gap}}},
        SegmentCase{"NoBuckets", {1, 1}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HealthTimelineValues, RecentValuesAreTheNewestFourteenAndAbsentOnesReadZero) {
    std::vector<std::uint64_t> steps;
    for (std::uint64_t i = 0; i < 20; ++i) steps.push_back(i);
    HealthTimeline timeline = timeline_of(cumulative(steps));
    const auto recent = timeline.recent_values(0);
    ASSERT_EQ(recent.size(), 14u);
    EXPECT_EQ(recent.front(), 6.0);
    EXPECT_EQ(recent.back(), 19.0);
    EXPECT_EQ(timeline.recent_values(3), std::vector<double>(14, 0.0));
    EXPECT_FALSE(timeline.latest(3).has_value());
}

}  // namespace
}  // namespace zavrin::capture
