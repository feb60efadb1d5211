/*
 * Gathers the points that the point-cloud tools work on and turns the tools' results into edits.
 * Points come either from memory or from a stream read in chunks, and both routes pass through one
 * filter, so crop, selection, existing edits and noise removal apply alike. The outlier, plane and
 * cluster runs take such points as a plain span and share no state. Their edits hold voxel keys
 * instead of point indices. The plane run returns only a fit, which a separate function turns into
 * an edit when given the same points.
 */
#include "cloud_tools/editor_tools.hpp"

#include "pointfiles/point_file_opening.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t gather_chunk_points = 500'000;
constexpr double tool_voxel_m = 0.05;

GatheredPoints gather_failure(std::string message) {
    GatheredPoints out;
    out.message = std::move(message);
    return out;
}

// Adds the points that qualify, counting the noise left out; false when one more than the limit
// qualifies. `classes` holds the file's class of each candidate, or nothing.
template <typename Candidates>
bool take_qualifying(const ToolJobInput& input, const Candidates& candidates,
                     std::span<const std::uint8_t> classes, std::uint64_t limit, GatheredPoints& taken) {
    // Built once per call because the edits and the selection stay the same for the whole batch.
    const EditEvaluator evaluate(input.edits);
    const std::optional<SelectionTest> selected =
        input.selection ? std::optional<SelectionTest>(std::in_place, *input.selection) : std::nullopt;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Vec3d p = candidates[i];
        if (!input.crop.contains(p)) continue;
        if (selected && !(*selected)(p)) continue;
        // Existing edits are applied before the noise test, so a point they drop is neither taken
        // nor counted as noise.
        const EditOutcome outcome = evaluate(p);
        if (!outcome.keep) continue;
        if (input.leave_out_noise) {
            // A class list shorter than the candidates, or empty, makes the remaining points class
            // 0, which is not noise.
            const std::uint8_t file_class = i < classes.size() ? classes[i] : 0;
            // A class set by an edit wins over the file's: a point stored as 7 but edited to 2 is
            // kept, and one stored as 2 but edited to 7 is left out.
            if (is_noise_class(outcome.classification.value_or(file_class))) {
                ++taken.noise_left_out;
                continue;
            }
        }
        // Tested before adding, so exactly the limit still succeeds. The size includes points
        // taken from earlier chunks, while noise left out does not use up the limit.
        if (taken.positions.size() >= limit) return false;
        taken.positions.push_back(p);
    }
    return true;
}

}  // namespace

bool is_noise_class(std::uint8_t classification) {
    return classification == 7 || classification == 18;
}

// Every failure returns a fresh result holding just a message, so points and noise counts gathered
// so far are dropped, never handed on as a partial set.
GatheredPoints gather_tool_points(const ToolJobInput& input, std::uint64_t limit) {
    if (!input.selection && !input.crop.enabled)
        return gather_failure("Draw a selection or set a crop first");
    const std::string too_many =
        "Selection/crop is too large for this tool (over " +
        std::string(limit == tool_point_limit ? "20,000,000" : std::to_string(limit)) +
        " points) -- crop tighter";
    GatheredPoints out;
    if (input.resident_positions != nullptr) {
        const std::span<const std::uint8_t> classes =
            input.resident_classes ? std::span<const std::uint8_t>(*input.resident_classes)
                                   : std::span<const std::uint8_t>();
        if (!take_qualifying(input, *input.resident_positions, classes, limit, out))
            return gather_failure(too_many);
    } else {
        PointStreamOpenResult opened = open_point_stream(input.source, PointStreamLimits{});
        if (!opened.stream || !opened.error.empty()) {
            return gather_failure("Cannot read the source: " + opened.error);
        }
        PointChunk chunk;
        for (;;) {
            // The chunk is reused between reads and must be emptied, or points already taken would
            // be offered again.
            chunk.clear();
            if (!opened.stream->read_chunk(chunk, gather_chunk_points)) {
                return gather_failure("Reading the source failed");
            }
            // A successful read with no positions marks the end of the stream; a failed read is
            // reported separately above.
            if (chunk.positions.empty()) break;
            if (!take_qualifying(input, chunk.positions, chunk.classes, limit, out))
                return gather_failure(too_many);
        }
    }
    if (out.positions.empty()) return gather_failure("Nothing kept inside the selection/crop");
    return out;
}

// An empty mask selects every point, while a mask that is too short leaves out the points beyond
// its end. Only voxel keys are stored, so a masked and an unmasked point in the same voxel can't
// be told apart afterwards.
CloudSelection voxel_selection(double voxel_size, std::span<const Vec3d> points,
                               std::span<const std::uint8_t> mask) {
    CloudSelection selection;
    selection.voxels.emplace();
    selection.voxels->voxel_size = voxel_size;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!mask.empty() && (i >= mask.size() || mask[i] == 0)) continue;
        selection.voxels->keys.insert(voxel_key(voxel_size, points[i]));
    }
    return selection;
}

OutlierOutcome run_outlier_tool(std::span<const Vec3d> points, int k, double n_sigma, bool delete_them) {
    OutlierOptions options;
    options.k = static_cast<std::uint64_t>(std::max(k, 1));
    options.n_sigma = n_sigma;
    options.radius = 1.0;
    const std::vector<std::uint8_t> mask = outlier_mask(points, options);
    OutlierOutcome outcome;
    outcome.checked = points.size();
    outcome.count =
        static_cast<std::uint64_t>(std::count_if(mask.begin(), mask.end(), [](auto f) { return f; }));
    // With nothing flagged, the outcome keeps its checked count but has no edit and no label.
    if (outcome.count == 0) return outcome;
    CloudEdit edit;
    edit.kind = delete_them ? CloudEditKind::Delete : CloudEditKind::ClassifyAs;
    edit.classification = delete_them ? 0 : 7;
    edit.selection = voxel_selection(tool_voxel_m, points, mask);
    outcome.edits.push_back(std::move(edit));
    outcome.label = delete_them ? "Remove outliers" : "Classify outliers";
    return outcome;
}

