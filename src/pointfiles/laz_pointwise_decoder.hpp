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

struct PointwiseChunk {
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
    std::uint64_t first = 0;  // the index of its first point
    std::uint64_t points = 0;
};

// What every decoder of one file shares.
struct PointwiseBody {
    bool gps_time = false;
    bool rgb = false;
    std::uint16_t extra_bytes = 0;
    std::uint32_t point_bytes = 0;
    std::uint64_t point_count = 0;
    std::vector<PointwiseChunk> chunks;  // only those that hold points, in file order
};

// The body the layout describes when this decoder decodes it; null when LASzip must.
std::shared_ptr<const PointwiseBody> pointwise_body(const LazLayout& layout);

class PointwiseChunkDecoder;

class PointwiseDecoder {
public:
    explicit PointwiseDecoder(std::shared_ptr<const PointwiseBody> body);
    PointwiseDecoder(const PointwiseDecoder&) = delete;
    PointwiseDecoder& operator=(const PointwiseDecoder&) = delete;
    ~PointwiseDecoder();

    bool open(const std::filesystem::path& path);
    // Makes index the next point next() gives.
    bool seek(std::uint64_t index);
    // The next point; false with error() set when it cannot be decoded.
    bool next(Point10Record& point);
    std::uint64_t position() const { return position_; }
    const std::string& error() const { return error_; }
    // The extra bytes of the last point next() gave.
    const std::vector<std::uint8_t>& extra_bytes() const { return extra_; }

private:
    std::size_t chunk_holding(std::uint64_t index) const;
    bool load_chunk(std::size_t chunk);
    bool fail(std::string sentence);
    bool chunk_fault(const char* fault);

    std::shared_ptr<const PointwiseBody> body_;
    std::ifstream file_;
    std::vector<std::uint8_t> raw_;  // the current chunk's first point
    std::size_t chunk_ = 0;
    bool chunk_loaded_ = false;
    std::uint64_t position_ = 0;
    std::unique_ptr<PointwiseChunkDecoder> coder_;
    std::vector<std::uint8_t> extra_;
    std::string error_;
};

}  // namespace zavrin::desktop::laz_detail
