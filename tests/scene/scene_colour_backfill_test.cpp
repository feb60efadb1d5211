// Colour backfill of the scene point store: points stored without colour wait per chunk, are
// taken with their world positions, coloured elsewhere and handed back.

#include "scene/scene_point_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

namespace zavrin::desktop {
namespace {

using domain::DecodedPoint;
using Clock = std::chrono::steady_clock;

// Sets the position, in the frame of the scan, and a fixed reflectivity; other members keep their
// defaults.
DecodedPoint at(float x, float y, float z) {
    DecodedPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.reflectivity = 100;
    return p;
}

// Points each alone in its own 0.4 m cell: all level 0.
std::vector<DecodedPoint> sparse_points(std::size_t n, float y = 0.0f) {
    std::vector<DecodedPoint> points;
    for (std::size_t i = 0; i < n; ++i) points.push_back(at(static_cast<float>(i) * 0.5f, y, 0.0f));
    return points;
}

// Points lie 1 m apart along x, starting at offset. Different offsets keep batches apart and let a
// test tell from x which batch a point came from.
std::vector<ScenePosition> positions(std::size_t n, double offset = 0.0) {
    std::vector<ScenePosition> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = {offset + static_cast<double>(i), 0, 0};
    return out;
}

// The matrix is stored column by column, so elements 12 to 14 are the translation.
ScenePose translated(double x, double y, double z) {
    ScenePose pose = identity_pose();
    pose[12] = x;
    pose[13] = y;
    pose[14] = z;
    return pose;
}

// Answers with one colour per position. The colourer keeps the raw pointer, so seen must outlive
// it, and each call overwrites the positions of the call before.
ScanColourer constant_colourer(SceneColour colour, std::vector<ScenePosition>* seen = nullptr) {
    return [colour, seen](std::span<const ScenePosition> p) {
        if (seen) seen->assign(p.begin(), p.end());
        return std::vector<SceneColour>(p.size(), colour);
    };
}

// Every point the renderer receives, keyed by (chunk, level, index), the last copy winning.
struct Uploaded {
    // A point uploaded twice in one sync has one entry here but adds two to count. first_of_level0
    // stays at the maximum when no level 0 points arrive.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>, ScenePoint> points;
    std::uint64_t count = 0;
    std::uint64_t first_of_level0 = std::numeric_limits<std::uint64_t>::max();
};

// Empties only the two output lists. The rest of the state must survive between calls, because it
// is what lets a second sync deliver just the changes.
Uploaded sync(ScenePointStore& store, SceneSyncState& state) {
    state.headers.clear();
    state.uploads.clear();
    EXPECT_TRUE(store.syncToRenderer(state, 1'000'000));
    Uploaded out;
    for (const ChunkUpload& u : state.uploads) {
        if (u.level == 0) out.first_of_level0 = std::min(out.first_of_level0, u.first);
        for (std::size_t i = 0; i < u.points.size(); ++i)
            out.points[{u.chunk, u.level, u.first + i}] = u.points[i];
        out.count += u.points.size();
    }
    return out;
}

// Points without colour reach the renderer as pure white, so white here means still waiting.
bool is_white(const ScenePoint& p) {
    return p.r == 255 && p.g == 255 && p.b == 255;
}

// A chunk is listed while it is young enough and still has points without colour. With a limit of
// 20 s, an age of 19.5 s is listed and 21 s is not; the coloured store is listed at no age.
TEST(SceneColourBackfill, ChunksAwaitingColourByAgeAndColour) {
    ScenePointStore store;
    store.appendBatch(positions(10), {}, 0, {}, {}, {});  // chunk 0: uncoloured
    ScenePointStore coloured;
    const std::vector<SceneColour> grey(10, SceneColour{0.5f, 0.5f, 0.5f});
    coloured.appendBatch(positions(10), {}, 0, grey, {}, {});
    // Read after the append, so the real age is slightly more than age_s. The cases keep clear of
    // the 20 s limit to leave room for that delay.
    const Clock::time_point now = Clock::now();
    struct Case {
        double age_s;
        bool listed;
    } const cases[] = {{0.0, true}, {19.5, true}, {21.0, false}, {600.0, false}};
    for (const Case& c : cases) {
        const auto later =
            now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.age_s));
        const std::vector<std::uint32_t> ids = store.chunksAwaitingColour(20.0, later);
        EXPECT_EQ(ids, c.listed ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{}) << c.age_s;
        EXPECT_TRUE(coloured.chunksAwaitingColour(20.0, later).empty()) << c.age_s;
    }
    // A NaN age limit lists nothing, even for a chunk that was just filled.
    EXPECT_TRUE(store.chunksAwaitingColour(std::numeric_limits<double>::quiet_NaN()).empty());
}

