/*
 * Sums the counters of each scan result and turns them into averages once a window of at least a
 * second is over. add() does the arithmetic on a time given by its caller, while addAndPrint()
 * supplies the clock and writes the line. The sums have no lock, so an instance must not be used
 * by two threads at once.
 */
#include "mapping/feed_filter_trace.hpp"

#include <cstdio>
#include <mutex>

namespace zavrin::desktop {

std::optional<std::string> FeedFilterTrace::add(const slam::ScanResult& result,
                                                std::chrono::steady_clock::time_point now) {
    if (!window_start_) {
        window_start_ = now;
    }
    ++scans_;
    iterations_ += result.iterations;
    cached_ += result.voxel_plane_matches;
    searched_ += result.fitted_plane_matches;
    points_ += result.downsampled.size();
    // Only a new result can close the window, so after a pause it spans more than a second.
    if (now - *window_start_ < std::chrono::seconds(1)) {
        return std::nullopt;
    }
    // At least 1 here, as this call has been counted, so the divisions by it need no guard;
    // matched and points_ can be zero and have one.
    const double scans = static_cast<double>(scans_);
    const double matched = static_cast<double>(cached_ + searched_);
    char line[256];
    std::snprintf(line, sizeof line,
                  "[filter] scans=%zu iters/scan=%.2f points/scan=%.0f corr/scan=%.0f cached=%.1f%% "
                  "matched_of_points=%.1f%%\n",
                  static_cast<std::size_t>(scans_), static_cast<double>(iterations_) / scans,
                  static_cast<double>(points_) / scans, matched / scans,
                  matched > 0.0 ? 100.0 * static_cast<double>(cached_) / matched : 0.0,
                  points_ > 0 ? 100.0 * matched / static_cast<double>(points_) : 0.0);
    scans_ = iterations_ = cached_ = searched_ = points_ = 0;
    window_start_ = now;
    return std::string(line);
}

void FeedFilterTrace::addAndPrint(const slam::ScanResult& result) {
    if (std::optional<std::string> line = add(result, std::chrono::steady_clock::now())) {
        // One mutex shared by all instances, since they write to the same stream.
        static std::mutex print_mutex;
        const std::lock_guard<std::mutex> lock(print_mutex);
        std::fputs(line->c_str(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace zavrin::desktop
