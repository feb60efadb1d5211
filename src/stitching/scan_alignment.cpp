#include "stitching/scan_alignment.hpp"

#include "cloud_edit/viewer_export.hpp"
#include "georef/coordinate_systems.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "spatial/icp.hpp"
#include "spatial/point_kd_tree.hpp"
#include "spatial/voxel_key.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t kSampleMaximum = 2'000'000;
constexpr std::uint64_t kSampleChunk = 200'000;
constexpr double kWindowSpanSeconds = 120.0;
constexpr double kWindowStepSeconds = 50.0;
constexpr double kWindowLengthSeconds = 60.0;
constexpr double kWindowMaxShiftM = 2.0;
constexpr double kWindowMaxTurnDeg = 10.0;
// How far a georeference is off at worst, for the maps this stitches: a placement that would take a
// scan further has slid along the overlap or latched onto another part of the site.
constexpr double kGeoreferenceLargestShiftM = 2.0;
constexpr double kGeoreferenceLargestTurnDeg = 5.0;
// Below this share of a scan within reach of the scans placed before it, an overlap is mostly its
// own edge and cannot tell a fit from a slide.
constexpr double kSmallestOverlap = 0.15;

std::string file_name(const std::filesystem::path& path) {
    return path.filename().string();
}

Eigen::Vector3d vec(const Vec3d& p) {
    return {p[0], p[1], p[2]};
}

Eigen::Vector3d apply(const Eigen::Matrix4d& pose, const Eigen::Vector3d& p) {
    return pose.topLeftCorner<3, 3>() * p + pose.topRightCorner<3, 1>();
}

Vec3d moved(const Eigen::Matrix4d& pose, const Vec3d& p) {
    const Eigen::Vector3d q = apply(pose, vec(p));
    return {q.x(), q.y(), q.z()};
}

std::vector<Eigen::Vector3d> as_eigen(std::span<const Vec3d> points) {
    std::vector<Eigen::Vector3d> out;
    out.reserve(points.size());
    for (const Vec3d& p : points) out.push_back(vec(p));
    return out;
}

Eigen::Vector3d centroid(std::span<const Vec3d> points) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Vec3d& p : points) sum += vec(p);
    return sum / static_cast<double>(std::max<std::size_t>(points.size(), 1));
}

AlignmentResult failed_alignment(std::string error) {
    AlignmentResult result;
    result.error = std::move(error);
    return result;
}

// The voxel both scans are thinned to for a stage with this correspondence distance.
double thinning_voxel(double correspondence_distance) {
    return std::max(correspondence_distance / 10.0, 0.01);
}

// The fixed scan's coverage is judged on cells of this size: fine enough that the band it drops
// along the edge of a scan is narrow, coarse enough to hold a surface's points on every side.
constexpr double kCoverageCell = 0.5;
// A pair's map point may have a moving point nearer than the pair by this many thinning voxels:
// the thinned moving points stand that far apart.
constexpr double kReciprocalSlackVoxels = 2.0;
// The share of the moving points is counted over at most this many of them.
constexpr std::size_t kOverlapProbes = 50'000;

// Share of the moving points, placed by `pose`, with a fixed point closer than `reach`.
double overlap_share(std::span<const Eigen::Vector3d> moving, const slam::PointKdTree& map,
                     const slam::Isometry3d& pose, double reach) {
    if (moving.empty()) return 0.0;
    const std::size_t step = std::max<std::size_t>(1, moving.size() / kOverlapProbes);
    std::size_t probed = 0;
    std::size_t within = 0;
    for (std::size_t i = 0; i < moving.size(); i += step, ++probed) {
        if (map.nearest(pose * moving[i], reach)) ++within;
    }
    return static_cast<double>(within) / static_cast<double>(probed);
}

double options_finest(const RefinementOptions& options) {
    return *std::min_element(options.stages.begin(), options.stages.end());
}

std::string percent(double share) {
    return format_number_g9(std::round(share * 1000.0) / 10.0) + " %";
}

AlignmentResult left_in_place(std::string why, double overlap) {
    AlignmentResult result = failed_alignment(std::move(why) + "; the scan is left where it was");
    result.overlap = overlap;
    return result;
}

