#pragma once

// The one entry to the forest analysis: the stages in a fixed order over one cloud, progress by
// stage name and fixed fraction, and a cancel flag read between stages.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <span>

namespace zavrin::forest {

// A cancelled call returns the members filled so far; the stages after "metrics" always run.
ForestAnalysisResult run_forest_analysis(std::span<const Eigen::Vector3d> points,
                                         const ForestAnalysisConfig& config, const ForestProgress& progress,
                                         ForestCancelFlag cancel);

}  // namespace zavrin::forest
