#pragma once

#include "gnss/fix_policy.hpp"
#include "gnss/gnss_settings.hpp"

#include <array>
#include <cstdint>

namespace zavrin::gnss {

// A 4 x 4 homogeneous transform of doubles, column-major.
using Transform4 = std::array<double, 16>;

constexpr Transform4 identity_transform() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The mapping side's GNSS processing configuration, rebuilt from the settings when needed.
struct GnssConfig {
    FixPolicy fix_policy;
    std::int64_t alignment_min_fixes = 8;
    double alignment_min_extent_m = 5.0;
    double alignment_max_rms_m = 1.0;
    double alignment_outlier_sigmas = 3.0;
    std::int64_t alignment_iterations = 4;
    std::array<double, 3> lever_arm_body_m{0.0, 0.0, 0.0};
    std::int64_t max_pose_gap_ns = 200'000'000;
    std::int64_t max_fix_wait_ns = 5'000'000'000;
    double min_fix_spacing_m = 0.5;
    std::int64_t max_stored_fixes = 4000;
    std::int64_t fixes_per_solve = 5;
    bool anchor_pose_graph = true;
    double max_keyframe_time_offset_s = 2.0;
    std::int64_t pose_history_length = 400;
    bool tight_coupling = false;
    double tight_min_cn0 = 0.0;
    double tight_time_offset_s = 0.0;
};

// The antenna lever arm in the body (IMU) frame. A lever arm measured from the LiDAR's front
// window ("lidar") is carried into the body frame by imu_from_lidar; any other reference is
// taken as already in the body frame.
std::array<double, 3> lever_arm_in_body_frame(const GnssSettings& settings, const Transform4& imu_from_lidar);

GnssConfig make_gnss_config(const GnssSettings& settings, const Transform4& imu_from_lidar);

}  // namespace zavrin::gnss
