#include "slam/map_rebuild.hpp"
#include "slam/visual_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

namespace zavrin::slam {
namespace {

VisualPatch patch_at(const Eigen::Vector3d& position, const Eigen::Vector3d& normal, double time = 0.0) {
    VisualPatch p;
    p.position = position;
    p.normal = normal;
    p.reference_time = time;
    return p;
}

std::vector<const VisualPatch*> sorted(std::vector<const VisualPatch*> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(VisualMap, VoxelSizeOfZeroOrLessIsHalfAMetre) {
    for (const double size : {0.0, -2.0}) {
        VisualMap map({size});
        map.insert(patch_at({0.1, 0.1, 0.1}, {0, 0, 1}));
        map.insert(patch_at({0.1, 0.1, 0.1}, {0, 0, 1}));  // a duplicate is stored, not merged
        EXPECT_EQ(map.size(), 2u);
        EXPECT_EQ(map.inVoxel({0.49, 0.49, 0.49}).size(), 2u) << size;
        EXPECT_TRUE(map.inVoxel({0.51, 0.1, 0.1}).empty()) << size;
    }
}

TEST(VisualMap, FacingKeepsTheRangeBoundAndDropsPatchesEdgeOn) {
    VisualMap map;
    map.insert(patch_at({0, 0, 0}, {0, 0, 1}));      // query 2 m straight above: in
    map.insert(patch_at({0, 0, 2}, {1, 0, 0}));      // query in its plane: dot product 0, out
    map.insert(patch_at({0, 0, 4}, {0, 0, -1}));     // exactly at the range: in
    map.insert(patch_at({0, 0, -0.01}, {0, 0, 1}));  // just beyond the range: out
    map.insert(patch_at({0.3, 0, 1}, {0, 0, -1}));   // faces away: out
    const std::vector<const VisualPatch*> found = std::as_const(map).facing({0, 0, 2}, 2.0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(sorted(found), sorted({map.inVoxel({0, 0, 0})[0], map.inVoxel({0, 0, 4})[0]}));
}

// The range query visits only blocks near the point; it must still find exactly what a scan of
// every patch finds, for short and long ranges and points far outside the map.
TEST(VisualMap, FacingFindsWhatAFullScanFinds) {
    VisualMap map({0.25});
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-30.0, 30.0);
    std::vector<VisualPatch> all;
    for (int i = 0; i < 4000; ++i) {
        const Eigen::Vector3d n =
            Eigen::Vector3d(coordinate(random), coordinate(random), coordinate(random)).normalized();
        all.push_back(patch_at({coordinate(random), coordinate(random), coordinate(random)}, n));
        map.insert(all.back());
    }
    for (const double range : {0.5, 3.0, 20.0, 200.0}) {
        for (const Eigen::Vector3d& query :
             {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(-29, 29, 0), Eigen::Vector3d(90, 0, 0)}) {
            std::size_t expected = 0;
            for (const VisualPatch& p : all) {
                expected += (query - p.position).norm() <= range && (query - p.position).dot(p.normal) > 0.0;
            }
            const auto found = map.facing(query, range);
            EXPECT_EQ(found.size(), expected) << range << " at " << query.transpose();
            for (const VisualPatch* p : found) {
                EXPECT_LE((query - p->position).norm(), range);
            }
        }
    }
}

TEST(VisualMap, EvictionKeepsTheMapBoundedNearTheCameraAndRecent) {
    VisualMap map({0.5, 100, 50.0});
    for (int i = 0; i < 60; ++i) {
        map.insert(patch_at({100.0 + i, 0, 0}, {0, 0, 1}, i));  // far away
        map.insert(patch_at({0.1 * i, 0, 0}, {0, 0, 1}, i));    // near the camera
    }
    EXPECT_EQ(map.evict({0, 0, 0}, 50.0, 100), 60u);
    EXPECT_EQ(map.size(), 60u);
    EXPECT_EQ(map.facing({0, 0, 1}, 10.0).size(), 60u);
    // Still above the limit with every patch near: the oldest references go, down to 90 %.
    EXPECT_EQ(map.evict({0, 0, 0}, 50.0, 50), 15u);
    EXPECT_EQ(map.size(), 45u);
    for (const VisualPatch& p : map.entries()) {
        EXPECT_GE(p.reference_time, 15.0);
    }
    EXPECT_EQ(map.entries().size(), 45u);
    EXPECT_EQ(map.evict({0, 0, 0}, 50.0, 0), 0u);  // no limit
}

camera::ImagePyramid ramp_pyramid(int width, int height, int levels) {
    camera::LumaImage image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.values.push_back(static_cast<float>(x + 1000 * y));
        }
    }
    return camera::build_image_pyramid(image, levels);
}

TEST(VisualMap, PatchesAreExtractedOnlyWhereAllThreeLevelsFit) {
    const camera::ImagePyramid pyramid = ramp_pyramid(64, 48, 3);
    struct Case {
        const char* name;
        int levels;
        double u, v;
        bool ok;
    };
    const Case cases[] = {
        {"inside", 3, 20.0, 20.0, true},
        {"two levels only", 2, 20.0, 20.0, false},
        {"left of level 0", 3, 3.9, 20.0, false},
        // Level 0 and 1 still fit, level 2 comes within 6 pixels of the right edge.
        {"right edge of level 2", 3, 64.0 - 20.0, 20.0, false},
        {"bottom edge of level 2", 3, 20.0, 48.0 - 20.0, false},
    };
    for (const Case& c : cases) {
        const camera::ImagePyramid p(pyramid.begin(), pyramid.begin() + c.levels);
        EXPECT_EQ(extract_patches(p, c.u, c.v).has_value(), c.ok) << c.name;
    }
    // A linear ramp is reproduced exactly by bilinear sampling: centre of level 0 at (u, v),
    // samples one pixel apart.
    const PatchStack stack = *extract_patches(pyramid, 20.0, 21.0);
    EXPECT_FLOAT_EQ(stack[0], (20.0f - 3.5f) + 1000.0f * (21.0f - 3.5f));
    EXPECT_FLOAT_EQ(stack[9] - stack[0], 1001.0f);
}

TEST(VisualMap, SmallHelpers) {
    EXPECT_DOUBLE_EQ(pyramid_coordinate(0.0, 1), -0.25);
    EXPECT_DOUBLE_EQ(pyramid_coordinate(17.3, 0), 17.3);
    EXPECT_DOUBLE_EQ(pyramid_coordinate(10.0, 2), 10.5 / 4.0 - 0.5);
    EXPECT_DOUBLE_EQ(lerp_clamped(0.0, 3.0, 2.0), 3.0);
    EXPECT_DOUBLE_EQ(lerp_clamped(1.0, 3.0, -1.0), 1.0);
    EXPECT_DOUBLE_EQ(lerp_clamped(1.0, 3.0, 0.25), 1.5);
}

TEST(VisualMap, OnePointPerCellFirstComeFirstServed) {
    camera::CameraIntrinsics intrinsics;
    intrinsics.width = 100;
    intrinsics.height = 100;
    intrinsics.fx = intrinsics.fy = 100.0;
    intrinsics.cx = intrinsics.cy = 50.0;
    const camera::CameraModel camera = camera::make_camera_model(intrinsics);
    // Pixels (50, 50), (55, 52): one cell of 30 px; (80, 50): the next cell; behind; outside.
    const std::vector<Eigen::Vector3d> points = {
        {0.0, 0.0, 1.0}, {0.05, 0.02, 1.0}, {0.3, 0.0, 1.0}, {0.0, 0.0, -1.0}, {2.0, 0.0, 1.0}};
    const auto chosen = select_one_per_cell(points, camera, Eigen::Matrix4d::Identity(), 0);
    EXPECT_EQ(chosen, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(select_one_per_cell(points, camera, Eigen::Matrix4d::Identity(), 4),
              (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(VisualMapRebuild, PatchesFollowTheKeyframeNearestTheirReferenceCamera) {
    const Eigen::Isometry3d old_a = Eigen::Isometry3d::Identity();
    Eigen::Isometry3d old_b = Eigen::Isometry3d::Identity();
    old_b.translation() = Eigen::Vector3d(20, 0, 0);
    Eigen::Isometry3d new_b = old_b;
    new_b.linear() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    new_b.translation() = Eigen::Vector3d(20, 1, 0);
    const std::vector<Eigen::Isometry3d> old_poses = {old_a, old_b};
    const std::vector<Eigen::Isometry3d> new_poses = {old_a, new_b};

    // Its position is near keyframe a, but its reference camera stood at keyframe b.
    VisualPatch patch = patch_at({2, 0, 0}, {1, 0, 0});
    patch.reference_pose.topRightCorner<3, 1>() = Eigen::Vector3d(19, 0, 0);
    patch.view_score = 0.3;
    VisualMap map = rebuild_visual_map({0.5}, {patch}, old_poses, new_poses);
    ASSERT_EQ(map.size(), 1u);
    const VisualPatch moved = map.entries()[0];
    const Eigen::Isometry3d c = new_b * old_b.inverse();
    EXPECT_LT((moved.position - c * patch.position).norm(), 1e-12);
    EXPECT_LT((moved.normal - Eigen::Vector3d(0, 1, 0)).norm(), 1e-12);
    EXPECT_LT((moved.reference_pose - c.matrix() * patch.reference_pose).norm(), 1e-12);
    EXPECT_EQ(moved.view_score, 0.3);

    // Lists that disagree leave the patches where they were.
    const std::vector<Eigen::Isometry3d> one = {old_a};
    const VisualMap unmoved = rebuild_visual_map({0.5}, {patch}, old_poses, one);
    EXPECT_EQ(unmoved.entries()[0].position, patch.position);
}

}  // namespace
}  // namespace zavrin::slam
