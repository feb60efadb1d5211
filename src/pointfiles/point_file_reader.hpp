#pragma once

// The skeleton the LAS, LAZ, PLY and PCD readers share: the failure sentence behind error(), the
// checks that open every read_chunk call, and the reservation of a chunk's lists.

#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <string>

namespace zavrin::desktop {

class PointFileReader : public PointStreamSource {
public:
    const std::string& error() const final { return error_; }

    // Empties the chunk and refuses after an earlier failure or for a request of zero points;
    // otherwise the format reads the points.
    bool read_chunk(PointChunk& chunk, std::uint64_t max_points) final;

protected:
    // format: the name in front of the shared sentences ("LAS", "PLY", ...).
    explicit PointFileReader(const char* format) : format_(format) {}

    // The format's part of read_chunk: the chunk is empty and max_points is at least 1.
    virtual bool read_points(PointChunk& chunk, std::uint64_t max_points) = 0;

    // Keeps the sentence for error() and returns false.
    bool fail(std::string sentence);
    // The sentence for a chunk that did not fit in memory.
    bool fail_allocation();
    // Room for rows points in every list this source fills; false (failed) when memory runs out.
    bool reserve_chunk(PointChunk& chunk, std::uint64_t rows);

    // The sentence of the last failure; empty while the reader is usable. The line readers of
    // the text formats write into it directly.
    std::string error_;

private:
    const char* format_;
};

}  // namespace zavrin::desktop
