/*
 * Checks the editing model of a cloud from the single point up. A selection (outline, brush
 * stamps, plane band or voxels) decides which points an edit touches; a list of edits, applied in
 * order, decides whether a point is kept and which class it gets; snapshots of such lists make up
 * the undo history. Several shortcuts give the same answers faster: SelectionTest, EditEvaluator
 * and KnownSelection are each compared with the plain point-by-point path. Tallies count kept,
 * classified and selected points over whole clouds.
 */
#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/cloud_selection.hpp"
#include "cloud_edit/edit_history.hpp"
#include "cloud_edit/editor_rules.hpp"
#include "cloud_edit/selection_tally.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// With the identity matrix, normalised device coordinates are the point's x and y.
CloudSelection square(double half = 0.5) {
    // The matrix is left at its default, so w is 1 and a point's z has no say in whether it lies
    // inside.
    CloudSelection s;
    s.polygon = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    return s;
}

// Selects whole cells, not points: with the default size, a point at 1.0 on each axis selects the
// cell from 1.0 to 1.05, and any other point in it is selected too.
CloudSelection voxel_selection(std::initializer_list<Vec3d> points, double size = 0.05) {
    CloudSelection s;
    s.voxels = VoxelSet{size, {}};
    for (const Vec3d& p : points) s.voxels->keys.insert(voxel_key(size, p));
    return s;
}

// The code matters to ClassifyAs alone; the other kinds carry it without using it.
CloudEdit edit(CloudEditKind kind, CloudSelection selection, std::uint8_t code = 0) {
    CloudEdit e;
    e.kind = kind;
    e.selection = std::move(selection);
    e.classification = code;
    return e;
}

TEST(CloudSelection, PointBehindTheViewerIsOutsideAndSelectedWhenInverted) {
    CloudSelection s = square();
    // Elements 3, 7, 11 and 15 make up w, so these two lines give w = -z. The point at z = 1
    // projects to the middle of the square, and only its negative w keeps it out.
    s.view_projection[15] = 0.0;  // w = -z ... here w = 0 for every point on z = 0
    s.view_projection[11] = -1.0;
    EXPECT_FALSE(s.contains({0, 0, 1}));  // w = -1
    s.inverted = true;
    EXPECT_TRUE(s.selects({0, 0, 1}));
}

TEST(CloudSelection, TwoVertexOutlineAndZeroRadiusStampAreNotUsable) {
    CloudSelection s;
    // The point asked about lies on the line between the two vertices, yet an outline needs three
    // to enclose anything.
    s.polygon = {{0, 0}, {1, 1}};
    EXPECT_FALSE(s.is_usable());
    EXPECT_FALSE(s.selects({0.5, 0.5, 0}));
    CloudSelection stamp;
    stamp.brush = {{0, 0, 0.0, true}};
    EXPECT_FALSE(stamp.is_usable());
    // Not-a-number fails and infinity passes, as a plain comparison with zero answers: the radius
    // has to be greater than zero, not finite.
    stamp.brush[0].radius = std::nan("");
    EXPECT_FALSE(stamp.is_usable());
    stamp.brush[0].radius = INFINITY;
    EXPECT_TRUE(stamp.is_usable());
}

TEST(CloudSelection, BrushStampsCutAndFillInOrder) {
    CloudSelection s = square();
    // The last flag tells a cutting stamp (false) from a filling one (true). Stamps apply in the
    // order they were made and the last one over a point wins: the centre is in by the outline,
    // out by the cut and in again by the smaller fill. Swapping the two stamps would leave it out.
    s.brush.push_back({0.0, 0.0, 0.1, false});
    EXPECT_FALSE(s.contains({0.0, 0.0, 0}));
    EXPECT_TRUE(s.contains({0.3, 0.0, 0}));
    EXPECT_FALSE(s.contains({0.1, 0.0, 0}));  // exactly on the cutting circle
    s.brush.push_back({0.0, 0.0, 0.05, true});
    EXPECT_TRUE(s.contains({0.0, 0.0, 0}));
    EXPECT_TRUE(s.contains({0.05, 0.0, 0}));  // exactly on the circle is inside
}

