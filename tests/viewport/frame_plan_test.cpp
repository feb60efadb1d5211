// The frame plan: grid and marker vertices, culling and detail under the budget, the adaptive
// budget, colour ranges and the chunk table's upload plans.
#include "viewport/frame_plan.hpp"
#include "viewport/chunk_table.hpp"
#include "viewport/view_camera.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace zavrin::desktop {
namespace {

// Fixes the numbers that the viewport's frame planning must produce, with no window or GPU
// involved. Each test feeds plain inputs to a free function or a small stateful budget object and
// compares the result with values worked out by hand. The draw-list tests share two builders, one
// for a chunk's sphere and one for a camera on the negative x axis, so distances can be read off
// the coordinates. The two budgets carry state from one reading to the next, so their tests depend
// on the order of the calls. The chunk table works in two steps: an upload is planned, then
// committed.
TEST(Grid, HoldsTwoHundredTwoLinesAndTheWorldAxes) {
    const auto vertices = build_grid_vertices(2.0, 10.0f, -4.0f);
    ASSERT_EQ(vertices.size(), kGridVertexCapacity);
    // First line: x = 10 - 100, from y = -4 - 100 to -4 + 100; a major line (i = -50).
    EXPECT_FLOAT_EQ(vertices[0].x, -90.0f);
    EXPECT_FLOAT_EQ(vertices[0].y, -104.0f);
    EXPECT_FLOAT_EQ(vertices[1].y, 96.0f);
    // Brightness tells major lines from minor ones: 0.26 on the first line against 0.13 on the
    // third, which starts at vertex 4. Blue is lifted by 1.15 over red.
    EXPECT_FLOAT_EQ(vertices[0].r, 0.26f);
    EXPECT_FLOAT_EQ(vertices[4].r, 0.13f);
    EXPECT_FLOAT_EQ(vertices[4].b, 0.13f * 1.15f);
    // The z axis ends two steps up, at the origin whatever the centre.
    const LineVertex& z_tip = vertices[409];
    // The 202 lines take vertices 0 to 403 and the three axes two each after them, so 409 is the
    // far end of the last axis.
    EXPECT_FLOAT_EQ(z_tip.x, 0.0f);
    EXPECT_FLOAT_EQ(z_tip.z, 4.0f);
    EXPECT_FLOAT_EQ(z_tip.b, 0.90f);
    // The centre lands on a multiple of the step, so the lines stay put in the world while the
    // camera moves. With step 2, 10.9 gives 10 and -5.2 gives -6; cutting towards zero would give
    // -4 and fail here.
    const auto centre = grid_centre(2.0, {10.9f, -5.2f, 7.0f});
    EXPECT_EQ(centre[0], 10.0f);
    EXPECT_EQ(centre[1], -6.0f);
}

TEST(MeasurementMarkers, OneCrossPerPointAndTheJoiningSegment) {
    // No points means no vertices at all, so nothing is left to draw once a measurement is
    // cleared.
    EXPECT_TRUE(build_measurement_vertices({}, 0.3).empty());
    // An argument of 25 gives arms of 0.3 to each side. A cross is three segments, one per axis,
    // hence six vertices: 0 and 1 run along x, and 5 is the upper end along z, at 3 + 0.3.
    const auto one = build_measurement_vertices({{1, 2, 3}}, measurement_marker_half_size(25));
    ASSERT_EQ(one.size(), 6u);
    EXPECT_FLOAT_EQ(one[0].x, 1.0f - 0.3f);
    EXPECT_FLOAT_EQ(one[1].x, 1.0f + 0.3f);
    EXPECT_FLOAT_EQ(one[5].z, 3.3f);
    EXPECT_FLOAT_EQ(one[0].g, 0.95f);
    // Two crosses of six vertices and one joining segment of two make 14, which is the full
    // capacity. Vertex 13 is therefore the end of the joining segment, at the second point.
    const auto two = build_measurement_vertices({{0, 0, 0}, {3, 4, 0}}, 0.1);
    ASSERT_EQ(two.size(), kMeasurementVertexCapacity);
    EXPECT_FLOAT_EQ(two[13].x, 3.0f);
    // Zero still gives a tiny positive size, so a cross never collapses into segments of no
    // length.
    EXPECT_EQ(measurement_marker_half_size(0), 0.000001);
}

// Builds a chunk that passes the drawable check, so a test can attribute its absence from a draw
// list to culling or clipping. By default only level 0 holds points, which leaves thinning by
// stride as the only way to save any.
ChunkBounds chunk_at(Eigen::Vector3f centre, float radius,
                     std::array<std::uint64_t, 4> counts = {100, 0, 0, 0}) {
    ChunkBounds b;
    b.centre = centre;
    b.radius = radius;
    b.drawable = true;
    b.level_counts = counts;
    return b;
}

// Shared camera for the draw-list tests: square aspect, perspective, ten units from the origin.
// The budget is far above what the small chunks need, so a test that wants pressure must lower it.
DrawListInputs looking_down_x() {
    DrawListInputs inputs;
    CameraPose pose;
    pose.yaw = 3.14159265358979;  // eye on -x looking towards +x
    pose.pitch = 0.0;
    pose.distance = 10.0;
    inputs.view_projection = camera_view_projection(pose, 1.0f, false);
    inputs.eye = camera_eye(pose);
    // 0.41421356 is the tangent of 22.5 degrees, half of a 45 degree view angle. Over 600 pixels
    // that gives a focal length of about 724 pixels.
    inputs.focal_px = 600 / (2 * 0.41421356);
    inputs.budget = 10'000'000;
    return inputs;
}

// Culling works on whole spheres, not on centres. Chunk 4 shows the difference: at depth 10 the
// view reaches only about 4.1 to the side, so its centre at y = 5 is outside, but it lies about
// 0.8 from the side plane and its radius is 2.
TEST(DrawList, CullsSpheresOutsideAndSortsNearestFirst) {
    const DrawListInputs inputs = looking_down_x();  // eye at (-10, 0, 0)
    std::vector<ChunkBounds> chunks{
        chunk_at({30, 0, 0}, 1),   // far, in view
        chunk_at({-20, 0, 0}, 1),  // behind the eye
        chunk_at({0, 0, 0}, 1),    // near, in view
        chunk_at({0, 50, 0}, 1),   // far off to the side
        chunk_at({0, 5, 0}, 2),    // crosses the side plane
        chunk_at({-10, 0, 0}, 3),  // the eye inside the sphere
    };
    // Index 6 sits in plain view and would sort between chunks 4 and 0, so only the drawable flag
    // can keep it out.
    chunks.push_back(chunk_at({5, 0, 0}, 1));
    chunks.back().drawable = false;
    // Starts as true so that the check below proves the call clears the flag rather than leaving
    // it untouched.
    bool limited = true;
    const auto items = build_draw_list(chunks, inputs, limited);
    EXPECT_FALSE(limited);
    std::vector<std::uint32_t> order;
    for (const auto& item : items) order.push_back(item.chunk);
    // Items are ordered by the distance to the sphere's near side, centre distance less radius:
    // chunk 2 gives 10 - 1 = 9, chunk 4 gives 11.18 - 2 = 9.18 and chunk 0 gives 40 - 1 = 39.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 2, 4, 0}));
    // With the eye inside the sphere the difference would be 0 - 3 = -3; the key is held at 0.05
    // instead, which keeps it positive and still sorts the chunk first.
    EXPECT_EQ(items[0].sort_key, 0.05);
    EXPECT_NEAR(items[1].sort_key, 9.0, 1e-4);
}

// The stride is the smallest whole step that fits the budget: 65,536 / 10,000 rounds up to 7.
// Drawing every seventh point from the first gives 65,536 / 7, rounded up, or 9,363 points; a
// stride of 6 would need 10,923.
TEST(DrawList, ThinsLevelZeroWhenTheBudgetRunsOut) {
    DrawListInputs inputs = looking_down_x();
    inputs.budget = 10'000;
    bool limited = false;
    const auto items = build_draw_list({chunk_at({0, 0, 0}, 1, {65'536, 0, 0, 0})}, inputs, limited);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].stride, 7u);
    EXPECT_EQ(items[0].points, 9'363u);
    EXPECT_TRUE(limited);
    // With no budget left the chunk still has an entry in the list, marked as not drawn, so
    // callers must look at the flag and not just at the list's length.
    inputs.budget = 0;
    const auto none = build_draw_list({chunk_at({0, 0, 0}, 1)}, inputs, limited);
    EXPECT_FALSE(none[0].drawn);
}

// A sphere that just touches a face from within counts as inside: radius 5 at the middle of a box
// of side 10. Outside needs the gap to exceed the radius, as 1.5 does against 1, while a gap of
// 0.5 still crosses.
TEST(DrawList, SpheresAgainstTheClipBox) {
    const Eigen::Vector3f low(0, 0, 0), high(10, 10, 10);
    struct Case {
        Eigen::Vector3f centre;
        float radius;
        BoxOverlap overlap;
    };
    const Case cases[] = {
        {{5, 5, 5}, 1, BoxOverlap::Inside},      {{5, 5, 5}, 5, BoxOverlap::Inside},
        {{5, 5, 5}, 6, BoxOverlap::Crossing},    {{-0.5f, 5, 5}, 1, BoxOverlap::Crossing},
        {{-1.5f, 5, 5}, 1, BoxOverlap::Outside}, {{5, 5, 11.5f}, 1, BoxOverlap::Outside},
    };
    for (const Case& c : cases) EXPECT_EQ(sphere_in_box(c.centre, c.radius, low, high), c.overlap);
    // A chunk wholly outside the clip box is left out of the draw list and its budget.
    DrawListInputs inputs = looking_down_x();
    // Enough for one chunk of 65,536 points but not for two. If the clipped chunk were charged as
    // well, the 131,072 points would not fit and the stride of 1 expected below could not hold.
    inputs.budget = 70'000;
    inputs.clip_enabled = true;
    inputs.clip_min = {-1, -1, -1};
    inputs.clip_max = {1, 1, 1};
    bool limited = false;
    // The second chunk is within the camera's view at y = 3, so it is the clip box and not the
    // frustum that removes it: it lies 2 beyond the face at y = 1, with a radius of only 0.5.
    const auto items = build_draw_list(
        {chunk_at({0, 0, 0}, 0.5f, {65'536, 0, 0, 0}), chunk_at({0, 3, 0}, 0.5f, {65'536, 0, 0, 0})}, inputs,
        limited);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].chunk, 0u);
    EXPECT_EQ(items[0].stride, 1u);
}

// About 3,010 units away a sphere of radius 1 covers less than a pixel, so detail by distance
// stops short of the finest level. With it switched off the distance no longer matters and the
// last level, 3, is requested.
TEST(DrawList, WithoutLevelOfDetailEveryLevelIsAskedFor) {
    DrawListInputs inputs = looking_down_x();
    const std::vector<ChunkBounds> far{chunk_at({3000, 0, 0}, 1, {10, 20, 40, 80})};
    bool limited = false;
    EXPECT_LT(build_draw_list(far, inputs, limited)[0].level, 3u);
    inputs.lod_enabled = false;
    EXPECT_EQ(build_draw_list(far, inputs, limited)[0].level, 3u);
}

// One reading given to a fresh budget, and the point count expected afterwards.
struct BudgetCase {
    const char* name;
    double gpu_ms;
    double hz;
    bool limited;
    std::uint64_t user;
    std::uint64_t expected;
};

class AdaptiveBudgetSteps : public ::testing::TestWithParam<BudgetCase> {};

// Each case starts from a new object, so the expected values are single steps from the starting
// budget of 4,000,000 and not the end of a longer adaptation.
TEST_P(AdaptiveBudgetSteps, FollowTheGpuTime) {
    const BudgetCase& c = GetParam();
    AdaptiveBudget budget;
    budget.onGpuTime(c.gpu_ms, c.hz, c.limited, c.user);
    EXPECT_EQ(budget.value(), c.expected);
}

// At 60 Hz the budget scales by 10 ms over the measured time: 11 ms gives 4,000,000 * 10 / 11 =
// 3,636,363. At 20 ms that would halve it, but one step keeps at least 70 percent, so 2,800,000.
// Growth is 8 percent and needs a frame that the budget really limited; a fast frame that drew
// everything says nothing about a larger one. At 240 Hz even 4 ms is too slow.
INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveBudgetSteps,
    ::testing::Values(BudgetCase{"SlowShrinksAtMostThirtyPercent", 20, 60, false, 60'000'000, 2'800'000},
                      BudgetCase{"SomewhatSlow", 11, 60, false, 60'000'000, 3'636'363},
                      BudgetCase{"FastAndLimitedGrows", 5, 60, true, 60'000'000, 4'320'000},
                      BudgetCase{"FastButNotLimitedStays", 5, 60, false, 60'000'000, 4'000'000},
                      BudgetCase{"UserBudgetCaps", 5, 60, false, 2'000'000, 2'000'000},
                      BudgetCase{"HighRefreshTightens", 4, 240, false, 60'000'000, 2'800'000}),
    [](const auto& info) { return std::string(info.param.name); });

// Fifty cuts of 30 percent would leave less than one point of the 4,000,000, so without the floor
// the view would go empty and stay that way under steady load.
TEST(AdaptiveBudget, NeverDropsBelowTheFloor) {
    AdaptiveBudget budget;
    for (int i = 0; i < 50; ++i) budget.onGpuTime(1000, 60, false, 60'000'000);
    EXPECT_EQ(budget.value(), AdaptiveBudget::kFloor);
}

// What one finished frame reports. The whole flag tells a frame with full detail from a lean one,
// and limited says whether the point budget held that frame back.
struct FrameReading {
    double cost_ms;
    bool whole;
    std::uint64_t points;
    bool limited;
};

struct BusyFrameCase {
    const char* name;
    std::vector<FrameReading> readings;
    FrameDetail busy;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it, it would fall back to dumping the bytes of the struct.
void PrintTo(const BusyFrameCase& c, std::ostream* out) {
    *out << c.name;
}

class BusyFrameDetail : public ::testing::TestWithParam<BusyFrameCase> {};

// Readings are replayed in order, all stamped at time 0, so the outcome depends on their sequence
// alone and not on trial times. At rest the detail must be whole after any history, since a still
// view can afford a slow frame.
TEST_P(BusyFrameDetail, FollowsWhatFramesCostAndIsWholeAtRest) {
    const BusyFrameCase& c = GetParam();
    BusyFrameBudget budget;  // 60 ms
    for (const FrameReading& r : c.readings) budget.onFrameCost(r.cost_ms, r.whole, r.points, r.limited, 0.0);
    const FrameDetail busy = budget.detail(false);
    EXPECT_EQ(busy.eye_dome, c.busy.eye_dome);
    EXPECT_EQ(busy.point_budget, c.busy.point_budget);
    EXPECT_EQ(budget.detail(true), FrameDetail{});
}

// Most cases open with this reading because lean costs count only once a whole frame has gone over
// the target.
constexpr FrameReading kSlowWhole{250, true, 1'000'000, false};
constexpr FrameDetail kWhole{};

// Detail goes in two stages: a whole frame over 60 ms drops the eye dome, and only a lean frame
// still over it cuts points. The cut is target over cost: 60 / 75 of 1,000,000 is 800,000. It
// never goes below half in one step, so 400 ms gives 500,000 and not 150,000. Growth is a quarter,
// 500,000 to 625,000, and only when the budget held the frame back. A whole frame within the
// target lifts both limits.
INSTANTIATE_TEST_SUITE_P(
    Table, BusyFrameDetail,
    ::testing::Values(
        BusyFrameCase{"NothingMeasuredIsWhole", {}, kWhole},
        BusyFrameCase{
            "AWholeFrameWithinTheTargetKeepsBusyFramesWhole", {{30, true, 1'000'000, false}}, kWhole},
        BusyFrameCase{"AWholeFrameOverTheTargetLeavesOutTheEyeDome", {kSlowWhole}, {false, kUnlimitedPoints}},
        BusyFrameCase{"ALeanFrameWithinTheTargetKeepsItsPoints",
                      {kSlowWhole, {30, false, 1'000'000, false}},
                      {false, kUnlimitedPoints}},
        BusyFrameCase{"ALeanFrameOverTheTargetDrawsInProportionToItsCost",
                      {kSlowWhole, {75, false, 1'000'000, false}},
                      {false, 800'000}},
        BusyFrameCase{"AFarTooCostlyLeanFrameAtMostHalvesThePoints",
                      {kSlowWhole, {400, false, 1'000'000, false}},
                      {false, 500'000}},
        BusyFrameCase{"TheCutStopsAtTheFloor",
                      {kSlowWhole, {1000, false, 60'000, true}},
                      {false, BusyFrameBudget::kFloor}},
        BusyFrameCase{"ACheapLeanFrameHeldBackGrows",
                      {kSlowWhole, {120, false, 1'000'000, false}, {20, false, 500'000, true}},
                      {false, 625'000}},
        BusyFrameCase{"ACheapLeanFrameNotHeldBackStays",
                      {kSlowWhole, {120, false, 1'000'000, false}, {20, false, 400'000, false}},
                      {false, 500'000}},
        BusyFrameCase{"AWholeFrameWithinTheTargetRestoresEverything",
                      {kSlowWhole, {120, false, 1'000'000, false}, {30, true, 1'000'000, false}},
                      kWhole},
        BusyFrameCase{"ALateLeanReadingAfterWholeFramesChangesNothing",
                      {{30, true, 1'000'000, false}, {500, false, 1'000'000, false}},
                      kWhole}),
    [](const auto& info) { return std::string(info.param.name); });

// A view that never comes to rest, as a live capture's or a playback's, drawing a frame every
// 100 ms after one slow first frame. Each busy frame is drawn whole when a trial is due, else with
// the detail the budget gives; whole frames cost whole_ms, lean ones 5 ms.
struct StreamedFrames {
    int whole_trials = 0;
    int lean_frames = 0;
    std::vector<double> trial_times_ms;
};
// Plays the part of the render loop: it asks the budget what to draw, then reports the cost of
// that choice. Times are simulated, so a long session runs without waiting. The caller keeps the
// budget object and can question it afterwards.
StreamedFrames stream_after_a_slow_first_frame(BusyFrameBudget& budget, double whole_ms, int frames) {
    StreamedFrames seen;
    constexpr double kFrameIntervalMs = 100.0;
    // 150 ms is over the 60 ms target, so the stream begins lean, with the wait for the first
    // trial counted from time 0.
    budget.onFrameCost(150.0, true, 1'000'000, false, 0.0);
    for (int i = 1; i <= frames; ++i) {
        const double now = i * kFrameIntervalMs;
        if (budget.wholeTrialDue(now) || budget.detail(false) == FrameDetail{}) {
            // A whole frame is a trial only while the budget still asks for lean ones. This must
            // be read before the cost is reported, because a cheap whole frame switches the detail
            // back at once.
            if (budget.detail(false) != FrameDetail{}) {
                ++seen.whole_trials;
                seen.trial_times_ms.push_back(now);
            }
            budget.onFrameCost(whole_ms, true, 1'000'000, false, now);
        } else {
            ++seen.lean_frames;
            budget.onFrameCost(5.0, false, 1'000'000, false, now);
        }
    }
    return seen;
}

// Nineteen lean frames, at 100 to 1,900 ms, come before the trial at 2,000 ms. That trial costs 8
// ms, so everything after it is whole and no second trial is needed.
TEST(BusyFrameTrials, AGpuThatKeepsUpAfterASlowFirstFrameReturnsToWholeFramesAndStays) {
    BusyFrameBudget budget;  // 60 ms
    const StreamedFrames seen = stream_after_a_slow_first_frame(budget, 8.0, 10'000);
    EXPECT_EQ(budget.detail(false), FrameDetail{});
    EXPECT_EQ(seen.whole_trials, 1);
    // Lean only until the first trial, two seconds in.
    EXPECT_LE(seen.lean_frames, 20);
    // While frames are whole there is nothing to try, however much time has passed.
    EXPECT_FALSE(budget.wholeTrialDue(1e9));
}

TEST(BusyFrameTrials, ASlowRasteriserStaysLeanAndIsTriedEverLessOften) {
    BusyFrameBudget budget;
    const StreamedFrames seen = stream_after_a_slow_first_frame(budget, 250.0, 10'000);  // 1,000 s
    EXPECT_FALSE(budget.detail(false).eye_dome);
    // Must stop the test on failure: the gaps below need at least two trials, or taking the last
    // gap would read from an empty vector.
    ASSERT_GE(seen.trial_times_ms.size(), 3u);
    // At 2 s, then 4 and 8 s later, then every 16 s: about 3 + (1,000 - 14) / 16 trials.
    EXPECT_LE(seen.whole_trials, 70);
    EXPECT_GE(seen.whole_trials, 55);
    std::vector<double> gaps;
    for (std::size_t k = 1; k < seen.trial_times_ms.size(); ++k)
        gaps.push_back(seen.trial_times_ms[k] - seen.trial_times_ms[k - 1]);
    EXPECT_TRUE(std::is_sorted(gaps.begin(), gaps.end()));
    // A trial can start only on a frame, and frames come every 100 ms, so it may be late by up to
    // one frame.
    EXPECT_LE(gaps.back(), BusyFrameBudget::kLongestTrialIntervalMs + 100.0);
    EXPECT_NEAR(seen.trial_times_ms.front(), BusyFrameBudget::kFirstTrialAfterMs, 100.0);
}

// A success has to clear the lengthened wait, or one slow frame much later would hold the view
// lean for 16 s. Here the second slow frame comes at 200,000 ms, so the next trial is due at
// 202,000 and not a moment earlier.
TEST(BusyFrameTrials, AWholeFrameWithinTheTargetStartsTheTrialsAfreshWhenFramesTurnLeanAgain) {
    BusyFrameBudget budget;
    stream_after_a_slow_first_frame(budget, 250.0, 1'000);  // trials 16 s apart by now
    budget.onFrameCost(8.0, true, 1'000'000, false, 100'000.0);
    budget.onFrameCost(150.0, true, 1'000'000, false, 200'000.0);
    EXPECT_FALSE(budget.wholeTrialDue(200'000.0 + BusyFrameBudget::kFirstTrialAfterMs - 1.0));
    EXPECT_TRUE(budget.wholeTrialDue(200'000.0 + BusyFrameBudget::kFirstTrialAfterMs));
}

// A reported rate outside the limits is pulled to the nearer one, so the frame time derived from
// it can be neither zero nor endless.
TEST(RefreshRate, IsKeptBetweenThirtyAndThreeSixty) {
    EXPECT_EQ(clamp_refresh_rate(240), 240);
    EXPECT_EQ(clamp_refresh_rate(20), 30);
    EXPECT_EQ(clamp_refresh_rate(500), 360);
}

// The pause after a frame, as the view's own next frame waits for it.
TEST(FramePacing, PausesTwiceAsLongAsAnExpensiveFrameSoTheRenderThreadIsMostlyFree) {
    struct Case {
        const char* name;
        FramePace pace;
        int delay_ms;
    };
    const Case cases[] = {
        {"a hardware frame keeps the trickle's pace", {false, false, 4.0}, 100},
        {"a frame of just under half the pause", {false, false, 49.5}, 100},
        {"a frame of just over half the pause", {false, false, 50.2}, 101},
        {"a software frame pauses twice as long as itself", {false, false, 240.2}, 481},
        {"a frame of seconds still shows the scan each second", {false, false, 4000.0}, 1000},
        {"a cloud in bulk walks at its own pace", {false, true, 240.0}, 500},
        {"a busy store is tried again soon", {true, true, 240.0}, 16},
        {"a producer ahead of the view is taken from again after a refresh", {false, true, 240.0, true}, 16},
        {"an unreadable cost keeps the trickle's pace", {false, false, std::nan("")}, 100},
    };
    // The name is attached to the message because a plain loop would otherwise not tell which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(next_frame_delay_ms(c.pace), c.delay_ms) << c.name;
}

TEST(ColourRanges, AutomaticFromStatisticsAndFixedByTheOperator) {
    SceneStatistics s;
    // With no points there is no mean to divide out, so the range falls back to 0 to 1.
    EXPECT_EQ(automatic_colour_ranges(s).intensity, Eigen::Vector2f(0, 1));
    s.count = 4;
    s.z_min = -10;
    s.z_max = 100;
    // The sums are built backwards from the wanted result: z_sum is 8 and z_sq_sum is 20, so the
    // mean is 2 and the variance 20 / 4 - 2 * 2 = 1.
    s.z_sum = 4 * 2.0;
    s.z_sq_sum = 4 * (4.0 + 1.0);  // mean 2, variance 1
    s.intensity_min = 0.0f;
    s.intensity_max = 1.0f;
    s.intensity_sum = 4 * 0.5;
    s.intensity_sq_sum = 4 * (0.25 + 0.01);  // mean 0.5, deviation 0.1
    s.range_min = 1;
    s.range_max = 30;
    const ColourRanges automatic = automatic_colour_ranges(s);
    // Elevation spans 2.5 deviations to each side of the mean, 2 - 2.5 to 2 + 2.5, so the single
    // extremes at -10 and 100 do not stretch the colours. Intensity takes 2 deviations: 0.5 - 0.2
    // to 0.5 + 0.2.
    EXPECT_NEAR(automatic.elevation.x(), -0.5f, 1e-5);
    EXPECT_NEAR(automatic.elevation.y(), 4.5f, 1e-5);
    EXPECT_NEAR(automatic.intensity.x(), 0.3f, 1e-5);
    EXPECT_NEAR(automatic.intensity.y(), 0.7f, 1e-5);
    // Mode 2 reports the plain extremes. Mode 9 reports intensity, held as 0 to 1, on the 0 to 255
    // scale, so 0.7 reads 178.5. A mode without a range reports zeros.
    EXPECT_EQ(reported_colour_range(2, automatic), Eigen::Vector2d(1, 30));
    EXPECT_NEAR(reported_colour_range(9, automatic).y(), 0.7 * 255, 1e-3);
    EXPECT_EQ(reported_colour_range(6, automatic), Eigen::Vector2d::Zero());

    // The operator's numbers are read in the unit of each mode: divided by 255 for intensity,
    // taken as they are for elevation.
    const ColourRanges fixed = fixed_colour_ranges(10, 200);
    EXPECT_FLOAT_EQ(fixed.intensity.x(), 10.0f / 255.0f);
    EXPECT_FLOAT_EQ(fixed.intensity.y(), 200.0f / 255.0f);
    EXPECT_EQ(fixed.elevation, Eigen::Vector2f(10, 200));

    // The framed box is the spread, kept inside the extremes.
    s.bounds_min = {-1, -1, -10};
    s.bounds_max = {1, 1, 100};
    const auto box = statistics_bounds(s);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->first.z(), -0.5f, 1e-5);
    EXPECT_NEAR(box->second.z(), 4.5f, 1e-5);
    EXPECT_FALSE(statistics_bounds(SceneStatistics{}));
}

TEST(ChunkUploadPlans, GrowByDoublingWithAFloorAndCopyOnTheGpu) {
    // The arguments are the level's count and capacity, then the first point written and the
    // number of points. A new buffer holds twice what is needed, 5,000 giving 10,000, but never
    // less than 4,096, so small first uploads do not cause a run of reallocations.
    EXPECT_EQ(plan_level_upload({}, 0, 5'000).new_capacity, 10'000u);
    EXPECT_EQ(plan_level_upload({}, 0, 1'000).new_capacity, 4'096u);
    // 5,000 + 7,000 = 12,000 points exceed the 10,000 held, so the new buffer takes twice 12,000.
    // The 5,000 points already there must be copied over, as the upload brings only the new ones.
    const LevelUploadPlan grow = plan_level_upload({5'000, 10'000}, 5'000, 7'000);
    EXPECT_TRUE(grow.reallocate);
    EXPECT_EQ(grow.new_capacity, 24'000u);
    EXPECT_EQ(grow.copy_points, 5'000u);
    EXPECT_EQ(grow.count_after, 12'000u);
    // Filling the buffer to its last place is allowed; only going past it forces a new one.
    const LevelUploadPlan fits = plan_level_upload({5'000, 10'000}, 5'000, 5'000);
    EXPECT_FALSE(fits.reallocate);
    EXPECT_EQ(fits.count_after, 10'000u);
    // A resend of earlier points never shrinks the count.
    EXPECT_EQ(plan_level_upload({5'000, 10'000}, 0, 100).count_after, 5'000u);
}

TEST(ChunkUploadPlans, AReplacementHoldsExactlyItsPoints) {
    // Fewer points after an edit: the count shrinks, the buffer stays.
    const LevelUploadPlan fewer = plan_level_upload({5'000, 10'000}, 0, 100, true);
    EXPECT_FALSE(fewer.reallocate);
    EXPECT_EQ(fewer.count_after, 100u);
    // None left: the level draws nothing.
    EXPECT_EQ(plan_level_upload({5'000, 10'000}, 0, 0, true).count_after, 0u);
    // A whole chunk gets a buffer of its size, not twice that.
    EXPECT_EQ(plan_level_upload({}, 0, 65'536, true).new_capacity, 65'536u);
    // More than the buffer holds: a new buffer, and the old points are not copied into it.
    const LevelUploadPlan more = plan_level_upload({5'000, 10'000}, 0, 12'000, true);
    EXPECT_TRUE(more.reallocate);
    EXPECT_EQ(more.copy_points, 0u);
    EXPECT_EQ(more.count_after, 12'000u);
}

// Points and pose arrive separately and in either order. Committing to chunk 7 creates records 0
// to 7, and none may be drawn before a box gives it a sphere to cull by.
TEST(ChunkTable, RecordsAppearOnDemandAndDrawOnlyWithABox) {
    ChunkTable table;
    const LevelUploadPlan plan = table.planUpload(7, 2, 0, 10);
    table.commit(7, 2, plan);
    ASSERT_EQ(table.size(), 8u);
    for (const ChunkRecord& record : table.records()) EXPECT_FALSE(record.drawable);

    // Minimum above maximum marks a box without points. Taken literally it would yield a sphere
    // around the origin, so it must not make the chunk drawable.
    ChunkHeaderUpdate empty;
    empty.chunk = 3;
    empty.bounds_min = {1, 1, 1};
    empty.bounds_max = {-1, -1, -1};
    table.applyPose(empty);
    EXPECT_FALSE(table.records()[3].drawable);

    ChunkHeaderUpdate boxed;
    boxed.chunk = 3;
    // The matrix is stored column by column, so the translation (10, 20, 30) stands in the last
    // four numbers.
    boxed.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    boxed.bounds_min = {0, 0, 0};
    boxed.bounds_max = {2, 2, 1};
    table.applyPose(boxed);
    EXPECT_TRUE(table.records()[3].drawable);
    // The box centre (1, 1, 0.5) moved by the pose gives (11, 21, 30.5). The radius is half the
    // box diagonal: the root of 4 + 4 + 1 is 3, and half of it 1.5.
    EXPECT_TRUE(table.records()[3].centre.isApprox(Eigen::Vector3f(11, 21, 30.5f)));
    EXPECT_FLOAT_EQ(table.records()[3].radius, 1.5f);
    // A later empty box keeps the sphere.
    table.applyPose(empty);
    EXPECT_TRUE(table.records()[3].drawable);
    // The count committed for chunk 7 is still there after the pose updates to chunk 3.
    EXPECT_EQ(table.bounds()[7].level_counts[2], 10u);
}

}  // namespace
}  // namespace zavrin::desktop