TEST(SceneColourBackfill, TakeGivesWorldPositionsOnceAndApplyColoursThePoints) {
    ScenePointStore store;
    const ScenePose keyframe = translated(10, 0, 0);
    store.setAnchor(3, keyframe);
    // Two level 0 points and one level 3 point (the 5 cm cell next to the first).
    const std::vector<DecodedPoint> points{at(0.01f, 0.01f, 0.01f), at(0.06f, 0.01f, 0.01f),
                                           at(2.01f, 0.01f, 0.01f)};
    // The scan pose carries the points into the world: (2.01, 0.01) under a translation of (10, 1)
    // becomes (12.01, 1.01).
    store.appendScan(translated(10, 1, 0), points, 1.0);
    ASSERT_EQ(store.chunkUncolouredCount(0), 3u);

    const UncolouredPoints taken = store.takeUncolouredPoints(0);
    EXPECT_EQ(taken.generation, store.generation());
    ASSERT_EQ(taken.refs.size(), 3u);
    // Coarse levels first, each in insertion order.
    EXPECT_EQ(taken.refs[0].level, 0);
    EXPECT_EQ(taken.refs[0].index, 0u);
    // This is the point added third. The second one shares a 0.4 m cell with the first and went to
    // level 3, so it comes last in the list.
    EXPECT_EQ(taken.refs[1].level, 0);
    EXPECT_EQ(taken.refs[1].index, 1u);
    EXPECT_EQ(taken.refs[2].level, 3);
    EXPECT_NEAR(taken.positions[1][0], 12.01, 1e-5);  // chunk pose x stored position = world
    EXPECT_NEAR(taken.positions[1][1], 1.01, 1e-5);
    // Taking removes the points from the waiting list but leaves the uncoloured count alone, so
    // two takers cannot be given the same point.
    EXPECT_TRUE(store.takeUncolouredPoints(0).refs.empty());  // nothing until handed back
    EXPECT_TRUE(store.takeUncolouredPoints(7).refs.empty());  // no such chunk
    EXPECT_EQ(store.chunkUncolouredCount(0), 3u);             // taking does not colour

    const std::vector<SceneColour> colours(3, SceneColour{0.5f, 0.25f, 1.0f});
    store.applyColours(0, taken, colours);
    EXPECT_EQ(store.chunkUncolouredCount(0), 0u);
    EXPECT_EQ(store.statistics().coloured_count, 3u);
    SceneSyncState state;
    const Uploaded uploaded = sync(store, state);
    ASSERT_EQ(uploaded.count, 3u);
    for (const auto& [where, point] : uploaded.points) {
        // Channels are scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives 63.75 and
        // so 64.
        EXPECT_EQ(point.r, 128);
        EXPECT_EQ(point.g, 64);
        EXPECT_EQ(point.b, 255);
    }
    EXPECT_TRUE(store.chunksAwaitingColour(20.0).empty());
}

struct ApplyCase {
    const char* name;
    SceneColour colour;
    bool coloured;
};

// GoogleTest finds this function by argument type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const ApplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyColourRule : public ::testing::TestWithParam<ApplyCase> {};

// Hands back one of four taken points with the colour of the case. A usable colour lowers the
// uncoloured count and causes a new upload; any other leaves the store's counts as they were and
// makes that one point available to take again.
TEST_P(ApplyColourRule, WhiteOrUnusableColoursKeepThePointWaiting) {
    const ApplyCase& c = GetParam();
    ScenePointStore store;
    store.appendBatch(positions(4), {}, 0, {}, {}, {});
    SceneSyncState state;
    (void)sync(store, state);  // everything handed over once
    const UncolouredPoints taken = store.takeUncolouredPoints(0);
    ASSERT_EQ(taken.refs.size(), 4u);
    // The copy keeps the generation of the take. Refs and positions are cut down together because
    // they are matched by index.
    UncolouredPoints one = taken;
    one.refs = {taken.refs[2]};
    one.positions = {taken.positions[2]};
    const std::vector<SceneColour> colours{c.colour};
    store.applyColours(0, one, colours);
    const Uploaded again = sync(store, state);
    if (c.coloured) {
        EXPECT_EQ(store.chunkUncolouredCount(0), 3u);
        EXPECT_EQ(store.statistics().coloured_count, 1u);
        // The level is handed over again from the recoloured point on.
        EXPECT_EQ(again.first_of_level0, 2u);
        // Indices 2 and 3 are sent: point 3 goes along unchanged because it follows the recoloured
        // one in the level.
        EXPECT_EQ(again.count, 2u);
        EXPECT_FALSE(is_white(again.points.at({0, 0, 2})));
        EXPECT_TRUE(store.takeUncolouredPoints(0).refs.empty());  // the other three were taken before
    } else {
        EXPECT_EQ(store.chunkUncolouredCount(0), 4u);
        EXPECT_EQ(store.statistics().coloured_count, 0u);
        EXPECT_EQ(again.count, 0u);
        const UncolouredPoints retry = store.takeUncolouredPoints(0);
        // Only the point that was handed back returns to the list; the other three are still out.
        ASSERT_EQ(retry.refs.size(), 1u);
        EXPECT_EQ(retry.refs[0].index, 2u);
    }
}

