#pragma once

// The band radiances of Sequoia captures placed on a scan's map points: for every capture and
// band the camera pose at the capture time, the map points in range projected into the band
// image, those hidden behind nearer points dropped, the radiance sampled at the rest and
// averaged per point and band over all captures.

#include "multispectral/sequoia_folder.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::camera {

struct TrajectorySample {
    double time_s = 0.0;                                     // scan clock
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();  // world from body
};

struct SequoiaClock {
    std::int64_t camera_minus_host_us = 0;
    std::int64_t host_origin_ns = 0;
    std::int64_t first_scan_ns = 0;

    // Camera time (microseconds since 1970 on the camera's clock) on the scan clock, in seconds.
    double scan_seconds(std::int64_t camera_time_us) const;
};

struct SequoiaProjectionOptions {
    Eigen::Isometry3d mount = Eigen::Isometry3d::Identity();  // body from camera
    double max_range_m = 60.0;
    double max_pose_gap_s = 0.25;
    double depth_tolerance_rel = 0.03;
    double depth_tolerance_m = 0.05;
    std::int32_t depth_cell_px = 4;
    // Workers including the calling thread; 0 takes the processors this process may use. Always clamped
    // to 1..8. The result does not depend on it.
    std::uint32_t max_workers = 0;
};

struct SequoiaProjection {
    std::vector<std::string> band_names;          // distinct, in order of first appearance
    std::vector<std::vector<float>> band_values;  // per band name, one mean per point; NaN: none
    std::vector<std::uint16_t> hit_counts;        // captures that sampled the point, saturating
    std::uint64_t captures_used = 0;
    std::vector<std::string> messages;  // at most one per capture, in capture order
    bool irradiance_normalised = false;
};

// (captures done, captures total) -> false to stop taking further captures.
using SequoiaProgress = std::function<bool(std::uint64_t, std::uint64_t)>;

// Fills `result` (cleared first). Band pixels are loaded per capture from the band files unless
// the bands already hold them. Captures are merged in their own order whatever the number of
// workers, so the result is the same for any worker count.
void run_sequoia_jobs(SequoiaProjection& result, std::span<const SequoiaCapture> captures,
                      std::span<const Eigen::Vector3d> points, std::span<const TrajectorySample> trajectory,
                      const SequoiaClock& clock, const SequoiaProjectionOptions& options,
                      const SequoiaProgress& progress = {});

// World from body at time_s: the end sample within max_gap / 2 outside the trajectory, else the
// interpolation between the two samples around it unless they lie more than max_gap apart.
std::optional<Eigen::Isometry3d> trajectory_pose_at(std::span<const TrajectorySample> trajectory,
                                                    double time_s, double max_gap_s);

// The band's radiance per pixel where it is above 0, NaN elsewhere; row-major.
std::vector<float> band_radiance_plane(const SequoiaBand& band);

// Bilinear sample with pixel i's centre at i + 0.5; NaN when a neighbour is outside or NaN.
float sample_bilinear(std::span<const float> plane, std::uint32_t width, std::uint32_t height, double u,
                      double v);

// Per point (a - b) / (a + b) where both are above 0, NaN elsewhere, over the shorter vector.
std::vector<float> normalised_difference_per_point(std::span<const float> a, std::span<const float> b);

}  // namespace zavrin::camera
