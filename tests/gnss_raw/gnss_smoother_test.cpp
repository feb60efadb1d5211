/*
 * Solves synthetic captures whose yaw, offset and gross pseudorange errors are known, and compares
 * the placement and outlier flags with that truth. The scenario's settings pass into the smoother
 * options, the epochs go in one by one, and a single solve returns the result to examine. Further
 * cases alter copies of the epochs to provoke a refusal, or allow no passes at all. The yaw
 * alignment is checked by itself on four points turned by a known angle.
 */
#include "gnss_raw/gnss_smoother.hpp"

#include "gnss_raw/synthetic_gnss_scenario.hpp"

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include <cmath>
#include <numbers>

namespace zavrin::gnss {
namespace {

using testing_support::make_scenario;
using testing_support::Scenario;
using testing_support::ScenarioOptions;

// The scenario places its antenna with this lever arm, so the smoother must be given the same one,
// or the solved translation would absorb the difference. The other options keep their defaults.
GnssSmootherOptions options_for(const ScenarioOptions& scenario) {
    GnssSmootherOptions options;
    options.lever_arm_body_m = {scenario.lever_arm_m.x(), scenario.lever_arm_m.y(), scenario.lever_arm_m.z()};
    return options;
}

// Epochs must go in scenario order: the returned outlier flags are compared index by index with
// scenario.outlier, which is filled in that order.
GnssSmootherResult solve(const Scenario& scenario, const GnssSmootherOptions& options) {
    GnssSmoother smoother(options);
    for (const auto& epoch : scenario.epochs) {
        smoother.add_epoch(epoch);
    }
    return smoother.solve();
}

// std::remainder maps the angle into [-pi, pi], so yaws on either side of a full turn still
// compare as close: a difference of 6.28 becomes about -0.003.
double wrapped(double angle) {
    return std::remainder(angle, 2.0 * std::numbers::pi);
}

TEST(GnssSmoother, RecoversTheMapPlacementAndFlagsOutliers) {
    const ScenarioOptions scenario_options;
    const Scenario scenario = make_scenario(scenario_options);
    const GnssSmootherResult result = solve(scenario, options_for(scenario_options));

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.converged);
    EXPECT_TRUE(smoother_result_acceptable(result));
    EXPECT_EQ(result.epochs, scenario.epochs.size());
    // The scenario records one outlier entry per observation, so with the defaults this is 600
    // epochs times 12 satellites, 7200 pseudoranges.
    EXPECT_EQ(result.pseudoranges, scenario.outlier.size());
    EXPECT_GT(result.dopplers, 0u);
    EXPECT_GT(result.tdcps, 0u);

    EXPECT_LT(std::abs(wrapped(result.yaw_rad - scenario.map_yaw_rad)), 0.01);
    // The reference point is the first SPP position; the true offset is against the site, which the
    // reference misses by the first SPP error. Compare through ECEF instead.
    const Eigen::Vector3d reference(result.reference_ecef[0], result.reference_ecef[1],
                                    result.reference_ecef[2]);
    const auto e = ecef_to_enu_rotation(result.reference_geodetic[0], result.reference_geodetic[1]);
    // Eigen matrices are column-major by default, which matches the layout of the returned array,
    // so it can be mapped without a transpose.
    const Eigen::Matrix3d enu_from_ecef = Eigen::Map<const Eigen::Matrix3d>(e.data());
    // These coordinates must equal the site in make_scenario; changing one without the other
    // shifts the expected translation.
    const Vec3 site_geodetic{48.1 * std::numbers::pi / 180.0, 11.6 * std::numbers::pi / 180.0, 520.0};
    const Vec3 site = geodetic_to_ecef(site_geodetic);
    const Eigen::Vector3d true_offset_in_reference_frame =
        enu_from_ecef * (Eigen::Vector3d(site[0], site[1], site[2]) - reference) + scenario.map_offset_m;
    const Eigen::Vector3d translation = result.enu_from_map.topRightCorner<3, 1>();
    EXPECT_LT((translation - true_offset_in_reference_frame).norm(), 0.3)
        << translation.transpose() << " vs " << true_offset_in_reference_frame.transpose();

    ASSERT_EQ(result.pseudorange_outlier_flags.size(), scenario.outlier.size());
    // Detection has to be complete, while false alarms may stay just under one percent: with 7200
    // pseudoranges the limit is 72, so at most 71 good ones may be flagged.
    std::size_t injected = 0, caught = 0, false_alarms = 0;
    for (std::size_t i = 0; i < scenario.outlier.size(); ++i) {
        injected += scenario.outlier[i];
        caught += scenario.outlier[i] && result.pseudorange_outlier_flags[i];
        false_alarms += !scenario.outlier[i] && result.pseudorange_outlier_flags[i];
    }
    EXPECT_EQ(caught, injected);
    EXPECT_LT(false_alarms, scenario.outlier.size() / 100);
    EXPECT_LT(result.pseudorange_rms_m, 2.0);
    EXPECT_LT(result.median_residual_after_m, result.median_residual_before_m);

