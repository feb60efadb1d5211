#pragma once

#include "spatial/voxel_map.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace zavrin::slam {

// Destroys replaced maps on one background thread so that the caller never pays for freeing a
// large map. The thread starts with the first release and is joined by the destructor after
// it has freed everything still queued.
class MapReleaseThread {
public:
    MapReleaseThread() = default;
    MapReleaseThread(const MapReleaseThread&) = delete;
    MapReleaseThread& operator=(const MapReleaseThread&) = delete;
    ~MapReleaseThread();

    // Takes ownership of the map. If no thread can be started the map is freed here.
    void release(VoxelMap map);

    // Blocks until every map handed over so far has been freed (tests and shutdown).
    void drain();

    std::uint64_t releasedCount() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<VoxelMap>> queue_;
    bool stopping_ = false;
    bool busy_ = false;
    std::uint64_t released_ = 0;
    std::thread thread_;
};

}  // namespace zavrin::slam
