// The replay indexes: cursor, remap phase, camera frame index and telemetry timeline.

#include "domain/packet_codec.hpp"
#include "replay/camera_frame_index.hpp"
#include "replay/remap_phase.hpp"
#include "replay/replay_cursor.hpp"
#include "replay/telemetry_collection.hpp"
#include "replay/telemetry_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zavrin::replay {
namespace {

// ---- ReplayCursor ----

struct StepCase {
    std::string name;
    std::uint64_t count;
    std::function<void(ReplayCursor&)> before;
    // Per next_step call: the range handed over (first, end) or none, then current after it.
    std::vector<std::tuple<std::optional<std::pair<std::uint64_t, std::uint64_t>>, std::uint64_t>> calls;
    std::uint64_t submitted_after;
};

TEST(ReplayCursorSteps, SequencesOfNextStep) {
    using R = std::pair<std::uint64_t, std::uint64_t>;
    const std::vector<StepCase> cases{
        {"caught up to the end",
         3,
         [](ReplayCursor&) {},
         {{R{0, 1}, 1}, {R{1, 2}, 2}, {R{2, 3}, 2}, {std::nullopt, 2}},
         3},
        {"behind after a seek back",
         10,
         [](ReplayCursor& c) {
             c.next_step();
             c.next_step();
             c.seek(0);
         },
         {{std::nullopt, 1}, {std::nullopt, 2}, {R{2, 3}, 3}},
         3},
        {"ahead after a seek forward",
         5,
         [](ReplayCursor& c) {
             c.next_step();
             c.seek(3);
         },
         {{std::nullopt, 4}, {std::nullopt, 4}},
         1},
        {"empty session", 0, [](ReplayCursor&) {}, {{std::nullopt, 0}, {std::nullopt, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayCursor cursor;
        cursor.reset(c.count);
        c.before(cursor);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const auto range = cursor.next_step();
            const auto& [want, current] = c.calls[i];
            ASSERT_EQ(range.has_value(), want.has_value()) << "call " << i;
            if (want) {
                EXPECT_EQ(range->first, want->first) << "call " << i;
                EXPECT_EQ(range->end, want->second) << "call " << i;
            }
            EXPECT_EQ(cursor.current, current) << "call " << i;
        }
        EXPECT_EQ(cursor.submitted, c.submitted_after);
    }
}

TEST(ReplayCursorBrowsing, EdgesChangeNothing) {
    ReplayCursor c;
    EXPECT_EQ(c.shown_position(), 0u);
    c.reset(4);
    c.step_back();
    EXPECT_EQ(c.current, 0u);
    c.seek(4);
    EXPECT_EQ(c.current, 0u);
    c.seek(3);
    EXPECT_EQ(c.current, 3u);
    c.step_forward();
    EXPECT_EQ(c.current, 3u);
    EXPECT_EQ(c.shown_position(), 4u);
    c.step_back();
    EXPECT_EQ(c.current, 2u);
    EXPECT_EQ(c.shown_position(), 3u);
    c.clamp_submitted(99);
    EXPECT_EQ(c.submitted, 4u);
    c.clamp_submitted(2);
    EXPECT_EQ(c.submitted, 2u);
    c.reset(7);
    EXPECT_EQ(c.count, 7u);
    EXPECT_EQ(c.current, 0u);
    EXPECT_EQ(c.submitted, 0u);
}

// ---- RemapPhase ----

TEST(RemapPhaseGuards, OnlyTheNamedTransitionsHappen) {
    using P = RemapPhase;
    const std::vector<P> all{P::Idle, P::Preparing, P::Submitting, P::Draining, P::Cancelling};
    for (const P start : all) {
        SCOPED_TRACE(static_cast<int>(start));
        P p = start;
        begin_submitting(p);
        EXPECT_EQ(p, start == P::Preparing ? P::Submitting : start);
        p = start;
        begin_draining(p);
        EXPECT_EQ(p, start == P::Submitting ? P::Draining : start);
        p = start;
        cancel(p);
        EXPECT_EQ(p, start == P::Idle ? P::Idle : P::Cancelling);
        EXPECT_EQ(remap_under_way(start), start != P::Idle);
    }
    EXPECT_EQ(static_cast<std::int32_t>(P::Cancelling), 4);
}

// ---- lookups at or before a time ----

camera::CameraFrame frame(std::uint64_t host, std::uint64_t source, std::size_t size, std::uint8_t tag = 0) {
    camera::CameraFrame f;
    f.host_receive_time_ns = host;
    f.source_time_ns = source;
    f.bytes.assign(size, tag);
    return f;
}

domain::ImuSample sample(std::uint64_t t, double tag = 0.0) {
    domain::ImuSample s;
    s.host_time_ns = t;
    s.accel = {tag, 0.0, 0.0};
    return s;
}

GnssFixRow fix_row(std::uint64_t t, double latitude, bool ok = true) {
    GnssFixRow row;
    row.host_time_ns = t;
    row.fix.latitude_deg = latitude;
    row.fix.longitude_deg = latitude * 2;
    row.fix.height_m = latitude * 3;
    row.fix.fix_ok = ok;
    return row;
}

struct LookupCase {
    std::string name;
    std::uint64_t t;
    std::optional<std::size_t> expected;  // position among the keys 100, 200, 200, 200, 300
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name << " t=" << c.t;
}

class AtOrBefore : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AtOrBefore, AllThreeListsAnswerAlike) {
    const std::vector<std::uint64_t> keys{100, 200, 200, 200, 300};
    std::vector<camera::CameraFrame> frames;
    std::vector<domain::ImuSample> samples;
    std::vector<GnssFixRow> rows;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Every other frame is keyed by its source time (no host time).
        frames.push_back(i % 2 == 0 ? frame(keys[i], 1, 1, std::uint8_t(i))
                                    : frame(0, keys[i], 1, std::uint8_t(i)));
        samples.push_back(sample(keys[i], double(i)));
        rows.push_back(fix_row(keys[i], double(i)));
    }
    CameraFrameIndex index;
    index.build(frames, 0, 0);
    TelemetryTimeline timeline;
    timeline.assign(samples, rows);

    const LookupCase& c = GetParam();
    const auto at = index.frame_at(c.t);
    const auto s = timeline.sample_at(c.t);
    const auto f = timeline.fix_at(c.t);
    ASSERT_EQ(at.has_value(), c.expected.has_value());
    ASSERT_EQ(s.has_value(), c.expected.has_value());
    ASSERT_EQ(f.has_value(), c.expected.has_value());
    if (!c.expected) return;
    EXPECT_EQ(*at, *c.expected);
    EXPECT_EQ(index.rows[*at].bytes.at(0), *c.expected);
    EXPECT_EQ(s->accel[0], double(*c.expected));
    EXPECT_EQ(f->fix.latitude_deg, double(*c.expected));
    EXPECT_EQ(f->host_time_ns, keys[*c.expected]);
}

INSTANTIATE_TEST_SUITE_P(Edges, AtOrBefore,
                         ::testing::Values(LookupCase{"before_first", 99, std::nullopt},
                                           LookupCase{"at_first", 100, 0}, LookupCase{"between", 150, 0},
                                           LookupCase{"equal_keys_give_the_last", 200, 3},
                                           LookupCase{"after_equal_keys", 250, 3},
                                           LookupCase{"at_last", 300, 4},
                                           LookupCase{"beyond_last", ~0ull, 4}),
                         [](const auto& info) { return info.param.name; });

TEST(AtOrBeforeEmpty, EmptyListsGiveNothing) {
    CameraFrameIndex index;
    TelemetryTimeline timeline;
    EXPECT_FALSE(index.frame_at(0).has_value());
    EXPECT_FALSE(index.frame_at(~0ull).has_value());
    EXPECT_FALSE(timeline.sample_at(5).has_value());
    EXPECT_FALSE(timeline.fix_at(5).has_value());
    EXPECT_FALSE(timeline.mean_valid_fix().has_value());
}

// ---- CameraFrameIndex thinning ----

struct ThinCase {
    std::string name;
    std::vector<std::size_t> sizes;
    std::uint64_t budget;
    std::vector<std::uint8_t> kept;  // tags of the kept frames, in time order
    bool thinned;
};

TEST(CameraFrameThinning, StrideFollowsTheBudgetRatio) {
    const std::vector<ThinCase> cases{
        {"equal to the budget", {10, 10, 10, 10, 10}, 50, {0, 1, 2, 3, 4}, false},
        {"one byte over: stride 2", {10, 10, 10, 10, 11}, 50, {0, 2, 4}, true},
        {"no limit", {100, 100}, 0, {0, 1}, false},
        {"one frame larger than the budget", {500}, 50, {0}, false},
        {"ratio 2.5 rounds up to 3", {10, 10, 10, 10, 10, 10, 10}, 28, {0, 3, 6}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<camera::CameraFrame> frames;
        std::uint64_t kept_bytes = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // Handed over newest first: build sorts them.
            const std::size_t tag = c.sizes.size() - 1 - i;
            frames.push_back(frame(1000 + tag, 0, c.sizes[tag], std::uint8_t(tag)));
        }
        for (const auto tag : c.kept) kept_bytes += c.sizes[tag];
        CameraFrameIndex index;
        index.build(std::move(frames), 2, c.budget);
        std::vector<std::uint8_t> tags;
        for (const auto& row : index.rows) tags.push_back(row.bytes.at(0));
        EXPECT_EQ(tags, c.kept);
        EXPECT_EQ(index.total_frames, c.sizes.size());
        EXPECT_EQ(index.kept_frames, c.kept.size());
        EXPECT_EQ(index.kept_bytes, kept_bytes);
        EXPECT_EQ(index.thinned, c.thinned);
        EXPECT_EQ(index.undecodable_messages, 2u);
    }
}

TEST(CameraFrameThinning, NoFramesKeepsTheUndecodableCountAndClearResets) {
    CameraFrameIndex index;
    index.build({}, 5, 100);
    EXPECT_TRUE(index.rows.empty());
    EXPECT_EQ(index.total_frames, 0u);
    EXPECT_EQ(index.undecodable_messages, 5u);
    EXPECT_FALSE(index.thinned);
    index.build({frame(1, 0, 10), frame(2, 0, 10)}, 1, 10);
    EXPECT_TRUE(index.thinned);
    index.clear();
    EXPECT_TRUE(index.rows.empty());
    EXPECT_EQ(index.total_frames + index.kept_frames + index.undecodable_messages + index.kept_bytes, 0u);
    EXPECT_FALSE(index.thinned);
}

TEST(CameraFrameOrdering, SourceTimeStandsInForAMissingHostTimeAndEqualKeysKeepOrder) {
    CameraFrameIndex index;
    index.build({frame(300, 1, 1, 0), frame(0, 200, 1, 1), frame(100, 999, 1, 2), frame(0, 300, 1, 3)}, 0, 0);
    std::vector<std::uint8_t> tags;
    for (const auto& row : index.rows) tags.push_back(row.bytes.at(0));
    EXPECT_EQ(tags, (std::vector<std::uint8_t>{2, 1, 0, 3}));
    EXPECT_EQ(camera::frame_time_ns(index.rows[1]), 200u);
}

// ---- TelemetryTimeline ----

std::vector<domain::ImuSample> evenly(std::uint64_t n, std::uint64_t first, std::uint64_t step) {
    std::vector<domain::ImuSample> out;
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(sample(first + i * step));
    return out;
}

TEST(ImuRate, CountsTheWindowAndDividesByItsWholeLength) {
    TelemetryTimeline timeline;
    // 200 Hz from time 0: at t = 1 s a 2 s window holds the 201 samples from 0 to 1 s.
    timeline.assign(evenly(1000, 0, 5'000'000), {});
    const ImuRate early = timeline.rate_over(1'000'000'000, 2'000'000'000);
    EXPECT_EQ(early.samples, 201u);
    EXPECT_DOUBLE_EQ(early.rate_hz, 201.0 / 2.0);
    const ImuRate later = timeline.rate_over(4'000'000'000, 2'000'000'000);
    EXPECT_EQ(later.samples, 401u);
    EXPECT_DOUBLE_EQ(later.rate_hz, 401.0 / 2.0);
    EXPECT_EQ(timeline.rate_over(0, 2'000'000'000).samples, 0u);
    EXPECT_EQ(timeline.rate_over(1'000, 0).samples, 0u);
    EXPECT_EQ(TelemetryTimeline{}.rate_over(1'000, 1'000).samples, 0u);
    EXPECT_EQ(timeline.rate_over(~0ull, 1'000).samples, 0u);  // a window after the last sample
}

struct TraceCase {
    std::string name;
    std::uint64_t samples_in_window;
    std::uint64_t max_points;
    std::size_t points;
};

TEST(ImuTrace, StrideKeepsThePointCountWithinTheLimit) {
    const std::vector<TraceCase> cases{
        {"exactly the limit", 240, 240, 240}, {"one over: stride 2", 241, 240, 121},
        {"stride 3", 481, 240, 161},          {"fewer than the limit", 10, 240, 10},
        {"limit of one", 50, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelemetryTimeline timeline;
        // Samples every 1000 ns from 1000 ns; the window [t - w, t] holds exactly the last n.
        const std::uint64_t t = 1'000'000;
        const std::uint64_t first = t - (c.samples_in_window - 1) * 1000;
        auto samples = evenly(c.samples_in_window, first, 1000);
        for (auto& s : samples) {
            s.accel = {3.0, 4.0, 0.0};
            s.gyro = {0.0, 1.0, 0.0};
        }
        timeline.assign(std::move(samples), {});
        const std::uint64_t window = (c.samples_in_window - 1) * 1000;
        const auto points = timeline.trace(t, window, c.max_points);
        ASSERT_EQ(points.size(), c.points);
        EXPECT_DOUBLE_EQ(points.front().u, 0.0);  // the first sample sits on the window start
        EXPECT_DOUBLE_EQ(points.front().accel, 5.0);
        EXPECT_DOUBLE_EQ(points.front().gyro, 1.0);
        for (std::size_t i = 1; i < points.size(); ++i) EXPECT_LT(points[i - 1].u, points[i].u);
    }
}

TEST(ImuTrace, SampleAtTheCursorHasUOneAndZeroArgumentsGiveNothing) {
    TelemetryTimeline timeline;
    timeline.assign(evenly(3, 1000, 1000), {});           // 1000, 2000, 3000
    const auto points = timeline.trace(3000, 4000, 240);  // window clamped to [0, 3000]
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].u, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(points[2].u, 1.0);
    EXPECT_TRUE(timeline.trace(0, 4000, 240).empty());
    EXPECT_TRUE(timeline.trace(3000, 0, 240).empty());
    EXPECT_TRUE(timeline.trace(3000, 4000, 0).empty());
    EXPECT_TRUE(timeline.trace(500, 100, 240).empty());
}

TEST(GnssRows, MeanOfValidFixesOnly) {
    TelemetryTimeline timeline;
    timeline.assign({}, {fix_row(3, 30.0), fix_row(1, 10.0), fix_row(2, 99.0, false)});
    EXPECT_EQ(timeline.gnss_rows.front().host_time_ns, 1u);
    const auto mean = timeline.mean_valid_fix();
    ASSERT_TRUE(mean.has_value());
    EXPECT_DOUBLE_EQ(mean->latitude_deg, 20.0);
    EXPECT_DOUBLE_EQ(mean->longitude_deg, 40.0);
    EXPECT_DOUBLE_EQ(mean->height_m, 60.0);
    EXPECT_TRUE(mean->fix_ok);
    EXPECT_EQ(mean->satellites, 0);
    EXPECT_EQ(mean->height_msl_m, 0.0);

    timeline.assign({}, {fix_row(1, 10.0, false), fix_row(2, 20.0, false)});
    EXPECT_FALSE(timeline.mean_valid_fix().has_value());
    timeline.clear();
    EXPECT_TRUE(timeline.gnss_rows.empty());
}

// ---- collecting the telemetry of a session's packets ----

TEST(TelemetryCollection, DecodesOnlyImuAndGnssFixPackets) {
    std::vector<domain::RawPacket> packets;
    packets.push_back({domain::encode_imu_packet(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 77), 2000});
    gnss::GnssFix fix;
    fix.latitude_deg = 47.5;
    fix.fix_ok = true;
    packets.push_back({domain::encode_gnss_fix_packet(fix, 88), 1000});
    std::vector<domain::RawPoint> points(4);
    packets.push_back({domain::encode_point_packet(points, 99), 1500});
    packets.push_back({domain::encode_odometry_packet(1, 2, 3, 0, 0, 0, 1, 99), 1600});
    domain::RawPacket broken = packets[0];
    broken.bytes.resize(30);  // an IMU packet cut short
    packets.push_back(broken);
    packets.push_back({{1, 2, 3}, 5});  // shorter than a header

    const TelemetryRows rows = collect_telemetry(packets);
    ASSERT_EQ(rows.imu_samples.size(), 1u);
    EXPECT_EQ(rows.imu_samples[0].host_time_ns, 2000u);
    EXPECT_DOUBLE_EQ(rows.imu_samples[0].accel[2], 9.81);
    ASSERT_EQ(rows.gnss_rows.size(), 1u);
    EXPECT_EQ(rows.gnss_rows[0].host_time_ns, 1000u);
    EXPECT_EQ(rows.gnss_rows[0].fix.latitude_deg, 47.5);
    EXPECT_TRUE(rows.gnss_rows[0].fix.fix_ok);
}

}  // namespace
}  // namespace zavrin::replay