TEST(CloudSelection, StarOutlineUsesTheEvenOddRule) {
    CloudSelection s;
    for (int k = 0; k < 5; ++k) {
        // Each step turns by 144 degrees, so the five tips are joined in one stroke that crosses
        // itself. A line from the centre outwards crosses two edges, an even number, which means
        // outside; a winding rule would call it inside.
        const double a = M_PI / 2 + k * 4 * M_PI / 5;  // every second tip: one closed stroke
        s.polygon.push_back({std::cos(a), std::sin(a)});
    }
    EXPECT_FALSE(s.contains({0, 0, 0}));   // the central pentagon is enclosed twice
    EXPECT_TRUE(s.contains({0, 0.9, 0}));  // a tip
}

TEST(CloudSelection, BandLimitsTheRegionAndItsEdgeIsInside) {
    CloudSelection s = square();
    // The band is a normal, a point on the plane and the distance allowed to either side, here z
    // from -0.25 to 0.25.
    s.band = PlaneBand{{0, 0, 1}, {0, 0, 0}, 0.25};
    EXPECT_TRUE(s.selects({0, 0, 0.25}));
    EXPECT_FALSE(s.selects({0, 0, 0.26}));
}

TEST(CloudSelection, VoxelSelectionIgnoresTheMatrix) {
    CloudSelection s = voxel_selection({{1.0, 1.0, 1.0}});
    // Voxels are looked up by the point's own position and never projected, so a broken matrix
    // does no harm. The same damage makes an outline unusable, as the end of the test shows.
    s.view_projection[0] = std::nan("");
    EXPECT_TRUE(s.selects({1.01, 1.01, 1.01}));
    EXPECT_FALSE(s.selects({1.06, 1.01, 1.01}));
    EXPECT_TRUE(s.has_content());
    CloudSelection region = square();
    region.view_projection[0] = std::nan("");
    EXPECT_FALSE(region.is_usable());
}

// A freehand outline as the lasso records it: a vertex every few pixels, here a wobbly ring of
// 600 vertices with a notch, in a perspective view.
CloudSelection lasso_ring() {
    CloudSelection s;
    constexpr int n = 600;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        // Seventeen ripples of 0.08 on a radius of 0.6, with vertices 101 to 139 pulled in by 0.4.
        // The many short edges and the two steep sides of the notch give the prepared test plenty
        // of edges at the same screen height.
        const double r = 0.6 + 0.08 * std::sin(17 * a) + (i > 100 && i < 140 ? -0.4 : 0.0);
        s.polygon.push_back({r * std::cos(a), 0.7 * r * std::sin(a)});
    }
    // The points tried below have z from 0 to 2, so w runs from 1 down to 0.6 and stays positive.
    s.view_projection[11] = -0.2;  // w = 1 - 0.2 z
    return s;
}