AlignmentResult too_little_overlap(double overlap, const RefinementOptions& options) {
    return left_in_place("too little overlap to place the scan (" + percent(overlap) + " of it within " +
                             format_number_g9(options_finest(options)) + " m of the other scans, at least " +
                             percent(options.smallest_overlap) + " needed)",
                         overlap);
}

slam::IcpParams stage_params(const RefinementOptions& options, double d,
                             const slam::CoverageEdges& fixed_edges,
                             const slam::CoverageEdges& moving_edges) {
    slam::IcpParams params;
    params.max_iterations = options.iterations;
    params.max_correspondence_distance = d;
    params.min_correspondences = options.min_correspondences;
    params.convergence_translation = 1e-6;
    params.max_rms = d == options_finest(options) ? options.final_residual_limit : d;
    params.huber_threshold = 0.5 * d;
    params.yaw_only = true;
    // Only the overlap counts: the moving scan's points past what the fixed one covers reach for
    // its nearest surface, and those along the fixed scan's edge see neighbours on one side only;
    // either would pull the scan onto the fixed one.
    params.reciprocal = true;
    params.reciprocal_slack = kReciprocalSlackVoxels * thinning_voxel(d);
    params.map_edges = &fixed_edges;
    params.cloud_edges = &moving_edges;
    params.accelerate = true;
    return params;
}

std::string stage_failure(const slam::IcpResult& stage, const RefinementOptions& options, double d) {
    if (stage.failure == slam::IcpFailure::TooFewCorrespondences) {
        return "too little overlap between the scans (fewer than " +
               std::to_string(options.min_correspondences) + " correspondences at " + format_number_g9(d) +
               " m)";
    }
    return "residual too high to trust (" + format_number_g9(stage.rms) + " m at " + format_number_g9(d) +
           " m correspondence distance)";
}

// A fit that overlaps too little to tell a fit from a slide, or that would take the scan further
// from where it started than its georeference can be off, leaves the scan there.
AlignmentResult judged(AlignmentResult fit, const Eigen::Vector3d& centroid, const RefinementOptions& options,
                       const Eigen::Matrix4d& initial_pose) {
    if (fit.overlap < options.smallest_overlap) return too_little_overlap(fit.overlap, options);
    const double shift = (apply(fit.pose, centroid) - apply(initial_pose, centroid)).norm();
    Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
    turn.topLeftCorner<3, 3>() =
        initial_pose.topLeftCorner<3, 3>().transpose() * fit.pose.topLeftCorner<3, 3>();
    const double rotation = rotation_angle_deg(turn);
    if ((options.largest_shift > 0.0 && shift > options.largest_shift) ||
        (options.largest_rotation > 0.0 && rotation > options.largest_rotation)) {
        return left_in_place("the placement would move the scan " + format_number_g9(shift) +
                                 " m and turn it " + format_number_g9(rotation) +
                                 " deg, further than its georeference can be off (" +
                                 format_number_g9(options.largest_shift) + " m, " +
                                 format_number_g9(options.largest_rotation) + " deg)",
                             fit.overlap);
    }
    return fit;
}

