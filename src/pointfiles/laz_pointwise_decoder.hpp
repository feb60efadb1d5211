#pragma once

// The decoder of point-wise LAZ bodies of point formats 0 to 3 whose items are all of version 2
// (point 1.0, GPS time, RGB, extra bytes), the bodies LASzip writes for those formats, in chunks
// or as one stream. Internal to the LAZ reader.
//
// LASzip's own decoder of the GPS time calls itself once for every change of time sequence it
// decodes; on damaged bytes a code can cost a tiny fraction of a bit, so a few bytes recursed
// deeper than any stack. A valid writer never codes two changes in a row (after a change the time
// fits the new sequence), so this decoder refuses the second. Every other field is decoded as
// LASzip decodes it, bit for bit.

#include "pointfiles/laz_chunk_walk.hpp"
#include "pointfiles/laz_layout.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop::laz_detail {

// The fields of one point record of formats 0 to 3, as the file stores them.
struct Point10Record {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returns = 0;         // return number (bits 0-2), number of returns (3-5), scan flags
    std::uint8_t classification = 0;  // class (bits 0-4) and its three flags
    std::uint8_t scan_angle = 0;
    std::uint8_t user_data = 0;
    std::uint16_t point_source = 0;
    std::uint16_t rgb[3] = {0, 0, 0};
    std::uint64_t gps_time_bits = 0;  // the double as stored
};

// What every decoder of one file shares.
struct PointwiseBody {
    bool gps_time = false;
    bool rgb = false;
    std::uint16_t extra_bytes = 0;
    std::uint32_t point_bytes = 0;
    std::uint64_t point_count = 0;
    std::vector<LazBodyChunk> chunks;  // only those that hold points, in file order
};

// The body the layout describes when this decoder decodes it; null when LASzip must.
std::shared_ptr<const PointwiseBody> pointwise_body(const LazLayout& layout);

class PointwiseChunkDecoder;

class PointwiseDecoder : public ChunkWalk<PointwiseDecoder, Point10Record> {
public:
    explicit PointwiseDecoder(std::shared_ptr<const PointwiseBody> body);
    ~PointwiseDecoder();

private:
    friend class ChunkWalk<PointwiseDecoder, Point10Record>;
    static constexpr const char* ran_out = "ends before its points do";

    bool load_chunk(const LazBodyChunk& chunk);
    bool chunk_ended(const LazBodyChunk& chunk);
    void first_point(const LazBodyChunk& chunk, Point10Record& point);
    ChunkFault next_point(Point10Record& point);

    std::shared_ptr<const PointwiseBody> body_;
    std::vector<std::uint8_t> raw_;  // the current chunk's first point
    std::unique_ptr<PointwiseChunkDecoder> coder_;
};

extern template class ChunkWalk<PointwiseDecoder, Point10Record>;

}  // namespace zavrin::desktop::laz_detail
