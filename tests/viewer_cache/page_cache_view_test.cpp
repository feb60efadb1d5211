/*
 * Checks the chain that decides what is drawn: which pages stay in memory, which tree nodes a view
 * asks for, and which detail level each item gets within a point budget. The cache tests use pages
 * of known byte size, so evictions can be worked out by hand. The selection tests share a
 * nine-node tree and an orthographic view that contains all of it, then change one limit or view
 * setting at a time. Running out of budget is reported apart from having nothing to show.
 */
#include "viewer_cache/display_levels.hpp"
#include "viewer_cache/lod_page_cache.hpp"
#include "viewer_cache/lod_view_selection.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// Classes and GPS times are filled in every page, although the cache does not count them, so that
// a change in the accounting would show up in the sizes.
PointChunk page_of(std::size_t points, bool intensity = false, bool colour = false) {
    PointChunk c;
    c.positions.assign(points, Vec3d{});
    if (intensity) c.intensities.assign(points, 1.0f);
    if (colour) c.colours.assign(points, Vec3f{});
    c.classes.assign(points, 1);
    c.gps_times.assign(points, 0.0);
    return c;
}

TEST(LodPageCache, SizesCountOnlyPositionsIntensitiesAndColours) {
    // Ten positions of three doubles take 10 * 24 = 240 bytes. Intensity adds 4 and colour 12
    // bytes per point, which gives 10 * 40 = 400 below.
    EXPECT_EQ(LodPageCache::page_bytes(page_of(10)), 240u);
    EXPECT_EQ(LodPageCache::page_bytes(page_of(10, true, true)), 400u);
    LodPageCache cache;
    EXPECT_TRUE(cache.put(1, page_of(0)));
    EXPECT_EQ(cache.usedBytes(), 0u);
}

TEST(LodPageCache, TooLargePageIsRefusedAndTheOldOneStays) {
    LodPageCache cache;
    cache.setBudget(1000);
    ASSERT_TRUE(cache.put(1, page_of(10)));
    ASSERT_TRUE(cache.put(2, page_of(10)));
    // 100 points need 2400 bytes, more than the whole budget of 1000. The refusal must come before
    // the old page 1 is dropped or anything is evicted.
    EXPECT_FALSE(cache.put(1, page_of(100)));
    EXPECT_NE(cache.find(1), nullptr);
    EXPECT_NE(cache.find(2), nullptr);
    EXPECT_EQ(cache.usedBytes(), 480u);
}

TEST(LodPageCache, ReplacingGivesBackTheOldBytesFirst) {
    LodPageCache cache;
    cache.setBudget(480);
    ASSERT_TRUE(cache.put(1, page_of(10)));
    ASSERT_TRUE(cache.put(2, page_of(10)));
    // Pages 1 and 2 already fill the 480 bytes. If the old page 2 were still counted while its
    // successor is added, the total would reach 720 and page 1 would be evicted for nothing.
    ASSERT_TRUE(cache.put(2, page_of(10)));
    EXPECT_NE(cache.find(1), nullptr);
    ASSERT_TRUE(cache.put(3, page_of(20)));  // exactly the budget: everything else goes
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.usedBytes(), 480u);
}

TEST(LodPageCache, FindKeepsTheOrderAndGetRefreshesIt) {
    LodPageCache cache;
    // Room for exactly three pages of 240 bytes, so each further page pushes out one.
    cache.setBudget(720);
    cache.put(1, page_of(10));
    cache.put(2, page_of(10));
    cache.put(3, page_of(10));
    EXPECT_NE(cache.find(1), nullptr);  // 1 stays the least recently used
    cache.put(4, page_of(10));
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_NE(cache.get(2), nullptr);  // 2 becomes the most recently used
    // After get(2) the order from oldest is 3, 4, 2, so page 3 makes room.
    cache.put(5, page_of(10));
    EXPECT_NE(cache.find(2), nullptr);
    EXPECT_EQ(cache.find(3), nullptr);
    EXPECT_EQ(cache.get(99), nullptr);
}

TEST(LodPageCache, BudgetChangesAndClear) {
    LodPageCache cache;
    cache.put(1, page_of(10));
    cache.setBudget(1u << 30);
    EXPECT_EQ(cache.size(), 1u);
    // Lowering the budget evicts at once, without waiting for the next put.
    cache.setBudget(0);
    EXPECT_EQ(cache.size(), 0u);
    cache.setBudget(5000);
    cache.put(1, page_of(10));
    cache.clear();
    EXPECT_EQ(cache.usedBytes(), 0u);
    EXPECT_EQ(cache.budget(), 5000u);
}

