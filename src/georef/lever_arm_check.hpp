#pragma once

// Whether the configured GNSS antenna lever arm is right. A horizontal lever-arm error turns with
// the vehicle's heading while a georeference translation error does not, so fixes averaged over
// stationary stretches at clearly different headings separate the two. Pure; any thread.

#include "georef/map_alignment.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::gnss {

struct TrajectorySample {
    double time_s = 0.0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // map from body
};

struct CheckFixRow {
    double time_s = 0.0;
    Eigen::Vector3d enu_m = Eigen::Vector3d::Zero();
    double sigma_m = 0.0;
    bool rtk = false;
    bool usable = false;
};

struct LeverArmCheckLimits {
    double max_speed_mps = 0.05;
    double min_duration_s = 20.0;
    double min_heading_span_deg = 60.0;
};

struct StaticStretch {
    double start_s = 0.0;
    double end_s = 0.0;
    Eigen::Vector3d position_m = Eigen::Vector3d::Zero();
    double heading_rad = 0.0;
    Eigen::Vector3d fix_mean_m = Eigen::Vector3d::Zero();
    double fix_sigma_m = 0.0;
    std::uint64_t fix_count = 0;
    double residual_m = 0.0;
};

enum class LeverArmCheckStatus : std::uint8_t { NotSolved = 0, HeadingsTooClose = 1, Solved = 2 };

struct LeverArmCheck {
    LeverArmCheckStatus status = LeverArmCheckStatus::NotSolved;
    std::string text;
    std::vector<StaticStretch> stretches;
    bool rtk_only = false;
    double heading_span_deg = 0.0;
    Eigen::Vector3d configured_lever_arm_m = Eigen::Vector3d::Zero();
    Eigen::Vector2d estimated_lever_arm_m = Eigen::Vector2d::Zero();
    Eigen::Vector2d estimated_sigma_m = Eigen::Vector2d::Zero();
    Eigen::Vector2d translation_offset_m = Eigen::Vector2d::Zero();
    double horizontal_error_m = 0.0;
};

std::vector<StaticStretch> find_static_stretches(std::span<const TrajectorySample> samples,
                                                 const LeverArmCheckLimits& limits);

LeverArmCheck check_lever_arm(std::span<const TrajectorySample> samples, std::span<const CheckFixRow> fixes,
                              const GeoreferenceResult& alignment,
                              const Eigen::Vector3d& configured_lever_arm_m,
                              const LeverArmCheckLimits& limits);

}  // namespace zavrin::gnss
