#pragma once

// The map-to-ENU alignment: a yaw about the map's up axis and a translation that take antenna
// positions of the LiDAR map onto GNSS fixes in a local east-north-up frame, fitted with robust
// re-weighting and judged against the operator's policy. Pure functions; any thread.

#include <Eigen/Core>
#include <GeographicLib/LocalCartesian.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::gnss {

struct AlignmentPair {
    Eigen::Vector3d map_m = Eigen::Vector3d::Zero();  // antenna in the map frame
    Eigen::Vector3d enu_m = Eigen::Vector3d::Zero();  // the fix in the local ENU frame
    double sigma_m = 0.0;
    double time_s = 0.0;
};

// The five alignment fields of `GnssConfig`.
struct AlignmentParameters {
    std::int64_t min_fixes = 8;
    double min_extent_m = 5.0;
    double max_rms_m = 1.0;
    double outlier_sigmas = 3.0;
    std::int64_t iterations = 4;
};

enum class AlignmentStatus : std::uint8_t {
    NoFixes = 0,
    TooFewFixes = 1,
    InsufficientMovement = 2,
    ResidualAbovePolicy = 3,
    Aligned = 4,
};

std::string alignment_status_text(AlignmentStatus status);

struct GeoreferenceResult {
    AlignmentStatus status = AlignmentStatus::NoFixes;
    double yaw_rad = 0.0;
    Eigen::Vector3d translation_m = Eigen::Vector3d::Zero();
    std::uint64_t inliers = 0;
    std::uint64_t outliers = 0;
    double rms_m = 0.0;
    double rms_horizontal_m = 0.0;
    double rms_vertical_m = 0.0;
    double max_residual_m = 0.0;

    Eigen::Matrix4d transform() const;          // map -> ENU
    Eigen::Matrix4d inverse_transform() const;  // ENU -> map
    // A refused alignment still good enough for approximate deliverables.
    bool approximate_usable() const;

    friend bool operator==(const GeoreferenceResult&, const GeoreferenceResult&) = default;
};

struct YawTranslation {
    double yaw_rad = 0.0;
    Eigen::Vector3d translation_m = Eigen::Vector3d::Zero();
};

GeoreferenceResult solve_alignment(std::span<const AlignmentPair> pairs, const AlignmentParameters& params);
YawTranslation fit_yaw_translation(std::span<const AlignmentPair> pairs, std::span<const double> weights);
double horizontal_extent(std::span<const AlignmentPair> pairs);
void alignment_residuals(std::span<const AlignmentPair> pairs, double yaw_rad,
                         const Eigen::Vector3d& translation_m, std::vector<double>& residuals);

// A local east-north-up frame on the WGS84 ellipsoid about a fixed origin.
class LocalEnuFrame {
public:
    LocalEnuFrame(double latitude_deg, double longitude_deg, double height_m);
    Eigen::Vector3d to_enu(double latitude_deg, double longitude_deg, double height_m) const;
    // (latitude deg, longitude deg, ellipsoidal height m)
    Eigen::Vector3d to_geodetic(const Eigen::Vector3d& enu_m) const;

    double origin_latitude_deg() const { return latitude_deg_; }
    double origin_longitude_deg() const { return longitude_deg_; }
    double origin_height_m() const { return height_m_; }

private:
    double latitude_deg_;
    double longitude_deg_;
    double height_m_;
    GeographicLib::LocalCartesian cartesian_;
};

// The ENU origin with the alignment: what georeferenced outputs convert through.
struct Georeference {
    double origin_latitude_deg = 0.0;
    double origin_longitude_deg = 0.0;
    double origin_height_m = 0.0;
    GeoreferenceResult result;

    Eigen::Vector3d map_to_enu(const Eigen::Vector3d& map_m) const;
    // (latitude deg, longitude deg, ellipsoidal height m)
    Eigen::Vector3d map_to_geodetic(const Eigen::Vector3d& map_m) const;

    friend bool operator==(const Georeference&, const Georeference&) = default;
};

}  // namespace zavrin::gnss