// The prepared test answers as the selection's own, on points spread over the view and on
// points whose screen height is exactly a vertex's, where edges begin and end.
TEST(SelectionTest, AnswersAsTheSelectionDoes) {
    struct Case {
        const char* name;
        CloudSelection selection;
    };
    std::vector<Case> cases;
    cases.push_back({"lasso", lasso_ring()});
    CloudSelection brushed = lasso_ring();
    // The first two stamps cut a hole in the ring and fill part of it again; the other two add an
    // area centred outside the ring and cut into it. Dropping or reordering a stamp changes the
    // answer somewhere.
    brushed.brush = {
        {0.0, 0.0, 0.2, false}, {0.1, 0.0, 0.05, true}, {0.9, 0.5, 0.3, true}, {0.95, 0.5, 0.1, false}};
    cases.push_back({"lasso with stamps", brushed});
    CloudSelection stamps_only;
    // There is no outline here, so the 300 overlapping stamps alone decide. Every seventh one,
    // from the first on, cuts into what the stamps before it filled.
    for (int i = 0; i < 300; ++i)
        stamps_only.brush.push_back({-0.8 + 0.005 * i, 0.3 * std::sin(0.1 * i), 0.04, i % 7 != 0});
    cases.push_back({"brush stroke", stamps_only});
    CloudSelection inverted = lasso_ring();
    inverted.inverted = true;
    inverted.band = PlaneBand{{0, 0, 1}, {0, 0, 0.5}, 0.4};
    cases.push_back({"inverted with a band", inverted});
    CloudSelection not_a_number = lasso_ring();
    // Comparisons with not-a-number are false, so the edges at this vertex behave oddly. The
    // prepared test has to give the same odd answers, and the selection must still select
    // something.
    not_a_number.polygon[5].y = std::nan("");
    not_a_number.brush = {{0.0, 0.0, 0.3, true}};
    cases.push_back({"a vertex not a number", not_a_number});
    CloudSelection unusable;
    unusable.polygon = {{0, 0}, {1, 1}};
    cases.push_back({"unusable", unusable});
    cases.push_back({"square", square()});

    // A fixed seed gives the same points on every run, so a difference can be reproduced. The
    // product wraps around, as unsigned arithmetic may, and the top 53 bits divided by 2 to the
    // 53rd give a number from 0 up to, not including, 1.
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectionTest test(c.selection);
        std::vector<Vec3d> points;
        for (int i = 0; i < 20'000; ++i)
            points.push_back({2.4 * next() - 1.2, 2.0 * next() - 1.0, 2.0 * next()});
        // At z = 0 the view's w is 1, so a point's screen height is its y.
        for (const NdcVertex& v : c.selection.polygon) {
            // Just left of the vertex, just right of it, and on the middle line at its height. A
            // vertex belongs to two edges, and counting it twice or not at all flips the even-odd
            // answer. The vertex that is not a number adds points of no valid height, where both
            // tests still have to agree.
            points.push_back({v.x - 0.01, v.y, 0});
            points.push_back({v.x + 0.01, v.y, 0});
            points.push_back({0.0, v.y, 0});
        }
        int differing = 0, selected = 0;
        for (const Vec3d& p : points) {
            const bool want = c.selection.selects(p);
            selected += want ? 1 : 0;
            // Every difference is counted but only the first three are printed. The printed value
            // is the prepared test's answer, the opposite of the one wanted.
            if (test(p) != want && ++differing <= 3)
                ADD_FAILURE() << "at " << p[0] << ", " << p[1] << ", " << p[2] << ": " << !want;
        }
        EXPECT_EQ(differing, 0);
        // Two tests that both refuse everything would agree as well, so each usable case has to
        // select at least one point.
        if (std::string(c.name) != "unusable") {
            EXPECT_GT(selected, 0);
        }
    }
}

TEST(CloudSelection, VoxelKeyFloorsTowardsMinusInfinity) {
    // -0.01 / 0.05 is -0.2, which floors to -1. Cutting off the fraction would give 0 and merge
    // the cells on both sides of zero into one of double width.
    EXPECT_EQ(voxel_key(0.05, {-0.01, 0.0, 0.049}), (VoxelKey{-1, 0, 0}));
}

TEST(CloudSelection, InversionMakesSelectionsUnequal) {
    CloudSelection a = square();
    CloudSelection b = square();
    EXPECT_TRUE(a == b);
    b.inverted = true;
    EXPECT_FALSE(a == b);
    CloudSelection n = square();
    n.polygon[0].x = std::nan("");
    // Not-a-number is unequal to itself, so this selection differs even from itself; a comparison
    // that first asked whether both are the same object would break this.
    EXPECT_FALSE(n == n);
}

// An empty cls means that no edit gave the point a class or that the point was removed: a removed
// point carries none, even when it was classified first.
struct EditCase {
    const char* name;
    std::vector<CloudEdit> edits;
    Vec3d point;
    bool keep;
    std::optional<std::uint8_t> cls;
};

class EditEvaluation : public ::testing::TestWithParam<EditCase> {};

// Point by point, and through the evaluator that checks each selection's numbers once.
TEST_P(EditEvaluation, GivesTheOutcome) {
    const EditCase& c = GetParam();
    const EditOutcome outcome = evaluate_edits(c.edits, c.point);
    EXPECT_EQ(outcome.keep, c.keep);
    EXPECT_EQ(outcome.classification, c.cls);
    // The evaluator prepares the whole edit list once and is then called for each point; it must
    // agree with evaluate_edits, which starts from the raw list.
    const EditOutcome prepared = EditEvaluator(c.edits)(c.point);
    EXPECT_EQ(prepared.keep, c.keep);
    EXPECT_EQ(prepared.classification, c.cls);
}

