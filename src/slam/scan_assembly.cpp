#include "slam/lio_odometry.hpp"

#include <algorithm>

namespace zavrin::slam {
namespace {

bool earlier(const domain::DecodedPoint& a, const domain::DecodedPoint& b) {
    return a.device_time_ns < b.device_time_ns;
}

ScanResult dropped_scan_result(const PendingScan& scan) {
    ScanResult result;
    result.status = ScanStatus::DroppedQueueFull;
    result.scan_time_ns = scan.end_time_ns;
    return result;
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

std::vector<ScanResult> LioOdometry::registerReadyScans() {
    std::vector<ScanResult> results;
    while (!pending_scans_.empty()) {
        const std::uint64_t t = pending_scans_.front().end_time_ns;
        while (filter.state.time_ns < t) {
            if (!imu_queue_.empty()) {
                const domain::ImuSample sample = imu_queue_.front();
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
                imu_queue_.pop_front();
                addImu(sample);
                continue;
            }
            if (latest_point_time_ && latest_imu_time_ && *latest_imu_time_ + params.max_imu_lag_ns < *latest_point_time_) {
                propagateTo(t);
                break;
            }
            return results;
        }
        results.push_back(registerScan(pending_scans_.front().points, t));
        pending_scans_.pop_front();
    }
    return results;
}

std::vector<ScanResult> LioOdometry::queueImu(const domain::ImuSample& sample) {
    imu_queue_.push_back(sample);
    latest_imu_time_ = std::max(latest_imu_time_.value_or(0), sample.device_time_ns);
    std::vector<ScanResult> results = registerReadyScans();
    if (!pending_scans_.empty() || !pending_points_.empty()) {
        if (imu_queue_.size() > params.max_queued_imu_samples) {
            const domain::ImuSample oldest = imu_queue_.front();
            imu_queue_.pop_front();
            addImu(oldest);
        }
    } else {
        while (!imu_queue_.empty()) {
            const domain::ImuSample next = imu_queue_.front();
            imu_queue_.pop_front();
            addImu(next);
        }
    }
    return results;
}

// A scan must be in time order before it is closed: the binary search of closeScanAt and the
// per-packet state reuse of the deskew rely on it. Packets that arrive late are moved into
// place here.
void LioOdometry::sortPendingPoints() {
    if (std::is_sorted(pending_points_.begin(), pending_points_.end(), earlier)) {
        return;
    }
    std::uint64_t latest = 0;
    for (const domain::DecodedPoint& p : pending_points_) {
        if (p.device_time_ns < latest) {
            ++reordered_points_;
        }
        latest = std::max(latest, p.device_time_ns);
    }
    std::stable_sort(pending_points_.begin(), pending_points_.end(), earlier);
}

void LioOdometry::queueClosedScan(PendingScan scan, std::vector<ScanResult>& results) {
    last_closed_end_ = std::max(last_closed_end_.value_or(0), scan.end_time_ns);
    pending_scans_.push_back(std::move(scan));
    while (pending_scans_.size() > params.max_pending_scans) {
        results.push_back(dropped_scan_result(pending_scans_.front()));
        pending_scans_.pop_front();
    }
}

std::vector<ScanResult> LioOdometry::queuePoints(std::span<const domain::DecodedPoint> points) {
    std::vector<ScanResult> results;
    for (const domain::DecodedPoint& p : points) {
        const std::uint64_t time = p.device_time_ns;
        // A point older than a scan that is already closed can no longer join it, and it
        // would make the open scan reach back before the states the histories keep.
        if (last_closed_end_ && time < *last_closed_end_) {
            ++stale_points_dropped_;
            continue;
        }
        latest_point_time_ = std::max(latest_point_time_.value_or(0), time);
        if (scan_start_time_ && time >= *scan_start_time_ && time - *scan_start_time_ >= params.scan_period_ns) {
            if (!pending_points_.empty()) {
                sortPendingPoints();
                PendingScan scan;
                scan.end_time_ns = pending_points_.back().device_time_ns;
                scan.points = std::move(pending_points_);
                queueClosedScan(std::move(scan), results);
            }
            pending_points_ = {};
            scan_start_time_ = time;
        }
        if (!scan_start_time_) {
            scan_start_time_ = time;
        }
        pending_points_.push_back(p);
    }
    std::vector<ScanResult> registered = registerReadyScans();
    results.insert(results.end(), std::make_move_iterator(registered.begin()),
                   std::make_move_iterator(registered.end()));
    return results;
}

std::vector<ScanResult> LioOdometry::closeScanAt(std::uint64_t t) {
    std::vector<ScanResult> results;
    sortPendingPoints();
    const auto run_end = std::upper_bound(pending_points_.begin(), pending_points_.end(), t,
                                          [](std::uint64_t time, const domain::DecodedPoint& p) {
                                              return time < p.device_time_ns;
                                          });
    if (run_end != pending_points_.begin()) {
        PendingScan scan;
        scan.points.assign(pending_points_.begin(), run_end);
        scan.end_time_ns = t;
        pending_points_.erase(pending_points_.begin(), run_end);
        if (pending_points_.empty()) {
            scan_start_time_.reset();
        } else {
            scan_start_time_ = pending_points_.front().device_time_ns;
        }
        queueClosedScan(std::move(scan), results);
    }
    std::vector<ScanResult> registered = registerReadyScans();
    results.insert(results.end(), std::make_move_iterator(registered.begin()),
                   std::make_move_iterator(registered.end()));
    return results;
}

bool LioOdometry::releaseImuUntil(std::uint64_t t) {
    if (!pending_scans_.empty()) {
        return false;
    }
    if (!pending_points_.empty() &&
        std::min_element(pending_points_.begin(), pending_points_.end(), earlier)->device_time_ns <= t) {
        return false;
    }
    while (filter.state.time_ns < t && !imu_queue_.empty()) {
        const domain::ImuSample next = imu_queue_.front();
        imu_queue_.pop_front();
        addImu(next);
    }
    return filter.state.time_ns >= t;
}

void LioOdometry::restart(const LioState& state) {
    resetToState(state);
    pending_points_.clear();
    scan_start_time_.reset();
    latest_point_time_.reset();
    latest_imu_time_.reset();
    last_closed_end_.reset();
    pending_scans_.clear();
    imu_queue_.clear();
}

}  // namespace zavrin::slam
