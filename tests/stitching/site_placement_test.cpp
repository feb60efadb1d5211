#include "stitching/scan_alignment.hpp"

#include "stitching_test_support.hpp"
#include "synthetic_street.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace zavrin::desktop {
namespace {

// The first scan covers the street from 0 to 40 m; the second from `from` on, 40 m long, so it
// shares (40 - from) / 40 of itself with the first.
struct PlacementCase {
    const char* name;
    double from;
    bool ground;
    double yaw_deg;  // how far the second scan's georeference is off
    Eigen::Vector3d shift;
    bool placed;          // the scan has to be placed; otherwise placing or refusing both do
    const char* refusal;  // when not empty, the scan has to be refused with this sentence
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class SitePlacement : public testing::TestWithParam<PlacementCase> {};

// How far `pose` leaves the scan from its truth, when the georeference put it at `error` from it:
// the shift of its centroid and the turn.
std::pair<double, double> distance_from_truth(const Eigen::Matrix4d& pose, const Eigen::Matrix4d& error,
                                              const Eigen::Vector3d& centroid) {
    const Eigen::Matrix4d left = pose * error;
    const Eigen::Vector3d moved = left.topLeftCorner<3, 3>() * centroid + left.topRightCorner<3, 1>();
    return {(moved - centroid).norm(), rotation_angle_deg(left)};
}

// The share of the scan's points that lie before `x` along the street.
double share_before(const std::vector<Vec3d>& scan, double x) {
    const auto before = std::count_if(scan.begin(), scan.end(),
                                      [&](const Vec3d& p) { return p[0] - test::kStreetOrigin.x() <= x; });
    return static_cast<double>(before) / static_cast<double>(scan.size());
}

TEST_P(SitePlacement, KeepsAScanInPlaceCorrectsADisplacedOneOrLeavesItAndSaysWhy) {
    const PlacementCase& c = GetParam();
    const std::vector<Vec3d> reference = test::street_scan({0.0, 40.0, true, 1});
    const std::vector<Vec3d> truth = test::street_scan({c.from, c.from + 40.0, c.ground, 2});
    const Eigen::Matrix4d error = test::georeference_error(truth, c.yaw_deg, c.shift);
    const AlignmentResult fit = refine_scan_alignment(
        test::moved(truth, error), reference, placement_refinement_options(), Eigen::Matrix4d::Identity());
    const bool in_place = c.yaw_deg == 0.0 && c.shift.isZero();
    if (c.placed) {
        ASSERT_TRUE(fit.ok) << fit.error;
    }
    if (*c.refusal) {
        EXPECT_EQ(fit.error.rfind(c.refusal, 0), 0u) << fit.error;
    }
    if (!fit.ok) {
        EXPECT_FALSE(fit.error.empty());
        EXPECT_EQ(fit.pose, Eigen::Matrix4d::Identity());
        return;
    }
    EXPECT_NEAR(fit.overlap, share_before(truth, 40.0), 0.03);
    const auto [off, turned] = distance_from_truth(fit.pose, error, test::mean_point(truth));
    if (in_place) {
        EXPECT_LE(fit.shift, 0.2);
        EXPECT_LE(fit.rotation, 0.5);
    } else {
        EXPECT_LE(off, 0.1);
        EXPECT_LE(turned, 0.3);
    }
}

const Eigen::Vector3d kInPlace = Eigen::Vector3d::Zero();
// The stages find too few pairs, or the share of the scan that overlaps is too small.
constexpr const char* kTooLittle = "too little overlap ";
constexpr const char* kTooFar = "the placement would move the scan ";

INSTANTIATE_TEST_SUITE_P(
    Cases, SitePlacement,
    testing::Values(
        PlacementCase{"half_in_place", 20.0, true, 0.0, kInPlace, true, ""},
        PlacementCase{"fifth_in_place", 32.0, true, 0.0, kInPlace, true, ""},
        PlacementCase{"sliver_in_place", 37.0, true, 0.0, kInPlace, false, kTooLittle},
        PlacementCase{"edge_in_place", 39.5, true, 0.0, kInPlace, false, kTooLittle},
        PlacementCase{"half_in_place_without_ground", 20.0, false, 0.0, kInPlace, true, ""},
        PlacementCase{"fifth_in_place_without_ground", 32.0, false, 0.0, kInPlace, true, ""},
        PlacementCase{"sliver_in_place_without_ground", 37.0, false, 0.0, kInPlace, false, kTooLittle},
        PlacementCase{"half_off_1deg_20cm", 20.0, true, 1.0, {0.2, -0.1, 0.05}, true, ""},
        PlacementCase{"half_off_2deg_50cm", 20.0, true, 2.0, {0.3, 0.4, 0.0}, true, ""},
        PlacementCase{"half_off_3deg_1m", 20.0, true, -3.0, {-0.6, 0.8, 0.1}, true, ""},
        PlacementCase{"half_off_2deg_50cm_without_ground", 20.0, false, 2.0, {0.3, 0.4, 0.0}, true, ""},
        PlacementCase{"half_off_3deg_1m_without_ground", 20.0, false, 3.0, {-0.6, 0.8, 0.1}, true, ""},
        PlacementCase{"fifth_off_2deg_50cm", 32.0, true, 2.0, {0.3, 0.4, 0.0}, true, ""},
        PlacementCase{"fifth_off_3deg_1m", 32.0, true, -3.0, {-0.6, 0.8, 0.1}, false, ""},
        PlacementCase{"fifth_off_1deg_20cm_without_ground", 32.0, false, -1.0, {0.2, -0.1, 0.05}, true, ""},
        PlacementCase{"sliver_off_3deg_1m", 37.0, true, 3.0, {-0.6, 0.8, 0.1}, false, kTooLittle},
        PlacementCase{
            "sliver_off_1deg_20cm_without_ground", 37.0, false, 1.0, {0.2, -0.1, 0.05}, false, kTooLittle},
        PlacementCase{"half_off_8deg", 20.0, true, 8.0, {0.3, 0.4, 0.0}, false, kTooFar},
        PlacementCase{"half_off_3m", 20.0, true, 0.5, {2.4, -1.8, 0.0}, false, kTooFar}),
    [](const auto& info) { return std::string(info.param.name); });

// Turned over about the street's axis through its centroid, as a scan whose vertical was taken
// the wrong way round and then georeferenced.
std::vector<Vec3d> upside_down(const std::vector<Vec3d>& scan) {
    const Eigen::Vector3d c = test::mean_point(scan);
    Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
    turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix();
    turn.topRightCorner<3, 1>() = c - turn.topLeftCorner<3, 3>() * c;
    return test::moved(scan, turn);
}

TEST(UpsideDownAgainst, TellsAScanTurnedOverFromOneStandingAsTheReferenceStands) {
    struct Case {
        const char* name;
        bool ground;
        bool scan_turned;
        bool reference_turned;
        bool upside_down;
    };
    const std::vector<Vec3d> reference = test::street_scan({0.0, 40.0, true, 1});
    for (const Case& c : {Case{"upright", true, false, false, false},
                          Case{"upright without ground", false, false, false, false},
                          Case{"turned over", true, true, false, true},
                          Case{"against a turned reference", true, false, true, true},
                          Case{"both turned", true, true, true, false}}) {
        const std::vector<Vec3d> scan = test::street_scan({20.0, 60.0, c.ground, 2});
        EXPECT_EQ(upside_down_against(c.scan_turned ? upside_down(scan) : scan,
                                      c.reference_turned ? upside_down(reference) : reference),
                  c.upside_down)
            << c.name;
    }
}

}  // namespace
}  // namespace zavrin::desktop
