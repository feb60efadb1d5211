#pragma once

// Reads the batches of a point source ahead of the cache build, on a thread of its own, so that
// reading and decoding the file overlaps with placing the batches before in the tree.

#include "pointfiles/point_stream.hpp"
#include "viewer_cache/lod_cache_files.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::desktop {

// One batch as read, with what the reading thread derived from it.
struct LodBatch {
    PointChunk chunk;
    std::vector<LodPointRecord> attributes;  // per point, when the insert pass asks for them
    bool all_finite = false;                 // every coordinate is finite, when the insert pass asks
};

// The source is used only by the reading thread from construction to destruction; batches come
// out in file order. Exceptions of the read or of `prepare` are passed on to the caller of next().
class LodBatchReader {
public:
    // Runs on the reading thread after each read that returned points; may be empty.
    using Prepare = std::function<void(LodBatch&)>;

    LodBatchReader(PointStreamSource& source, std::uint64_t batch_points, Prepare prepare);
    ~LodBatchReader();
    LodBatchReader(const LodBatchReader&) = delete;
    LodBatchReader& operator=(const LodBatchReader&) = delete;

    // The next batch, valid until the call after the following one: the build places a batch
    // while it decides the next. An empty chunk is the end of the data. Null when the read
    // failed: error() then holds the source's text.
    const LodBatch* next();
    const std::string& error() const { return error_; }

private:
    struct Slot {
        LodBatch batch;
        bool ok = true;
        std::string error;
        std::exception_ptr exception;
    };
    void run();

    PointStreamSource& source_;
    const std::uint64_t batch_points_;
    const Prepare prepare_;
    // Two held by the caller, one being read.
    static constexpr std::size_t slot_count = 3;
    static constexpr std::uint64_t most_held = 2;
    std::array<Slot, slot_count> slots_;
    std::uint64_t produced_ = 0;  // slots filled, in order
    std::uint64_t consumed_ = 0;  // slots handed to the caller
    std::uint64_t released_ = 0;  // slots the caller has finished with
    bool stopping_ = false;
    bool done_ = false;  // the reading thread has published its last batch
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace zavrin::desktop
