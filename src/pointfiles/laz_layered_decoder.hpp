#pragma once

// The decoder of layered LAZ bodies of point formats 6 to 10 whose items are all of version 3
// (point 1.4, RGB, RGB and near infrared, wave packet, extra bytes), the bodies LASzip writes for
// those formats. Internal to the LAZ reader.
//
// A layered chunk stores its first point raw, then its count of points, the byte count of every
// layer and the layers themselves: each group of fields (coordinates and returns, height, class,
// flags, intensity, scan angle, user data, point source, GPS time, colour, near infrared, wave
// packet, every extra byte) has its own code, and a group that never changes within the chunk has
// none. The fields are coded in one of four contexts, one per scanner channel.
//
// Every field is decoded as LASzip decodes it, bit for bit, but the wave packet, whose layer is
// skipped as LASzip skips a layer it was not asked for: the reader keeps no waveforms. Where
// LASzip would read past a layer, follow a time code that changes sequence again and again, or
// take a code no encoder writes, this decoder refuses the chunk with a sentence. Told to decode
// only the fields a point chunk carries, it skips the other layers as the wave packet's.

#include "pointfiles/laz_chunk_walk.hpp"
#include "pointfiles/laz_layout.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop::laz_detail {

// The fields of one point record of formats 6 to 10, as the file stores them.
struct Point14Record {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returns = 0;  // return number (bits 0-3), number of returns (4-7)
    // Classification flags (bits 0-3), scanner channel (4-5), scan direction (6), edge of line (7).
    std::uint8_t flags = 0;
    std::uint8_t classification = 0;
    std::uint8_t user_data = 0;
    std::int16_t scan_angle = 0;
    std::uint16_t point_source = 0;
    std::uint64_t gps_time_bits = 0;  // the double as stored
    std::uint16_t rgb[3] = {0, 0, 0};
    std::uint16_t nir = 0;
};

// What every decoder of one file shares.
struct LayeredBody {
    bool rgb = false;
    bool nir = false;  // with rgb: the colour item that carries near infrared too
    bool wave_packet = false;
    std::uint16_t extra_bytes = 0;
    std::uint32_t point_bytes = 0;
    std::uint32_t layer_count = 0;
    std::uint64_t point_count = 0;
    std::vector<LazBodyChunk> chunks;  // only those that hold points, in file order
};

// The body the layout describes when this decoder decodes it; null when LASzip must.
std::shared_ptr<const LayeredBody> layered_body(const LazLayout& layout);

class LayeredChunkDecoder;

class LayeredDecoder : public ChunkWalk<LayeredDecoder, Point14Record> {
public:
    explicit LayeredDecoder(std::shared_ptr<const LayeredBody> body);
    ~LayeredDecoder();

    // From now on only the layers of the fields a point chunk carries (coordinates and returns,
    // height, class, intensity, colour, time) are decoded; the other fields keep the values of the
    // chunk's first point, and a damaged layer of one of them no longer stops the read. No layer's
    // code depends on another's values, only on what the coordinate layer tells, so the fields
    // decoded stay LASzip's.
    void decode_chunk_fields_only() { chunk_fields_only_ = true; }
    // Whether the time is among those fields (it is unless told otherwise): a reader that keeps
    // no time leaves its layer undecoded too. A change holds from the next point on, whose chunk is
    // decoded again from its start.
    void decode_times(bool wanted) {
        if (wanted == times_) return;
        times_ = wanted;
        start_chunk_again();
    }
    // What stands in the file's digest for the records of the chunk the point at place lies in:
    // a hash of the whole chunk as the file stores it, for the chunk's first point; 0 for any
    // other point. It covers every byte of every record, decoded or not.
    std::uint64_t chunk_term(std::uint64_t place) const;

private:
    friend class ChunkWalk<LayeredDecoder, Point14Record>;
    static constexpr const char* ran_out = "has a layer that ends before its points do";

    bool load_chunk(const LazBodyChunk& chunk);
    bool chunk_ended(const LazBodyChunk&) { return true; }
    void first_point(const LazBodyChunk& chunk, Point14Record& point);
    ChunkFault next_point(Point14Record& point);

    std::shared_ptr<const LayeredBody> body_;
    bool chunk_fields_only_ = false;
    bool times_ = true;
    const LazBodyChunk* current_chunk_ = nullptr;  // the chunk bytes_ holds
    std::vector<std::uint8_t> bytes_;              // the current chunk, whole
    std::unique_ptr<LayeredChunkDecoder> coder_;
};

extern template class ChunkWalk<LayeredDecoder, Point14Record>;

}  // namespace zavrin::desktop::laz_detail