    EXPECT_GT(result.yaw_sigma_rad, 0.0);
    EXPECT_GT(result.horizontal_sigma_m, 0.0);
    EXPECT_LT(result.yaw_sigma_rad, 0.01);
    EXPECT_EQ(result.antenna_track_ecef.size(), scenario.epochs.size());

    const Georeference georeference = georeference_from_smoother(result);
    EXPECT_EQ(georeference.result.status, AlignmentStatus::Aligned);
    EXPECT_EQ(georeference.result.inliers, result.epochs);
    EXPECT_DOUBLE_EQ(georeference.result.yaw_rad, result.yaw_rad);
}

TEST(GnssSmoother, WithoutPassesReportsTheInitialPlacementUnconverged) {
    ScenarioOptions scenario_options;
    scenario_options.epochs = 50;
    const Scenario scenario = make_scenario(scenario_options);
    GnssSmootherOptions options = options_for(scenario_options);
    // With no passes the result is still ok but neither converged nor acceptable, so a caller must
    // ask smoother_result_acceptable before using the placement, not just read ok.
    options.max_passes = 0;
    const GnssSmootherResult result = solve(scenario, options);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.passes, 0);
    EXPECT_EQ(result.iterations, 0);
    EXPECT_FALSE(result.converged);
    EXPECT_FALSE(smoother_result_acceptable(result));
}

TEST(GnssSmoother, RefusesInputsItCannotUse) {
    const Scenario scenario = make_scenario({.epochs = 20});

    GnssSmoother no_spp(GnssSmootherOptions{});
    // The loop takes each epoch by value because it is altered and then moved from; the scenario
    // must stay intact for the cases below.
    for (auto epoch : scenario.epochs) {
        epoch.spp.reset();
        no_spp.add_epoch(std::move(epoch));
    }
    const auto nothing = no_spp.solve();
    EXPECT_FALSE(nothing.ok);
    // Having no SPP position at all is reported as not ok with an empty message, unlike the two
    // cases below, which name a reason.
    EXPECT_TRUE(nothing.message.empty());

    GnssSmoother non_finite(GnssSmootherOptions{});
    for (auto epoch : scenario.epochs) {
        // Dereferencing spp without a check relies on make_scenario setting it in every epoch.
        epoch.spp->position_ecef[1] = std::nan("");
        non_finite.add_epoch(std::move(epoch));
    }
    EXPECT_EQ(non_finite.solve().message, "GNSS smoother received a non-finite SPP position");

    GnssSmoother no_pseudorange(GnssSmootherOptions{});
    for (auto epoch : scenario.epochs) {
        for (auto& o : epoch.satellites.observations) {
            // A zero variance makes a pseudorange unusable. All of them are counted, 20 epochs
            // times 12 satellites giving 240.
            o.pseudorange_variance_m2 = 0.0;
        }
        no_pseudorange.add_epoch(std::move(epoch));
    }
    const auto unusable = no_pseudorange.solve();
    EXPECT_FALSE(unusable.ok);
    EXPECT_EQ(unusable.message, "GNSS smoother has no usable pseudorange");
    EXPECT_EQ(unusable.unusable_observations, 20u * scenario.epochs.front().satellites.observations.size());
}

TEST(InitialYawAlignment, UsesTheYawOnlyWhenTheTrackSpreadsFarEnough) {
    const double yaw = 0.9;
    const Eigen::Matrix3d r = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d shift(3, -2, 1);
    // The points are centred on the origin, so the farthest lies 4.9 or 5.0 m from the centre,
    // while the end-to-end lengths, 9.8 and 10 m, both exceed the limit of 5. Only the second case
    // may use the yaw, which makes the limit inclusive; the first must return zero yaw.
    for (const double extent : {4.9, 5.0}) {
        const std::vector<Eigen::Vector3d> map{{-extent, 0, 0}, {extent, 0, 0}, {0, 1, 0}, {0, -1, 0}};
        std::vector<Eigen::Vector3d> enu;
        for (const auto& p : map) {
            enu.push_back(r * p + shift);
        }
        const Eigen::Matrix4d t = initial_yaw_alignment(map, enu, 5.0);
        // The first column of a rotation about z is (cos yaw, sin yaw, 0), so its two leading
        // entries give the angle with the right sign.
        const double got = std::atan2(t(1, 0), t(0, 0));
        EXPECT_NEAR(got, extent >= 5.0 ? yaw : 0.0, 1e-12) << extent;
    }
    EXPECT_TRUE(initial_yaw_alignment({}, {}, 5.0).isIdentity());
}

}  // namespace
}  // namespace zavrin::gnss