AlignmentResult refine_checked(std::span<const Vec3d> moving, std::span<const Vec3d> fixed,
                               const RefinementOptions& options, const Eigen::Matrix4d& initial_pose) {
    if (moving.empty() || fixed.empty()) return failed_alignment("one of the scans has no points to align");
    if (options.stages.empty()) return failed_alignment("no refinement stages configured");
    for (double d : options.stages) {
        if (!(d > 0.0))
            return failed_alignment("a refinement stage's correspondence distance must be positive");
    }
    const double finest = options_finest(options);
    const std::vector<Eigen::Vector3d> fixed_thin = as_eigen(voxel_downsample(fixed, thinning_voxel(finest)));
    const slam::PointKdTree map(fixed_thin);
    const slam::CoverageEdges fixed_edges(fixed_thin, kCoverageCell);
    const std::vector<Eigen::Vector3d> moving_fine =
        as_eigen(voxel_downsample(moving, thinning_voxel(finest)));
    // Where the moving scan starts, as much of it has to overlap as where it ends: a scan that
    // touches the fixed one only along an edge slides onto it whatever the pairs.
    const double overlap_at_start = overlap_share(moving_fine, map, slam::Isometry3d(initial_pose), finest);
    const slam::CoverageEdges moving_edges(moving_fine, kCoverageCell);

    slam::Isometry3d pose(initial_pose);
    double residual = 0.0;
    std::uint64_t correspondences = 0;
    for (double d : options.stages) {
        // A coarse stage only has to bring the scans within reach of the next one: the moving scan
        // is thinned to a tenth of the stage's distance, so the coarse stages cost a fraction of
        // the finest, which matches at full sample density.
        const std::vector<Eigen::Vector3d> moving_thin =
            as_eigen(voxel_downsample(moving, thinning_voxel(d)));
        const slam::IcpResult stage = slam::register_point_to_point(
            stage_params(options, d, fixed_edges, moving_edges), moving_thin, map, pose);
        if (!stage.ok) {
            AlignmentResult failed = failed_alignment(stage_failure(stage, options, d));
            failed.overlap = overlap_at_start;
            return failed;
        }
        pose = stage.pose;
        residual = stage.rms;
        correspondences = stage.correspondences;
    }
    if (overlap_at_start < options.smallest_overlap) return too_little_overlap(overlap_at_start, options);
    AlignmentResult result;
    result.ok = true;
    result.pose = pose.matrix();
    const Eigen::Vector3d c = centroid(moving);
    result.shift = (apply(result.pose, c) - c).norm();
    result.rotation = rotation_angle_deg(result.pose);
    result.residual = residual;
    result.correspondences = correspondences;
    result.overlap = overlap_share(moving_fine, map, pose, finest);
    return judged(std::move(result), c, options, initial_pose);
}

ScanSample sample_scan(const std::filesystem::path& path, std::uint64_t maximum, bool with_times) {
    ScanSample sample;
    try {
        PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
        if (!opened.stream) return {};
        PointStreamSource& stream = *opened.stream;
        const std::uint64_t n = stream.point_count();
        const std::uint64_t limit = std::max<std::uint64_t>(maximum, 1);
        const std::uint64_t step = n > limit ? (n + limit - 1) / limit : 1;
        const bool times = with_times && stream.has_gps_time();
        std::uint64_t index = 0;
        PointChunk chunk;
        for (;;) {
            if (!stream.read_chunk(chunk, kSampleChunk)) return {};
            if (chunk.positions.empty()) break;
            for (std::size_t i = 0; i < chunk.positions.size(); ++i, ++index) {
                if (index % step != 0 || sample.positions.size() >= limit) continue;
                sample.positions.push_back(chunk.positions[i]);
                if (times) sample.times.push_back(i < chunk.gps_times.size() ? chunk.gps_times[i] : 0.0);
            }
        }
    } catch (...) {
        return {};
    }
    return sample;
}

// How far the window pose strays from the placement over the window's points, and by how much it
// turns: too much of either is a misfit, not a real bend of the trajectory.
std::pair<double, double> window_departure(std::span<const Vec3d> points, const Eigen::Matrix4d& window,
                                           const Eigen::Matrix4d& placement) {
    const std::size_t step = std::max<std::size_t>(1, points.size() / 500);
    double largest = 0.0;
    for (std::size_t i = 0; i < points.size(); i += step) {
        largest =
            std::max(largest, (apply(window, vec(points[i])) - apply(placement, vec(points[i]))).norm());
    }
    Eigen::Matrix4d relative = Eigen::Matrix4d::Identity();
    relative.topLeftCorner<3, 3>() =
        placement.topLeftCorner<3, 3>().transpose() * window.topLeftCorner<3, 3>();
    return {largest, rotation_angle_deg(relative)};
}

