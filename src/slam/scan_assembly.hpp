#pragma once

#include "domain/decoded_packet.hpp"
#include "slam/scan_result.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::slam {

// A closed scan waiting for the IMU to reach its end time.
struct PendingScan {
    std::vector<domain::DecodedPoint> points;
    std::uint64_t end_time_ns = 0;
};

// The input side of the odometry: cuts the point stream into scans (after one scan period, or
// at a time the owner names), keeps the closed scans until the filter has reached their end, and
// holds IMU samples back in arrival order. A point older than the end of a closed scan is
// dropped on arrival; a scan's points are put in time order when it closes. Not synchronised.
class ScanAssembly {
public:
    ScanAssembly(std::uint64_t scan_period_ns, std::uint64_t max_pending_scans);

    // Adds points to the open scan, closing it whenever a point lies a scan period past its
    // start. Closed scans pushed out of the full queue come back as DroppedQueueFull results.
    std::vector<ScanResult> addPoints(std::span<const domain::DecodedPoint> points);
    // Closes the open points at or before t as a scan that ends at t; nothing when there are
    // none. Returns the scans pushed out of the full queue.
    std::vector<ScanResult> closeAt(std::uint64_t t);
    void addImu(const domain::ImuSample& sample);
    // Empties the queues and forgets the times; the two point counters keep counting.
    void restart();

    // Closed scans, oldest first.
    bool hasClosedScan() const { return !closed_scans_.empty(); }
    const PendingScan& nextScan() const { return closed_scans_.front(); }
    // Drops the oldest closed scan; its buffer is kept for a scan still to come.
    void popScan();
    std::size_t closedScanCount() const { return closed_scans_.size(); }

    // Held IMU samples, in arrival order.
    bool hasImu() const { return !imu_queue_.empty(); }
    const domain::ImuSample& nextImu() const { return imu_queue_.front(); }
    domain::ImuSample takeImu();
    std::size_t queuedImuCount() const { return imu_queue_.size(); }

    bool hasOpenPoints() const { return !open_points_.empty(); }
    // Whether any open point lies at or before t (the open points need not be in order yet).
    bool hasOpenPointAtOrBefore(std::uint64_t t) const;

    std::optional<std::uint64_t> latestPointTime() const { return latest_point_time_; }
    std::optional<std::uint64_t> latestImuTime() const { return latest_imu_time_; }
    // Points that arrived out of time order and were moved into place when their scan closed.
    std::uint64_t reorderedPoints() const { return reordered_points_; }
    // Points older than the end of an already closed scan; they are dropped on arrival.
    std::uint64_t stalePointsDropped() const { return stale_points_dropped_; }

private:
    void sortOpenPoints();
    void queueClosedScan(PendingScan scan, std::vector<ScanResult>& dropped);
    // An empty buffer with room for a scan as large as the last one closed.
    std::vector<domain::DecodedPoint> freshBuffer();

    std::uint64_t scan_period_ns_;
    std::uint64_t max_pending_scans_;
    std::vector<domain::DecodedPoint> open_points_;
    std::optional<std::uint64_t> scan_start_time_;
    std::optional<std::uint64_t> latest_point_time_;
    std::optional<std::uint64_t> latest_imu_time_;
    std::optional<std::uint64_t> last_closed_end_;
    std::deque<PendingScan> closed_scans_;
    std::deque<domain::ImuSample> imu_queue_;
    // At the Avia's rates a scan holds up to 72,000 points; the buffers of registered scans are
    // reused for the next ones instead of growing a new one by doubling every 100 ms (each
    // growth a copy and fresh pages).
    std::vector<domain::DecodedPoint> spare_points_;
    std::size_t last_scan_size_ = 0;
    std::uint64_t reordered_points_ = 0;
    std::uint64_t stale_points_dropped_ = 0;
};

}  // namespace zavrin::slam
