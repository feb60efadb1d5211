#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>

namespace zavrin::desktop {

// LAZ reading is built in; the opening function hands ".laz" paths over only when this is true.
bool laz_decoder_available();

// Opens a LASzip-compressed (or plain) LAS file through LASzip as a point stream. Chunked
// files are decoded on several threads of the current oneTBB arena, chunk by chunk.
PointStreamOpenResult open_laz_stream(const std::filesystem::path& path, const PointStreamLimits& limits);

// Bytes of decoded points a stream from open_laz_stream holds for its decoders, at most the
// limits' max_decoded_bytes; 0 for any other stream.
std::uint64_t laz_decoded_bytes_held(const PointStreamSource& stream);

}  // namespace zavrin::desktop
