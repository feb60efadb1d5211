/*
 * Cuts a stream of decoded points into time-ordered scans and queues them, next to a queue of IMU
 * samples. Points gather in open_points_ until addPoints sees one a full period after the scan's
 * start or closeAt cuts at a given time. Both paths sort first and end in queueClosedScan, which
 * bounds the queue and reports the scans it drops to the caller. The end of the last closed scan
 * then decides which later points are stale. popScan recycles point buffers through freshBuffer.
 */
#include "slam/scan_assembly.hpp"

#include <algorithm>

namespace zavrin::slam {
namespace {

// Equal times compare as neither earlier, so the stable sort keeps such points in order of
// arrival.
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

ScanAssembly::ScanAssembly(std::uint64_t scan_period_ns, std::uint64_t max_pending_scans)
    : scan_period_ns_(scan_period_ns), max_pending_scans_(max_pending_scans) {}

void ScanAssembly::addImu(const domain::ImuSample& sample) {
    imu_queue_.push_back(sample);
    latest_imu_time_ = std::max(latest_imu_time_.value_or(0), sample.device_time_ns);
}

// The queue must not be empty. The sample is copied out before the pop destroys it.
domain::ImuSample ScanAssembly::takeImu() {
    const domain::ImuSample sample = imu_queue_.front();
    imu_queue_.pop_front();
    return sample;
}

// A scan must be in time order before it is closed: the binary search of closeAt and the
// per-packet state reuse of the deskew rely on it. Packets that arrive late are moved into
// place here.
void ScanAssembly::sortOpenPoints() {
    if (std::is_sorted(open_points_.begin(), open_points_.end(), earlier)) {
        return;
    }
    // Counts points behind the running maximum, which has to happen before the sort: times 10, 30,
    // 20, 25, 40 count two.
    std::uint64_t latest = 0;
    for (const domain::DecodedPoint& p : open_points_) {
        if (p.device_time_ns < latest) {
            ++reordered_points_;
        }
        latest = std::max(latest, p.device_time_ns);
    }
    std::stable_sort(open_points_.begin(), open_points_.end(), earlier);
}

// Reserving the size of the last closed scan avoids regrowth while scans stay about that size.
std::vector<domain::DecodedPoint> ScanAssembly::freshBuffer() {
    std::vector<domain::DecodedPoint> buffer = std::move(spare_points_);
    spare_points_ = {};
    buffer.clear();
    buffer.reserve(last_scan_size_);
    return buffer;
}

// Needs at least one closed scan. The larger of the two buffers is kept as the spare.
void ScanAssembly::popScan() {
    std::vector<domain::DecodedPoint>& points = closed_scans_.front().points;
    if (points.capacity() > spare_points_.capacity()) {
        spare_points_ = std::move(points);
    }
    closed_scans_.pop_front();
}

// Drops from the oldest end; with a limit of 0 even the new scan goes at once. The closed end time
// still advances for a dropped scan.
void ScanAssembly::queueClosedScan(PendingScan scan, std::vector<ScanResult>& dropped) {
    last_scan_size_ = scan.points.size();
    last_closed_end_ = std::max(last_closed_end_.value_or(0), scan.end_time_ns);
    closed_scans_.push_back(std::move(scan));
    while (closed_scans_.size() > max_pending_scans_) {
        dropped.push_back(dropped_scan_result(closed_scans_.front()));
        closed_scans_.pop_front();
    }
}

std::vector<ScanResult> ScanAssembly::addPoints(std::span<const domain::DecodedPoint> points) {
    std::vector<ScanResult> dropped;
    for (const domain::DecodedPoint& p : points) {
        const std::uint64_t time = p.device_time_ns;
        // A point older than a scan that is already closed can no longer join it, and it
        // would make the open scan reach back before the states the histories keep.
        if (last_closed_end_ && time < *last_closed_end_) {
            ++stale_points_dropped_;
            continue;
        }
        latest_point_time_ = std::max(latest_point_time_.value_or(0), time);
        // The order test guards the unsigned subtraction: a point at 90 in a scan started at 100
        // would wrap to a huge age and close it. With a period of 100, a point at 199 joins that
        // scan and one at 200 opens the next.
        if (scan_start_time_ && time >= *scan_start_time_ && time - *scan_start_time_ >= scan_period_ns_) {
            if (!open_points_.empty()) {
                sortOpenPoints();
                PendingScan scan;
                // The end is the latest point's time, not start plus period, and back() gives it
                // only after the sort.
                scan.end_time_ns = open_points_.back().device_time_ns;
                scan.points = std::move(open_points_);
                queueClosedScan(std::move(scan), dropped);
            }
            open_points_ = freshBuffer();
            scan_start_time_ = time;
        }
        if (!scan_start_time_) {
            scan_start_time_ = time;
        }
        open_points_.push_back(p);
    }
    return dropped;
}

// Closes the points up to and including t and leaves the rest open. Open times 10, 20, 30, 40 with
// t = 30 give a scan of three and a new start of 40. Without a point that early nothing is closed.
std::vector<ScanResult> ScanAssembly::closeAt(std::uint64_t t) {
    std::vector<ScanResult> dropped;
    sortOpenPoints();
    const auto run_end = std::upper_bound(
        open_points_.begin(), open_points_.end(), t,
        [](std::uint64_t time, const domain::DecodedPoint& p) { return time < p.device_time_ns; });
    if (run_end != open_points_.begin()) {
        PendingScan scan;
        scan.points = freshBuffer();
        scan.points.assign(open_points_.begin(), run_end);
        // The end is t even if the last point is older, so points before t that arrive later are
        // stale.
        scan.end_time_ns = t;
        open_points_.erase(open_points_.begin(), run_end);
        if (open_points_.empty()) {
            scan_start_time_.reset();
        } else {
            scan_start_time_ = open_points_.front().device_time_ns;
        }
        queueClosedScan(std::move(scan), dropped);
    }
    return dropped;
}

// Tells whether closeAt(t) would close a scan. Open points may be out of order here, hence the
// full search.
bool ScanAssembly::hasOpenPointAtOrBefore(std::uint64_t t) const {
    return !open_points_.empty() &&
           std::min_element(open_points_.begin(), open_points_.end(), earlier)->device_time_ns <= t;
}

// The closed end must go too, or points from a clock that starts over would be dropped as stale.
// The counters and the spare buffer are kept.
void ScanAssembly::restart() {
    open_points_.clear();
    scan_start_time_.reset();
    latest_point_time_.reset();
    latest_imu_time_.reset();
    last_closed_end_.reset();
    closed_scans_.clear();
    imu_queue_.clear();
}

}  // namespace zavrin::slam