// Black is a real colour. A red of 0.9985 gives 254.6 and rounds to 255, which could not be told
// from an uncoloured point, so it is refused like white itself. The case names become part of the
// test names and may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Colours, ApplyColourRule,
    ::testing::Values(ApplyCase{"Grey", {0.5f, 0.5f, 0.5f}, true},
                      ApplyCase{"Black", {0.0f, 0.0f, 0.0f}, true},
                      ApplyCase{"AlmostWhite", {0.9995f, 1.0f, 1.0f}, false},
                      ApplyCase{"PacksToWhite", {0.9985f, 1.0f, 1.0f}, false},
                      ApplyCase{"NotANumber", {std::nanf(""), 0.5f, 0.5f}, false},
                      ApplyCase{"Infinite", {0.5f, std::numeric_limits<float>::infinity(), 0.5f}, false}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// Fewer colours than refs is allowed. Of five taken points two get a colour, and the three left
// over can be taken again instead of staying out for good.
TEST(SceneColourBackfill, RefsWithoutAColourGoBackOnTheList) {
    ScenePointStore store;
    store.appendBatch(positions(5), {}, 0, {}, {}, {});
    const UncolouredPoints taken = store.takeUncolouredPoints(0);
    const std::vector<SceneColour> two(2, SceneColour{0.2f, 0.2f, 0.2f});
    store.applyColours(0, taken, two);
    EXPECT_EQ(store.chunkUncolouredCount(0), 3u);
    EXPECT_EQ(store.takeUncolouredPoints(0).refs.size(), 3u);
}

// Taken points carry the generation of the store they came from. After the refill, chunk 0 again
// holds six points with the same indices, so chunk and index alone would match the wrong points.
TEST(SceneColourBackfill, ColoursTakenBeforeAClearNeverReachTheNewMap) {
    struct Case {
        const char* name;
        bool refill;  // the new map already has a chunk 0 when the colours come back
    } const cases[] = {{"EmptyAfterClear", false}, {"RefilledAfterClear", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePointStore store;
        store.appendBatch(positions(6), {}, 0, {}, {}, {});
        const UncolouredPoints taken = store.takeUncolouredPoints(0);
        ASSERT_EQ(taken.refs.size(), 6u);
        store.clear();
        if (c.refill) store.appendBatch(positions(6, 100.0), {}, 0, {}, {}, {});
        const std::vector<SceneColour> colours(6, SceneColour{0.1f, 0.2f, 0.3f});
        store.applyColours(0, taken, colours);
        EXPECT_EQ(store.statistics().coloured_count, 0u);
        EXPECT_EQ(store.chunkUncolouredCount(0), c.refill ? 6u : 0u);
        SceneSyncState state;
        const Uploaded uploaded = sync(store, state);
        for (const auto& [where, point] : uploaded.points) EXPECT_TRUE(is_white(point));
        // All six new points are still there to take, once each: the late colours neither used
        // them up nor listed them twice.
        EXPECT_EQ(store.takeUncolouredPoints(0).refs.size(), c.refill ? 6u : 0u);
    }
}

TEST(SceneColourBackfill, PointsAddedOverTheBudgetBetweenTakeAndApplyKeepWaiting) {
    ScenePointStore store;
    store.setPointBudget(1);  // the floor: 100,000
    store.setAnchor(1, identity_pose());
    // A chunk holds 65,536 points, so the batch fills chunk 0 and puts the other 34,464 into chunk
    // 1.
    store.appendBatch(positions(100'000, 5'000.0), {}, 0, {}, {}, {});  // fills the budget (chunks 0, 1)
    store.appendScan(identity_pose(), sparse_points(4), 1.0);           // anchored chunk 2
    ASSERT_EQ(store.chunkCount(), 3u);
    const UncolouredPoints taken = store.takeUncolouredPoints(2);
    ASSERT_EQ(taken.refs.size(), 4u);
    // Over the budget the next scan only adds its coarse points to the same chunk; the store
    // never evicts, so every taken index still names the same point.
    const std::vector<DecodedPoint> more{at(0.01f, 3.01f, 0.01f), at(0.21f, 3.01f, 0.01f),
                                         at(0.06f, 3.01f, 0.01f)};
    // The three points share one 0.4 m cell, and only two of them are stored, which makes 4 + 2 =
    // 6.
    store.appendScan(identity_pose(), more, 2.0);
    ASSERT_EQ(store.chunkPointCount(2), 6u);
    const std::vector<SceneColour> colours(4, SceneColour{0.0f, 0.5f, 0.0f});
    store.applyColours(2, taken, colours);
    EXPECT_EQ(store.chunkUncolouredCount(2), 2u);
    // The two late points were never taken, so they are still on the list; their y of 3.01 tells
    // them from the first scan at y = 0.
    const UncolouredPoints rest = store.takeUncolouredPoints(2);
    ASSERT_EQ(rest.refs.size(), 2u);
    EXPECT_NEAR(rest.positions[0][1], 3.01, 1e-5);
    EXPECT_NEAR(rest.positions[1][1], 3.01, 1e-5);
    SceneSyncState state;
    const Uploaded uploaded = sync(store, state);
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(uploaded.points.at({2, 0, i}).g, 128) << i;
    // Index 4 follows directly after the taken indices 0 to 3. It was in the chunk before the
    // colours came back, yet stays white because no ref names it.
    EXPECT_TRUE(is_white(uploaded.points.at({2, 0, 4})));
}

// A cycle goes from the newest chunk to older ones and checks the target after each chunk, so a
// chunk is worked as a whole. Chunk 1 with its 5,000 points is enough here, and chunk 0 is not
// touched.
TEST(SceneColourBackfill, ACycleWorksNewestChunkFirstUntilTheTarget) {
    ScenePointStore store;
    store.appendBatch(positions(65'536), {}, 0, {}, {}, {});      // chunk 0, full
    store.appendBatch(positions(5'000, 1e5), {}, 0, {}, {}, {});  // chunk 1, newest
    std::vector<ScenePosition> seen;
    // An empty colourer must not take any points either: the next call still finds all 5,000.
    EXPECT_EQ(backfill_scene_colours(store, {}), 0u);  // no camera colour: nothing happens
    EXPECT_EQ(store.chunkUncolouredCount(1), 5'000u);
    const std::uint64_t processed =
        backfill_scene_colours(store, constant_colourer({0.3f, 0.3f, 0.3f}, &seen));
    EXPECT_EQ(processed, 5'000u);
    ASSERT_EQ(seen.size(), 5'000u);
    // The x of 1e5 is the offset of the second batch, which shows that the newest chunk was
    // coloured.
    EXPECT_EQ(seen.front()[0], 1e5);
    EXPECT_EQ(store.chunkUncolouredCount(1), 0u);
    EXPECT_EQ(store.chunkUncolouredCount(0), 65'536u);
    // Small chunks: the cycle stops as soon as the target is reached, oldest left for later.
    ScenePointStore small;
    for (int chunk = 0; chunk < 3; ++chunk) {
        // 62,536 coloured and 3,000 uncoloured points fill a chunk exactly, so each round of the
        // loop starts a new one.
        small.appendBatch(positions(65'536 - 3'000, chunk * 1e6), {}, 0,
                          std::vector<SceneColour>(65'536 - 3'000, SceneColour{0.5f, 0.5f, 0.5f}), {}, {});
        small.appendBatch(positions(3'000, chunk * 1e6 + 5e5), {}, 0, {}, {}, {});
    }
    ASSERT_EQ(small.chunkCount(), 3u);
    // Chunk 2 gives 3,000 points, which is below the target; chunk 1 brings the sum to 6,000 and
    // ends the cycle before chunk 0.
    EXPECT_EQ(backfill_scene_colours(small, constant_colourer({0.3f, 0.3f, 0.3f})), 6'000u);
    EXPECT_EQ(small.chunkUncolouredCount(0), 3'000u);
    EXPECT_EQ(small.chunkUncolouredCount(1), 0u);
    EXPECT_EQ(small.chunkUncolouredCount(2), 0u);
}

TEST(SceneColourBackfill, AWhiteColourerLeavesEverythingWaiting) {
    ScenePointStore store;
    store.appendBatch(positions(10), {}, 0, {}, {}, {});
    // The result counts the points given to the colourer, not those that got a colour. White is
    // refused for all ten, so they go back on the list for a later cycle.
    EXPECT_EQ(backfill_scene_colours(store, constant_colourer({1.0f, 1.0f, 1.0f})), 10u);
    EXPECT_EQ(store.chunkUncolouredCount(0), 10u);
    EXPECT_EQ(store.takeUncolouredPoints(0).refs.size(), 10u);
}

}  // namespace
}  // namespace zavrin::desktop
