#include "georef/map_alignment.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <vector>

namespace zavrin::gnss {
namespace {

constexpr double kYaw = std::numbers::pi / 6.0;  // 30 degrees

// Twenty antenna positions along a 50 m curve, with their fixes made from yaw 30 deg and
// translation (100, 200, 10).
std::vector<AlignmentPair> synthetic_pairs(std::size_t count = 20) {
    const Eigen::Matrix3d r = Eigen::AngleAxisd(kYaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d t(100.0, 200.0, 10.0);
    std::vector<AlignmentPair> pairs;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = 50.0 * static_cast<double>(i) / static_cast<double>(count - 1);
        const Eigen::Vector3d map(s, 0.02 * s * s, 0.1 * std::sin(s));
        pairs.push_back({map, r * map + t, 0.02, static_cast<double>(i)});
    }
    return pairs;
}

TEST(MapAlignment, RecoversYawAndTranslation) {
    const auto pairs = synthetic_pairs();
    const GeoreferenceResult r = solve_alignment(pairs, {});
    EXPECT_EQ(r.status, AlignmentStatus::Aligned);
    EXPECT_NEAR(r.yaw_rad, 0.5236, 1e-4);
    EXPECT_NEAR(r.yaw_rad, kYaw, 1e-12);
    EXPECT_NEAR((r.translation_m - Eigen::Vector3d(100.0, 200.0, 10.0)).norm(), 0.0, 1e-9);
    EXPECT_EQ(r.inliers, 20u);
    EXPECT_EQ(r.outliers, 0u);
    EXPECT_NEAR(r.rms_m, 0.0, 1e-9);

    const Georeference g{52.0, 13.0, 40.0, r};
    const Eigen::Vector3d at_origin = r.inverse_transform().topRightCorner<3, 1>();
    EXPECT_NEAR(g.map_to_enu(at_origin).norm(), 0.0, 1e-9);
    const Eigen::Vector3d geodetic = g.map_to_geodetic(at_origin);
    EXPECT_NEAR(geodetic.x(), 52.0, 1e-10);
    EXPECT_NEAR(geodetic.y(), 13.0, 1e-10);
    EXPECT_NEAR(geodetic.z(), 40.0, 1e-6);
}

TEST(MapAlignment, FlagsATenMetreOutlierAndStillAligns) {
    auto pairs = synthetic_pairs();
    pairs[7].enu_m.x() += 10.0;
    const GeoreferenceResult r = solve_alignment(pairs, {});
    EXPECT_EQ(r.status, AlignmentStatus::Aligned);
    EXPECT_EQ(r.outliers, 1u);
    EXPECT_EQ(r.inliers, 19u);
    EXPECT_NEAR(r.max_residual_m, 10.0, 0.2);
    EXPECT_NEAR(r.yaw_rad, kYaw, 1e-3);
    EXPECT_NEAR((r.translation_m - Eigen::Vector3d(100.0, 200.0, 10.0)).norm(), 0.0, 0.05);
    EXPECT_LT(r.rms_m, 0.05);
}

struct StatusCase {
    const char* name;
    std::vector<AlignmentPair> pairs;
    AlignmentStatus expected;
};

std::vector<AlignmentPair> box_pairs(double width, double height) {
    std::vector<AlignmentPair> pairs(8);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double f = static_cast<double>(i) / 7.0;
        pairs[i].map_m = {width * f, height * f, 0.0};
        pairs[i].enu_m = pairs[i].map_m;
        pairs[i].sigma_m = 0.0;  // treated as 1 mm
    }
    return pairs;
}

class AlignmentStatusTable : public testing::TestWithParam<StatusCase> {};

TEST_P(AlignmentStatusTable, RefusesOrAligns) {
    const GeoreferenceResult r = solve_alignment(GetParam().pairs, {});
    EXPECT_EQ(r.status, GetParam().expected);
    if (r.status < AlignmentStatus::ResidualAbovePolicy) {
        EXPECT_EQ(r, GeoreferenceResult{.status = r.status});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignmentStatusTable,
    testing::Values(StatusCase{"NoPairs", {}, AlignmentStatus::NoFixes},
                    StatusCase{"SevenPairs", synthetic_pairs(7), AlignmentStatus::TooFewFixes},
                    StatusCase{"DiagonalExactlyFive", box_pairs(3.0, 4.0), AlignmentStatus::Aligned},
                    StatusCase{"DiagonalBelowFive", box_pairs(3.0, 3.98),
                               AlignmentStatus::InsufficientMovement}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapAlignment, InlierHalfAndRmsLimitsAreInclusive) {
    // 16 pairs, 8 of them weak and 100 m off: exactly half are inliers.
    auto pairs = synthetic_pairs(16);
    for (std::size_t i = 0; i < 8; ++i) {
        pairs[2 * i + 1].enu_m.z() += 100.0;
        pairs[2 * i + 1].sigma_m = 10.0;
    }
    const GeoreferenceResult half = solve_alignment(pairs, {});
    EXPECT_EQ(half.inliers, 8u);
    EXPECT_EQ(half.status, AlignmentStatus::Aligned);
    pairs[0].enu_m.z() += 100.0;
    pairs[0].sigma_m = 10.0;
    const GeoreferenceResult fewer = solve_alignment(pairs, {});
    EXPECT_EQ(fewer.inliers, 7u);
    EXPECT_EQ(fewer.status, AlignmentStatus::ResidualAbovePolicy);

    // Every pair 1 m above its fix: RMS exactly at the limit.
    auto lifted = synthetic_pairs();
    for (auto& p : lifted) {
        p.enu_m.z() += (p.time_s < 10.0 ? 1.0 : -1.0);
        p.sigma_m = 1.0;
    }
    const GeoreferenceResult at_limit = solve_alignment(lifted, {});
    EXPECT_NEAR(at_limit.rms_m, 1.0, 1e-9);
    AlignmentParameters strict;
    strict.max_rms_m = at_limit.rms_m;
    EXPECT_EQ(solve_alignment(lifted, strict).status, AlignmentStatus::Aligned);
}

TEST(MapAlignment, ApproximateUseAndTexts) {
    const auto result = [](AlignmentStatus s, std::uint64_t inliers, double rms) {
        GeoreferenceResult r;
        r.status = s;
        r.inliers = inliers;
        r.rms_m = rms;
        return r;
    };
    EXPECT_TRUE(result(AlignmentStatus::ResidualAbovePolicy, 10, 5.0).approximate_usable());
    EXPECT_FALSE(result(AlignmentStatus::ResidualAbovePolicy, 9, 5.0).approximate_usable());
    EXPECT_FALSE(result(AlignmentStatus::ResidualAbovePolicy, 10, 5.01).approximate_usable());
    EXPECT_FALSE(result(AlignmentStatus::Aligned, 10, 1.0).approximate_usable());
    EXPECT_EQ(alignment_status_text(AlignmentStatus::NoFixes), "no accepted fixes yet");
    EXPECT_EQ(alignment_status_text(static_cast<AlignmentStatus>(7)), "unknown");
}

}  // namespace
}  // namespace zavrin::gnss
