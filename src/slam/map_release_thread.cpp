/*
 * Frees voxel maps away from the caller's thread. A released map is queued under the mutex, and
 * the worker takes maps off one at a time and destroys them with the mutex dropped. The same mutex
 * guards the queue, both flags and the count.
 */
#include "slam/map_release_thread.hpp"

#include <system_error>

namespace zavrin::slam {

MapReleaseThread::~MapReleaseThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // Joined without holding the mutex, which the worker needs to empty the queue and leave.
        thread_.join();
    }
}

void MapReleaseThread::release(VoxelMap map) {
    auto owned = std::make_unique<VoxelMap>(std::move(map));
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to be had: free the map on this thread instead of losing it.
                ++released_;
                owned.reset();
                return;
            }
        }
        queue_.push_back(std::move(owned));
    }
    wake_.notify_one();
}

void MapReleaseThread::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::uint64_t MapReleaseThread::releasedCount() const {
    const std::lock_guard lock(mutex_);
    return released_;
}

void MapReleaseThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping with nothing left to free
        }
        std::unique_ptr<VoxelMap> map = std::move(queue_.front());
        queue_.pop_front();
        // Covers the time when the map is off the queue but not yet freed; without it drain()
        // could return too early.
        busy_ = true;
        lock.unlock();
        map.reset();
        lock.lock();
        busy_ = false;
        ++released_;
        if (queue_.empty()) {
            idle_.notify_all();
        }
    }
}

}  // namespace zavrin::slam
