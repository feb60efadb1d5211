#pragma once

#include "domain/decoded_packet.hpp"
#include "slam/filter_observation.hpp"
#include "slam/filter_params.hpp"
#include "slam/lio_state.hpp"

#include <optional>

namespace zavrin::slam {

// Seconds from `earlier` to `later`, formed on the exact 64-bit nanosecond difference so that
// large sensor times lose no precision; negative when `later` is before `earlier`.
double seconds_between(std::uint64_t later_ns, std::uint64_t earlier_ns);

// True when every rate and specific-force component of the sample is finite.
bool is_finite_sample(const domain::ImuSample& sample);

// One Euler step of the nominal state to the sample's device time. Only the time moves when
// the sample is not after the state.
LioState propagate_state(const LioState& state, const domain::ImuSample& sample);

// 25-dimensional error-state filter over IMU propagation and scalar observation lists. The
// owner reads state and covariance and saves or restores the whole filter by copying it.
class ErrorStateFilter {
public:
    explicit ErrorStateFilter(const FilterParams& params);

    // Starts over from s with the configured diagonal covariance.
    void reset(const LioState& s);

    // Propagates state and covariance to the sample's device time. A sample with a
    // non-finite rate or specific force is rejected (false) and changes nothing.
    bool predict(const domain::ImuSample& sample);

    // Replaces the state; the position and velocity blocks of the covariance are rotated by M
    // and widened by the given variances.
    void reanchor(const LioState& s, const Eigen::Matrix3d& m, double position_variance,
                  double velocity_variance);

    // One Gauss-Newton step of the iterated update. Returns the norm of the applied step (0
    // for an empty list), or nothing when a factorisation failed; the state is then unchanged.
    std::optional<double> iterateLidar(ObservationList observations, double huber_threshold);
    std::optional<double> iterateVisual(ObservationList observations, double huber_threshold);

    // Posterior covariance; closes the update cycle. False when a factorisation failed: then
    // nothing (state, prior, covariance, LiDAR information) has changed.
    bool commitLidar(ObservationList observations, double huber_threshold);
    bool commitVisual(ObservationList observations, double huber_threshold);

    FilterParams params;
    LioState state;
    LioState prior_state;
    Matrix25d prior_covariance = Matrix25d::Zero();
    Matrix25d lidar_information = Matrix25d::Zero();
    Matrix25d covariance = Matrix25d::Zero();

private:
    void visual_normal_equations(ObservationList observations, double huber_threshold, Matrix25d& information,
                                 Vector25d& gradient) const;
    std::optional<double> iterate(const Matrix25d& information, const Vector25d& gradient);
    bool commit(const Matrix25d& information, bool inflate);
};

}  // namespace zavrin::slam
