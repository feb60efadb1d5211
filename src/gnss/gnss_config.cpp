/*
 * Translates the user's GNSS settings into the processing configuration, including the lever arm
 * in the body frame. Fields not set here keep their defaults.
 */
#include "gnss/gnss_config.hpp"

namespace zavrin::gnss {

std::array<double, 3> lever_arm_in_body_frame(const GnssSettings& settings,
                                              const Transform4& imu_from_lidar) {
    const std::array<double, 3> arm{settings.leverArmX, settings.leverArmY, settings.leverArmZ};
    if (settings.leverArmReference != "lidar") return arm;
    const auto& m = imu_from_lidar;  // column-major: element (row r, column c) is m[c * 4 + r]
    std::array<double, 3> body{};
    for (int r = 0; r < 3; ++r) {
        // Rotates the arm and adds the translation in elements 12 to 14. With no rotation and a
        // translation of (0.1, 0, 0), an arm of (0, 0, 0.2) becomes (0.1, 0, 0.2).
        body[r] = m[0 * 4 + r] * arm[0] + m[1 * 4 + r] * arm[1] + m[2 * 4 + r] * arm[2] + m[3 * 4 + r];
    }
    return body;
}

GnssConfig make_gnss_config(const GnssSettings& settings, const Transform4& imu_from_lidar) {
    GnssConfig config;
    config.lever_arm_body_m = lever_arm_in_body_frame(settings, imu_from_lidar);
    config.anchor_pose_graph = settings.anchorPoseGraph;
    config.tight_coupling = settings.tightCoupling;
    config.tight_min_cn0 = settings.tightMinCn0;
    config.fix_policy.max_horizontal_accuracy_m = settings.maxHorizontalAccuracy;
    if (settings.fixFilter == "rtkfixed") {
        config.fix_policy.min_carrier_solution = 2;
    } else if (settings.fixFilter == "rtkfloat") {
        config.fix_policy.min_carrier_solution = 1;
    } else {
        // An unrecognised filter lands here too and demands neither a carrier solution nor
        // differential corrections.
        config.fix_policy.min_carrier_solution = 0;
        config.fix_policy.require_differential = settings.fixFilter == "dgnss";
    }
    return config;
}

}  // namespace zavrin::gnss
