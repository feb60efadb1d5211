/*
 * Drives a ScenePointStore from a single thread and checks what a renderer gets from it. Points go
 * in as scans, batches or whole chunks, and syncToRenderer moves them into a SceneSyncState under
 * a point allowance. That state is carried from one sync to the next and remembers what was taken,
 * so the tests empty its lists by hand to see what the next sync alone brings. The later tests
 * cover recolouring, thinning and replacing chunks, and a store that drops its copy of handed
 * points and needs them given back for a second renderer.
 */
#include "scene/scene_point_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace zavrin::desktop {
namespace {

using domain::DecodedPoint;

DecodedPoint at(float x, float y, float z, std::uint8_t reflectivity = 128) {
    DecodedPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.reflectivity = reflectivity;
    return p;
}

// Points each alone in its own 0.4 m cell: all level 0.
std::vector<DecodedPoint> sparse_points(std::size_t n, float z = 0.0f) {
    std::vector<DecodedPoint> points;
    // The 0.5 m step is wider than a 0.4 m cell, so no two points of the row can share one. A test
    // that needs a second row to be stored passes another z, since a row in the same cells would
    // add nothing.
    for (std::size_t i = 0; i < n; ++i) points.push_back(at(static_cast<float>(i) * 0.5f, 0.0f, z));
    return points;
}

// The second scan repeats three stored points, so their cells are taken and the total stays at 10,
// yet the live scan and the latest time follow it. An empty scan does the same: it stores nothing,
// but empties the live scan and moves the time on.
TEST(ScenePointStore, ScanIntoOccupiedCellsStoresNothingButReplacesTheLiveScan) {
    ScenePointStore store;
    const auto points = sparse_points(10);
    store.appendScan(identity_pose(), points, 1.0);
    SceneSyncState state;
    // Hands the first scan over, so that a chunk found dirty further down could only come from the
    // second scan.
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    EXPECT_EQ(store.total(), 10u);
    store.appendScan(identity_pose(), std::span(points).first(3), 2.0);
    EXPECT_EQ(store.total(), 10u);
    EXPECT_EQ(store.liveScan().size(), 3u);
    EXPECT_EQ(store.latestTime(), 2.0);
    EXPECT_TRUE(store.dirtyChunks().empty());
    store.appendScan(identity_pose(), {}, 3.0);
    EXPECT_TRUE(store.liveScan().empty());
    EXPECT_EQ(store.latestTime(), 3.0);
    EXPECT_EQ(store.chunkCount(), 1u);
}

// live_changed has to rise for a scan shown or taken away, but not when an empty live scan
// replaces an empty one.
TEST(ScenePointStore, NoLiveScanInPlaceOfNoneIsNoChange) {
    ScenePointStore store;
    store.appendScan(identity_pose(), sparse_points(10), 1.0);
    store.setLiveScan(identity_pose(), {}, 0.0);
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    // Lowered by hand because the scan before may have raised it; the next check must see what the
    // following call does and nothing older.
    state.live_changed = false;
    // An editor's count ending with nothing selected: nothing for the renderer to take.
    store.setLiveScan(identity_pose(), {}, 0.0);
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    EXPECT_FALSE(state.live_changed);
    // A scan shown and then taken away is a change each time.
    const auto one = sparse_points(1);
    store.setLiveScan(identity_pose(), one, 0.0);
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    EXPECT_TRUE(state.live_changed);
    EXPECT_EQ(state.live_scan.size(), 1u);
    state.live_changed = false;
    store.setLiveScan(identity_pose(), {}, 0.0);
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    EXPECT_TRUE(state.live_changed);
    EXPECT_TRUE(state.live_scan.empty());
}

TEST(ScenePointStore, DetailLevelsAndTheBudget) {
    ScenePointStore store;
    store.setPointBudget(5);
    // A budget of 5 is raised to the floor of 100,000 rather than refused.
    EXPECT_EQ(store.pointBudget(), 100'000u);
    // Four points in one 0.4 m cell but different 0.05 m cells: levels 0, 1, 2, 3 in turn.
    const std::vector<DecodedPoint> points{at(0.01f, 0.01f, 0.01f), at(0.21f, 0.01f, 0.01f),
                                           at(0.11f, 0.01f, 0.01f), at(0.06f, 0.01f, 0.01f)};
    // Cells halve from 0.4 m to 0.05 m, and a point takes the first level whose cell is free. The
    // point at x = 0.21 shares the 0.4 m cell but has its own 0.2 m cell, so level 1; 0.11 shares
    // that one too and is alone at 0.1 m, so level 2; 0.06 is alone only at 0.05 m, so level 3.
    store.appendScan(identity_pose(), points, 0.0);
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    // One chunk gives a separate upload for each level that has points, coarsest first.
    ASSERT_EQ(state.uploads.size(), 4u);
    for (std::uint32_t level = 0; level < 4; ++level) EXPECT_EQ(state.uploads[level].level, level);
}

TEST(ScenePointStore, OverTheBudgetOnlyCoarsePointsAreAdded) {
    ScenePointStore store;
    store.setPointBudget(1);  // raised to the floor of 100,000
    std::vector<ScenePosition> filler(100'000);
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = {1000.0 + i, 0, 0};
    // The batch brings the store exactly to its budget, so the scan starts at the limit. Two of
    // its four points still go in, which takes the total past the budget: 100,000 + 2.
    store.appendBatch(filler, {}, 0, {}, {}, {});
    const std::vector<DecodedPoint> points{at(0.01f, 0.01f, 0.01f), at(0.21f, 0.01f, 0.01f),
                                           at(0.11f, 0.01f, 0.01f), at(0.06f, 0.01f, 0.01f)};
    store.appendScan(identity_pose(), points, 0.0);
    EXPECT_EQ(store.total(), 100'002u);  // levels 0 and 1 only
    store.appendScan(identity_pose(), std::span(points).subspan(2), 0.0);
    EXPECT_EQ(store.total(), 100'002u);  // the refused points still hold their cells
}

// A batch is cut at 65,536 points a chunk, so 100,000 become 65,536 + 34,464. A scan is kept
// together instead and may take its chunk past that size.
TEST(ScenePointStore, ChunkingOfScansAndBatches) {
    ScenePointStore store;
    std::vector<ScenePosition> batch(100'000);
    store.appendBatch(batch, {}, 0, {}, {}, {});
    ASSERT_EQ(store.chunkCount(), 2u);
    EXPECT_EQ(store.chunkPointCount(0), 65'536u);
    EXPECT_EQ(store.chunkPointCount(1), 34'464u);
    ScenePointStore scans;
    std::vector<ScenePosition> almost(65'530);
    scans.appendBatch(almost, {}, 0, {}, {}, {});
    // Chunk 0 is six points short of full, so it is still open and takes the whole scan: 65,530 +
    // 100. The sum also shows that batch points hold no cells: the scan's point at the origin is
    // stored although the batch lies there.
    scans.appendScan(identity_pose(), sparse_points(100), 0);
    EXPECT_EQ(scans.chunkPointCount(0), 65'630u);  // one scan never splits
    // The row at z = 5 falls in free cells, so there are points to store; chunk 0 is now over its
    // size and they open a second chunk.
    scans.appendScan(identity_pose(), sparse_points(10, 5.0f), 0);
    EXPECT_EQ(scans.chunkCount(), 2u);
}

// Points of an anchored chunk are kept relative to the keyframe's pose. Moving the keyframe then
// costs one new header and no points.
TEST(ScenePointStore, AnchoredChunksMoveWithTheirKeyframe) {
    ScenePointStore store;
    ScenePose pose = identity_pose();
    pose[12] = 10;
    store.setAnchor(7, pose);
    store.appendScan(pose, sparse_points(5), 0);
    // Another z, so that these points are stored as well; the single chunk then shows that scans
    // under one anchor share it.
    store.appendScan(pose, sparse_points(5, 3.0f), 0);
    EXPECT_EQ(store.chunkCount(), 1u);
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    // The scan was taken at the anchor pose itself, so its second point keeps x = 0.5, while in
    // the world it lies at 10.5.
    EXPECT_FLOAT_EQ(state.uploads[0].points[1].x, 0.5f);  // chunk frame, not world
    ScenePose moved = identity_pose();
    moved[12] = 20;
    const AnchorPoseEntry entry{7, moved};
    store.updateAnchorPoses(std::span(&entry, 1));
    // Both lists are emptied so that what is found after the sync comes from the pose update
    // alone. The point at 10.5 moves to 20.5 through the header.
    state.headers.clear();
    state.uploads.clear();
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    ASSERT_EQ(state.headers.size(), 1u);
    EXPECT_FLOAT_EQ(state.headers[0].pose[12], 20.0f);
    EXPECT_TRUE(state.uploads.empty());
}

TEST(ScenePointStore, WhiteMeansNoColourAndTrajectorySpacing) {
    ScenePointStore store;
    const std::vector<ScenePosition> positions{{0, 0, 0}, {1, 0, 0}};
    const std::vector<SceneColour> colours{{1, 1, 1}, {0.5f, 0.5f, 0.5f}};
    store.appendBatch(positions, {}, 0, colours, {}, {});
    EXPECT_EQ(store.statistics().coloured_count, 1u);
    store.appendTrajectoryPoint({0, 0, 0});
    store.appendTrajectoryPoint({0.04, 0, 0});
    EXPECT_EQ(store.trajectory().size(), 1u);
    // Spacing is measured from the last point kept, at 0, and not from the refused one at 0.04,
    // which is just 0.02 m away.
    store.appendTrajectoryPoint({0.06, 0, 0});
    EXPECT_EQ(store.trajectory().size(), 2u);
}

// The budget is a setting and outlives the points. The generation goes up by one, which is how a
// sync state can tell that what it took belongs to an emptied store.
TEST(ScenePointStore, ClearKeepsTheBudgetAndStartsAGeneration) {
    ScenePointStore store;
    store.setPointBudget(200'000);
    const std::uint64_t generation = store.generation();
    store.clear();
    EXPECT_EQ(store.pointBudget(), 200'000u);
    EXPECT_EQ(store.generation(), generation + 1);
}

// A static chunk replaced with other points leaves the statistics of the points now held:
// those of a store given the same chunks as they now are.
TEST(ScenePointStore, ReplacedChunksLeaveTheStatisticsOfTheirNewPoints) {
    // A row of points a quarter bright, red or without colour (white).
    const auto row = [](std::size_t n, float x0, float z, bool red) {
        std::vector<ScenePoint> points(n);
        for (std::size_t i = 0; i < n; ++i) {
            points[i].x = x0 + 0.5f * static_cast<float>(i);
            points[i].y = 1.0f;
            points[i].z = z;
            points[i].intensity = pack_unit_to_byte(0.25);
            // A default ScenePoint is white, which counts as having no colour; with green and blue
            // at zero it is red and counts as coloured.
            if (red) points[i].g = points[i].b = 0;
        }
        return points;
    };
    ScenePointStore edited;
    const std::uint32_t a = edited.appendChunk(row(40, 0.0f, 2.0f, true));
    const std::uint32_t b = edited.appendChunk(row(25, 100.0f, -3.0f, false));
    // Before the edits the store holds 65 points, 40 of them coloured. Chunk a shrinks to 10 white
    // points and b to none, so the old share of both has to leave the counts: 10 points and no
    // coloured ones remain.
    ASSERT_TRUE(edited.replaceChunk(a, row(10, 0.0f, 2.0f, false)));
    ASSERT_TRUE(edited.replaceChunk(b, {}));
    ScenePointStore fresh;
    fresh.appendChunk(row(10, 0.0f, 2.0f, false));
    const SceneStatistics got = edited.statistics(), want = fresh.statistics();
    EXPECT_EQ(edited.total(), 10u);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.coloured_count, 0u);
    // Taking a share out of a floating-point sum can round differently from adding up the new
    // points alone, so the sums get a tolerance while the counts must match exactly.
    EXPECT_NEAR(got.x_sum, want.x_sum, 1e-9);
    EXPECT_NEAR(got.z_sum, want.z_sum, 1e-9);
    EXPECT_NEAR(got.z_sq_sum, want.z_sq_sum, 1e-9);
    EXPECT_NEAR(got.intensity_sum, want.intensity_sum, 1e-6);
    EXPECT_EQ(edited.chunkPointCount(a), 10u);
    // An emptied chunk keeps its index, so indices held elsewhere still name the same chunks.
    EXPECT_EQ(edited.chunkPointCount(b), 0u);
    EXPECT_EQ(edited.chunkUncolouredCount(a), 10u);
}

TEST(ScenePointStore, AThinnedChunkKeepsItsOtherPointsInOrderAndLosesOnlyTheShareOfThoseTaken) {
    std::vector<ScenePoint> points(10);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].x = static_cast<float>(i);
        points[i].z = 0.5f * static_cast<float>(i);
        if (i % 3 == 0) points[i].g = points[i].b = 0;  // red; the others wait for colour
    }
    ScenePointStore store;
    const std::uint32_t chunk = store.appendChunk(points);
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 100));
    // Indices into the chunk as it was filled. Points 1, 2, 3, 5, 6, 7 and 8 stay; 3 and 6 are
    // red, so five still wait for colour.
    const std::vector<std::uint32_t> removed{0, 4, 9};
    ASSERT_TRUE(store.thinChunk(chunk, removed));
    std::vector<ScenePoint> rest;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (std::find(removed.begin(), removed.end(), i) == removed.end()) rest.push_back(points[i]);
    }
    state.uploads.clear();
    ASSERT_TRUE(store.syncToRenderer(state, 1));  // whole, whatever the allowance
    // Four uploads come back and the first already holds all seven remaining points. It is marked
    // as a replacement because the renderer has the ten old ones, and appending would leave the
    // removed points on screen.
    ASSERT_EQ(state.uploads.size(), 4u);
    EXPECT_TRUE(state.uploads[0].replace);
    ASSERT_EQ(state.uploads[0].points.size(), rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(state.uploads[0].points[i].x, rest[i].x);
    ScenePointStore fresh;
    fresh.appendChunk(rest);
    const SceneStatistics got = store.statistics(), want = fresh.statistics();
    EXPECT_EQ(store.total(), rest.size());
    EXPECT_EQ(state.pending, 0u);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.coloured_count, want.coloured_count);
    EXPECT_NEAR(got.x_sum, want.x_sum, 1e-9);
    EXPECT_NEAR(got.z_sq_sum, want.z_sq_sum, 1e-9);
    EXPECT_EQ(store.chunkUncolouredCount(chunk), fresh.chunkUncolouredCount(0));
    // The points waiting for colour are still found where they now are.
    const UncolouredPoints waiting = store.takeUncolouredPoints(chunk);
    // Compared as ordered lists: had the store kept the old indices of the waiting points after
    // the thinning, other x values would come out here.
    std::vector<double> waiting_x, white_x;
    for (const ScenePosition& p : waiting.positions) waiting_x.push_back(p[0]);
    for (const ScenePoint& p : rest) {
        if (p.g == 255) white_x.push_back(p.x);
    }
    EXPECT_EQ(waiting_x, white_x);
    // Only a chunk filled whole can be thinned.
    ScenePointStore batches;
    std::vector<ScenePosition> positions(5);
    batches.appendBatch(positions, {}, 0, {}, {}, {});
    EXPECT_FALSE(batches.thinChunk(0, removed));
    // This store has chunk 0 alone, so index 7 names no chunk and the call answers false.
    EXPECT_FALSE(store.thinChunk(7, removed));
}

TEST(SceneHandOver, ThreeSyncsHandOverSixHundredThousandPoints) {
    ScenePointStore store;
    std::vector<ScenePosition> points(600'000);
    store.appendBatch(points, {}, 0, {}, {}, {});
    SceneSyncState state;
    std::vector<std::uint64_t> handed;
    for (int i = 0; i < 3; ++i) {
        state.uploads.clear();
        // The allowance counts points, not chunks. As 250,000 is no multiple of 65,536, a sync
        // stops inside a chunk and the next one has to resume at that point, without a gap or a
        // repeat.
        ASSERT_TRUE(store.syncToRenderer(state, 250'000));
        std::uint64_t n = 0;
        for (const auto& u : state.uploads) n += u.points.size();
        handed.push_back(n);
    }
    EXPECT_EQ(handed, (std::vector<std::uint64_t>{250'000, 250'000, 100'000}));
    EXPECT_EQ(state.pending, 0u);
    {
        // While the exchange is held, a sync returns false at once. This same thread holds it, so
        // a sync that waited would hang the test.
        auto busy = store.lockExchangeForTest();
        EXPECT_FALSE(store.syncToRenderer(state, 250'000));
    }
}

// Uploads the renderer has not taken count against the next allowance, so a slow renderer does not
// pile up points.
TEST(SceneHandOver, UnconsumedUploadsLeaveNoAllowance) {
    ScenePointStore store;
    std::vector<ScenePosition> points(300'000);
    store.appendBatch(points, {}, 0, {}, {}, {});
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 250'000));
    const std::size_t uploads = state.uploads.size();
    state.headers.clear();
    // The 250,000 points still in the list use up the whole allowance. The sync returns true all
    // the same: true means that it ran, not that it handed anything over.
    ASSERT_TRUE(store.syncToRenderer(state, 250'000));
    EXPECT_EQ(state.uploads.size(), uploads);
    EXPECT_EQ(state.pending, 50'000u);
}

TEST(SceneHandOver, NewGenerationStartsAgainFromNothing) {
    ScenePointStore store;
    std::vector<ScenePosition> points(10);
    store.appendBatch(points, {}, 0, {}, {}, {});
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    store.clear();
    // The test empties neither list. The sync sees the new generation and drops the old headers
    // and uploads itself.
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    EXPECT_EQ(state.generation, store.generation());
    EXPECT_TRUE(state.headers.empty());
    EXPECT_TRUE(state.uploads.empty());
    store.appendBatch(points, {}, 0, {}, {}, {});
    SceneSyncState fresh;  // a renderer that switched scenes resends everything
    ASSERT_TRUE(store.syncToRenderer(fresh, 1000));
    ASSERT_EQ(fresh.uploads.size(), 1u);
    EXPECT_EQ(fresh.uploads[0].first, 0u);
}

// A chunk filled whole lends the renderer its own points rather than a copy: what was handed,
// in pieces or at once, stays as it was handed when the store recolours the chunk afterwards.
TEST(SceneHandOver, AWholeChunkHandsItsPointsInPiecesThatStayAsHanded) {
    ScenePointStore store;
    std::vector<ScenePoint> points(10);  // white: waiting for colour
    for (std::size_t i = 0; i < points.size(); ++i) points[i].x = static_cast<float>(i);
    const std::uint32_t chunk = store.appendChunk(points);
    SceneSyncState state;
    // The first piece stays in the list, so the second sync adds the other six points behind it,
    // and first tells where in the chunk each piece begins.
    ASSERT_TRUE(store.syncToRenderer(state, 4));
    ASSERT_TRUE(store.syncToRenderer(state, 100));
    // This copy keeps both pieces past the clear below, as a renderer still uploading them would.
    const std::vector<ChunkUpload> handed = state.uploads;
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].first, 0u);
    EXPECT_EQ(handed[1].first, 4u);
    ASSERT_EQ(handed[0].points.size() + handed[1].points.size(), 10u);
    const UncolouredPoints taken = store.takeUncolouredPoints(chunk);
    ASSERT_EQ(taken.refs.size(), 10u);
    // Colours go back in the order of the points taken, one for each. Taking and applying are two
    // calls, so the colours can be worked out in between without holding the store.
    store.applyColours(chunk, taken, std::vector<SceneColour>(10, {1.0f, 0.0f, 0.0f}));
    for (const ChunkUpload& upload : handed) {
        for (std::size_t i = 0; i < upload.points.size(); ++i) {
            EXPECT_EQ(upload.points[i].x, static_cast<float>(upload.first + i));
            // White packs to 255 and the red just applied to 0, so a change that reached the lent
            // points would show in green.
            EXPECT_EQ(upload.points[i].g, 255) << "changed after it was handed";
        }
    }
    state.uploads.clear();
    ASSERT_TRUE(store.syncToRenderer(state, 100));
    // The recolouring makes the chunk due again from its start: all ten points in one upload, not
    // in the earlier pieces.
    ASSERT_EQ(state.uploads.size(), 1u);
    ASSERT_EQ(state.uploads[0].points.size(), 10u);
    for (const ScenePoint& p : state.uploads[0].points) EXPECT_EQ(p.g, 0);
}

// A row of points one metre apart along x, from x0 on.
std::vector<ScenePoint> row_of(std::size_t n, float x0) {
    std::vector<ScenePoint> points(n);
    for (std::size_t i = 0; i < n; ++i) {
        points[i].x = x0 + static_cast<float>(i);
        points[i].intensity = static_cast<std::uint8_t>(i);
    }
    return points;
}

// Joins the pieces of one chunk in list order and does not look at their first, so the caller must
// keep the uploads in the order they were handed. Whole chunks carry their points at level 0, so
// this gives back the full chunk.
std::vector<ScenePoint> level_zero_of(const std::vector<ChunkUpload>& uploads, std::uint32_t chunk) {
    std::vector<ScenePoint> points;
    for (const ChunkUpload& u : uploads) {
        if (u.chunk == chunk && u.level == 0) points.insert(points.end(), u.points.begin(), u.points.end());
    }
    return points;
}

// Compares bytes, which is stricter than comparing values: 0.0 and -0.0 differ. The empty case is
// tested first because the data of an empty vector may be null, which memcmp does not accept.
bool same_points(const std::vector<ScenePoint>& a, const std::vector<ScenePoint>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ScenePoint)) == 0);
}

// A store that lets handed points go keeps no copy of a whole chunk once a renderer has taken
// all of it, and still counts it; a renderer starting over finds the chunk wanted and gets the
// points once they are handed back, with the store's counts and statistics as they were.
TEST(SceneLettingGo, HandedChunksAreLetGoAndWantedAgainByARendererStartingOver) {
    const std::vector<ScenePoint> first = row_of(10, 0.0f), second = row_of(6, 50.0f);
    ScenePointStore store;
    store.letGoOfHandedPoints();
    const std::uint32_t a = store.appendChunk(first);
    const std::uint32_t b = store.appendChunk(second);
    const SceneStatistics before = store.statistics();
    SceneSyncState renderer;
    // The allowance of 12 covers the ten points of a and two of b. Chunk a is fully handed and let
    // go; b still has four to hand and keeps all six.
    ASSERT_TRUE(store.syncToRenderer(renderer, 12));
    EXPECT_EQ(store.heldPoints(), 6u) << "the chunk handed in part keeps its points";
    // Taken by the renderer, not yet uploaded.
    const std::vector<ChunkUpload> taken = std::exchange(renderer.uploads, {});
    ASSERT_TRUE(store.syncToRenderer(renderer, 12));
    EXPECT_EQ(store.heldPoints(), 0u);
    // Put back in front, since level_zero_of joins the pieces in list order and the first two
    // points of b must come before its last four.
    renderer.uploads.insert(renderer.uploads.begin(), taken.begin(), taken.end());
    EXPECT_EQ(store.total(), 16u);
    EXPECT_EQ(store.chunkPointCount(a), 10u);
    EXPECT_EQ(store.pendingPoints(), 0u);
    EXPECT_FALSE(store.pointsWanted());
    // What was handed outlives the store's copy.
    EXPECT_TRUE(same_points(level_zero_of(renderer.uploads, a), first));
    EXPECT_TRUE(same_points(level_zero_of(renderer.uploads, b), second));
    EXPECT_EQ(store.wholePoints(a), nullptr);
    EXPECT_FALSE(store.thinChunk(a, std::vector<std::uint32_t>{0}));
    // No value rather than zero: without its points the store cannot tell how many lie inside, and
    // zero would read as an empty box.
    EXPECT_FALSE(store.countInside(a, 0, 1, 10, {-1, -1, -1}, {100, 1, 1}).has_value());

    // A new state has taken nothing, so it needs both chunks from the start. The sync has no
    // points to give; it reports all 16 as pending and marks the chunks as wanted.
    SceneSyncState restarted;
    ASSERT_TRUE(store.syncToRenderer(restarted, 100));
    EXPECT_TRUE(level_zero_of(restarted.uploads, a).empty());
    EXPECT_EQ(restarted.pending, 16u);
    EXPECT_TRUE(store.pointsWanted());
    EXPECT_EQ(store.wantedChunks(), (std::vector<std::uint32_t>{a, b}));
    ASSERT_TRUE(store.refillChunk(b, second));
    EXPECT_FALSE(store.refillChunk(b, second)) << "it holds its points again";
    EXPECT_EQ(store.wantedChunks(), (std::vector<std::uint32_t>{a}));
    ASSERT_TRUE(store.refillChunk(a, first));
    EXPECT_FALSE(store.pointsWanted());
    // The box ends at x = 4.5, so the points at 0, 1, 2, 3 and 4 are inside. The count works again
    // because the chunk holds its points.
    EXPECT_EQ(store.countInside(a, 0, 1, 10, {-1, -1, -1}, {4.5f, 1, 1}), 5u);
    restarted.uploads.clear();
    ASSERT_TRUE(store.syncToRenderer(restarted, 100));
    EXPECT_TRUE(same_points(level_zero_of(restarted.uploads, a), first));
    EXPECT_TRUE(same_points(level_zero_of(restarted.uploads, b), second));
    EXPECT_EQ(restarted.pending, 0u);
    // Points given back are let go again as soon as this renderer has all of them.
    EXPECT_EQ(store.heldPoints(), 0u);
    const SceneStatistics after = store.statistics();
    // Byte for byte, with no tolerance: letting go and refilling with the same points must not
    // touch the sums at all.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_EQ(store.total(), 16u);
}

// Points made again that are not as many as the chunk had replace it; an edit that replaces a
// chunk let go takes its share out of the counts as it would with the points held.
TEST(SceneLettingGo, AChunkLetGoIsReplacedAsAChunkHeld) {
    struct Case {
        const char* name;
        bool refill;  // the replacement comes as the points made again
        std::size_t replacement;
    };
    const Case cases[] = {{"refilled with fewer", true, 4}, {"replaced", false, 3}, {"emptied", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePointStore store, held;
        store.letGoOfHandedPoints();
        // Both stores get the same chunks and edits, but held keeps its points, so its counts and
        // sums are the reference for the other.
        for (ScenePointStore* s : {&store, &held}) {
            s->appendChunk(row_of(10, 0.0f));
            s->appendChunk(row_of(5, 20.0f));
        }
        SceneSyncState renderer, held_renderer;
        ASSERT_TRUE(store.syncToRenderer(renderer, 100));
        ASSERT_TRUE(held.syncToRenderer(held_renderer, 100));
        // A second renderer starting from nothing makes both chunks wanted before the edit.
        SceneSyncState restarted;
        ASSERT_TRUE(store.syncToRenderer(restarted, 100));
        const std::vector<ScenePoint> replacement = row_of(c.replacement, 0.0f);
        ASSERT_TRUE(c.refill ? store.refillChunk(0, replacement) : store.replaceChunk(0, replacement));
        ASSERT_TRUE(held.replaceChunk(0, replacement));
        // Any of the three edits settles chunk 0, even the one that leaves it empty; chunk 1 was
        // not touched and is still wanted.
        EXPECT_EQ(store.wantedChunks(), (std::vector<std::uint32_t>{1}));
        EXPECT_EQ(store.total(), held.total());
        EXPECT_EQ(store.statistics().count, held.statistics().count);
        EXPECT_DOUBLE_EQ(store.statistics().x_sum, held.statistics().x_sum);
        restarted.uploads.clear();
        ASSERT_TRUE(store.syncToRenderer(restarted, 100));
        EXPECT_TRUE(same_points(level_zero_of(restarted.uploads, 0), replacement));
    }
}

// A store that does not let go (the live map's) keeps what it handed.
TEST(SceneLettingGo, AStoreThatDoesNotLetGoKeepsItsPoints) {
    ScenePointStore store;
    store.appendChunk(row_of(10, 0.0f));
    SceneSyncState renderer;
    ASSERT_TRUE(store.syncToRenderer(renderer, 100));
    EXPECT_EQ(store.heldPoints(), 10u);
    // How far a renderer has got is kept in its own state, so a second one is handed all ten
    // points again from the store's copy.
    SceneSyncState restarted;
    ASSERT_TRUE(store.syncToRenderer(restarted, 100));
    EXPECT_FALSE(store.pointsWanted());
    EXPECT_EQ(level_zero_of(restarted.uploads, 0).size(), 10u);
}

// A renderer reaches its store through the link while the store lives and finds nothing after.
TEST(SceneLettingGo, ALinkFindsNothingOnceItsStoreIsGone) {
    // Declared outside the block so that the link outlives the store.
    std::shared_ptr<SceneStoreLink> link;
    {
        ScenePointStore store;
        store.appendChunk(row_of(3, 0.0f));
        link = store.link();
        std::uint64_t total = 0;
        EXPECT_TRUE(link->with_store([&](ScenePointStore& s) { total = s.total(); }));
        EXPECT_EQ(total, 3u);
    }
    bool used = false;
    // With the store gone, the link returns false and does not call the function, so no caller
    // gets a dangling reference.
    EXPECT_FALSE(link->with_store([&](ScenePointStore&) { used = true; }));
    EXPECT_FALSE(used);
}

TEST(SceneHandOver, FarApartCellsNeverShareAKey) {
    ScenePointStore store;
    // Exactly 2^21 cells of 0.05 m apart: a packed 21-bit key would alias these.
    const std::vector<DecodedPoint> points{at(0.01f, 0.01f, 0.01f), at(104857.61f, 0.01f, 0.01f)};
    // A float at this distance is exact to about 0.008 m, so the far point does land in cell
    // 2,097,152 and not in a neighbour.
    store.appendScan(identity_pose(), points, 0);
    EXPECT_EQ(store.total(), 2u);
}

TEST(SceneHandOver, TrajectoryVerticesLeadAndTheSensorAxesFollow) {
    ScenePointStore store;
    store.setTrajectory(std::vector<ScenePosition>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    store.setCurrentPose(identity_pose());
    SceneSyncState state;
    ASSERT_TRUE(store.syncToRenderer(state, 1000));
    ASSERT_TRUE(state.lines_changed);
    // A segment has two vertices of its own, so three points give 4 and the three axes add 6,
    // which makes 10. The count marks where the trajectory ends and the axes begin, at index 4.
    EXPECT_EQ(state.line_vertex_count, 4u);  // two segments
    ASSERT_EQ(state.lines.size(), 10u);      // then three axes
    EXPECT_FLOAT_EQ(state.lines[4].r, 1.0f);
}

}  // namespace
}  // namespace zavrin::desktop
