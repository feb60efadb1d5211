#pragma once

#include "domain/decoded_packet.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace zavrin::slam {

enum class ScanStatus : std::uint8_t {
    None = 0,
    NoImuCoverage = 1,
    TooFewCorrespondences = 2,
    ResidualTooLarge = 3,
    // Discarded unregistered because more closed scans waited than the queue holds.
    DroppedQueueFull = 4,
};

enum class ScanOutcome : std::uint8_t {
    Tracked = 0,  // also the first scan
    InsertedWithoutRegistration = 1,
    Coasting = 2,
    Relocalised = 3,
    NewSegment = 4,
};

// Operator text of a status: "no IMU coverage", "too few correspondences", ...; empty for None.
const char* scan_status_text(ScanStatus status);

// What one closed scan did to the state and the map.
struct ScanResult {
    bool registered = false;  // the pose is one the map was built or aligned with
    ScanStatus status = ScanStatus::None;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // IMU (body) in the map frame
    std::uint64_t correspondences = 0;
    double mean_residual = 0.0;    // m
    double observability = 0.0;    // 0 ... 1
    double scan_voxel_size = 0.0;  // m, the voxel edge the scan was thinned to
    std::uint64_t voxel_plane_matches = 0;
    std::uint64_t fitted_plane_matches = 0;
    std::uint64_t surfaces = 0;
    std::uint64_t iterations = 0;
    bool map_updated = false;
    std::vector<domain::DecodedPoint> deskewed_points;  // IMU frame at the scan time
    std::vector<Eigen::Vector3d> downsampled;           // IMU frame
    std::vector<float> intensities;
    ScanOutcome outcome = ScanOutcome::Tracked;
    double seconds_since_map_update = 0.0;
    std::uint64_t segment = 0;
    std::uint64_t scan_time_ns = 0;  // end time of the scan
};

}  // namespace zavrin::slam