PlaneOutcome run_plane_tool(std::span<const Vec3d> points, double threshold_m) {
    PlaneFitOptions options;
    // std::max would pass a NaN first argument through, so NaN is caught separately. Zero and
    // negative thresholds also become 1e-6.
    options.threshold = std::isnan(threshold_m) ? 1e-6 : std::max(threshold_m, 1e-6);
    options.iterations = 2000;
    options.min_inliers = 3;
    options.seed = 0x2545F4914F6CDD1DULL;
    constexpr std::size_t sample_limit = 200'000;
    std::vector<Vec3d> sample;
    // This span may come to view the sample, which is therefore declared outside the branch so
    // that it outlives the fit.
    std::span<const Vec3d> fitted = points;
    if (points.size() > sample_limit) {
        // A fractional step spreads the sample over the whole input: 500,000 points give a step of
        // 2.5 and indices 0, 2, 5, 7 and so on.
        const double step = static_cast<double>(points.size()) / static_cast<double>(sample_limit);
        sample.reserve(sample_limit);
        for (double s = 0.0; s < static_cast<double>(points.size()); s += step) {
            sample.push_back(points[static_cast<std::size_t>(s)]);
        }
        fitted = sample;
    }
    PlaneOutcome outcome;
    outcome.point_count = points.size();
    outcome.fit = fit_plane_ransac(fitted, options);
    if (!outcome.fit.ok) return outcome;
    PlaneFitResult& fit = outcome.fit;
    // The fit may have seen only the sample, so its mask, count and rms are rebuilt over all
    // points. This also gives the mask the length that plane_inliers_as_ground checks for.
    fit.inlier_mask.assign(points.size(), 0);
    fit.inlier_count = 0;
    double squares = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3d& p = points[i];
        const double d = fit.normal[0] * p[0] + fit.normal[1] * p[1] + fit.normal[2] * p[2] - fit.offset;
        // A point exactly at the threshold counts as an inlier; a NaN distance fails the
        // comparison and stays out.
        if (options.threshold >= std::abs(d)) {
            fit.inlier_mask[i] = 1;
            ++fit.inlier_count;
            squares += d * d;
        }
    }
    fit.rms = fit.inlier_count ? std::sqrt(squares / static_cast<double>(fit.inlier_count)) : 0.0;
    return outcome;
}

ClusterOutcome run_cluster_tool(std::span<const Vec3d> points, double tolerance_m, int min_size,
                                int max_size) {
    ClusterParams params;
    params.tolerance_m = std::isnan(tolerance_m) ? 1e-6 : std::max(tolerance_m, 1e-6);
    params.min_cluster_size = static_cast<std::uint64_t>(std::max(min_size, 1));
    // A maximum below the minimum is raised to it: 50 and 10 give 50.
    params.max_cluster_size = static_cast<std::uint64_t>(std::max({min_size, max_size, 0}));
    const ClusterResult result = euclidean_clusters(points, params);
    ClusterOutcome outcome;
    if (result.clusters.empty()) return outcome;
    // Voxels are half the tolerance wide but at least 0.02: a tolerance of 0.5 gives 0.25, and
    // 0.03 gives 0.02.
    const double voxel = std::max(params.tolerance_m * 0.5, 0.02);
    std::vector<CloudSelection> selections(result.clusters.size());
    for (auto& selection : selections) {
        selection.voxels.emplace();
        selection.voxels->voxel_size = voxel;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::int32_t label = result.labels[i];
        // Negative labels belong to no cluster and are skipped; the others index the selections
        // directly.
        if (label >= 0)
            selections[static_cast<std::size_t>(label)].voxels->keys.insert(voxel_key(voxel, points[i]));
    }
    for (std::size_t i = 0; i < result.clusters.size(); ++i) {
        ClusterFound found;
        found.index = i;
        // Classes run from 64 to 253 and then repeat, so clusters 0 and 190 both get 64. The
        // index, not the class, identifies a cluster.
        found.classification = static_cast<std::uint8_t>(i % 190 + 64);
        found.summary = result.clusters[i];
        CloudEdit edit;
        edit.kind = CloudEditKind::ClassifyAs;
        edit.classification = found.classification;
        edit.selection = std::move(selections[i]);
        // Edits and clusters are appended in step, so the same position in both lists refers to
        // the same cluster.
        outcome.edits.push_back(std::move(edit));
        outcome.clusters.push_back(found);
    }
    outcome.label = "Cluster classify (" + std::to_string(outcome.clusters.size()) + " clusters)";
    return outcome;
}

std::optional<CloudEdit> plane_inliers_as_ground(const PlaneFitResult& fit, std::span<const Vec3d> points) {
    // The mask is matched to points by index, so a length mismatch is refused. Equal lengths don't
    // prove that these are the points the fit was made from; the caller must ensure that.
    if (!fit.ok || fit.inlier_mask.size() != points.size()) return std::nullopt;
    CloudEdit edit;
    edit.kind = CloudEditKind::ClassifyAs;
    edit.classification = 2;
    edit.selection = voxel_selection(tool_voxel_m, points, fit.inlier_mask);
    // Reached with no keys when the mask is all zero or there are no points, so no edit with an
    // empty selection is returned.
    if (edit.selection.voxels->keys.empty()) return std::nullopt;
    return edit;
}

}  // namespace zavrin::desktop
