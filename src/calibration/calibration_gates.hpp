#pragma once

// The acceptance gates: the evidence of an extrinsic solve as a fixed table of six rows, each
// measured or not, passed or not.

#include "calibration/extrinsic_calibration.hpp"

#include <string>
#include <vector>

namespace zavrin::desktop {

struct CalibrationGate {
    std::string name;
    std::string value;  // "—" when not measured
    std::string unit;
    std::string limit;
    bool measured = false;
    bool pass = false;
    bool headline = false;
};

// Matched points, held-out residual, held-out coverage, rotation uncertainty, null-test margin,
// repeatability. A figure that is not finite never passes.
std::vector<CalibrationGate> calibration_quality_gates(const CalibrationSolveResult& solve,
                                                       const AssessmentLimits& limits);

}  // namespace zavrin::desktop
