#pragma once

// The chunk table of a chunked LAZ body, decoded and checked before LASzip seeks with it. LASzip
// believes every entry: a table that counts no points sends its chunk search round forever, a
// chunk that lies outside the point data sends a seek into other bytes, and a layered chunk whose
// layer sizes exceed it makes LASzip allocate what the sizes claim.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zavrin::desktop {

// What the header and the compression record say the table must agree with.
struct LazChunkTableShape {
    std::uint64_t body_start = 0;  // where the first chunk begins
    std::uint64_t table_at = 0;    // where the table begins; every chunk ends at or before it
    std::uint64_t table_end = 0;   // where the table's bytes must end (extended records or the file end)
    std::uint32_t chunk_count = 0;
    std::uint64_t point_count = 0;
    // Points in every chunk; 0 when the table gives each chunk's count.
    std::uint32_t chunk_points = 0;
    // A layered chunk starts with one raw point, its count of points and one byte count per layer.
    bool layered = false;
    std::uint32_t raw_point_bytes = 0;
    std::uint32_t layer_count = 0;
};

// One chunk of the body as the table gives it.
struct LazChunkEntry {
    std::uint64_t start = 0;  // where its first point's raw bytes begin
    std::uint32_t bytes = 0;
    std::uint32_t points = 0;
};

// Why the table's chunks do not fit the point data or do not hold the declared points, as an
// operator sentence; empty when they do. Reads the table's entries after its eight-byte head and,
// when chunks is given, appends each entry to it.
std::string check_laz_chunk_table(std::istream& stream, const LazChunkTableShape& shape,
                                  std::vector<LazChunkEntry>* chunks = nullptr);

}  // namespace zavrin::desktop
