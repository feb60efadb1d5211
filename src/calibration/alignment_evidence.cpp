/*
 * Turns matches between LiDAR and image edges into error figures, and those into a verdict on a
 * solved camera-from-LiDAR transform. score_alignment is the shared measure: the held-out rounds
 * of calibrate_scenes and the turned copies of run_null_test both go through it. Held-out scores
 * can be pooled into one, and assess_calibration then judges finished figures without matching
 * anything itself. No state is kept between calls.
 */
#include "calibration/alignment_evidence.hpp"

#include "platform/text_numbers.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <utility>

namespace zavrin::desktop {

namespace {

// A turned copy with fewer matches cannot set the best median, since a few lucky matches could
// make it low by chance.
constexpr std::uint64_t kMinNullTestMatches = 20;

// Maps a pixel coordinate to a cell from 0 to grid - 1. Zero, negatives and NaN fail the
// comparison and land in cell 0; the cap at 1e9 keeps the integer cast defined for huge values.
// With size 640 and grid 8, 100 scales to 1.25 and gives cell 1, while 640 scales to 8 and is
// clamped to 7.
std::int64_t raster_index(double value, double size, int grid) {
    const double scaled = value / size * grid;
    const auto cell = scaled > 0.0 ? static_cast<std::int64_t>(std::min(scaled, 1e9)) : 0;
    return std::clamp<std::int64_t>(cell, 0, grid - 1);
}

// Takes a copy so the caller's order survives the sort. An even count yields the lower middle
// value: 1, 2, 3, 4 gives 2.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return score_percentile(values, 0.5);
}

// The transpose inverts a rotation, so the product is the turn from one to the other. Differences
// in translation do not count.
double rotation_angle_deg(const RigidTransform& a, const RigidTransform& b) {
    const Eigen::Matrix3d relative = a.linear().transpose() * b.linear();
    return Eigen::AngleAxisd(relative).angle() * 180.0 / std::numbers::pi;
}

std::vector<CalibrationScene> all_but(std::span<const CalibrationScene> scenes, std::size_t left_out) {
    std::vector<CalibrationScene> others;
    for (std::size_t k = 0; k < scenes.size(); ++k)
        if (k != left_out) others.push_back(scenes[k]);
    return others;
}

// A limit holds only for a finite figure on its right side.
bool above(double value, double limit) {
    // NaN compares false with everything, so without the explicit test it would slip through as
    // within the limit. A value equal to the limit passes.
    return !std::isfinite(value) || value > limit;
}

bool below(double value, double limit) {
    return !std::isfinite(value) || value < limit;
}

}  // namespace

double score_percentile(std::span<const double> sorted, double q) {
    if (sorted.empty()) return 0.0;
    // Truncation leans low: twenty values at q 0.95 give 18.05, so index 18, the second largest. q
    // must not be negative; above 1 it is capped to the last element.
    const auto index = static_cast<std::size_t>(static_cast<double>(sorted.size() - 1) * q);
    return sorted[std::min(index, sorted.size() - 1)];
}

