#pragma once

// The scans of a stitch written as one LAS 1.4 or LAZ 1.4 file, every point moved by its scan's
// pose (or by the scan's window corrections at the point's GPS time), with a JSON provenance
// record beside it. Sources are streamed twice (bounds first, then points), never held whole.

#include "pointfiles/point_stream.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct WindowCorrection {
    double start = 0.0;   // s
    double end = 0.0;     // s
    double middle = 0.0;  // s, the window's time key
    bool accepted = false;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // the placement when not accepted
    double residual = 0.0;
    std::uint64_t correspondences = 0;
    std::string failure_reason;
    Eigen::Vector3d anchor = Eigen::Vector3d::Zero();  // centroid of the scan's whole sample
};

struct StitchSource {
    std::filesystem::path path;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    std::vector<WindowCorrection> windows;  // in time order
};

struct StitchExportRequest {
    std::vector<StitchSource> sources;
    std::filesystem::path destination;
    std::int32_t format = 2;  // 2 LAS, 3 LAZ
    std::string crs_wkt;
    bool write_provenance = true;
};

struct StitchExportResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;
    std::uint64_t points_written = 0;
    std::filesystem::path written_path;
    std::filesystem::path provenance_path;
};

struct StitchExportProgress {
    std::uint64_t points_read = 0;
    std::uint64_t points_written = 0;
    std::uint64_t points_total = 0;
};

using StitchProgressCallback = std::function<bool(const StitchExportProgress&)>;

// Written under a temporary name and moved into place only when complete: a failed or cancelled
// write leaves an older file of that name untouched. Never throws.
StitchExportResult write_stitched_cloud(const StitchExportRequest& request,
                                        const StitchProgressCallback& progress);

// The pose one point of a read chunk is moved by.
Eigen::Matrix4d stitched_point_pose(const StitchSource& source, const PointChunk& chunk, std::size_t index);

// The scan's pose at time t: interpolated between the two windows whose middles enclose it (the
// yaw along the shorter way round), the first or last window's pose outside them, the placement
// without windows or without a finite time.
Eigen::Matrix4d window_pose_at(std::span<const WindowCorrection> windows, const Eigen::Matrix4d& placement,
                               double t);

// The provenance record of a written stitch.
std::string stitch_provenance_json(const StitchExportRequest& request,
                                   std::span<const std::uint64_t> source_points, std::uint64_t points_written,
                                   int point_format, const std::string& written_utc);

// True when `output` names the same file as one of `inputs` (after resolving links and dots).
bool output_is_an_input(const std::filesystem::path& output, std::span<const std::filesystem::path> inputs);

}  // namespace zavrin::desktop