// Columns this wide and at least this tall show which way a scan stands: the ground lies under
// its walls, posts and trees, and many more points crowd in a column's bottom layer than its top.
constexpr double kColumnWidth = 1.0;
constexpr double kTallestLayer = 0.3;
constexpr double kShortestColumn = 1.5;
// A column leans one way when one end's layer holds this many times the other's points; a scan
// stands one way when its columns lean that way by this margin over the other.
constexpr double kLeaning = 2.0;
constexpr double kStanding = 0.5;

// +1 when every tall column of the scan holds its crowd at the bottom, -1 at the top, 0 when
// the columns do not tell (a scan without its ground, a room with floor and ceiling).
double standing(std::span<const Vec3d> points) {
    struct Column {
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        std::size_t bottom = 0;
        std::size_t top = 0;
    };
    const auto column_key = [](const Vec3d& p) {
        return slam::VoxelKey{static_cast<std::int64_t>(std::floor(p[0] / kColumnWidth)),
                              static_cast<std::int64_t>(std::floor(p[1] / kColumnWidth)), 0};
    };
    std::unordered_map<slam::VoxelKey, Column, slam::VoxelKeyHash> columns;
    for (const Vec3d& p : points) {
        Column& column = columns[column_key(p)];
        column.low = std::min(column.low, p[2]);
        column.high = std::max(column.high, p[2]);
    }
    for (const Vec3d& p : points) {
        Column& column = columns[column_key(p)];
        if (p[2] < column.low + kTallestLayer) ++column.bottom;
        if (p[2] > column.high - kTallestLayer) ++column.top;
    }
    double up = 0.0;
    double down = 0.0;
    for (const auto& [key, column] : columns) {
        if (column.high - column.low < kShortestColumn) continue;
        const auto bottom = static_cast<double>(column.bottom);
        const auto top = static_cast<double>(column.top);
        if (bottom > kLeaning * top) up += 1.0;
        if (top > kLeaning * bottom) down += 1.0;
    }
    return up + down > 0.0 ? (up - down) / (up + down) : 0.0;
}

SourceCheckResult check_sources(std::span<const std::filesystem::path> paths) {
    SourceCheckResult result;
    if (paths.empty()) {
        result.error = "no sources to check";
        return result;
    }
    std::string expected;
    std::string first_georeferenced;
    std::string latest_plain;
    for (const auto& path : paths) {
        PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
        if (!opened.stream) {
            result.error = "could not open " + file_name(path) + ": " + opened.error;
            return result;
        }
        const std::string& wkt = opened.stream->crs_wkt();
        if (wkt.empty()) {
            latest_plain = file_name(path);
        } else if (first_georeferenced.empty()) {
            expected = wkt;
            first_georeferenced = file_name(path);
        } else if (!same_coordinate_system(wkt, expected)) {
            result.error =
                "\"" + file_name(path) + "\" and \"" + first_georeferenced +
                "\" are georeferenced in different coordinate systems; stitch refuses to guess which "
                "one is right";
            return result;
        }
    }
    if (!first_georeferenced.empty() && !latest_plain.empty()) {
        result.error =
            "\"" + latest_plain + "\" carries no coordinate system but \"" + first_georeferenced +
            "\" does; mixing a georeferenced scan with an ungeoreferenced one is refused, not guessed";
        return result;
    }
    result.ok = true;
    result.crs_wkt = expected;
    return result;
}

}  // namespace

RefinementOptions placement_refinement_options() {
    RefinementOptions options{{3.0, 1.0, 0.3}, 200, 0.25, 25};
    options.largest_shift = kGeoreferenceLargestShiftM;
    options.largest_rotation = kGeoreferenceLargestTurnDeg;
    options.smallest_overlap = kSmallestOverlap;
    return options;
}

const RefinementOptions& window_refinement_options() {
    static const RefinementOptions options{{1.0, 0.3}, 200, 0.25, 25};
    return options;
}

bool upside_down_against(std::span<const Vec3d> scan, std::span<const Vec3d> reference) {
    const double own = standing(scan);
    const double theirs = standing(reference);
    return std::abs(own) > kStanding && std::abs(theirs) > kStanding && (own > 0.0) != (theirs > 0.0);
}