// A stamp of no radius right on the point: its test would take the point, but a selection with
// such a stamp is not usable, so it selects nothing (and, inverted, everything).
CloudSelection unusable_stamp_on_origin(bool inverted) {
    CloudSelection s;
    s.brush = {{0.0, 0.0, 0.0, true}};
    s.inverted = inverted;
    return s;
}

std::shared_ptr<const VoxelClassMap> map_with(const Vec3d& p, std::uint8_t code) {
    auto map = std::make_shared<VoxelClassMap>();
    // The key is made with the map's own voxel size, as a key of another size would name a
    // different cell and the lookup would miss.
    map->classes[voxel_key(map->voxel_size, p)] = code;
    return map;
}

// The selection stays empty and unusable on purpose: an edit of this kind takes its points from
// the map alone.
CloudEdit by_map(const Vec3d& p, std::uint8_t code) {
    CloudEdit e;
    e.kind = CloudEditKind::ClassifyByMap;
    e.class_map = map_with(p, code);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditEvaluation,
    ::testing::Values(
        EditCase{"EmptyKeeps", {}, {0, 0, 0}, true, std::nullopt},
        EditCase{"DeleteThenClassify",
                 {edit(CloudEditKind::Delete, square()), edit(CloudEditKind::ClassifyAs, square(), 2)},
                 {0, 0, 0},
                 false,
                 std::nullopt},
        EditCase{"ClassifyThenDelete",
                 {edit(CloudEditKind::ClassifyAs, square(), 2), edit(CloudEditKind::Delete, square())},
                 {0, 0, 0},
                 false,
                 std::nullopt},
        EditCase{"Overlap",
                 {edit(CloudEditKind::ClassifyAs, square(0.5), 2),
                  edit(CloudEditKind::ClassifyAs, square(0.2), 6)},
                 {0.1, 0, 0},
                 true,
                 6},
        EditCase{"FirstOnly",
                 {edit(CloudEditKind::ClassifyAs, square(0.5), 2),
                  edit(CloudEditKind::ClassifyAs, square(0.2), 6)},
                 {0.4, 0, 0},
                 true,
                 2},
        EditCase{
            "KeepOnlyRemovesClassified",
            {edit(CloudEditKind::ClassifyAs, square(0.9), 2), edit(CloudEditKind::KeepOnly, square(0.2))},
            {0.4, 0, 0},
            false,
            std::nullopt},
        EditCase{"InvertedDelete",
                 {[] {
                     // Built in place because the flag sits inside the nested selection. The point
                     // at 0.9 is outside the 0.5 square, so the inverted delete takes it.
                     auto e = edit(CloudEditKind::Delete, square());
                     e.selection.inverted = true;
                     return e;
                 }()},
                 {0.9, 0, 0},
                 false,
                 std::nullopt},
        EditCase{"UnusableSelectionDeletesNothing",
                 {edit(CloudEditKind::Delete, unusable_stamp_on_origin(false))},
                 {0, 0, 0},
                 true,
                 std::nullopt},
        EditCase{"InvertedUnusableSelectionKeepsAll",
                 {edit(CloudEditKind::KeepOnly, unusable_stamp_on_origin(true)),
                  edit(CloudEditKind::ClassifyAs, unusable_stamp_on_origin(false), 4)},
                 {0, 0, 0},
                 true,
                 std::nullopt},
        EditCase{"VoxelsSelectWhateverTheMatrix",
                 {[] {
                     auto e = edit(CloudEditKind::ClassifyAs, voxel_selection({{1, 1, 1}}), 7);
                     // Only the voxels may decide: if the matrix were looked at, the edit would
                     // count as unusable and the class 7 would be missing.
                     e.selection.view_projection[0] = std::nan("");
                     return e;
                 }()},
                 {1.01, 1.01, 1.01},
                 true,
                 7},
        EditCase{"MapIgnoresSelection", {by_map({3, 3, 3}, 5)}, {3, 3, 3}, true, 5},
        EditCase{"MapMissKeepsEarlierClass",
                 {edit(CloudEditKind::ClassifyAs, square(), 2), by_map({3, 3, 3}, 5)},
                 {0, 0, 0},
                 true,
                 2},
        EditCase{"MapWithoutMap",
                 {CloudEdit{CloudEditKind::ClassifyByMap, {}, 0, nullptr, ""}},
                 {0, 0, 0},
                 true,
                 std::nullopt},
        EditCase{
            "UnknownKind", {edit(static_cast<CloudEditKind>(9), square())}, {0, 0, 0}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditFilter, WritesClassesOnlyWhenNeededAndDropsMismatchedAttributes) {
    const std::vector<Vec3d> positions{{0, 0, 10}, {0.9, 0, 10}, {0.1, 0.1, 10}};
    // Two intensities for three points cannot be matched up, so the output has none at all instead
    // of a partial list.
    const std::vector<float> intensities{1, 2};  // wrong length: absent
    const std::vector<Vec3f> colours{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    FilteredPoints out;
    filter_points_through_edits({}, positions, intensities, colours, {}, {}, {0, 0, 10}, out);
    EXPECT_EQ(out.positions.size(), 3u);
    EXPECT_TRUE(out.classes.empty());
    EXPECT_TRUE(out.intensities.empty());
    // The offset is subtracted from each point on the way out: z goes from 10 to 0.
    EXPECT_EQ(out.positions[1], (Vec3d{0.9, 0, 0}));
    const std::vector<CloudEdit> edits{edit(CloudEditKind::ClassifyAs, square(0.05), 2),
                                       edit(CloudEditKind::Delete, square(0.95), 0)};
    std::vector<CloudEdit> inverted_delete = edits;
    // As first built, the delete would take all three points, since all lie within 0.95. Inverted,
    // it takes only what lies outside, which is none of them.
    inverted_delete[1].selection.inverted = true;
    // The same output object is used again, so the call has to replace the three points of the
    // first call, not add to them.
    filter_points_through_edits(inverted_delete, positions, {}, colours, {}, {}, {0, 0, 0}, out);
    ASSERT_EQ(out.positions.size(), 3u);
    // One classified point is enough for the list to be written for all; those without a class of
    // their own get 0.
    EXPECT_EQ(out.classes, (std::vector<std::uint8_t>{2, 0, 0}));
    EXPECT_EQ(out.colours.size(), 3u);
}

TEST(EditLabel, Texts) {
    CloudEdit e = edit(CloudEditKind::ClassifyAs, square(), 2);
    e.selection.inverted = true;
    EXPECT_EQ(edit_label(e), "Classify outside selection as 2");
    EXPECT_EQ(edit_label(edit(CloudEditKind::Delete, square())), "Delete selection");
    EXPECT_EQ(edit_label(edit(CloudEditKind::KeepOnly, square())), "Keep only selection");
    CloudEdit m = by_map({0, 0, 0}, 1);
    EXPECT_EQ(edit_label(m), "Classify by map");
    // A label set on the edit goes before the text derived from its kind.
    m.label = "Forest analysis (12 trees)";
    EXPECT_EQ(edit_label(m), "Forest analysis (12 trees)");
    EXPECT_EQ(edit_label(edit(static_cast<CloudEditKind>(7), square())), "Edit");
}

TEST(LasClassName, Table) {
    EXPECT_STREQ(las_class_name(0), "Created, never classified");
    EXPECT_STREQ(las_class_name(2), "Ground");
    // 19 and 63 are the ends of the reserved range after high noise, and 64 is the first code free
    // for users.
    for (std::uint8_t code : {8, 12, 19, 63}) EXPECT_STREQ(las_class_name(code), "Reserved");
    EXPECT_STREQ(las_class_name(18), "High noise");
    EXPECT_STREQ(las_class_name(64), "User definable");
    EXPECT_STREQ(las_class_name(255), "User definable");
}

// Equal n gives equal snapshots and different n unequal ones, so the number of edits tells which
// state a history is in.
EditSnapshot snapshot_with(int n) {
    EditSnapshot s;
    for (int i = 0; i < n; ++i) s.edits.push_back(edit(CloudEditKind::Delete, square(0.1 * (i + 1))));
    return s;
}

TEST(EditHistory, FreshHistoryOffersNothing) {
    EditHistory h(64);
    EXPECT_FALSE(h.undo());
    EXPECT_FALSE(h.redo());
    EXPECT_EQ(h.undo_label(), "");
    EXPECT_EQ(h.redo_label(), "");
    EXPECT_TRUE(h.labels().empty());
}

TEST(EditHistory, EqualPushKeepsRedoEntries) {
    EditHistory h(64);
    ASSERT_TRUE(h.push("a", snapshot_with(1)));
    ASSERT_TRUE(h.push("b", snapshot_with(2)));
    ASSERT_TRUE(h.undo());
    EXPECT_EQ(h.undo_label(), "a");
    EXPECT_EQ(h.redo_label(), "b");
    // The pushed snapshot equals the current one, so nothing is recorded and the step undone
    // before can still be redone. A push that does change something, as c below, drops b for good.
    EXPECT_FALSE(h.push("same", snapshot_with(1)));
    EXPECT_EQ(h.redo_label(), "b");
    ASSERT_TRUE(h.push("c", snapshot_with(3)));
    EXPECT_EQ(h.labels(), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(h.redo());
}

TEST(EditHistory, CapacityDropsTheOldestAndItsLabelBecomesBase) {
    EditHistory h(64);
    // With the starting state, 65 pushes make 66 states, one more than the current state and 64
    // steps back allow. The starting state goes, step 1 becomes the one undo ends at, and its
    // label is no longer listed.
    for (int i = 1; i <= 65; ++i) ASSERT_TRUE(h.push("step " + std::to_string(i), snapshot_with(i)));
    EXPECT_EQ(h.size(), 65u);
    int undos = 0;
    while (h.undo()) ++undos;
    EXPECT_EQ(undos, 64);
    EXPECT_EQ(h.current().edits.size(), 1u);
    EXPECT_EQ(h.labels().front(), "step 2");
}

TEST(EditHistory, ZeroCapacityActsAsOne) {
    EditHistory h(0);
    h.push("a", snapshot_with(1));
    h.push("b", snapshot_with(2));
    // The current state and one step back: even at zero capacity the last change can be undone.
    EXPECT_EQ(h.size(), 2u);
}

TEST(EditHistory, SnapshotEquality) {
    EditSnapshot a, b;
    a.crop_min = {1, 2, 3};
    EXPECT_TRUE(a == b);  // disabled crop: corners not compared
    a.crop_enabled = b.crop_enabled = true;
    EXPECT_FALSE(a == b);
    EditSnapshot m1, m2;
    m1.edits.push_back(by_map({0, 0, 0}, 3));
    // Maps are compared by which object they are, not by what they hold, so only edits that share
    // a map can be equal.
    m2.edits.push_back(by_map({0, 0, 0}, 3));  // equal content, separate map
    EXPECT_FALSE(m1 == m2);
    EditSnapshot nan;
    nan.annotation.markers.push_back({"m", "", std::nan(""), 0, 0});
    EXPECT_FALSE(nan == nan);
}

TEST(EditHistory, ResetClearsUndoAndRedo) {
    EditHistory h(4);
    h.push("a", snapshot_with(1));
    // Leaves an entry to redo, so that the reset has something to clear.
    h.undo();
    h.reset(snapshot_with(2));
    EXPECT_FALSE(h.undo());
    EXPECT_FALSE(h.redo());
    EXPECT_TRUE(h.labels().empty());
    EXPECT_EQ(h.current().edits.size(), 2u);
}

TEST(CloudTally, WithoutSelectionCountsKeptAndClassesOnly) {
    const std::vector<Vec3d> points{{0, 0, 0}, {0.9, 0, 0}};
    // The selection is passed but has no content, which has to count the same as selecting
    // nothing, not everything.
    CloudSelection empty;
    CloudTally tally({}, &empty, {0, 0, 0}, 10);
    tally.add(points, std::vector<std::uint8_t>{4});  // shorter: every point counts as class 0
    const ResidentSummary s = tally.take();
    EXPECT_EQ(s.kept_points, 2u);
    EXPECT_EQ(s.class_counts[0], 2u);
    EXPECT_EQ(s.selected_points, 0u);
    EXPECT_TRUE(s.samples.empty());
    // No point was selected, so the box is still inside out, with its minimum above its maximum.
    // Check selected_points before using it.
    EXPECT_GT(s.selection_min[0], s.selection_max[0]);
}

TEST(CloudTally, EditsDecideKeptSelectedAndClass) {
    const std::vector<Vec3d> points{{0, 0, 5}, {0.1, 0, 5}, {0.2, 0, 5}, {0.9, 0, 5}};
    const std::vector<std::uint8_t> classes{1, 1, 1, 1};
    // The first point is deleted, which leaves three. The second is within 0.15 and becomes class
    // 9, the other two keep class 1. The selection then takes the points at 0.1 and 0.2, not the
    // one at 0.9, and not the deleted one although it lies inside.
    const std::vector<CloudEdit> edits{edit(CloudEditKind::Delete, square(0.05)),
                                       edit(CloudEditKind::ClassifyAs, square(0.15), 9)};
    const CloudSelection selection = square(0.5);
    CloudTally tally(edits, &selection, {0, 0, 5}, 1);
    tally.add(points, classes);
    const ResidentSummary s = tally.take();
    EXPECT_EQ(s.kept_points, 3u);
    EXPECT_EQ(s.class_counts[9], 1u);
    EXPECT_EQ(s.class_counts[1], 2u);
    EXPECT_EQ(s.selected_points, 2u);
    // Two selected points at z = 5 each. The sample below has the origin's 5 taken off and comes
    // out at 0.
    EXPECT_DOUBLE_EQ(s.selection_sum[2], 10.0);  // source coordinates
    EXPECT_EQ(s.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(s.samples[0][2], 0.0);  // render coordinates
}

TEST(CloudTally, SamplesAreRepeatableAndBatchesDoNotMatter) {
    std::vector<Vec3d> points;
    // A grid of 100 by 50 points, the row from whole-number division. The selection takes about
    // 4,000 of them, far more than the 100 samples asked for, so the tally really has to choose.
    for (int i = 0; i < 5000; ++i) points.push_back({(i % 100) / 200.0, (i / 100) / 200.0, 0});
    const CloudSelection selection = square(0.4);
    CloudTally one({}, &selection, {0, 0, 0}, 100);
    one.add(points, {});
    CloudTally two({}, &selection, {0, 0, 0}, 100);
    // The cut at 1234 falls in the middle of a row. The choice of samples may depend on a point's
    // place in the whole sequence, but not on where a batch ends.
    two.add(std::span(points).first(1234), {});
    two.add(std::span(points).subspan(1234), {});
    const ResidentSummary a = one.take(), b = two.take();
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.samples.size(), 100u);
    CloudTally none({}, &selection, {0, 0, 0}, 0);
    none.add(points, {});
    EXPECT_TRUE(none.take().samples.empty());
}

// What a tally counted of a selection stands in for the test of an edit made of it on top of the
// same edits, with the same outcome for every point, and only there.
TEST(KnownSelection, AnswersForTheEditMadeOfItAsItsTestDoes) {
    std::uint64_t state = 7;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
    };
    std::vector<Vec3d> points;
    for (int i = 0; i < 3000; ++i) points.push_back({2.4 * next() - 1.2, 2.4 * next() - 1.2, 0});
    const std::vector<std::uint8_t> classes(points.size(), 1);
    const std::vector<CloudEdit> before{edit(CloudEditKind::Delete, square(0.2)),
                                        edit(CloudEditKind::ClassifyAs, square(0.7), 4)};
    CloudSelection selection = square(0.5);
    // The first stamp reaches past the corner of the square and the second cuts its middle, so
    // neither the outline alone nor the stamps alone would give the right answers.
    selection.brush = {{0.5, 0.5, 0.3, true}, {0.0, 0.0, 0.1, false}};
    // Counted in strides that do not divide the cloud, as the editor's tally runs.
    const TreeTally tally = tally_positions(points, classes, before, &selection, {0, 0, 0}, 10, nullptr, 7);
    ASSERT_TRUE(tally.selected);
    // A reference into the tally's result, which therefore has to outlive every evaluator that is
    // handed its address.
    const KnownSelection& known = *tally.selected;
    for (const CloudEditKind kind :
         {CloudEditKind::Delete, CloudEditKind::KeepOnly, CloudEditKind::ClassifyAs}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<CloudEdit> edits = before;
        edits.push_back(edit(kind, selection, 9));
        ASSERT_TRUE(known.answers_for(edits, points.size()));
        const EditEvaluator evaluate(edits, &known, points.size());
        int differing = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const EditOutcome want = evaluate_edits(edits, points[i]);
            // The index says which of the counted points this is, since the known answers are kept
            // per point in cloud order. Points in another order would get each other's answers.
            const EditOutcome got = evaluate(points[i], i);
            if ((got.keep != want.keep || got.classification != want.classification) && ++differing <= 3)
                ADD_FAILURE() << "point " << i;
        }
        EXPECT_EQ(differing, 0);
        // Counted in strides of 5 where the selection was counted in strides of 7: the known
        // answers must not depend on how the cloud was divided.
        const TreeTally counted =
            tally_positions(points, classes, edits, nullptr, {0, 0, 0}, 10, nullptr, 5, &known);
        const TreeTally tested = tally_positions(points, classes, edits, nullptr, {0, 0, 0}, 10, nullptr);
        EXPECT_EQ(counted.summary.kept_points, tested.summary.kept_points);
        EXPECT_EQ(counted.summary.class_counts, tested.summary.class_counts);
        // The counts after the edit follow from the count with the selection alone.
        const std::optional<ResidentSummary> after = known_summary(known, edits, points.size());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->kept_points, tested.summary.kept_points);
        EXPECT_EQ(after->class_counts, tested.summary.class_counts);
    }
    // Anywhere else it answers for nothing.
    std::vector<CloudEdit> other_selection = before;
    // Barely larger than the selection that was counted, but a nearly equal selection is not
    // enough.
    other_selection.push_back(edit(CloudEditKind::Delete, square(0.51)));
    // The same earlier edits in swapped order. What was counted holds only on top of the exact
    // list it was counted through.
    std::vector<CloudEdit> other_before{before[1], before[0], edit(CloudEditKind::Delete, selection)};
    std::vector<CloudEdit> two_more = before;
    two_more.push_back(edit(CloudEditKind::Delete, selection));
    two_more.push_back(edit(CloudEditKind::Delete, selection));
    // Fits in every respect, so the refusal below can come only from the point count, which is one
    // too high.
    std::vector<CloudEdit> fitting = before;
    fitting.push_back(edit(CloudEditKind::Delete, selection));
    EXPECT_FALSE(known.answers_for(other_selection, points.size()));
    EXPECT_FALSE(known.answers_for(other_before, points.size()));
    EXPECT_FALSE(known.answers_for(two_more, points.size()));
    // The list without a new edit has nothing the selection could answer for, yet known_summary
    // accepts it further down, because the counts before the edit are known too.
    EXPECT_FALSE(known.answers_for(before, points.size()));
    EXPECT_FALSE(known.answers_for(fitting, points.size() + 1));
    std::vector<CloudEdit> by_map_edit = before;
    // The outcome of such an edit hangs on its map, so counts taken with the selection say nothing
    // about it.
    by_map_edit.push_back(edit(CloudEditKind::ClassifyByMap, selection));
    EXPECT_FALSE(known_summary(known, by_map_edit, points.size()));
    EXPECT_FALSE(known_summary(known, other_selection, points.size()));
    // Back to the list it was counted through, as an undo goes.
    const std::optional<ResidentSummary> undone = known_summary(known, before, points.size());
    ASSERT_TRUE(undone);
    const TreeTally before_counts = tally_positions(points, classes, before, nullptr, {0, 0, 0}, 10, nullptr);
    EXPECT_EQ(undone->kept_points, before_counts.summary.kept_points);
    EXPECT_EQ(undone->class_counts, before_counts.summary.class_counts);
    EXPECT_FALSE(known_summary(known, before, points.size() + 1));
    // Handing over a known selection that does not fit is allowed: the evaluator then tests each
    // point itself and gives the plain answers.
    const EditEvaluator elsewhere(other_selection, &known, points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        ASSERT_EQ(elsewhere(points[i], i).keep, evaluate_edits(other_selection, points[i]).keep) << i;
}

}  // namespace
}  // namespace zavrin::desktop