// Matches from all scenes go into one pool, so a scene with more matches weighs more, and a cell
// hit in several scenes counts once. Without matches everything but total_cells stays zero, which
// looks like a perfect error, so callers must check match_count first.
AlignmentScore score_alignment(std::span<const CalibrationScene> scenes,
                               const RigidTransform& camera_from_lidar, const EdgeSolveConfig& settings,
                               int grid) {
    // At least one cell, so the clamp range stays valid and coverage never divides by zero.
    const int g = grid < 2 ? 1 : grid;
    AlignmentScore score;
    score.total_cells = static_cast<std::uint64_t>(g) * static_cast<std::uint64_t>(g);
    std::vector<double> residuals;
    std::vector<std::pair<double, double>> by_range;
    std::set<std::int64_t> cells;
    std::uint64_t outer = 0;
    for (const auto& scene : scenes) {
        const auto& k = scene.camera_model.intrinsics;
        const double width = k.width < 2 ? 1.0 : static_cast<double>(k.width);
        const double height = k.height < 2 ? 1.0 : static_cast<double>(k.height);
        for (const auto& match : match_edges(scene, camera_from_lidar, settings, nullptr)) {
            const double r = std::abs(match.distance_px);
            residuals.push_back(r);
            by_range.emplace_back(match.range_m, r);
            cells.insert(raster_index(match.pixel.y(), height, g) * g +
                         raster_index(match.pixel.x(), width, g));
            const double du = (match.pixel.x() - width / 2) / (width / 2);
            const double dv = (match.pixel.y() - height / 2) / (height / 2);
            // Offsets are scaled by half the image size, so a side lies at 1. In a 640 x 480
            // image, pixel (480, 240) is exactly 0.5 out and not yet counted.
            if (std::sqrt(du * du + dv * dv) > 0.5) ++outer;
        }
    }
    if (residuals.empty()) return score;
    std::sort(residuals.begin(), residuals.end());
    const auto n = residuals.size();
    double sum = 0.0, squares = 0.0;
    std::size_t within_1 = 0, within_2 = 0;
    for (const double r : residuals) {
        sum += r;
        squares += r * r;
        within_1 += r <= 1.0 ? 1 : 0;
        within_2 += r <= 2.0 ? 1 : 0;
    }
    const double count = static_cast<double>(n);
    score.match_count = n;
    score.mean_px = sum / count;
    score.median_px = score_percentile(residuals, 0.5);
    score.p95_px = score_percentile(residuals, 0.95);
    score.rms_px = std::sqrt(squares / count);
    score.max_px = residuals.back();
    // Relies on the ascending sort to drop the largest residuals. Integer division rounds down: 9
    // matches keep 7, and a single match keeps none, so the plain mean stands in.
    const std::size_t kept = 4 * n / 5;
    double kept_sum = 0.0;
    for (std::size_t i = 0; i < kept; ++i) kept_sum += residuals[i];
    score.trimmed_mean_px = kept == 0 ? score.mean_px : kept_sum / static_cast<double>(kept);
    score.within_1px = static_cast<double>(within_1) / count;
    score.within_2px = static_cast<double>(within_2) / count;
    score.occupied_cells = cells.size();
    score.coverage = static_cast<double>(cells.size()) / static_cast<double>(score.total_cells);
    score.outer_fraction = static_cast<double>(outer) / count;
    std::sort(by_range.begin(), by_range.end());
    // The far half takes the odd match: 5 split into 2 near and 3 far. With one match the near
    // half is empty and its median is 0.
    const std::size_t split = n / 2;
    std::vector<double> near, far;
    for (std::size_t i = 0; i < n; ++i) (i < split ? near : far).push_back(by_range[i].second);
    score.near_median_px = median_of(near);
    score.far_median_px = median_of(far);
    score.split_range_m = by_range[split].first;
    return score;
}

// Each solve begins from the same start, so no scene's answer influences another's. A failed solo
// solve is recorded with its message and does not stop the rest.
MultiSceneResult calibrate_scenes(std::span<const CalibrationScene> scenes, const RigidTransform& start,
                                  const EdgeSolveConfig& settings, const CancelRequested& cancel) {
    MultiSceneResult result;
    if (scenes.empty()) {
        result.message = "no calibration scenes were supplied";
        return result;
    }
    for (const auto& scene : scenes) {
        const EdgeAlignmentResult solo = solve_edge_alignment(std::span(&scene, 1), start, settings, cancel);
        result.scenes.push_back({scene.label, solo.camera_from_lidar, solo.ok, solo.message});
        if (solo.ok) ++result.solo_solved;
    }
    // Compares solved pairs only. With fewer than two solved scenes the maximum stays 0, which
    // means never compared rather than agreed; solo_solved tells the two apart.
    for (std::size_t i = 0; i < result.scenes.size(); ++i)
        for (std::size_t j = i + 1; j < result.scenes.size(); ++j)
            if (result.scenes[i].solved && result.scenes[j].solved)
                result.max_disagreement_deg = std::max(
                    result.max_disagreement_deg, rotation_angle_deg(result.scenes[i].camera_from_lidar,
                                                                    result.scenes[j].camera_from_lidar));
    if (scenes.size() < 2) return result;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto others = all_but(scenes, i);
        const EdgeAlignmentResult fitted = solve_edge_alignment(others, start, settings, cancel);
        // Stays blank when the fit fails, which keeps held_out in step with scenes; its zero match
        // count gives it no weight in pooling.
        AlignmentScore held_out;
        if (fitted.ok)
            held_out = score_alignment(std::span(&scenes[i], 1), fitted.camera_from_lidar, settings, 8);
        result.held_out.push_back(held_out);
    }
    return result;
}

