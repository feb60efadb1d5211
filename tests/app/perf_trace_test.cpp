/*
 * Checks the text and numbers a PerfTrace gives for values recorded by stage, without waiting for
 * real time. The fixture gives the trace a clock variable that the test advances and a vector that
 * keeps each text put out. Tests record values, move the clock or ask for the summary, then mostly
 * compare whole strings, so a change of format, stage order or rounding fails here too.
 */
#include "platform/perf_trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::platform {
namespace {

// A trace whose clock the test moves and whose output it keeps.
struct TraceFixture {
    // Starting above zero shows that the first second is not counted from clock zero: the first
    // record, at 5 s, prints nothing.
    std::int64_t now_ns = 5'000'000'000;
    std::vector<std::string> outputs;
    // Both lambdas hold this, so the fixture must stay where it was built: a copy's trace would
    // still read and fill the original.
    PerfTrace trace{[this](const std::string& text) { outputs.push_back(text); }, [this] { return now_ns; }};
};

TEST(PerfTrace, StageNames) {
    EXPECT_STREQ(perf_stage_name(0), "frame_interval_ms");
    EXPECT_STREQ(perf_stage_name(10), "queue_depth");
    EXPECT_STREQ(perf_stage_name(21), "map_loop_keyframe_ms");
    EXPECT_STREQ(perf_stage_name(22), "");
}

TEST(PerfTrace, PercentilesTakeTheLowerNeighbour) {
    EXPECT_EQ(perf_percentile({}, 0.5), 0.0);
    EXPECT_EQ(perf_percentile({1, 2, 3, 4}, 0.5), 2.0);
    // 0.95 of the last index, 3, is 2.85, which is cut to index 2, the value 3; nothing is
    // interpolated.
    EXPECT_EQ(perf_percentile({1, 2, 3, 4}, 0.95), 3.0);
    EXPECT_EQ(perf_percentile({1, 2, 3, 4}, 0.99), 3.0);
    EXPECT_EQ(perf_percentile({7}, 0.99), 7.0);
}

TEST(PerfTrace, PrintsOnePerSecondLineWithActiveStagesOnly) {
    TraceFixture fixture;
    fixture.trace.record(kPerfRenderMs, 2.0);
    fixture.trace.record(kPerfRenderMs, 4.0);
    fixture.now_ns += 999'999'999;
    fixture.trace.record(kPerfFrameIntervalMs, 16.0);
    EXPECT_TRUE(fixture.outputs.empty());
    // This completes exactly one second, and the record that finds it over is itself in the line:
    // 2, 4 and 6 give n=3 and avg=4.00.
    fixture.now_ns += 1;
    fixture.trace.record(kPerfRenderMs, 6.0);
    ASSERT_EQ(fixture.outputs.size(), 1u);
    EXPECT_EQ(fixture.outputs[0],
              "[perf] frame_interval_ms n=1 avg=16.00 max=16.0 render_ms n=3 avg=4.00 max=6.0\n");
    fixture.now_ns += 1'000'000'000;
    fixture.trace.record(kPerfQueueDepth, 3.0);
    ASSERT_EQ(fixture.outputs.size(), 2u);
    EXPECT_EQ(fixture.outputs[1], "[perf] queue_depth n=1 avg=3.00 max=3.0\n");
    fixture.trace.record(99, 1.0);  // out of range: ignored
    fixture.trace.record(-1, 1.0);
}

TEST(PerfTrace, SummaryCountsAndPercentiles) {
    TraceFixture fixture;
    for (const double value : {1.0, 2.0, 3.0, 4.0}) {
        fixture.trace.record(kPerfSynchronizeMs, value);
    }
    // The limits are strict: 8.4 is not over 8.4, which leaves 3. Nor does 33.2 count under >33,
    // so the limit behind that label is at least 33.2 and below 33.5.
    for (const double value : {8.4, 33.2, 33.5, 120.0}) {
        fixture.trace.record(kPerfGuiLatenessMs, value);
    }
    fixture.trace.print_summary();
    ASSERT_EQ(fixture.outputs.size(), 1u);
    EXPECT_EQ(fixture.outputs[0],
              "[perf] ---- summary ----\n"
              "[perf] synchronize_ms     n=4 total=10.0 median=2.00 p95=3.00 p99=3.00 max=4.0 >8.4:0 >16.7:0 "
              ">33:0 >100:0\n"
              "[perf] gui_lateness_ms    n=4 total=195.1 median=33.20 p95=33.50 p99=33.50 max=120.0 >8.4:3 "
              ">16.7:3 >33:2 >100:1\n");
}

TEST(PerfTrace, SummaryWithoutSamplesIsTheHeaderAlone) {
    TraceFixture fixture;
    fixture.trace.print_summary();
    ASSERT_EQ(fixture.outputs.size(), 1u);
    EXPECT_EQ(fixture.outputs[0], "[perf] ---- summary ----\n");
}

// A capture at the sensor's full rate records millions of values per stage: the summary still
// counts every one of them, while what the trace holds for the percentiles stays bounded.
TEST(PerfTrace, LongRunKeepsBoundedValuesAndExactCounts) {
    TraceFixture fixture;
    constexpr int kValues = 1'000'000;
    // A thousand rounds of 0..999 total 1000 x 499,500, and the 991 values 9..999 make 991,000
    // over 8.4.
    for (int i = 0; i < kValues; ++i) {
        fixture.trace.record(kPerfMapEstimatorMs, static_cast<double>(i % 1000));
    }
    EXPECT_LE(fixture.trace.kept_values(kPerfMapEstimatorMs), PerfTrace::kKeptValuesPerStage);
    EXPECT_EQ(fixture.trace.kept_values(kPerfRenderMs), 0u);

    fixture.outputs.clear();
    fixture.trace.print_summary();
    ASSERT_EQ(fixture.outputs.size(), 1u);
    const std::string& summary = fixture.outputs[0];
    EXPECT_NE(summary.find("map_estimator_ms   n=1000000 total=499500000.0 median="), std::string::npos)
        << summary;
    EXPECT_NE(summary.find(" max=999.0 >8.4:991000 >16.7:983000 >33:966000 >100:899000\n"), std::string::npos)
        << summary;
    // The values run evenly over 0..999, so the percentiles of an even share lie near 499, 949, 989.
    const struct {
        const char* label;
        double expected;
    } percentiles[] = {{" median=", 499.0}, {" p95=", 949.0}, {" p99=", 989.0}};
    for (const auto& p : percentiles) {
        const std::size_t at = summary.find(p.label);
        ASSERT_NE(at, std::string::npos) << p.label;
        // stod stops at the space after the number. The margin of 10 allows for percentiles taken
        // from only part of the values.
        EXPECT_NEAR(std::stod(summary.substr(at + std::string(p.label).size())), p.expected, 10.0) << p.label;
    }
}

}  // namespace
}  // namespace zavrin::platform
