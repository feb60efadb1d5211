#pragma once

#include "mcap/compression.hpp"
#include "mcap/io.hpp"
#include "mcap/records.hpp"
#include "mcap/status.hpp"

#include <filesystem>
#include <memory>

namespace zavrin::mcap {

inline constexpr const char* kLibraryName = "zavrin-mcap/1";

struct WriterOptions {
    std::string profile;
    std::string library = kLibraryName;
    bool use_chunks = true;
    std::uint64_t chunk_size = 1024 * 1024;  // a chunk is finished once its records reach this
    // A chunk is also finished before a message whose log time would make the chunk's messages
    // span this many nanoseconds or more. What a crash loses is the chunk still open, so this
    // bounds the loss by time where a slow stream would take long to fill a chunk. 0: by size only.
    std::uint64_t chunk_duration_ns = 0;
    Compression compression = Compression::Lz4;
    bool message_indexes = true;
    bool chunk_indexes = true;
    bool statistics = true;
    bool repeated_schemas = true;
    bool repeated_channels = true;
    bool attachment_indexes = true;
    bool metadata_indexes = true;
    bool summary_offsets = true;
    bool data_section_crc = true;
    bool summary_crc = true;
    bool chunk_crc = true;
    // Bytes appended to every record that the format lets grow (all but Message, Chunk,
    // records inside chunks, Data End and Footer). Only for checking that readers skip fields
    // they do not know; sessions never use it.
    ByteVector record_padding;
};

// Writes one MCAP file. Not thread-safe: one thread at a time. Every operation returns a
// status; a failed write leaves the file ending on a whole record, so the writer can go on.
class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates the file (exclusively: an existing file is never overwritten) and writes the
    // magic and the Header. When that write fails, the file made is removed again.
    Status open(const std::filesystem::path& path, const WriterOptions& options);
    Status open(std::unique_ptr<Output> output, const WriterOptions& options);
    bool is_open() const;

    // Registers a schema or channel. An id of 0 is replaced by the next free id (counting from
    // 1); a given id is kept. The record goes into the current chunk or the data section.
    Status add_schema(Schema& schema);
    Status add_channel(Channel& channel);
    Status write_message(const Message& message);
    Status write_attachment(const Attachment& attachment);
    Status write_metadata(const Metadata& metadata);

    // Writes out the open chunk. When the output refuses it, its messages are given up (they
    // are in neither the file nor its summary) and the writer goes on with an empty chunk.
    Status flush();

    // Bytes gathered in the current chunk and not yet on disk.
    std::uint64_t buffered_bytes() const;
    // Messages of the channel that are in the file or in the open chunk: those a refused chunk
    // took with it are not.
    std::uint64_t messages_held(std::uint16_t channel_id) const;
    // Whether a message at this log time finishes the open chunk before it goes in (by the chunk
    // duration; the size rule applies once the message is in).
    bool chunk_ends_before(std::uint64_t log_time) const;
    const WriterOptions& options() const;

    // Writes the last chunk, the Data End record, the summary, the footer and the closing magic.
    // Safe to call twice; the second call does nothing.
    Status close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zavrin::mcap
