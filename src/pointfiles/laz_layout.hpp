#pragma once

// The byte layout a LAZ file declares, checked against its real size before LASzip reads it:
// LASzip follows the offsets a file declares without checking them, so a file cut short would
// make it read past the end of its buffers.

#include <cstdint>
#include <istream>
#include <string>

namespace zavrin::desktop {

struct LazLayout {
    // Why the header, records, chunk table or extended records do not fit in the file, as an
    // operator sentence; empty when they fit.
    std::string problem;
    // Points in every chunk of a chunked body with a fixed chunk size; 0 when the body is not
    // chunked or its chunks vary in size.
    std::uint32_t chunk_points = 0;
};

// The layout stream declares, checked against file_size bytes.
LazLayout check_laz_layout(std::istream& stream, std::uint64_t file_size);

}  // namespace zavrin::desktop
