#pragma once

// A synthetic capture for the GNSS smoother: a constellation over a site, a vehicle driving a loop
// whose LiDAR-inertial trajectory is rotated and shifted against the true east-north-up frame, and
// noisy pseudoranges, Doppler and carrier phase with a share of gross pseudorange outliers.

#include "gnss_raw/gnss_smoother.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace zavrin::gnss::testing_support {

struct ScenarioOptions {
    std::size_t epochs = 600;
    double rate_hz = 10.0;
    double outlier_fraction = 0.05;
    double map_yaw_rad = 0.7;
    Eigen::Vector3d map_offset_m{12.0, -7.0, 1.5};
    Eigen::Vector3d lever_arm_m{0.1, 0.0, 0.3};
    std::uint32_t seed = 17;
};

struct Scenario {
    std::vector<GnssSmootherEpoch> epochs;
    // Per pseudorange in smoother order (epoch, then observation): injected as a gross error.
    std::vector<bool> outlier;
    Eigen::Vector3d map_offset_m;
    double map_yaw_rad = 0.0;
};

Scenario make_scenario(const ScenarioOptions& options);

}  // namespace zavrin::gnss::testing_support