// A tree of a root with eight children: root cube [0, 8]^3.
CloudLodTree two_level_tree(std::uint32_t root_points = 100, std::uint32_t child_points = 50) {
    CloudLodTree tree;
    tree.is_open = true;
    LodNode root;
    root.edge = 8;
    root.point_count = root_points;
    tree.nodes.push_back(root);
    // The bits of o pick the octant: bit 0 is x, bit 1 is y and bit 2 is z. Child 5 therefore has
    // cell (1, 0, 1) and origin (4, 0, 4).
    for (int o = 0; o < 8; ++o) {
        LodNode child;
        child.depth = 1;
        child.cell_x = o & 1;
        child.cell_y = (o >> 1) & 1;
        child.cell_z = (o >> 2) & 1;
        child.edge = 4;
        child.origin = {4.0 * child.cell_x, 4.0 * child.cell_y, 4.0 * child.cell_z};
        child.point_count = child_points;
        // The link is taken before the push, when the size equals the index the child is about to
        // get. It goes into tree.nodes[0] because root was copied into the vector earlier.
        tree.nodes[0].children[static_cast<std::size_t>(o)] = static_cast<std::int32_t>(tree.nodes.size());
        tree.nodes.push_back(child);
    }
    tree.node_count = static_cast<std::uint32_t>(tree.nodes.size());
    return tree;
}

// An orthographic view (identity clip) that contains the cube [-1, 1]^3 only: scale the tree's
// coordinates by 1/8 so that the whole tree fits.
LodView ortho_view_all() {
    LodView view;
    view.view_projection = identity_matrix();
    // Entries 0, 5 and 10 are the diagonal scale factors, so coordinate 8 lands on the clip limit
    // 1.
    for (int i : {0, 5, 10}) view.view_projection[static_cast<std::size_t>(i)] = 1.0 / 8;
    view.viewport_height = 800;
    view.ortho_height = 8;
    return view;
}