double rotation_angle_deg(const Eigen::Matrix4d& pose) {
    const Eigen::AngleAxisd axis_angle(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()));
    return std::abs(axis_angle.angle()) * 180.0 / M_PI;
}

std::vector<Vec3d> voxel_downsample(std::span<const Vec3d> points, double voxel) {
    struct KeyHash {
        std::size_t operator()(const std::array<std::int64_t, 3>& k) const noexcept {
            return static_cast<std::size_t>(k[0] * 73'856'093LL ^ k[1] * 19'349'663LL ^ k[2] * 83'492'791LL);
        }
    };
    std::unordered_set<std::array<std::int64_t, 3>, KeyHash> seen;
    seen.reserve(points.size());
    std::vector<Vec3d> kept;
    for (const Vec3d& p : points) {
        const std::array<std::int64_t, 3> key{static_cast<std::int64_t>(std::floor(p[0] / voxel)),
                                              static_cast<std::int64_t>(std::floor(p[1] / voxel)),
                                              static_cast<std::int64_t>(std::floor(p[2] / voxel))};
        if (seen.insert(key).second) kept.push_back(p);
    }
    return kept;
}

AlignmentResult refine_scan_alignment(std::span<const Vec3d> moving, std::span<const Vec3d> fixed,
                                      const RefinementOptions& options, const Eigen::Matrix4d& initial_pose) {
    try {
        return refine_checked(moving, fixed, options, initial_pose);
    } catch (const std::exception& failure) {
        return failed_alignment(std::string("alignment failed: ") + failure.what());
    } catch (...) {
        return failed_alignment("alignment failed");
    }
}

std::vector<Vec3d> sample_scan_points(const std::filesystem::path& path, std::uint64_t maximum) {
    return sample_scan(path, maximum, false).positions;
}

ScanSample sample_scan_points_with_times(const std::filesystem::path& path, std::uint64_t maximum) {
    return sample_scan(path, maximum, true);
}

std::vector<WindowCorrection> window_corrections(const ScanSample& sample, std::span<const Vec3d> reference,
                                                 const Eigen::Matrix4d& placement) {
    std::vector<WindowCorrection> windows;
    if (sample.times.empty()) return windows;
    const auto [low, high] = std::minmax_element(sample.times.begin(), sample.times.end());
    const double t0 = *low;
    const double t1 = *high;
    if (!(t1 - t0 > kWindowSpanSeconds)) return windows;
    const std::size_t timed = std::min(sample.times.size(), sample.positions.size());
    const Eigen::Vector3d anchor = centroid(sample.positions);
    for (double start = t0;; start += kWindowStepSeconds) {
        WindowCorrection w;
        w.start = start;
        w.end = std::min(start + kWindowLengthSeconds, t1);
        w.middle = (w.start + w.end) / 2.0;
        w.pose = placement;
        w.anchor = anchor;
        std::vector<Vec3d> points;
        for (std::size_t i = 0; i < timed; ++i) {
            if (sample.times[i] >= w.start && sample.times[i] <= w.end) points.push_back(sample.positions[i]);
        }
        const AlignmentResult fit =
            refine_scan_alignment(points, reference, window_refinement_options(), placement);
        if (!fit.ok) {
            w.failure_reason = fit.error;
        } else {
            const auto [distance, angle] = window_departure(points, fit.pose, placement);
            if (distance > kWindowMaxShiftM || angle > kWindowMaxTurnDeg) {
                w.failure_reason =
                    "window correction " + format_number_g9(distance) + " m / " + format_number_g9(angle) +
                    " deg from the rigid placement -- rejected as implausible, not a real bend";
            } else {
                w.accepted = true;
                w.pose = fit.pose;
                w.residual = fit.residual;
                w.correspondences = fit.correspondences;
            }
        }
        windows.push_back(std::move(w));
        if (windows.back().end >= t1) break;
    }
    return windows;
}

bool same_coordinate_system(const std::string& a, const std::string& b) {
    return gnss::same_coordinate_system(a, b);
}

