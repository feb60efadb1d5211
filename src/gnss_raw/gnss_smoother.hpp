#pragma once

// The GNSS smoother: one robust factor-graph solve over all GNSS epochs of a run (poses, antenna
// velocities and receiver clocks; LiDAR-inertial steps, pseudoranges, Doppler, carrier-phase
// differences and clock dynamics), giving where the LiDAR map sits on the Earth. Runs on the
// caller's thread; never shared.

#include "georef/map_alignment.hpp"
#include "gnss/gnss_config.hpp"
#include "gnss_raw/raw_measurements.hpp"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::gnss {

struct GnssSmootherOptions {
    Vec3 lever_arm_body_m{};
    double time_offset_s = 0.0;
    double min_cn0_dbhz = 0.0;
    double huber_k = 2.0;
    double outlier_sigmas = 4.0;
    int max_passes = 4;
    double pseudorange_sigma_scale = 1.0;
    double doppler_sigma_mps = 0.1;
    double lio_velocity_sigma_mps = 0.05;
    bool use_doppler = true;
    bool use_tdcp = true;
    double odometry_sigma_base_m = 0.01;
    double odometry_sigma_per_m = 0.01;
    double odometry_rotation_sigma_rad = 0.002;
    bool loose_odometry = true;
    double clock_drift_sigma = 1e-9;
    double inter_system_bias_sigma = 1e-10;
};

GnssSmootherOptions make_gnss_smoother_options(const GnssConfig& config);

struct GnssSmootherEpoch {
    SatelliteEpoch satellites;
    Eigen::Matrix4d lio_pose = Eigen::Matrix4d::Identity();  // body -> LIO map
    Eigen::Vector3d lio_velocity = Eigen::Vector3d::Zero();  // map frame, m/s
    std::optional<SppSolution> spp;
};

struct GnssSmootherResult {
    bool ok = false;
    std::string message;
    std::uint64_t epochs = 0;
    std::uint64_t pseudoranges = 0;
    std::uint64_t dopplers = 0;
    std::uint64_t tdcps = 0;
    std::uint64_t pseudorange_outliers = 0;
    std::uint64_t tdcp_outliers = 0;
    double pseudorange_rms_m = 0.0;
    double median_residual_before_m = 0.0;
    double median_residual_after_m = 0.0;
    double tdcp_rms_m = 0.0;
    std::int32_t iterations = 0;
    std::int32_t passes = 0;
    bool converged = false;
    std::uint64_t doppler_outliers = 0;
    std::uint64_t unusable_observations = 0;
    Vec3 reference_ecef{};
    Vec3 reference_geodetic{};
    Eigen::Matrix4d enu_from_map = Eigen::Matrix4d::Identity();
    double yaw_rad = 0.0;
    double horizontal_sigma_m = 0.0;
    double yaw_sigma_rad = 0.0;
    std::vector<Vec3> antenna_track_ecef;
    // Per measurement factor, in the order they were made: flagged as an outlier at the end.
    std::vector<bool> pseudorange_outlier_flags;
};

class GnssSmoother {
public:
    explicit GnssSmoother(const GnssSmootherOptions& options);
    ~GnssSmoother();

    void add_epoch(GnssSmootherEpoch epoch);
    GnssSmootherResult solve() const;

private:
    GnssSmootherOptions options_;
    std::unique_ptr<std::vector<GnssSmootherEpoch>> epochs_;
};

// A result the mapping pipeline accepts: solved, converged, with pseudoranges, at most half of them
// outliers.
bool smoother_result_acceptable(const GnssSmootherResult& result);
// The map's georeference from an accepted result.
Georeference georeference_from_smoother(const GnssSmootherResult& result);

Eigen::Matrix4d initial_yaw_alignment(const std::vector<Eigen::Vector3d>& map_points,
                                      const std::vector<Eigen::Vector3d>& enu_points, double min_spread_m);

}  // namespace zavrin::gnss
