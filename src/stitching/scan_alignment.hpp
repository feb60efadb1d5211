#pragma once

// Stitching two or more scans of one site that already lie in one common frame: the first scan is
// the reference; every further scan is placed against it by a coarse-to-fine ICP solving a yaw and
// a translation, and a scan spanning more than two minutes is then corrected piecewise in time
// windows, each allowed to stray only a little from the rigid placement. Plain blocking
// functions without shared state: two stitches may run at once on different threads.

#include "pointfiles/point_stream.hpp"
#include "stitching/stitched_export.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct ScanAlignmentReport {
    std::filesystem::path path;
    bool refined = false;
    bool ok = false;
    double translation = 0.0;  // m: how far the placement moved the sample's centroid
    double rotation = 0.0;     // degrees
    double residual = 0.0;     // m, RMS of the last stage
    std::uint64_t correspondences = 0;
    double overlap = 0.0;  // share of the scan's sample within reach of the scans placed before it
    std::string failure_reason;
    bool left_out = false;  // not written into the stitched cloud at all (the reason says why)
};

struct StitchResult {
    bool ok = false;
    std::string error;
    std::filesystem::path output_path;
    std::uint64_t points_written = 0;
    std::vector<ScanAlignmentReport> scans;  // one per scan after the first
};

struct RefinementOptions {
    std::vector<double> stages;  // correspondence distances in m, coarse first
    std::uint64_t min_correspondences = 0;
    double final_residual_limit = 0.0;  // m
    std::uint64_t iterations = 0;
    // How far a placement may take a scan from where its georeference put it: the shift of its
    // centroid and the turn. 0: no bound.
    double largest_shift = 0.0;     // m
    double largest_rotation = 0.0;  // degrees
    // The smallest share of the moving points that has to lie within reach of the fixed points
    // once placed; below it the overlap is too small to tell a fit from a slide along it.
    double smallest_overlap = 0.0;
};

RefinementOptions placement_refinement_options();
const RefinementOptions& window_refinement_options();

struct AlignmentResult {
    bool ok = false;
    std::string error;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    double shift = 0.0;     // m
    double rotation = 0.0;  // degrees
    double residual = 0.0;  // m
    std::uint64_t correspondences = 0;
    // Share of the moving points within the finest stage's reach of the fixed points: at the
    // final pose when ok, else where the moving points stand; 0 when the check was not reached.
    double overlap = 0.0;
};

struct ScanSample {
    std::vector<Vec3d> positions;
    std::vector<double> times;  // one per kept position; empty when the source has no GPS times
};

struct SourceCheckResult {
    bool ok = false;
    std::string error;
    std::string crs_wkt;  // the common system; empty when no source carries one
};

// Stitches `paths` (the first is the reference) into `output` (LAZ). `progress` is called while
// the file is written; false from it cancels. Blocking; refusals and failures are sentences.
StitchResult stitch_scans(std::span<const std::filesystem::path> paths, bool refine,
                          const std::filesystem::path& output, const StitchProgressCallback& progress);

// The sources must share one coordinate system (equivalent definitions written by different
// software count as one) or all carry none.
SourceCheckResult check_stitch_sources(std::span<const std::filesystem::path> paths);

// True when PROJ reads both texts as the same coordinate system; byte-equal texts always are.
bool same_coordinate_system(const std::string& a, const std::string& b);

AlignmentResult refine_scan_alignment(std::span<const Vec3d> moving, std::span<const Vec3d> fixed,
                                      const RefinementOptions& options, const Eigen::Matrix4d& initial_pose);

// The first point met in each voxel of size `voxel` survives.
std::vector<Vec3d> voxel_downsample(std::span<const Vec3d> points, double voxel);

std::vector<Vec3d> sample_scan_points(const std::filesystem::path& path, std::uint64_t maximum);
ScanSample sample_scan_points_with_times(const std::filesystem::path& path, std::uint64_t maximum);

// The window corrections of a placed scan (none unless its times span more than 120 s).
std::vector<WindowCorrection> window_corrections(const ScanSample& sample, std::span<const Vec3d> reference,
                                                 const Eigen::Matrix4d& placement);

// True when `scan` stands upside down against `reference`: in one the points of the tall columns
// crowd at the bottom (the ground under walls, posts and trees), in the other at the top.
bool upside_down_against(std::span<const Vec3d> scan, std::span<const Vec3d> reference);

// The rotation angle of a pose's rotation block, in degrees (0 to 180).
double rotation_angle_deg(const Eigen::Matrix4d& pose);

}  // namespace zavrin::desktop
