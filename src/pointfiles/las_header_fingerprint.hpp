#pragma once

// What places, numbers and means a LAS or LAZ file's points beside the records themselves: the
// point format and record length, the counts of points (the 32-bit one and a LAS 1.4 file's 64-bit
// one) and of points by return, the scales and offsets, the global encoding, the coordinate-system
// records (WKT and GeoTIFF keys, variable-length and extended) and the descriptions of the extra
// bytes. The same records under another header are other points, and fewer of them counted are
// fewer points, so whoever opened a file and later writes from it compares this fingerprint as
// well as the digest of its records.

#include <cstdint>
#include <filesystem>
#include <istream>

namespace zavrin::desktop {

// The fingerprint of those bytes of the LAS or LAZ file that stream reads (file_size bytes): files
// alike in them have the same, and a change of any byte of them changes it. A record that runs
// past its room is taken up to the points; 0 for a stream too short to hold a header.
std::uint64_t las_header_fingerprint(std::istream& stream, std::uint64_t file_size);
// The same of the file at path; 0 when it cannot be read.
std::uint64_t las_header_fingerprint(const std::filesystem::path& path);

}  // namespace zavrin::desktop
