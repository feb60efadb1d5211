/*
 * Checks a calibration configuration and reports the first setting that cannot be used as a
 * sentence, or an empty string when there is none. The helpers share that convention, so
 * check_calibration_capture_config can list their results in order of priority and first_fault
 * picks the earliest. Finiteness comes first in that order, followed by steps and then counts.
 * Apart from this, one conversion scales the minimum edge length with the focal length.
 */
#include "calibration/calibration_capture_config.hpp"

#include "platform/text_numbers.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace zavrin::desktop {

namespace {

// Candidate values along one axis of a search or sampling walk beyond which the walk no longer
// finishes in a useful time.
constexpr double kMaxStepsPerAxis = 10000.0;
// Upper limit for the iteration counts, and also for min_plane_points.
constexpr std::uint64_t kMaxIterations = 100000;

using Named = std::pair<const char*, double>;

// Reports in list order and stops at the first hit. Infinities are refused as well as NaN.
std::string first_non_finite(std::initializer_list<Named> values) {
    for (const auto& [name, value] : values)
        if (!std::isfinite(value)) return std::string("the setting ") + name + " is not a number";
    return {};
}

// A step must be positive and small ranges of it must end: range / step stays below the bound.
std::string check_step(const char* name, double step, double range) {
    // The negated form catches NaN as well as zero and negative steps, so the division below only
    // sees a positive step.
    if (!(step > 0.0))
        return std::string("the setting ") + name + " is " + platform::format_general(step, 6) +
               ", and a search or walk needs a step above 0";
    // A range of 6 with step 0.5 gives 12 and passes; a range of 20 with step 0.001 gives 20000
    // and is refused. Exactly 10000 still passes, and so does a range of zero or less. A step so
    // tiny that the quotient overflows to infinity is refused too.
    if (range / step > kMaxStepsPerAxis)
        return std::string("the setting ") + name + " is " + platform::format_general(step, 6) +
               ", which would take more than 10000 steps across " + platform::format_general(range, 6) +
               " -- use a coarser step";
    return {};
}

// Both ends are allowed: with limits 2 and 1000, the values 2 and 1000 pass while 1 and 1001 are
// refused.
std::string check_count(const char* name, std::uint64_t value, std::uint64_t low, std::uint64_t high) {
    if (value < low || value > high)
        return std::string("the setting ") + name + " is " + std::to_string(value) + ", outside " +
               std::to_string(low) + " to " + std::to_string(high);
    return {};
}

// Receives finished strings, so the position in the list decides only which fault is reported, not
// which checks run.
std::string first_fault(std::initializer_list<std::string> faults) {
    for (const auto& fault : faults)
        if (!fault.empty()) return fault;
    return {};
}

// Covers the floating-point settings, listed by hand: a new double field goes unchecked until it
// is added here. The three components of measured_offset_m share one name, so the message does not
// tell which of them is at fault.
std::string check_finite(const CalibrationCaptureConfig& c) {
    const auto& p = c.plane_edges;
    const auto& i = c.image_edges;
    const auto& s = c.solve;
    const auto& q = c.initial_search;
    const auto& a = c.assessment;
    const auto& r = c.appearance;
    return first_non_finite({
        {"max_rotation_deg", c.max_rotation_deg},
        {"max_rate_deg_s", c.max_rate_deg_s},
        {"max_gyro_bias_deg_s", c.max_gyro_bias_deg_s},
        {"max_lean_deg", c.max_lean_deg},
        {"plane_edges.voxel_size_m", p.voxel_size_m},
        {"plane_edges.thin_cell_m", p.thin_cell_m},
        {"plane_edges.plane_inlier_m", p.plane_inlier_m},
        {"plane_edges.min_crease_angle_deg", p.min_crease_angle_deg},
        {"plane_edges.edge_step_m", p.edge_step_m},
        {"plane_edges.edge_support_near_m", p.edge_support_near_m},
        {"plane_edges.edge_support_far_m", p.edge_support_far_m},
        {"plane_edges.min_range_m", p.min_range_m},
        {"plane_edges.max_range_m", p.max_range_m},
        {"image_edges.canny_low", i.canny_low},
        {"image_edges.canny_high", i.canny_high},
        {"image_edges.blur_sigma_px", i.blur_sigma_px},
        {"image_edges.min_component_per_fx", i.min_component_per_fx},
        {"solve.max_match_distance_px", s.max_match_distance_px},
        {"solve.max_line_spread_ratio", s.max_line_spread_ratio},
        {"solve.max_direction_cos", s.max_direction_cos},
        {"solve.pixel_sigma_px", s.pixel_sigma_px},
        {"solve.range_sigma_m", s.range_sigma_m},
        {"solve.beam_angle_sigma_rad", s.beam_angle_sigma_rad},
        {"solve.measured_offset_m", s.measured_offset_m[0]},
        {"solve.measured_offset_m", s.measured_offset_m[1]},
        {"solve.measured_offset_m", s.measured_offset_m[2]},
        {"solve.offset_prior_sigma_m", s.offset_prior_sigma_m},
        {"solve.rotation_step_tol_rad", s.rotation_step_tol_rad},
        {"solve.translation_step_tol_m", s.translation_step_tol_m},
        {"solve.rms_change_tol_px", s.rms_change_tol_px},
        {"solve.huber_threshold", s.huber_threshold},
        {"solve.radius_median_factor", s.radius_median_factor},
        {"solve.min_match_distance_px", s.min_match_distance_px},
        {"initial_search.rotation_range_deg", q.rotation_range_deg},
        {"initial_search.rotation_step_deg", q.rotation_step_deg},
        {"initial_search.translation_range_m", q.translation_range_m},
        {"initial_search.translation_step_m", q.translation_step_m},
        {"assessment.max_held_out_px", a.max_held_out_px},
        {"assessment.max_rotation_sigma_deg", a.max_rotation_sigma_deg},
        {"assessment.max_capture_disagreement_deg", a.max_capture_disagreement_deg},
        {"assessment.min_coverage", a.min_coverage},
        {"assessment.min_null_margin_px", a.min_null_margin_px},
        {"appearance.rotation_step_deg", r.rotation_step_deg},
        {"appearance.translation_step_m", r.translation_step_m},
        {"appearance.score_tolerance", r.score_tolerance},
        {"appearance.rotation_probe_deg", r.rotation_probe_deg},
        {"appearance.min_rotation_score_drop", r.min_rotation_score_drop},
        {"appearance.translation_probe_m", r.translation_probe_m},
        {"appearance.min_translation_score_drop", r.min_translation_score_drop},
        {"appearance.coupled_probe_deg", r.coupled_probe_deg},
        {"appearance.coupled_probe_m", r.coupled_probe_m},
        {"appearance.min_coupled_score_drop", r.min_coupled_score_drop},
        {"min_sharpness", c.min_sharpness},
        {"min_mean_brightness", c.min_mean_brightness},
        {"max_crushed_fraction", c.max_crushed_fraction},
        {"crushed_level", c.crushed_level},
        {"dim_brightness_advice", c.dim_brightness_advice},
        {"soft_sharpness_advice", c.soft_sharpness_advice},
    });
}

}  // namespace

