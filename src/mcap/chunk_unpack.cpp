/*
 * Turns one chunk into a plain run of bytes and walks the length-prefixed records in it.
 * unpack_chunk settles size, compression and checksum first and hands out its view only when all
 * of them pass; a ChunkRecordCursor can then step over that view. Both put the chunk's file offset
 * into their failure texts, while the cursor counts record positions from the start of the
 * uncompressed bytes.
 */
#include "mcap/chunk_unpack.hpp"

#include "mcap/compression.hpp"
#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

namespace zavrin::mcap {

namespace {

std::string at(std::uint64_t offset) {
    return " at offset " + std::to_string(offset);
}

}  // namespace

Status unpack_chunk(const Chunk& chunk, std::uint64_t offset, bool verify_crc, ScratchBytes& storage,
                    ByteSpan& records) {
    // Emptied first, so a failed call never leaves the caller with the previous chunk's view.
    records = {};
    ByteSpan unpacked;
    if (chunk.compression.empty()) {
        // No decompressor runs on this path to compare the sizes, so the declared size is checked
        // here.
        if (chunk.records.size() != chunk.uncompressed_size) {
            return Status::failure(StatusCode::InvalidRecord, "chunk" + at(offset) + " declares " +
                                                                  std::to_string(chunk.uncompressed_size) +
                                                                  " bytes but holds " +
                                                                  std::to_string(chunk.records.size()));
        }
        unpacked = chunk.records;
    } else {
        Status s = decompress_chunk(chunk.compression, chunk.records, chunk.uncompressed_size, storage);
        if (!s.ok()) return Status::failure(s.code, "chunk" + at(offset) + ": " + s.message);
        unpacked = ByteSpan(storage);
    }
    // A stored CRC of 0 means the chunk carries none, so it is skipped, not compared.
    if (verify_crc && chunk.uncompressed_crc != 0 &&
        platform::crc32(unpacked.data(), unpacked.size()) != chunk.uncompressed_crc) {
        return Status::failure(StatusCode::CrcMismatch, "chunk" + at(offset) + " fails its CRC check");
    }
    records = unpacked;
    return Status::success();
}

std::optional<ChunkRecord> ChunkRecordCursor::next(std::optional<Status>& problem) {
    const std::size_t remaining = records_.size() - position_;
    if (remaining == 0) return std::nullopt;
    if (remaining < kRecordPrefixSize) {
        problem =
            Status::failure(StatusCode::InvalidRecord, "chunk" + at(chunk_offset_) +
                                                           " ends inside a record prefix at chunk offset " +
                                                           std::to_string(position_));
        // Jumping to the end makes later calls return nothing without setting a problem, so damage
        // is reported once.
        position_ = records_.size();
        return std::nullopt;
    }
    const std::uint8_t* p = records_.data() + position_;
    const std::uint64_t length = platform::load_le<std::uint64_t>(p + 1);
    // Compared by subtraction because position plus a damaged length near 2^64 would wrap. With 16
    // bytes left and a 9-byte prefix, a body of up to 7 bytes passes.
    if (length > remaining - kRecordPrefixSize) {
        problem = Status::failure(StatusCode::InvalidRecord,
                                  "chunk" + at(chunk_offset_) + ": record at chunk offset " +
                                      std::to_string(position_) + " claims " + std::to_string(length) +
                                      " bytes, more than the chunk holds");
        position_ = records_.size();
        return std::nullopt;
    }
    ChunkRecord record;
    record.opcode = p[0];
    record.offset = position_;
    record.body = records_.subspan(position_ + kRecordPrefixSize, std::size_t(length));
    position_ += std::size_t(kRecordPrefixSize + length);
    return record;
}

}  // namespace zavrin::mcap
