#pragma once

// A synthetic u-blox receiver for tests: a GPS constellation of circular orbits broadcast as
// navigation subframes (RXM-SFRBX), and measurement frames (RXM-RAWX) for an antenna wherever
// the test puts it. Ranges, the satellites' transmit positions and the modelled atmosphere come
// from the decoder under test itself, so a decoder fed these frames sees measurements that fit
// its own models exactly; anything a test adds on top (a clock, an ionospheric delay) is the
// only thing left to find.

#include "gnss_raw/raw_measurements.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

namespace zavrin::gnss::testing_support {

struct ReceiverStreamOptions {
    std::uint16_t week = 2400;
    double ephemeris_time_of_week_s = 302'400.0;
    std::uint8_t issue_of_data = 45;
    // The site of the smoother scenario: 48.1 N, 11.6 E, 520 m.
    Vec3 site_geodetic{48.1 * std::numbers::pi / 180.0, 11.6 * std::numbers::pi / 180.0, 520.0};
    double receiver_clock_m = 75.0;
    double receiver_clock_drift_m_s = 0.0;
    bool dual_frequency = false;
};

struct AntennaState {
    double time_of_week_s = 0.0;  // receiver clock reading of the epoch
    Eigen::Vector3d position_ecef = Eigen::Vector3d::Zero();
    Eigen::Vector3d velocity_ecef = Eigen::Vector3d::Zero();
    // Extra delay on L1 per satellite (PRN), scaled by (f1/f2)^2 onto L2.
    std::map<int, double> l1_ionosphere_m;
};

class SyntheticReceiver {
public:
    explicit SyntheticReceiver(const ReceiverStreamOptions& options = {});

    // Subframes 1 to 3 of every satellite, each as a whole UBX frame.
    const std::vector<std::vector<std::uint8_t>>& navigation_frames() const { return navigation_; }
    // One measurement frame; satellites below 15 degrees are left out.
    std::vector<std::uint8_t> measurement_frame(const AntennaState& antenna);
    // The site's ECEF position and its east-north-up axes (columns of the rotation to ECEF).
    Eigen::Vector3d site_ecef() const;
    Eigen::Matrix3d ecef_from_enu() const;
    GnssTime gnss_time(double time_of_week_s) const;

private:
    ReceiverStreamOptions options_;
    std::vector<int> prns_;
    std::vector<std::vector<std::uint8_t>> navigation_;
    UbxRawDecoder decoder_;
    std::uint32_t lock_time_ms_ = 0;
};

}  // namespace zavrin::gnss::testing_support
