/*
 * Builds an MCAP file from front to back: records are serialized into memory buffers, handed to an
 * output in whole-buffer writes, and noted in tables that become the summary at the end. With
 * chunks on, schemas, channels and messages gather in one open chunk, which goes out when it is
 * big enough, would span too much time, or has to make way for something else. The state object
 * holds the buffers, the file position and the tables, and its emit() is the one path to the
 * output. A channel comes after its schema, a message after its channel.
 */
#include "mcap/writer.hpp"

#include "platform/crc32.hpp"

#include <algorithm>
#include <limits>

namespace zavrin::mcap {

namespace {

// A record's opcode and length prefix go first; the length is patched once the body is known.
class RecordBuilder {
public:
    // Both members refer to the same buffer, so what writer_ appends shows up in out.size(). The
    // zero holds the place of the length until finish() overwrites it.
    RecordBuilder(ByteVector& out, Opcode opcode) : out_(out), writer_(out) {
        writer_.u8(std::uint8_t(opcode));
        length_at_ = out.size();
        writer_.u64(0);
    }
    ByteWriter& body() { return writer_; }
    // The length leaves out the opcode and the length field itself. A 20-byte body in an empty
    // buffer has the field at 1 and ends at 29, so 29 - 1 - 8 = 20 is patched in.
    void finish(const ByteVector& padding) {
        writer_.bytes(padding);
        writer_.patch_u64(length_at_, out_.size() - length_at_ - 8);
    }

private:
    ByteVector& out_;
    ByteWriter writer_;
    // An index rather than a pointer, so it survives the buffer reallocating while the body is
    // written.
    std::size_t length_at_ = 0;
};

template <typename T>
void append_record(ByteVector& out, Opcode opcode, const T& record, const ByteVector& padding) {
    RecordBuilder b(out, opcode);
    serialize(b.body(), record);
    b.finish(padding);
}

const ByteVector kNoPadding;

// Stretches the range in either direction, so log times may arrive out of order: 100..300 with a
// time of 50 becomes 50..300. The flag marks an empty range; without it the initial 0 would pass
// for a real earliest time.
void widen(std::uint64_t& start, std::uint64_t& end, bool& any, std::uint64_t time) {
    if (!any) {
        start = end = time;
        any = true;
    } else {
        start = std::min(start, time);
        end = std::max(end, time);
    }
}

}  // namespace

// The state of one session. open() makes a new one, so ids, counts and indexes start afresh, and
// it outlives close(), so the queries still answer afterwards.
struct Writer::State {
    WriterOptions options;
    std::unique_ptr<Output> output;
    bool open = false;
    std::uint64_t position = 0;  // bytes successfully written
    std::uint32_t data_crc = 0;  // running CRC of the data section

    // Consulted when a channel or message refers to an id, and repeated in the summary by close().
    std::map<std::uint16_t, Schema> schemas;
    std::map<std::uint16_t, Channel> channels;
    std::uint16_t next_schema_id = 1;
    std::uint16_t next_channel_id = 1;

    // The open chunk.
    ByteVector chunk;
    std::map<std::uint16_t, MessageIndex> chunk_indexes_by_channel;
    // Kept apart from the statistics until the chunk is written, so a refused chunk adds nothing
    // to the totals.
    std::map<std::uint16_t, std::uint64_t> chunk_channel_counts;
    // Meaningful only while chunk_has_messages is true; a chunk may hold nothing but schemas and
    // channels.
    std::uint64_t chunk_start_time = 0, chunk_end_time = 0;
    bool chunk_has_messages = false;

    Statistics statistics;
    bool any_message = false;
    std::vector<ChunkIndex> chunk_indexes;
    std::vector<AttachmentIndex> attachment_indexes;
    std::vector<MetadataIndex> metadata_indexes;

    Lz4Compressor lz4;
    ByteVector compressed;
    ByteVector out;  // one top-level write at a time

    const ByteVector& padding() const { return options.record_padding; }

    // CRC and position move only once the output has accepted the bytes, so after a refused write
    // the next record is given the same offset. The closing write passes false, because by then
    // the data CRC is already fixed in Data End.
    Status emit(const ByteVector& bytes, bool data_section) {
        if (!output) return Status::failure(StatusCode::NotOpen, "the writer is not open");
        Status s = output->write(bytes.data(), bytes.size());
        if (!s.ok()) return Status::failure(StatusCode::WriteFailed, "write failed: " + s.message);
        if (data_section && options.data_section_crc) {
            data_crc = platform::crc32_update(data_crc, bytes.data(), bytes.size());
        }
        position += bytes.size();
        return Status::success();
    }