SourceCheckResult check_stitch_sources(std::span<const std::filesystem::path> paths) {
    try {
        return check_sources(paths);
    } catch (const std::exception& failure) {
        return {false, std::string("CRS check failed: ") + failure.what(), {}};
    } catch (...) {
        return {false, "CRS check failed", {}};
    }
}

namespace {

// No turn about the vertical sets an upside-down scan right, and merged as it is it would put a
// second ground over the site: it is taken out of the placement and of the stitched cloud.
void leave_out_upside_down(const std::vector<ScanSample>& samples, std::span<const Vec3d> reference,
                           std::vector<ScanAlignmentReport>& reports, std::vector<bool>& placed) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!upside_down_against(samples[i].positions, reference)) continue;
        reports[i].failure_reason =
            "the scan stands upside down against the first scan; it is left out of the stitched cloud";
        reports[i].left_out = true;
        placed[i] = true;
    }
}

}  // namespace

StitchResult stitch_scans(std::span<const std::filesystem::path> paths, bool refine,
                          const std::filesystem::path& output, const StitchProgressCallback& progress) {
    StitchResult result;
    if (paths.size() < 2) {
        result.error = "stitch needs at least two scans";
        return result;
    }
    if (output_is_an_input(output, paths)) {
        result.error = "the stitched file would replace one of its own scans; choose another destination";
        return result;
    }
    const SourceCheckResult check = check_stitch_sources(paths);
    if (!check.ok) {
        result.error = check.error;
        return result;
    }
    const std::size_t n = paths.size();
    std::vector<Eigen::Matrix4d> poses(n, Eigen::Matrix4d::Identity());
    std::vector<std::vector<WindowCorrection>> windows(n);
    std::vector<ScanAlignmentReport> reports(n);
    for (std::size_t i = 1; i < n; ++i) reports[i].path = paths[i];

    if (refine) {
        std::vector<Vec3d> reference = sample_scan_points(paths[0], kSampleMaximum);
        std::vector<ScanSample> samples(n);
        for (std::size_t i = 1; i < n; ++i) {
            reports[i].refined = true;
            samples[i] = sample_scan_points_with_times(paths[i], kSampleMaximum);
        }
        std::vector<bool> placed(n, false);
        placed[0] = true;
        leave_out_upside_down(samples, reference, reports, placed);
        for (int pass = 0; pass < 2; ++pass) {
            bool any_placed = false;
            for (std::size_t i = 1; i < n; ++i) {
                if (placed[i]) continue;
                const AlignmentResult fit =
                    refine_scan_alignment(samples[i].positions, reference, placement_refinement_options(),
                                          Eigen::Matrix4d::Identity());
                ScanAlignmentReport& report = reports[i];
                report.ok = fit.ok;
                report.overlap = fit.overlap;
                if (!fit.ok) {
                    report.failure_reason = fit.error;
                    continue;
                }
                report.failure_reason.clear();
                poses[i] = fit.pose;
                report.translation = fit.shift;
                report.rotation = fit.rotation;
                report.residual = fit.residual;
                report.correspondences = fit.correspondences;
                windows[i] = window_corrections(samples[i], reference, poses[i]);
                const ScanSample& sample = samples[i];
                for (std::size_t k = 0; k < sample.positions.size(); ++k) {
                    const double t =
                        k < sample.times.size() ? sample.times[k] : std::numeric_limits<double>::quiet_NaN();
                    reference.push_back(moved(window_pose_at(windows[i], poses[i], t), sample.positions[k]));
                }
                placed[i] = true;
                any_placed = true;
            }
            if (!any_placed) break;
        }
    }

    StitchExportRequest request;
    for (std::size_t i = 0; i < n; ++i) {
        if (!reports[i].left_out) request.sources.push_back({paths[i], poses[i], windows[i]});
    }
    request.destination = output;
    request.format = 3;
    request.crs_wkt = check.crs_wkt;
    request.write_provenance = true;
    const StitchExportResult written = write_stitched_cloud(request, progress);
    result.ok = written.ok;
    result.error = written.error;
    result.output_path = written.written_path;
    result.points_written = written.points_written;
    result.scans.assign(reports.begin() + 1, reports.end());
    return result;
}

}  // namespace zavrin::desktop
