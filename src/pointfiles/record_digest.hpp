#pragma once

// A digest of a file's point records, which its readers keep in every chunk they hand out: the
// sum of a hash of each record, as the file stores it, with its place among the file's points.
// Records read in any order (in ranges side by side, in blocks, a block's head before its rest)
// add up to the same digest as long as each is counted once, and a record changed in any byte,
// or moved to another place, changes it. Whoever read a file twice, or opened it and later
// exports it, compares two digests to know it read the same records both times.

#include "pointfiles/point_stream.hpp"

#include <cstddef>
#include <cstdint>

namespace zavrin::desktop {

// A bijection of 64-bit words that spreads every input bit over the whole output. Inline: it runs
// once for every point of a pass.
inline std::uint64_t spread_bits(std::uint64_t word) {
    word ^= word >> 33;
    word *= 0xFF51'AFD7'ED55'8CCDULL;
    word ^= word >> 33;
    word *= 0xC4CE'B9FE'1A85'EC53ULL;
    return word ^ (word >> 33);
}

// The hash of one record's bytes at its place.
std::uint64_t record_term(std::uint64_t place, const unsigned char* bytes, std::size_t length);

// What reading the record at place adds to the digest of a file whose records are digested by the
// compressed chunks that hold them (a layered LAZ): the hash of a chunk stands for the bytes of all
// its records, this for the one record having been read, so that the digest also tells how many
// of a chunk's records were read. The place times an odd constant, so that the sum over a run of
// places has a closed form (records_read_term) and runs from the first place of different lengths
// never sum alike below 6e9 records. Inline: a reader adds it for every record.
inline std::uint64_t record_read_term(std::uint64_t place) {
    return (place + 1) * 0xA24B'AED4'963E'E407ULL;
}
// The sum of record_read_term over the count places from first on.
std::uint64_t records_read_term(std::uint64_t first, std::uint64_t count);

// The hash of a LAS point record of the given format (0 to 10) at its place: every byte but
// those of a wave packet, which no reader keeps and no export writes.
std::uint64_t las_record_term(std::uint64_t place, const unsigned char* record, std::size_t length,
                              unsigned format);

// The digest of the chunk's points from `from` on, taken over the fields the chunk carries, for
// a format whose records hold nothing else a reader keeps (PLY, PCD); the chunk's first point
// stands at `first_place` of the file.
std::uint64_t chunk_fields_digest(const PointChunk& chunk, std::size_t from, std::uint64_t first_place);

}  // namespace zavrin::desktop