// Weights sum to 1: 30 matches with mean 1.0 and 10 with mean 3.0 pool to 1.5. Pooled medians and
// percentiles are averages of the scenes' figures, not the percentiles of all residuals together.
AlignmentScore pool_held_out_scores(std::span<const AlignmentScore> held_out) {
    AlignmentScore pooled;
    double total = 0.0;
    for (const auto& s : held_out) total += static_cast<double>(s.match_count);
    if (total == 0.0) return pooled;
    double rms_squares = 0.0;
    for (const auto& s : held_out) {
        const double w = static_cast<double>(s.match_count) / total;
        pooled.match_count += s.match_count;
        pooled.mean_px += w * s.mean_px;
        pooled.median_px += w * s.median_px;
        pooled.p95_px += w * s.p95_px;
        pooled.trimmed_mean_px += w * s.trimmed_mean_px;
        pooled.within_1px += w * s.within_1px;
        pooled.within_2px += w * s.within_2px;
        pooled.coverage += w * s.coverage;
        pooled.outer_fraction += w * s.outer_fraction;
        pooled.near_median_px += w * s.near_median_px;
        pooled.far_median_px += w * s.far_median_px;
        pooled.split_range_m += w * s.split_range_m;
        // Mean squares can be averaged by weight, RMS values cannot, so the root waits until after
        // the loop. Equal weights of 1 and 3 give the root of 5, about 2.24.
        rms_squares += w * s.rms_px * s.rms_px;
        pooled.max_px = std::max(pooled.max_px, s.max_px);
        // Counts of cells take the largest scene while coverage is averaged, so pooled coverage
        // need not equal occupied over total.
        pooled.occupied_cells = std::max(pooled.occupied_cells, s.occupied_cells);
        pooled.total_cells = std::max(pooled.total_cells, s.total_cells);
    }
    pooled.rms_px = std::sqrt(rms_squares);
    return pooled;
}

// Turns the answer both ways about each of three axes and keeps the lowest median among the six as
// the strongest rival. A solved median of 0.8 against a best of 1.5 leaves a margin of 0.7, which
// passes a minimum of 0.5.
NullTestResult run_null_test(std::span<const CalibrationScene> scenes,
                             const RigidTransform& camera_from_lidar, const EdgeSolveConfig& settings,
                             double perturbation_deg, double min_margin_px) {
    NullTestResult result;
    result.perturbation_deg = perturbation_deg;
    result.solved_median_px = score_alignment(scenes, camera_from_lidar, settings, 8).median_px;
    double best = std::numeric_limits<double>::max();
    for (int axis = 0; axis < 3; ++axis) {
        for (const double sign : {-1.0, 1.0}) {
            PoseIncrement turn = PoseIncrement::Zero();
            turn(axis) = sign * perturbation_deg * 0.017453292519943295;
            const AlignmentScore score =
                score_alignment(scenes, apply_pose_increment(camera_from_lidar, turn), settings, 8);
            if (score.match_count >= kMinNullTestMatches && score.median_px < best) best = score.median_px;
        }
    }
    // If no copy had enough matches, the test fails whatever the margin, because there was nothing
    // to compare with.
    const bool qualified = best != std::numeric_limits<double>::max();
    result.perturbed_median_px = qualified ? best : 0.0;
    result.margin_px = result.perturbed_median_px - result.solved_median_px;
    result.passed = qualified && result.margin_px >= min_margin_px;
    return result;
}

