#pragma once

// The acceptance gates: the evidence of an extrinsic solve as a fixed table of six rows, each
// measured or not, passed or not.

#include "calibration/alignment_evidence.hpp"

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

// The figures of a solve that the gates read.
struct GateEvidence {
    EdgeAlignmentResult alignment;
    AlignmentScore held_out;
    NullTestResult null_test;
    double max_disagreement_deg = 0.0;
    std::uint64_t solo_solved = 0;
};

// Matched points, held-out residual, held-out coverage, rotation uncertainty, null-test margin,
// repeatability. A figure that is not finite never passes.
std::vector<CalibrationGate> calibration_quality_gates(const GateEvidence& evidence, const AssessmentLimits& limits);

}  // namespace zavrin::desktop
