#pragma once

// Scan-quality verdict of the recent scans: good, thin (little structure), unreliable (the
// geometry does not fix the position) or coasting (tracking lost), with operator advice.

#include <cstdint>
#include <deque>
#include <string>

namespace zavrin::desktop {

// A scan's geometry constraint (0 ... 1) below which the scene does not fix the position along
// some direction: the one line both the scan quality and the weak-geometry read-out draw.
inline constexpr double weak_geometry_constraint = 0.33;

enum class TrackingHealth : std::uint8_t { Good = 0, Thin = 1, Unreliable = 2, Coasting = 3 };

// "good", "thin", "unreliable", "coasting"; "unknown" for any other value.
const char* tracking_health_name(std::uint8_t health);

struct ScanQualityInput {
    bool accepted = false;
    std::uint64_t correspondences = 0;
    std::uint64_t surfaces = 0;
    double observability = 0.0;  // the scan's geometry constraint, 0 ... 1
    bool new_segment = false;
    double imu_only_seconds = 0.0;
    // Set when the odometry's velocity is further from what the IMU integrated over a quiet
    // stretch than the check allows: the length of the stretch and the difference (m/s).
    double quiet_imu_seconds = 0.0;
    double speed_against_imu = 0.0;
    // The voxel edge the scan was thinned to (m): correspondence counts compare only between
    // scans thinned alike.
    double scan_voxel_size = 0.0;
};

// A sliding window of flags that counts how many are set.
struct FlagWindow {
    std::deque<bool> flags;
    std::uint64_t push(bool flag, std::uint64_t limit);
};

class TrackingHealthMonitor {
public:
    static constexpr std::uint64_t history_capacity = 100;
    static constexpr double thin_ratio = 0.35;
    static constexpr std::uint64_t minimum_history = 50;
    static constexpr double low_observability = weak_geometry_constraint;
    static constexpr std::uint64_t low_observability_window = 20;
    static constexpr std::uint64_t unreliable_count = 12;
    static constexpr std::uint64_t minimum_surfaces = 150;
    static constexpr std::uint64_t thin_window_size = 10;
    static constexpr std::uint64_t thin_count = 6;
    static constexpr std::uint64_t clear_after = 20;

    void observe(const ScanQualityInput& input);
    // Back to the construction state.
    void reset() { *this = TrackingHealthMonitor{}; }

    TrackingHealth level = TrackingHealth::Good;
    std::string advice;
    std::string evidence;
    std::uint64_t scans_since_level = 0;
    std::deque<std::uint64_t> history;  // of scans thinned to history_voxel_size
    double history_voxel_size = 0.0;
    std::uint64_t median = 0;
    double ratio = 1.0;
    std::uint64_t low_observability_count = 0;
    FlagWindow low_observability_flags;
    FlagWindow thin_flags;

private:
    // True when the scan produced a finding (and so stays out of the history).
    bool verdict(const ScanQualityInput& input);
    void clearIfSettled(std::uint64_t correspondences);
};

}  // namespace zavrin::desktop
