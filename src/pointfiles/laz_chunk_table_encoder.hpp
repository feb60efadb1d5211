#pragma once

// The chunk table of a chunked LAZ body as LASzip writes it after the last chunk, for writers that
// compress the chunks themselves and place them side by side.

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

// The table of a body whose chunks all hold the same number of points: its version, the number
// of chunks and each chunk's byte count coded against the one before, byte for byte as LASzip
// codes them.
std::vector<std::uint8_t> encode_laz_chunk_table(std::span<const std::uint32_t> chunk_bytes);

}  // namespace zavrin::desktop