std::int32_t ImageEdgeConfig::min_component_length(double focal_px) const {
    // With the default ratio a focal length of 1000 px gives 74.76, rounded to 75, while 5 px
    // gives 0.37, rounded to 0 and then raised to 1 below.
    const double length = std::round(focal_px * min_component_per_fx);
    // A NaN product fails this comparison too and yields 1.
    if (!(length >= 1.0)) return 1;
    // Limited before the cast, because converting a double beyond the int32 range is undefined
    // behaviour.
    return length > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(length);
}

// Only the settings whose size controls a loop or an allocation get a range check; the other
// floating-point ones need only be finite. Translation steps are skipped when the matching search
// does not move the translation, so an unused zero step is accepted there.
std::string check_calibration_capture_config(const CalibrationCaptureConfig& c) {
    const auto& p = c.plane_edges;
    const auto& s = c.solve;
    const auto& q = c.initial_search;
    const auto& r = c.appearance;
    // Every entry is evaluated before first_fault looks at any, so the later checks also run on
    // figures check_finite has already refused and must cope with them. The edge step is measured
    // against the voxel diagonal: 0.5 m times the square root of 3 is 0.866 m, about 173 steps of
    // 0.005 m. histogram_bins starts at 2 because appearance_score returns 1 for fewer, and its
    // ceiling matters because the joint histogram holds the square of it, 16777216 cells at 4096.
    return first_fault({
        check_finite(c),
        check_step("initial_search.rotation_step_deg", q.rotation_step_deg, q.rotation_range_deg),
        q.search_translation
            ? check_step("initial_search.translation_step_m", q.translation_step_m, q.translation_range_m)
            : std::string(),
        check_step("plane_edges.voxel_size_m", p.voxel_size_m, p.max_range_m),
        check_step("plane_edges.edge_step_m", p.edge_step_m, p.voxel_size_m * std::sqrt(3.0)),
        check_step("appearance.rotation_step_deg", r.rotation_step_deg, 180.0),
        r.rotation_only ? std::string()
                        : check_step("appearance.translation_step_m", r.translation_step_m, 1.0),
        check_step("solve.min_match_distance_px", s.min_match_distance_px, s.max_match_distance_px),
        check_count("plane_edges.ransac_iterations", p.ransac_iterations, 1, kMaxIterations),
        check_count("plane_edges.min_plane_points", p.min_plane_points, 3, kMaxIterations),
        check_count("solve.neighbours", s.neighbours, 2, 1000),
        check_count("solve.max_iterations", s.max_iterations, 1, kMaxIterations),
        check_count("appearance.max_iterations", r.max_iterations, 1, kMaxIterations),
        check_count("appearance.max_halvings", r.max_halvings, 0, 30),
        check_count("appearance.histogram_bins", r.histogram_bins, 2, 4096),
    });
}

}  // namespace zavrin::desktop
