#pragma once

// The byte layout a LAZ file declares, checked against its real size before LASzip reads it:
// LASzip follows the offsets a file declares without checking them, so a file cut short would
// make it read past the end of its buffers.

#include "pointfiles/laz_chunk_table.hpp"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zavrin::desktop {

// One item of a point record as the compression record lists it.
struct LazItem {
    std::uint16_t type = 0;
    std::uint16_t size = 0;
    std::uint16_t version = 0;
};

struct LazLayout {
    // Why the header, records, chunk table or extended records do not fit in the file, as an
    // operator sentence; empty when they fit.
    std::string problem;
    // Points in every chunk of a chunked body with a fixed chunk size; 0 when the body is not
    // chunked or its chunks vary in size.
    std::uint32_t chunk_points = 0;
    // What a decoder of the body needs, filled when there is no problem: the compressor (0 raw,
    // 1 point-wise, 2 point-wise in chunks, 3 layered in chunks), the items of a record in their
    // order, the header's point format and count, the chunks of a chunked body as its table
    // gives them, and the span of the point data.
    std::uint16_t compressor = 0;
    std::vector<LazItem> items;
    std::uint8_t point_format = 0;
    std::uint64_t point_count = 0;
    std::vector<LazChunkEntry> chunks;
    // Where the point data begins and where the bytes that may hold it end.
    std::uint64_t point_data = 0;
    std::uint64_t point_data_end = 0;
};

// The layout stream declares, checked against file_size bytes.
LazLayout check_laz_layout(std::istream& stream, std::uint64_t file_size);

}  // namespace zavrin::desktop
