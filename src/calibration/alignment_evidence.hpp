#pragma once

// The evidence a solved camera-from-LiDAR transform is judged on: how well it lays the LiDAR
// edges onto the image edges, whether separately solved scenes agree, how it does on scenes it
// was not fitted to, whether a deliberately turned answer scores clearly worse, and the verdict.

#include "calibration/edge_alignment.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct AlignmentScore {
    std::uint64_t match_count = 0;
    double mean_px = 0.0;
    double median_px = 0.0;
    double p95_px = 0.0;
    double trimmed_mean_px = 0.0;  // the worst fifth dropped
    double rms_px = 0.0;
    double max_px = 0.0;
    double within_1px = 0.0;
    double within_2px = 0.0;
    std::uint64_t occupied_cells = 0;
    std::uint64_t total_cells = 0;
    double coverage = 0.0;
    double outer_fraction = 0.0;  // matches beyond half the normalised radius from the centre
    double near_median_px = 0.0;
    double far_median_px = 0.0;
    double split_range_m = 0.0;
};

// The element at floor((n - 1) * q) of an ascending list, no interpolation; 0 when empty.
double score_percentile(std::span<const double> sorted, double q);

// Matches all scenes with the configured radius into one grid x grid coverage raster.
AlignmentScore score_alignment(std::span<const CalibrationScene> scenes,
                               const RigidTransform& camera_from_lidar, const EdgeSolveConfig& settings,
                               int grid);

struct SceneSolve {
    std::string label;
    RigidTransform camera_from_lidar = RigidTransform::Identity();
    bool solved = false;
    std::string message;
};

struct MultiSceneResult {
    std::vector<SceneSolve> scenes;
    std::uint64_t solo_solved = 0;
    double max_disagreement_deg = 0.0;
    std::vector<AlignmentScore> held_out;  // one per scene when there are two or more
    std::string message;
};

// Every scene solved alone, their largest rotation disagreement, and each scene scored by the
// solve of all the others.
MultiSceneResult calibrate_scenes(std::span<const CalibrationScene> scenes, const RigidTransform& start,
                                  const EdgeSolveConfig& settings, const CancelRequested& cancel = {});

// Weighted by match counts; entries without matches drop out. All zero when none has any.
AlignmentScore pool_held_out_scores(std::span<const AlignmentScore> held_out);

struct NullTestResult {
    double solved_median_px = 0.0;
    double perturbed_median_px = 0.0;  // best of the turned copies with 20 matches or more; 0 when none
    double margin_px = 0.0;
    double perturbation_deg = 0.0;
    bool passed = false;
};

NullTestResult run_null_test(std::span<const CalibrationScene> scenes,
                             const RigidTransform& camera_from_lidar, const EdgeSolveConfig& settings,
                             double perturbation_deg, double min_margin_px);

struct CalibrationAssessment {
    bool accepted = false;
    std::vector<std::string> reasons;  // one operator sentence per failed test, in test order
};

// A figure that is not finite fails its test.
CalibrationAssessment assess_calibration(const EdgeAlignmentResult& solve, const AlignmentScore& held_out,
                                         const NullTestResult& null_test,
                                         std::optional<double> max_disagreement_deg,
                                         const AssessmentLimits& limits);

}  // namespace zavrin::desktop
