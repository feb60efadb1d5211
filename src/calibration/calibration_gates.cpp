/*
 * Turns the evidence of a solve into rows of display text and verdicts. Each row goes through one
 * helper, which shows a dash and withholds the pass when its evidence is absent, so the table
 * keeps the same rows in the same order whatever was measured. Alignment, held-out and
 * between-capture evidence are judged separately, and a missing one blanks its own rows only.
 */
#include "calibration/calibration_gates.hpp"

#include "platform/text_numbers.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

namespace {

const char* const kNotMeasured = "\u2014";

CalibrationGate gate(const char* name, bool measured, const std::string& value, const char* unit,
                     const std::string& limit, bool pass, bool headline) {
    return {name, measured ? value : kNotMeasured, unit, limit, measured, measured && pass, headline};
}

bool at_most(double value, double limit) {
    // NaN would fail the comparison anyway; the finite test also keeps minus infinity from passing
    // as a very small figure.
    return std::isfinite(value) && value <= limit;
}

bool at_least(double value, double limit) {
    return std::isfinite(value) && value >= limit;
}

}  // namespace

std::vector<CalibrationGate> calibration_quality_gates(const CalibrationSolveResult& e,
                                                       const AssessmentLimits& limits) {
    using platform::format_fixed;
    const bool solved = e.alignment.ok;
    const bool held_out = e.held_out.match_count != 0;
    // A single solved capture has nothing to disagree with.
    const bool repeatable = e.solo_solved >= 2;
    double sigma = 0.0;
    // The worst axis stands for the whole rotation. A NaN sticks once met, because std::max(NaN,
    // s) compares false and returns its first argument, and at_most then fails the row.
    for (const double s : e.alignment.rotation_sigma_deg) sigma = std::isfinite(s) ? std::max(sigma, s) : s;
    // Only the wording of the limit uses this angle; the verdict comes from the null test's own
    // flag.
    const double perturbation = e.null_test.perturbation_deg > 0.0 ? e.null_test.perturbation_deg : 2.0;
    return {
        gate("Matched points", solved, std::to_string(e.alignment.matched_points), "",
             "at least " + std::to_string(limits.min_matched_points),
             e.alignment.matched_points >= limits.min_matched_points, false),
        gate("Held-out residual", held_out, format_fixed(e.held_out.trimmed_mean_px, 2), "px",
             "\u2264 " + format_fixed(limits.max_held_out_px, 2) + " px, worst 20% trimmed",
             at_most(e.held_out.trimmed_mean_px, limits.max_held_out_px), true),
        gate("Held-out coverage", held_out, format_fixed(e.held_out.coverage * 100.0, 0), "%",
             "\u2265 " + format_fixed(limits.min_coverage * 100.0, 0) + "% of the image",
             at_least(e.held_out.coverage, limits.min_coverage), false),
        gate("Rotation uncertainty", solved, format_fixed(sigma, 3), "\u00b0",
             "\u2264 " + format_fixed(limits.max_rotation_sigma_deg, 3) + "\u00b0 on every axis",
             at_most(sigma, limits.max_rotation_sigma_deg), true),
        gate("Null-test margin", solved, format_fixed(e.null_test.margin_px, 2), "px",
             "\u2265 " + format_fixed(limits.min_null_margin_px, 2) + " px better than a " +
                 format_fixed(perturbation, 0) + "\u00b0 error",
             e.null_test.passed && std::isfinite(e.null_test.margin_px), true),
        gate("Repeatability", repeatable, format_fixed(e.max_disagreement_deg, 2), "\u00b0",
             "\u2264 " + format_fixed(limits.max_capture_disagreement_deg, 2) + "\u00b0 between captures",
             at_most(e.max_disagreement_deg, limits.max_capture_disagreement_deg), true),
    };
}

}  // namespace zavrin::desktop
