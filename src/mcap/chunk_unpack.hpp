#pragma once

// Unpacking one chunk record and walking the records inside it. The sequential record reader
// and the parallel message reader share these, so both find the same damage and describe it in
// the same words.

#include "mcap/records.hpp"
#include "mcap/scratch_bytes.hpp"
#include "mcap/status.hpp"

#include <optional>

namespace zavrin::mcap {

// Decompresses (when compressed) and CRC-checks the records of `chunk`, found at file offset
// `offset`. On success `records` views them: inside `storage` for a compressed chunk, inside
// the chunk record's own bytes otherwise. A failure carries the problem's text.
Status unpack_chunk(const Chunk& chunk, std::uint64_t offset, bool verify_crc, ScratchBytes& storage,
                    ByteSpan& records);

// One record inside an unpacked chunk.
struct ChunkRecord {
    std::uint8_t opcode = 0;
    std::uint64_t offset = 0;  // inside the uncompressed chunk
    ByteSpan body;
};

// Walks the records of an unpacked chunk in order. A record whose framing does not fit the
// chunk ends the walk with a problem; the rest of that chunk cannot be read.
class ChunkRecordCursor {
public:
    ChunkRecordCursor(ByteSpan records, std::uint64_t chunk_offset)
        : records_(records), chunk_offset_(chunk_offset) {}

    // The next record; nothing at the end of the chunk or at damage, which fills `problem`.
    std::optional<ChunkRecord> next(std::optional<Status>& problem);

private:
    ByteSpan records_;
    std::uint64_t chunk_offset_;
    std::size_t position_ = 0;
};

}  // namespace zavrin::mcap
