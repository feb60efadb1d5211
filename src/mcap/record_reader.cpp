/*
 * Walks a file record by record, reporting damage through the problem callback. Each call of
 * next() first serves the records of an open chunk, then goes on with the top-level record at
 * `position_`. A chunk record is itself returned before its contents, which open_chunk() has made
 * ready for the following calls. Top-level records also feed a running CRC that is compared when
 * Data End arrives.
 */
#include "mcap/record_reader.hpp"

#include "mcap/chunk_unpack.hpp"
#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

#include <algorithm>
#include <cstring>

namespace zavrin::mcap {

namespace {

std::string at(std::uint64_t offset) {
    return " at offset " + std::to_string(offset);
}

}  // namespace

// Works backwards from the end of the file. With 1000 bytes and no summary, the footer record
// starts at 1000 - 8 - 29 = 963 and Data End at 963 - 13 = 950. When anything does not match, the
// answer is true, which costs only a running CRC that may go unused.
bool data_section_crc_stored(Input& input) {
    constexpr std::uint64_t kFooterRecordSize = kRecordPrefixSize + 20;
    constexpr std::uint64_t kDataEndRecordSize = kRecordPrefixSize + 4;
    const std::uint64_t size = input.size();
    // Leading magic, Data End, footer and closing magic need 8 + 13 + 29 + 8 = 58 bytes; below
    // that the subtractions that follow could wrap.
    if (size < 8 + kDataEndRecordSize + kFooterRecordSize + 8) return true;
    const std::uint64_t footer_at = size - 8 - kFooterRecordSize;
    std::uint8_t footer[kFooterRecordSize];
    if (!input.read(footer_at, kFooterRecordSize, footer) || footer[0] != std::uint8_t(Opcode::Footer) ||
        platform::load_le<std::uint64_t>(footer + 1) != 20) {
        return true;
    }
    const std::uint64_t summary_start = platform::load_le<std::uint64_t>(footer + kRecordPrefixSize);
    // Data End is the last record before the summary, or before the footer when `summary_start` is
    // 0.
    const std::uint64_t data_end_end = summary_start != 0 ? summary_start : footer_at;
    if (data_end_end < 8 + kDataEndRecordSize || data_end_end > footer_at) return true;
    std::uint8_t data_end[kDataEndRecordSize];
    if (!input.read(data_end_end - kDataEndRecordSize, kDataEndRecordSize, data_end) ||
        data_end[0] != std::uint8_t(Opcode::DataEnd) || platform::load_le<std::uint64_t>(data_end + 1) != 4) {
        return true;
    }
    return platform::load_le<std::uint32_t>(data_end + kRecordPrefixSize) != 0;
}

RecordReader::RecordReader(Input& input, RecordReaderOptions options, ProblemCallback on_problem)
    : input_(input), options_(std::move(options)), on_problem_(std::move(on_problem)) {
    // resync() does a binary search on these offsets, so they must be in order whatever the caller
    // passed.
    std::sort(options_.resync_offsets.begin(), options_.resync_offsets.end());
}

// Only records and reports the damage; whether reading goes on is up to the caller.
void RecordReader::problem(StatusCode code, const std::string& text) {
    clean_ = false;
    if (on_problem_) on_problem_(Status::failure(code, text));
}

// The CRC counts as lost even when no later chunk is known, because the broken record could not be
// added to it.
bool RecordReader::resync(std::uint64_t after) {
    crc_valid_ = false;
    // Strictly greater than `after`: a damaged chunk that is itself in the index must not be
    // chosen again, or reading would loop on it.
    auto it = std::upper_bound(options_.resync_offsets.begin(), options_.resync_offsets.end(), after);
    if (it == options_.resync_offsets.end()) return false;
    problem(StatusCode::InvalidRecord, "reading resumes at the next indexed chunk" + at(*it));
    position_ = *it;
    return true;
}

std::optional<RecordView> RecordReader::next() {
    if (!started_) {
        started_ = true;
        std::uint8_t magic[8];
        if (!input_.read(0, 8, magic) || std::memcmp(magic, kMagic, 8) != 0) {
            problem(StatusCode::MagicMismatch, "not an MCAP file: the leading magic bytes are missing");
            done_ = true;
            return std::nullopt;
        }
        // The data section CRC starts with the magic bytes, so they seed the running value.
        data_crc_ = platform::crc32_update(0, magic, 8);
        // A caller that reads the chunk bodies itself checks the data section itself.
        crc_wanted_ = options_.verify_crcs && !options_.defer_chunk_bodies && data_section_crc_stored(input_);
    }
    if (in_chunk_) {
        // An exhausted or damaged chunk gives nothing, and the same call moves on to the record
        // after the chunk.
        if (auto record = next_in_chunk()) return record;
    }
    return next_top_level();
}

std::optional<RecordView> RecordReader::next_in_chunk() {
    std::optional<Status> damage;
    auto record = chunk_cursor_.next(damage);
    if (!record) {
        // Damage ends this chunk only: `position_` already points past it, so the top-level
        // framing is unaffected.
        if (damage) problem(damage->code, damage->message);
        in_chunk_ = false;
        return std::nullopt;
    }
    RecordView view;
    view.opcode = record->opcode;
    view.offset = record->offset;
    view.body = record->body;
    view.in_chunk = true;
    view.chunk_offset = chunk_offset_;
    return view;
}

// On every early return `in_chunk_` stays false, so the caller gets the chunk record alone.
void RecordReader::open_chunk(std::uint64_t offset) {
    auto chunk = parse_chunk(ByteSpan(body_));
    if (!chunk) {
        problem(StatusCode::InvalidRecord, "chunk" + at(offset) + " is malformed");
        return;
    }
    if (options_.chunk_filter && !options_.chunk_filter(*chunk, offset)) return;
    ByteSpan records;
    if (Status s = unpack_chunk(*chunk, offset, options_.verify_crcs, chunk_records_, records); !s.ok()) {
        problem(s.code, s.message);
        return;
    }
    // The records may view `body_` or `chunk_records_`; neither is refilled until the cursor has
    // run out.
    chunk_cursor_ = ChunkRecordCursor(records, offset);
    chunk_offset_ = offset;
    in_chunk_ = true;
}

std::optional<RecordView> RecordReader::next_top_level() {
    while (!done_) {
        const std::uint64_t size = input_.size();
        // The first test also keeps `size - position_` from wrapping when a resync offset lies
        // beyond the end of the file.
        if (position_ >= size || size - position_ < kRecordPrefixSize) {
            problem(StatusCode::Truncated, "the file ends" + at(position_) + " without a footer");
            done_ = true;
            return std::nullopt;
        }
        std::uint8_t prefix[kRecordPrefixSize];
        if (!input_.read(position_, kRecordPrefixSize, prefix)) {
            problem(StatusCode::ReadFailed, "could not read the record" + at(position_));
            done_ = true;
            return std::nullopt;
        }
        const std::uint64_t length = platform::load_le<std::uint64_t>(prefix + 1);
        const std::uint64_t available = size - position_ - kRecordPrefixSize;
        // Compared with what is left rather than as a sum, since a damaged length near the uint64
        // maximum would overflow `position_ + length`.
        if (length > available) {
            problem(StatusCode::Truncated, std::string(opcode_name(prefix[0])) + " record" + at(position_) +
                                               " claims " + std::to_string(length) + " bytes, but only " +
                                               std::to_string(available) + " remain in the file");
            // After a successful resync the loop reads at the new position; otherwise `done_` ends
            // it and nothing is returned.
            if (!resync(position_)) done_ = true;
            continue;
        }
        const bool deferred = options_.defer_chunk_bodies && !options_.expand_chunks &&
                              prefix[0] == std::uint8_t(Opcode::Chunk);
        body_.clear();
        body_.resize(deferred ? 0 : std::size_t(length));
        if (!deferred && !input_.read(position_ + kRecordPrefixSize, std::size_t(length), body_.data())) {
            problem(StatusCode::ReadFailed, "could not read the record" + at(position_));
            done_ = true;
            return std::nullopt;
        }
        const std::uint64_t offset = position_;
        // Moved before the record is handled: the closing magic is read from here, and an expanded
        // chunk returns here once its records are used up.
        position_ += kRecordPrefixSize + length;
        const std::uint8_t opcode = prefix[0];

        if (opcode == std::uint8_t(Opcode::DataEnd)) {
            auto data_end = parse_data_end(ByteSpan(body_));
            // Data End is not part of the CRC it stores, and a stored 0 means there is none to
            // compare.
            if (crc_wanted_ && crc_valid_ && data_end && data_end->data_section_crc != 0 &&
                data_end->data_section_crc != data_crc_) {
                problem(StatusCode::CrcMismatch, "the data section fails its CRC check");
            }
            // The Data End record is still returned; the next call ends the reading.
            if (options_.stop_at_data_end) done_ = true;
        } else if (crc_wanted_ && crc_valid_) {
            data_crc_ = platform::crc32_update(data_crc_, prefix, kRecordPrefixSize);
            data_crc_ = platform::crc32_update(data_crc_, body_.data(), body_.size());
        }
        if (opcode == std::uint8_t(Opcode::Footer)) {
            reached_footer_ = true;
            done_ = true;
            std::uint8_t magic[8];
            // `length` was checked against the file size, so this subtraction cannot wrap. A
            // missing magic is reported, yet the footer is still handed out.
            if (size - position_ < 8 || !input_.read(position_, 8, magic) ||
                std::memcmp(magic, kMagic, 8) != 0) {
                problem(StatusCode::MagicMismatch, "the closing magic bytes after the footer are missing");
            }
        }
        if (opcode == std::uint8_t(Opcode::Chunk) && options_.expand_chunks) open_chunk(offset);

        RecordView view;
        view.opcode = opcode;
        view.offset = offset;
        view.body = ByteSpan(body_);
        view.body_deferred = deferred;
        view.body_size = length;
        return view;
    }
    return std::nullopt;
}

}  // namespace zavrin::mcap
