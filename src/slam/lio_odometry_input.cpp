#include "slam/lio_odometry.hpp"

#include <iterator>

namespace zavrin::slam {
namespace {

void append(std::vector<ScanResult>& to, std::vector<ScanResult>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

bool LioOdometry::splitsAtScanEnd(const domain::ImuSample& sample, std::uint64_t t) const {
    const std::uint64_t last = filter.state.time_ns;
    if (last == 0 || sample.device_time_ns <= t || t <= last || !is_finite_sample(sample)) {
        return false;
    }
    // Across a gap the sample goes through the gap handling of addImu whole.
    return static_cast<double>(sample.device_time_ns - last) * 1e-9 <= params.imu_gap_limit;
}

bool LioOdometry::endsBeforeGap(const domain::ImuSample& sample, std::uint64_t t) const {
    const std::uint64_t last = filter.state.time_ns;
    if (last == 0 || t <= last || sample.device_time_ns <= t) {
        return false;
    }
    return static_cast<double>(sample.device_time_ns - last) * 1e-9 >= params.reinit_arm_gap &&
           static_cast<double>(t - last) * 1e-9 <= params.imu_gap_limit;
}

bool LioOdometry::imuLagsBehindPoints() const {
    const std::optional<std::uint64_t> point = assembly_.latestPointTime();
    const std::optional<std::uint64_t> imu = assembly_.latestImuTime();
    return point && imu && *imu + params.max_imu_lag_ns < *point;
}

std::vector<ScanResult> LioOdometry::registerReadyScans() {
    std::vector<ScanResult> results;
    while (assembly_.hasClosedScan()) {
        const std::uint64_t t = assembly_.nextScan().end_time_ns;
        while (filter.state.time_ns < t) {
            if (assembly_.hasImu()) {
                const domain::ImuSample sample = assembly_.nextImu();
                if (splitsAtScanEnd(sample, t)) {
                    // The scan's points are deskewed into the body frame at t, so the filter
                    // is carried to exactly t with this sample's reading; the sample itself
                    // then continues from t. Registering at the sample's later time instead
                    // would misplace the scan by the motion in between.
                    domain::ImuSample head = sample;
                    head.device_time_ns = t;
                    addImu(head);
                    continue;
                }
                if (endsBeforeGap(sample, t)) {
                    // The scan was taken before the gap: it is registered where the rig was
                    // then, not after the restart that the sample beyond the gap brings.
                    propagateTo(t);
                    continue;
                }
                assembly_.takeImu();
                addImu(sample);
                continue;
            }
            if (imuLagsBehindPoints()) {
                propagateTo(t);
                break;
            }
            return results;
        }
        results.push_back(registerScan(assembly_.nextScan().points, t));
        assembly_.popScan();
    }
    return results;
}

std::vector<ScanResult> LioOdometry::queueImu(const domain::ImuSample& sample) {
    assembly_.addImu(sample);
    std::vector<ScanResult> results = registerReadyScans();
    if (assembly_.hasClosedScan() || assembly_.hasOpenPoints()) {
        if (assembly_.queuedImuCount() > params.max_queued_imu_samples) {
            addImu(assembly_.takeImu());
        }
    } else {
        while (assembly_.hasImu()) {
            addImu(assembly_.takeImu());
        }
    }
    return results;
}

std::vector<ScanResult> LioOdometry::queuePoints(std::span<const domain::DecodedPoint> points) {
    std::vector<ScanResult> results = assembly_.addPoints(points);
    append(results, registerReadyScans());
    return results;
}

std::vector<ScanResult> LioOdometry::closeScanAt(std::uint64_t t) {
    std::vector<ScanResult> results = assembly_.closeAt(t);
    append(results, registerReadyScans());
    return results;
}

bool LioOdometry::releaseImuUntil(std::uint64_t t) {
    if (assembly_.hasClosedScan() || assembly_.hasOpenPointAtOrBefore(t)) {
        return false;
    }
    while (filter.state.time_ns < t && assembly_.hasImu()) {
        addImu(assembly_.takeImu());
    }
    return filter.state.time_ns >= t;
}

void LioOdometry::restart(const LioState& state) {
    resetToState(state);
    assembly_.restart();
}

}  // namespace zavrin::slam