    void count_message(std::uint16_t channel_id, std::uint64_t log_time, std::uint64_t count_in_statistics) {
        statistics.message_count += count_in_statistics;
        statistics.channel_message_counts[channel_id] += count_in_statistics;
        widen(statistics.message_start_time, statistics.message_end_time, any_message, log_time);
    }

    // Tests the span the chunk would have with the message in it. With a duration of 500 and a
    // chunk covering 100..300, a time of 599 gives 499 and fits, while 600 gives 500 and ends the
    // chunk.
    bool chunk_ends_before(std::uint64_t log_time) const {
        if (!chunk_has_messages || options.chunk_duration_ns == 0) return false;
        const std::uint64_t start = std::min(chunk_start_time, log_time);
        const std::uint64_t end = std::max(chunk_end_time, log_time);
        return end - start >= options.chunk_duration_ns;
    }

    Status flush_chunk();
};

// Builds the Chunk record and its message indexes in out, writes them together, and resets the
// chunk whether or not the output took it. A compression error returns earlier, with the chunk
// still buffered.
Status Writer::State::flush_chunk() {
    if (chunk.empty()) return Status::success();
    ByteSpan records(chunk);
    std::string compression;
    if (options.compression == Compression::Lz4) {
        std::size_t compressed_size = 0;
        Status s = lz4.compress(records, compressed, compressed_size);
        if (!s.ok()) return s;
        // A chunk that does not shrink is stored as it is.
        if (compressed_size < chunk.size()) {
            records = ByteSpan(compressed.data(), compressed_size);
            compression = "lz4";
        }
    }
    out.clear();
    RecordBuilder b(out, Opcode::Chunk);
    ByteWriter& w = b.body();
    w.u64(chunk_has_messages ? chunk_start_time : 0);
    w.u64(chunk_has_messages ? chunk_end_time : 0);
    w.u64(chunk.size());
    // Taken over the uncompressed records, so a reader checks it after unpacking.
    w.u32(options.chunk_crc ? platform::crc32(chunk.data(), chunk.size()) : 0);
    w.string(compression);
    w.u64(records.size());
    w.bytes(records);
    b.finish(kNoPadding);

    ChunkIndex index;
    index.message_start_time = chunk_has_messages ? chunk_start_time : 0;
    index.message_end_time = chunk_has_messages ? chunk_end_time : 0;
    // position has not moved yet, so this is where the record will start. The length is read
    // before the indexes are appended and covers the chunk record alone, with its opcode and
    // length prefix.
    index.chunk_start_offset = position;
    index.chunk_length = out.size();
    index.compression = compression;
    index.compressed_size = records.size();
    index.uncompressed_size = chunk.size();
    if (options.message_indexes) {
        const std::size_t indexes_start = out.size();
        for (const auto& [channel_id, message_index] : chunk_indexes_by_channel) {
            // An absolute file offset, taken before the append: with position 5000 and 300 bytes
            // in out, this index record starts at 5300.
            index.message_index_offsets[channel_id] = position + out.size();
            append_record(out, Opcode::MessageIndex, message_index, padding());
        }
        index.message_index_length = out.size() - indexes_start;
    }

    // The chunk and its indexes go out in one write: either all of it is in the file or none.
    Status s = emit(out, true);
    // Moved out ahead of the reset, since the totals below still need them. The map is cleared
    // afterwards as well, because a moved-from map has no guaranteed contents.
    const std::map<std::uint16_t, std::uint64_t> counts = std::move(chunk_channel_counts);
    const std::uint64_t start_time = chunk_start_time, end_time = chunk_end_time;
    const bool had_messages = chunk_has_messages;
    chunk.clear();
    chunk_indexes_by_channel.clear();
    chunk_channel_counts.clear();
    chunk_has_messages = false;
    // The failure is returned only here, after the reset, so the writer can go on with an empty
    // chunk.
    if (!s.ok()) return s;

    statistics.chunk_count += 1;
    for (const auto& [channel_id, count] : counts) {
        statistics.message_count += count;
        statistics.channel_message_counts[channel_id] += count;
    }
    // Widening by both ends merges the chunk's range into the file's. A chunk without messages has
    // no times and must not pull the start to 0.
    if (had_messages) {
        widen(statistics.message_start_time, statistics.message_end_time, any_message, start_time);
        widen(statistics.message_start_time, statistics.message_end_time, any_message, end_time);
    }
    chunk_indexes.push_back(std::move(index));
    return Status::success();
}

Writer::Writer() = default;

// A destructor cannot return the status, so a caller who needs to know of a failure has to call
// close() first.
Writer::~Writer() {
    if (state_ && state_->open) close();
}

// If the writer is already open, the new file is still created, then the other overload refuses it
// and the cleanup below removes it.
Status Writer::open(const std::filesystem::path& path, const WriterOptions& options) {
    Status status;
    auto output = FileOutput::create(path, CreateMode::Exclusive, false, status);
    if (!output) return status;
    status = open(std::move(output), options);
    if (!status.ok()) {
        // The file was made here, exclusively, and holds not even the magic (a full volume
        // takes the inode but refuses the bytes): a failed open leaves nothing behind.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return status;
}

Status Writer::open(std::unique_ptr<Output> output, const WriterOptions& options) {
    // Checked before state_ is replaced, so a refused open() leaves the running session as it was.
    if (state_ && state_->open)
        return Status::failure(StatusCode::InvalidArgument, "the writer is already open");
    if (!output) return Status::failure(StatusCode::InvalidArgument, "no output given");
    state_ = std::make_unique<State>();
    state_->options = options;
    state_->output = std::move(output);
    if (options.use_chunks) {
        // A chunk grows to its full size many times over; keep the room once.
        const std::size_t room =
            std::size_t(std::min<std::uint64_t>(options.chunk_size, 64ull << 20)) + 65536;
        // The default chunk_size of 1048576 gives a room of 1114112 bytes. The 64 MiB cap keeps a
        // huge chunk_size from claiming that much memory up front.
        state_->chunk.reserve(room);
        state_->out.reserve(room + 4096);
    }
    // Magic and Header go through emit() as part of the data section, so both count in position
    // and in the data CRC.
    ByteVector bytes(std::begin(kMagic), std::end(kMagic));
    append_record(bytes, Opcode::Header, Header{options.profile, options.library}, state_->padding());
    Status s = state_->emit(bytes, true);
    if (!s.ok()) {
        // Destroys the output before the path overload removes its file. The open flag is still
        // false, so the writer can be opened again.
        state_->output.reset();
        return s;
    }
    state_->open = true;
    return Status::success();
}

bool Writer::is_open() const {
    return state_ && state_->open;
}

// After close() this still gives the last session's options. The reference is valid until a later
// open() replaces the state.
const WriterOptions& Writer::options() const {
    static const WriterOptions defaults;
    return state_ ? state_->options : defaults;
}

std::uint64_t Writer::buffered_bytes() const {
    return state_ ? state_->chunk.size() : 0;
}

// A successful flush moves a count from the open chunk to the statistics, so the sum stays the
// same: 40 written and 5 buffered give 45 before and after.
std::uint64_t Writer::messages_held(std::uint16_t channel_id) const {
    if (!state_) return 0;
    const auto count_in = [channel_id](const std::map<std::uint16_t, std::uint64_t>& counts) {
        const auto found = counts.find(channel_id);
        return found != counts.end() ? found->second : 0;
    };
    return count_in(state_->statistics.channel_message_counts) + count_in(state_->chunk_channel_counts);
}

Status Writer::flush() {
    if (!is_open()) return Status::failure(StatusCode::NotOpen, "the writer is not open");
    return state_->flush_chunk();
}

bool Writer::chunk_ends_before(std::uint64_t log_time) const {
    return is_open() && state_->options.use_chunks && state_->chunk_ends_before(log_time);
}

Status Writer::add_schema(Schema& schema) {
    if (!is_open()) return Status::failure(StatusCode::NotOpen, "the writer is not open");
    State& st = *state_;
    // Ids the caller chose are skipped: with 1 and 2 taken, the counter goes from 1 to 3, hands
    // that out and rests at 4. The id is set before the write, so a retry after a failure keeps
    // it.
    if (schema.id == 0) {
        while (st.schemas.count(st.next_schema_id) != 0) ++st.next_schema_id;
        schema.id = st.next_schema_id++;
    }
    if (st.options.use_chunks) {
        append_record(st.chunk, Opcode::Schema, schema, kNoPadding);
    } else {
        st.out.clear();
        append_record(st.out, Opcode::Schema, schema, st.padding());
        Status s = st.emit(st.out, true);
        if (!s.ok()) return s;
    }
    // A repeated id replaces the earlier entry, and the count is the size of the map, so it is not
    // counted twice.
    st.schemas[schema.id] = schema;
    st.statistics.schema_count = std::uint16_t(st.schemas.size());
    return Status::success();
}

Status Writer::add_channel(Channel& channel) {
    if (!is_open()) return Status::failure(StatusCode::NotOpen, "the writer is not open");
    State& st = *state_;
    // A schema_id of 0 means the channel has no schema; another id must have been registered
    // first.
    if (channel.schema_id != 0 && st.schemas.count(channel.schema_id) == 0) {
        return Status::failure(StatusCode::InvalidArgument,
                               "channel refers to unknown schema " + std::to_string(channel.schema_id));
    }
    if (channel.id == 0) {
        while (st.channels.count(st.next_channel_id) != 0) ++st.next_channel_id;
        channel.id = st.next_channel_id++;
    }
    if (st.options.use_chunks) {
        append_record(st.chunk, Opcode::Channel, channel, kNoPadding);
    } else {
        st.out.clear();
        append_record(st.out, Opcode::Channel, channel, st.padding());
        Status s = st.emit(st.out, true);
        if (!s.ok()) return s;
    }
    st.channels[channel.id] = channel;
    st.statistics.channel_count = std::uint32_t(st.channels.size());
    return Status::success();
}

// Without chunks the message goes straight out and is counted at once. With them, the time rule is
// applied before it joins the chunk and the size rule after.
Status Writer::write_message(const Message& message) {
    if (!is_open()) return Status::failure(StatusCode::NotOpen, "the writer is not open");
    State& st = *state_;
    if (st.channels.count(message.channel_id) == 0) {
        return Status::failure(StatusCode::InvalidArgument,
                               "message on unknown channel " + std::to_string(message.channel_id));
    }
    if (!st.options.use_chunks) {
        st.out.clear();
        append_record(st.out, Opcode::Message, message, kNoPadding);
        Status s = st.emit(st.out, true);
        if (!s.ok()) return s;
        st.count_message(message.channel_id, message.log_time, 1);
        return Status::success();
    }
    if (st.chunk_ends_before(message.log_time)) {
        // On failure the message stays out too: the caller counts it as not written.
        Status s = st.flush_chunk();
        if (!s.ok()) return s;
    }
    // Taken before the append, so it points at the record's opcode, counted from the start of the
    // uncompressed chunk and not of the file.
    const std::uint64_t offset = st.chunk.size();
    append_record(st.chunk, Opcode::Message, message, kNoPadding);
    MessageIndex& index = st.chunk_indexes_by_channel[message.channel_id];
    index.channel_id = message.channel_id;
    index.records.push_back({message.log_time, offset});
    st.chunk_channel_counts[message.channel_id] += 1;
    bool any = st.chunk_has_messages;
    widen(st.chunk_start_time, st.chunk_end_time, any, message.log_time);
    st.chunk_has_messages = true;
    // A chunk can overshoot its limit: with chunk_size 1000, a chunk of 990 bytes takes a 50-byte
    // record and goes out at 1040. If the output refuses it, this message is given up with the
    // rest.
    if (st.chunk.size() >= st.options.chunk_size) return st.flush_chunk();
    return Status::success();
}

Status Writer::write_attachment(const Attachment& attachment) {
    if (!is_open()) return Status::failure(StatusCode::NotOpen, "the writer is not open");
    State& st = *state_;
    // The flush keeps the file in call order. It must come before the record is built, because
    // flush_chunk() uses the same out buffer.
    Status s = st.flush_chunk();
    if (!s.ok()) return s;
    st.out.clear();
    RecordBuilder b(st.out, Opcode::Attachment);
    serialize(b.body(), attachment, true);
    b.finish(st.padding());
    // Read after the flush, which moves position, and before emit(), which moves it again.
    const std::uint64_t offset = st.position;
    s = st.emit(st.out, true);
    if (!s.ok()) return s;
    st.statistics.attachment_count += 1;
    st.attachment_indexes.push_back({offset, st.out.size(), attachment.log_time, attachment.create_time,
                                     attachment.data.size(), attachment.name, attachment.media_type});
    return Status::success();
}

// Keeps the order of write_attachment(): flush, build, note the offset, emit, and index only what
// was accepted.
Status Writer::write_metadata(const Metadata& metadata) {
    if (!is_open()) return Status::failure(StatusCode::NotOpen, "the writer is not open");
    State& st = *state_;
    Status s = st.flush_chunk();
    if (!s.ok()) return s;
    st.out.clear();
    append_record(st.out, Opcode::Metadata, metadata, st.padding());
    const std::uint64_t offset = st.position;
    s = st.emit(st.out, true);
    if (!s.ok()) return s;
    st.statistics.metadata_count += 1;
    st.metadata_indexes.push_back({offset, st.out.size(), metadata.name});
    return Status::success();
}

// Carries on after a failed step, so a refused last chunk does not keep the summary from being
// written, and returns the first error met.
Status Writer::close() {
    if (!is_open()) return Status::success();
    State& st = *state_;
    // Cleared first, so a second close() or the destructor finds nothing to do even when a step
    // below fails.
    st.open = false;
    Status result = st.flush_chunk();

    // Data End, the summary groups, their offsets, the footer and the magic: one write.
    ByteVector& out = st.out;
    out.clear();
    // The CRC covers what was emitted up to here, so the flush has to come before this record is
    // built.
    append_record(out, Opcode::DataEnd, DataEnd{st.options.data_section_crc ? st.data_crc : 0}, kNoPadding);
    const std::uint64_t summary_start = st.position + out.size();
    std::vector<SummaryOffset> groups;
    // Runs one summary section and notes where it landed. A section that wrote nothing gets no
    // entry, so a file without attachments has no offset record for them.
    auto group = [&](Opcode opcode, auto&& write_all) {
        const std::size_t before = out.size();
        write_all();
        if (out.size() != before) {
            groups.push_back({std::uint8_t(opcode), st.position + before, out.size() - before});
        }
    };
    if (st.options.repeated_schemas)
        group(Opcode::Schema, [&] {
            for (const auto& [id, s] : st.schemas) append_record(out, Opcode::Schema, s, st.padding());
        });
    if (st.options.repeated_channels)
        group(Opcode::Channel, [&] {
            for (const auto& [id, c] : st.channels) append_record(out, Opcode::Channel, c, st.padding());
        });
    if (st.options.statistics)
        group(Opcode::Statistics,
              [&] { append_record(out, Opcode::Statistics, st.statistics, st.padding()); });
    if (st.options.chunk_indexes)
        group(Opcode::ChunkIndex, [&] {
            for (const auto& i : st.chunk_indexes) append_record(out, Opcode::ChunkIndex, i, st.padding());
        });
    if (st.options.attachment_indexes)
        group(Opcode::AttachmentIndex, [&] {
            for (const auto& i : st.attachment_indexes)
                append_record(out, Opcode::AttachmentIndex, i, st.padding());
        });
    if (st.options.metadata_indexes)
        group(Opcode::MetadataIndex, [&] {
            for (const auto& i : st.metadata_indexes)
                append_record(out, Opcode::MetadataIndex, i, st.padding());
        });
    const std::uint64_t summary_offset_start = st.position + out.size();
    if (st.options.summary_offsets) {
        for (const auto& g : groups) append_record(out, Opcode::SummaryOffset, g, st.padding());
    }
    Footer footer;
    // A start of 0 tells the reader that the section is absent; no real section can begin there,
    // since the magic does.
    footer.summary_start = groups.empty() ? 0 : summary_start;
    footer.summary_offset_start = st.options.summary_offsets && !groups.empty() ? summary_offset_start : 0;
    const std::size_t footer_at = out.size();
    append_record(out, Opcode::Footer, footer, kNoPadding);
    if (st.options.summary_crc) {
        // From the first summary byte through the footer's summary_offset_start field.
        const std::size_t crc_from =
            footer.summary_start != 0 ? std::size_t(summary_start - st.position) : footer_at;
        // The CRC field is the footer's last four bytes, so it is patched after the footer is
        // appended and before the magic. Indexes into out are file offsets less position: with
        // position 5000 and a 13-byte Data End, the summary starts at 5013 and crc_from is 13.
        const std::size_t crc_to = out.size() - 4;
        ByteWriter(out).patch_u32(crc_to, platform::crc32(out.data() + crc_from, crc_to - crc_from));
    }
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    Status s = st.emit(out, false);
    if (result.ok() && !s.ok()) result = s;
    // The output is closed even after a failed write.
    Status c = st.output->close();
    if (result.ok() && !c.ok())
        result = Status::failure(StatusCode::WriteFailed, "closing failed: " + c.message);
    st.output.reset();
    return result;
}

}  // namespace zavrin::mcap