TEST(SelectLodNodes, TakesRootThenChildrenWithinTheBudget) {
    const CloudLodTree tree = two_level_tree();
    LodSelection s = select_lod_nodes(tree, ortho_view_all(), {1'000'000, 30.0, 20'000});
    EXPECT_EQ(s.nodes.size(), 9u);
    EXPECT_EQ(s.nodes.front(), 0u);
    EXPECT_EQ(s.total_points, 500u);
    EXPECT_FALSE(s.truncated);
    // The root and two children make 200 points, and a third child would make 250, one more than
    // allowed.
    s = select_lod_nodes(tree, ortho_view_all(), {249, 30.0, 20'000});
    EXPECT_EQ(s.nodes.size(), 3u);  // stops at the first node that would exceed the budget
    EXPECT_TRUE(s.truncated);
    s = select_lod_nodes(tree, ortho_view_all(), {99, 30.0, 20'000});
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_TRUE(s.truncated);
    // A third limit of zero stops the selection even before the root, and this counts as
    // truncated.
    s = select_lod_nodes(tree, ortho_view_all(), {1000, 30.0, 0});
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_TRUE(s.truncated);
}

TEST(SelectLodNodes, RootOutsideTheFrustumOrClipBoxGivesNothing) {
    const CloudLodTree tree = two_level_tree();
    LodView view = ortho_view_all();
    // Entry 12 is the x translation, so the tree's x range of 0 to 8 lands on 10 to 11 in clip
    // space.
    view.view_projection[12] = 10;  // shifts everything right of the clip volume
    LodSelection s = select_lod_nodes(tree, view, {});
    EXPECT_TRUE(s.nodes.empty());
    // Culling is not a shortage of budget, so an empty result must not be flagged as truncated.
    EXPECT_FALSE(s.truncated);
    view = ortho_view_all();
    view.clip_enabled = true;
    view.clip_min = {20, 20, 20};
    view.clip_max = {30, 30, 30};
    EXPECT_TRUE(select_lod_nodes(tree, view, {}).nodes.empty());
    view.clip_min = {0, 0, 0};
    view.clip_max = {1, 1, 1};  // touches only the first child
    EXPECT_EQ(select_lod_nodes(tree, view, {}).nodes, (std::vector<std::uint32_t>{0, 1}));
}

TEST(SelectLodNodes, ProjectedSizeRules) {
    LodNode node;
    node.edge = 2;
    LodView view;
    view.viewport_height = 600;
    view.eye = {1, 1, 1};  // inside the sphere
    EXPECT_EQ(node_screen_size(node, view), 600.0);
    view.viewport_height = 0;
    EXPECT_EQ(node_screen_size(node, view), 0.0);
    view.viewport_height = 600;
    view.ortho_height = 10;
    // The size is that of the bounding sphere: its diameter is the edge times the square root of
    // 3, here about 3.46, which gives about 207.8 pixels.
    EXPECT_DOUBLE_EQ(node_screen_size(node, view), 600 * 2 * 2 * 0.8660254037844386 / 10);
    // A child exactly at the minimum is taken, one just below is not.
    const CloudLodTree tree = two_level_tree();
    const double child_size = node_screen_size(tree.nodes[1], ortho_view_all());
    EXPECT_EQ(select_lod_nodes(tree, ortho_view_all(), {1'000'000, child_size, 100}).nodes.size(), 9u);
    // The next larger double is enough to refuse all eight children. The root stays because its
    // edge, and so its size on screen, is twice theirs.
    EXPECT_EQ(select_lod_nodes(tree, ortho_view_all(), {1'000'000, std::nextafter(child_size, 1e9), 100})
                  .nodes.size(),
              1u);
}

TEST(SelectLodNodes, BadChildLinksAreIgnored) {
    CloudLodTree tree = two_level_tree();
    // -1 means no child, and 99 lies beyond the nine nodes. Neither may be followed.
    tree.nodes[0].children = {-1, 99, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(select_lod_nodes(tree, ortho_view_all(), {}).nodes.size(), 1u);
    EXPECT_TRUE(select_lod_nodes(CloudLodTree{}, ortho_view_all(), {}).nodes.empty());
}

TEST(SelectDisplayLevels, EdgeCases) {
    bool limited = false;
    // With a budget of zero, an item that has points is not drawn, while one without points still
    // counts as drawn because it costs nothing.
    std::vector<DisplayLevelItem> items{{1.0, {5, 0, 0, 0}}, {1.0, {0, 0, 0, 0}}};
    auto c = select_display_levels(items, 0.05, 0.5, 0, limited);
    EXPECT_FALSE(c[0].draw);
    EXPECT_TRUE(c[1].draw);
    EXPECT_EQ(c[1].points, 0u);
    EXPECT_TRUE(limited);

    // Even the coarsest level exceeds the budget, so points are skipped. A stride of 3 would still
    // leave over 33,000, while 4 leaves 25,000.
    items = {{1.0, {100'000, 0, 0, 0}}};
    c = select_display_levels(items, 0.05, 0.0, 30'000, limited);
    EXPECT_EQ(c[0].level, 0u);
    EXPECT_EQ(c[0].stride, 4u);
    EXPECT_EQ(c[0].points, 25'000u);

    // Level counts add up: level 1 of the first item costs 10,000 + 20,000 = 30,000. With 20,000
    // for the second item the budget is used exactly, and level 2 would need another 40,000.
    items = {{100.0, {10'000, 20'000, 40'000, 80'000}}, {100.0, {10'000, 10'000, 0, 0}}};
    c = select_display_levels(items, 0.05, 0.5, 50'000, limited);
    EXPECT_EQ(c[0].level, 1u);
    EXPECT_EQ(c[0].points, 30'000u);
    EXPECT_EQ(c[1].points, 20'000u);
    EXPECT_TRUE(limited);

    // All 80 points fit the budget, so the second item's low level comes from its small first
    // value and does not set the limited flag. With 0.0 as the third argument that item gets its
    // full detail as well.
    items = {{100.0, {10, 10, 10, 10}}, {0.001, {10, 10, 10, 10}}};
    c = select_display_levels(items, 0.05, 0.5, 1000, limited);
    EXPECT_FALSE(limited);
    EXPECT_EQ(c[0].level, 3u);
    EXPECT_EQ(c[1].level, 0u);
    c = select_display_levels(items, 0.05, 0.0, 1000, limited);
    EXPECT_EQ(c[1].level, 3u);
    EXPECT_TRUE(select_display_levels({}, 0.05, 0.5, 10, limited).empty());
    EXPECT_FALSE(limited);
}

TEST(GpuPointBudget, Table) {
    // Zero has its own result of 8 million instead of the lower bound. Otherwise the budget is
    // 10,000 points per unit, so 2048 gives 20,480,000; 100 is raised to 2 million and 8192 is
    // capped at 60 million.
    EXPECT_EQ(gpu_point_budget(0), 8'000'000u);
    EXPECT_EQ(gpu_point_budget(100), 2'000'000u);
    EXPECT_EQ(gpu_point_budget(2048), 20'480'000u);
    EXPECT_EQ(gpu_point_budget(8192), 60'000'000u);
}

}  // namespace
}  // namespace zavrin::desktop
