#pragma once

#include "mcap/chunk_unpack.hpp"
#include "mcap/io.hpp"
#include "mcap/records.hpp"
#include "mcap/status.hpp"

#include <functional>
#include <optional>

namespace zavrin::mcap {

using ProblemCallback = std::function<void(const Status&)>;

// One record as the record reader hands it out. `body` stays valid until the next call of
// `RecordReader::next`.
struct RecordView {
    std::uint8_t opcode = 0;
    std::uint64_t offset = 0;  // file offset, or offset inside the uncompressed chunk
    ByteSpan body;
    bool in_chunk = false;
    std::uint64_t chunk_offset = 0;  // file offset of the enclosing chunk when `in_chunk`
    // A chunk whose body was left in the file (RecordReaderOptions::defer_chunk_bodies): `body`
    // is empty and the body's `body_size` bytes start at offset + kRecordPrefixSize.
    bool body_deferred = false;
    std::uint64_t body_size = 0;
};

struct RecordReaderOptions {
    // Hand out the records inside each chunk right after the chunk record itself.
    bool expand_chunks = true;
    // Check chunk CRCs and the data-section CRC (when the file has them).
    bool verify_crcs = true;
    // Asked before a chunk is decompressed; false hands out the chunk record alone.
    std::function<bool(const Chunk& chunk, std::uint64_t offset)> chunk_filter;
    // Sorted chunk offsets known from an index: after damage that breaks the record framing,
    // reading resumes at the next of these instead of giving up.
    std::vector<std::uint64_t> resync_offsets;
    // Stop after the Data End record (the summary holds no messages).
    bool stop_at_data_end = false;
    // Hand out Chunk records without reading their bodies, for a caller that reads them on its
    // own threads. Only for a reader that does not expand chunks.
    bool defer_chunk_bodies = false;
};

// Whether the file's Data End record holds a CRC of the data section. Session files store 0
// there; when the footer leads to a Data End that says so, a running CRC over every record would
// only be thrown away. A file whose footer or Data End cannot be found is assumed to hold one.
bool data_section_crc_stored(Input& input);

// Reads a file record by record from the first record after the magic, in file order. Damage
// is reported through the problem callback with the offset where it was found, and reading
// continues wherever the framing still allows: a bad chunk is skipped whole, a record that runs
// past the end of the file stops the reading (or jumps to the next indexed chunk).
class RecordReader {
public:
    RecordReader(Input& input, RecordReaderOptions options, ProblemCallback on_problem);

    std::optional<RecordView> next();
    bool reached_footer() const { return reached_footer_; }
    // False once any damage was reported.
    bool clean() const { return clean_; }
    // False once reading skipped bytes of the data section to resume after damage, so that its
    // CRC can no longer be checked.
    bool data_crc_checkable() const { return crc_valid_; }
    // Exchanges the buffer holding the last top-level record's body with `other`, handing the
    // body over without a copy (the reader reuses `other` for the next record). Only for a
    // reader that does not expand chunks, whose records may view that body.
    void take_body(ScratchBytes& other) { body_.swap(other); }

private:
    std::optional<RecordView> next_in_chunk();
    std::optional<RecordView> next_top_level();
    void problem(StatusCode code, const std::string& text);
    bool resync(std::uint64_t after);
    void open_chunk(std::uint64_t offset);

    Input& input_;
    RecordReaderOptions options_;
    ProblemCallback on_problem_;
    std::uint64_t position_ = 8;
    bool done_ = false;
    bool started_ = false;
    bool reached_footer_ = false;
    bool clean_ = true;
    bool crc_valid_ = true;   // the running data CRC saw every byte so far
    bool crc_wanted_ = true;  // checking CRCs, and the file holds a data-section CRC
    std::uint32_t data_crc_ = 0;
    ScratchBytes body_;
    ScratchBytes chunk_records_;
    ChunkRecordCursor chunk_cursor_{{}, 0};
    std::uint64_t chunk_offset_ = 0;
    bool in_chunk_ = false;
};

}  // namespace zavrin::mcap
