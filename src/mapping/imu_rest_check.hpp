#pragma once

// Whether the odometry's velocity still agrees with what the IMU integrates while the IMU reads
// a quiet stretch. Scans registered against copies of the scene they were themselves inserted
// as fit with small residuals however fast the estimate runs away, so the fit alone cannot tell
// such a drift; an IMU that reads rest can.

#include "domain/decoded_packet.hpp"
#include "slam/lio_state.hpp"
#include "slam/stationary_check.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <optional>

namespace zavrin::desktop {

// The odometry's velocity against the IMU's over a quiet stretch.
struct ImuDisagreement {
    double quiet_seconds = 0.0;  // length of the quiet stretch so far
    double speed_mps = 0.0;      // how far apart the two velocities are
};

class ImuRestCheck {
public:
    // The IMU samples judged at once.
    static constexpr std::uint64_t window_ns = 1'000'000'000;
    // A gap longer than this ends the stretch: nothing was integrated across it.
    static constexpr std::uint64_t max_gap_ns = 500'000'000;
    // The disagreement allowed at the start of a stretch (the jitter of a tracked scan at rest
    // reaches a few tenths of a metre per second) and its growth with the stretch's length (an
    // accelerometer bias left in the integration).
    static constexpr double allowed_speed_mps = 0.5;
    static constexpr double allowed_growth_mps2 = 0.05;
    // Scans in a row that must disagree: a scan that snaps back onto the map after a few poorly
    // constrained ones swings the velocity for a moment; a drift keeps it.
    static constexpr std::uint64_t persist_scans = 5;

    explicit ImuRestCheck(const slam::StationaryCheck& quiet);

    // One applied sample with the filter's state right after it (rotation, gravity and
    // accelerometer bias turn the reading into the rig's acceleration).
    void addImu(const domain::ImuSample& sample, const slam::LioState& state);
    // One registered scan with the filter's state: the disagreement, when the velocities are
    // further apart than allowed.
    std::optional<ImuDisagreement> observeScan(const slam::LioState& state);
    void reset();

private:
    struct Stretch {
        std::uint64_t start_ns = 0;
        Eigen::Vector3d imu_velocity = Eigen::Vector3d::Zero();
    };

    bool quiet() const;

    slam::StationaryCheck quiet_;
    std::deque<domain::ImuSample> window_;
    std::optional<Stretch> stretch_;
    std::uint64_t disagreeing_scans_ = 0;
};

}  // namespace zavrin::desktop