// Collects every failed test instead of stopping at the first, so the operator sees all that needs
// recording again. Only a refused solve returns early, as the other figures would then judge no
// usable answer.
CalibrationAssessment assess_calibration(const EdgeAlignmentResult& solve, const AlignmentScore& held_out,
                                         const NullTestResult& null_test,
                                         std::optional<double> max_disagreement_deg,
                                         const AssessmentLimits& limits) {
    using platform::format_fixed;
    CalibrationAssessment assessment;
    auto& reasons = assessment.reasons;
    if (!solve.ok) {
        reasons.push_back("the solve itself was refused: " + solve.message);
        return assessment;
    }
    if (solve.matched_points < limits.min_matched_points)
        reasons.push_back("only " + std::to_string(solve.matched_points) +
                          " LiDAR edge points matched image edges (need " +
                          std::to_string(limits.min_matched_points) +
                          "). Record where more flat surfaces meet at an angle, across more of the view.");
    // A score without matches holds zeros, and a zero error would pass its limit, so missing
    // evidence is a reason of its own.
    if (held_out.match_count != 0) {
        if (above(held_out.trimmed_mean_px, limits.max_held_out_px))
            reasons.push_back(
                "on a scene it was not fitted to, the LiDAR edges land " +
                format_fixed(held_out.trimmed_mean_px, 2) +
                " px from the matching image edge on average, with the worst fifth discarded (limit " +
                format_fixed(limits.max_held_out_px, 2) +
                " px). Record more structure at more depths, in better light.");
        if (below(held_out.coverage, limits.min_coverage))
            reasons.push_back(
                "the matched edges cover only " + format_fixed(held_out.coverage * 100.0, 1) +
                "% of the image, so most of the frame contributed no evidence. Record structure spread "
                "across the whole view, including its edges -- points near the image centre barely "
                "constrain the calibration at all.");
    } else {
        reasons.push_back(
            "there is no held-out evidence for this calibration. Record at least two separate stationary "
            "captures of different scenes, so one can be judged on the other.");
    }
    double sigma = 0.0;
    // Keeps the largest sigma but lets NaN through: std::max would drop a NaN second argument, yet
    // keeps one already held as the first. So 0.1, NaN, 0.2 ends as NaN and fails the limit.
    for (const double s : solve.rotation_sigma_deg) sigma = std::isfinite(s) ? std::max(sigma, s) : s;
    if (above(sigma, limits.max_rotation_sigma_deg))
        reasons.push_back(
            "the calibration's own uncertainty is too large: up to " + format_fixed(sigma, 3) +
            " degrees (limit " + format_fixed(limits.max_rotation_sigma_deg, 3) +
            "). The scene did not pin the rotation down; record corners at more different orientations.");
    if (!null_test.passed || !std::isfinite(null_test.margin_px))
        reasons.push_back(
            "a deliberate " + format_fixed(null_test.perturbation_deg, 1) +
            " degree error scores almost as well as this answer (margin " +
            format_fixed(null_test.margin_px, 3) + " px, need " + format_fixed(limits.min_null_margin_px, 3) +
            "). That means the scene does not distinguish a correct calibration from a wrong one, so "
            "this result is not a measurement.");
    // An absent value means agreement was never measured, and that blocks acceptance just as a
    // large disagreement does.
    if (max_disagreement_deg) {
        if (above(*max_disagreement_deg, limits.max_capture_disagreement_deg))
            reasons.push_back("separate captures of the same rigid mounting disagree by up to " +
                              format_fixed(*max_disagreement_deg, 3) + " degrees (limit " +
                              format_fixed(limits.max_capture_disagreement_deg, 3) +
                              "). They cannot all be right, so none of them is trustworthy yet.");
    } else {
        reasons.push_back(
            "fewer than two captures could be calibrated on their own, so whether separate captures of "
            "this mounting agree was never measured. Record more captures of different scenes, each with "
            "corners at several orientations and depths.");
    }
    assessment.accepted = reasons.empty();
    return assessment;
}

}  // namespace zavrin::desktop
