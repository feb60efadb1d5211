/*
 * Opens an MCAP input, then serves its summary, messages and metadata on the calling thread
 * through callbacks. Opening checks the leading magic and the header record, and the other calls
 * return NotOpen until that has succeeded. Reading the summary is optional: it tries the section
 * the footer points to, falls back to walking the records, and leaves the result in `summary_`.
 * Once `summary_read_` is set, message reading starts from those definitions and passes over
 * chunks outside the time range, and metadata reading can go straight to indexed offsets. Problems
 * in single records go to the problem callback, and reading goes on.
 */
#include "mcap/reader.hpp"

#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

#include <algorithm>
#include <cstring>

namespace zavrin::mcap {

namespace {

// Opcode and 8-byte length (9 bytes) plus two 8-byte offsets and a 4-byte CRC (20 bytes) make 29.
// The size is fixed, which is what lets the footer be found by counting back from the end of the
// file.
constexpr std::uint64_t kFooterRecordSize = kRecordPrefixSize + kFooterBodySize;

// An empty callback means the caller does not want to hear of problems, so call sites need no
// check of their own.
void report(const ProblemCallback& cb, StatusCode code, const std::string& text) {
    if (cb) cb(Status::failure(code, text));
}

}  // namespace

// A path that cannot be opened returns before close() runs, so a file that was already open stays
// open. Once an input exists, the other overload replaces the old one whatever comes of it.
Status Reader::open(const std::filesystem::path& path) {
    Status status;
    auto input = FileInput::open(path, status);
    if (!input) return status;
    return open(std::move(input));
}

// The old file is closed first and the members are set only after the last check, so a failure at
// any step leaves the reader closed rather than half open.
Status Reader::open(std::unique_ptr<Input> input) {
    close();
    if (!input) return Status::failure(StatusCode::InvalidArgument, "no input given");
    std::uint8_t magic[8];
    // The order matters: the size test keeps the read inside the file, and the bytes are compared
    // only after a successful read has filled them.
    if (input->size() < 8 || !input->read(0, 8, magic) || std::memcmp(magic, kMagic, 8) != 0) {
        return Status::failure(StatusCode::MagicMismatch,
                               "not an MCAP file: the leading magic bytes are missing");
    }
    std::uint8_t prefix[kRecordPrefixSize];
    if (input->size() < 8 + kRecordPrefixSize || !input->read(8, kRecordPrefixSize, prefix) ||
        prefix[0] != std::uint8_t(Opcode::Header)) {
        return Status::failure(StatusCode::InvalidRecord, "the file does not start with a header record");
    }
    const std::uint64_t length = platform::load_le<std::uint64_t>(prefix + 1);
    // Compares against what is left instead of adding to `length`, which comes from the file and
    // could overflow the sum. The size check above keeps the subtraction from wrapping: a 100-byte
    // file leaves 100 - 8 - 9 = 83 bytes for the header body.
    if (length > input->size() - 8 - kRecordPrefixSize) {
        return Status::failure(StatusCode::Truncated, "the header record runs past the end of the file");
    }
    ByteVector body(static_cast<std::size_t>(length));
    if (!input->read(8 + kRecordPrefixSize, body.size(), body.data())) {
        return Status::failure(StatusCode::ReadFailed, "could not read the header record");
    }
    auto header = parse_header(ByteSpan(body));
    if (!header) return Status::failure(StatusCode::InvalidRecord, "the header record is malformed");
    header_ = std::move(*header);
    input_ = std::move(input);
    return Status::success();
}

// Clearing `summary_read_` along with the data matters: otherwise the next file's messages would
// be resolved against this file's channels and its chunk times.
void Reader::close() {
    input_.reset();
    header_ = {};
    summary_ = {};
    summary_read_ = false;
}

// Tries the summary section first and scans the file when that fails for whatever reason. A file
// without a summary is a normal case, so NoSummary leads to the scan without a report.
Status Reader::read_summary(const ProblemCallback& on_problem) {
    if (!input_) return Status::failure(StatusCode::NotOpen, "the reader is not open");
    summary_ = {};
    Status s = read_summary_section(on_problem);
    if (!s.ok()) {
        if (s.code != StatusCode::NoSummary)
            report(on_problem, s.code, s.message + "; scanning the file instead");
        // The section reader fills `summary_` as it goes and may fail midway. Its partial entries
        // must go, or the scan would append the same chunks and attachments a second time.
        summary_ = {};
        s = scan_for_summary(on_problem);
    }
    summary_read_ = s.ok();
    return s;
}

Status Reader::read_summary_section(const ProblemCallback& on_problem) {
    const std::uint64_t size = input_->size();
    // Leading magic, footer and closing magic need 8 + 29 + 8 = 45 bytes. Anything shorter would
    // make the subtraction below wrap or place the footer over the leading magic.
    if (size < 8 + kFooterRecordSize + 8)
        return Status::failure(StatusCode::Truncated, "the file is too short to hold a footer");
    const std::uint64_t footer_at = size - 8 - kFooterRecordSize;
    std::uint8_t tail[kFooterRecordSize + 8];
    if (!input_->read(footer_at, sizeof tail, tail))
        return Status::failure(StatusCode::ReadFailed, "could not read the footer");
    if (std::memcmp(tail + kFooterRecordSize, kMagic, 8) != 0) {
        return Status::failure(StatusCode::Truncated, "the file has no closing magic (it was not closed)");
    }
    if (tail[0] != std::uint8_t(Opcode::Footer) ||
        platform::load_le<std::uint64_t>(tail + 1) != kFooterBodySize) {
        return Status::failure(StatusCode::InvalidRecord, "the footer record is malformed");
    }
    const Footer footer = *parse_footer(ByteSpan(tail + kRecordPrefixSize, kFooterBodySize));
    if (footer.summary_start == 0) return Status::failure(StatusCode::NoSummary, "the file has no summary");
    // The accepted order is magic, summary_start, summary_offset_start, footer, where neighbours
    // may coincide. This keeps the buffer size and `records_end` below from wrapping;
    // summary_start equal to `footer_at` gives an empty section, which is valid.
    if (footer.summary_start < 8 || footer.summary_start > footer_at ||
        (footer.summary_offset_start != 0 &&
         (footer.summary_offset_start < footer.summary_start || footer.summary_offset_start > footer_at))) {
        return Status::failure(StatusCode::InvalidRecord, "the footer points outside the file");
    }
    ByteVector bytes(std::size_t(footer_at - footer.summary_start));
    if (!input_->read(footer.summary_start, bytes.size(), bytes.data())) {
        return Status::failure(StatusCode::ReadFailed, "could not read the summary section");
    }
    // A stored CRC of 0 means none was written. Otherwise it covers the summary bytes and the
    // footer up to the CRC field itself: 9 prefix bytes and the two 8-byte offsets, 25 in total.
    if (footer.summary_crc != 0) {
        std::uint32_t crc = platform::crc32(bytes.data(), bytes.size());
        crc = platform::crc32_update(crc, tail, kRecordPrefixSize + 16);
        if (crc != footer.summary_crc)
            return Status::failure(StatusCode::CrcMismatch, "the summary section fails its CRC check");
    }
    // The summary offset records, if present, are left out of the parsing though the CRC needed
    // them in the buffer. With summary_start 1000, summary_offset_start 1400 and the footer at
    // 1500, `bytes` holds 500 bytes and parsing stops at 400.
    const std::uint64_t records_end =
        (footer.summary_offset_start != 0 ? footer.summary_offset_start : footer_at) - footer.summary_start;
    std::uint64_t pos = 0;
    while (pos < records_end) {
        if (records_end - pos < kRecordPrefixSize)
            return Status::failure(StatusCode::InvalidRecord, "the summary section ends inside a record");
        const std::uint8_t opcode = bytes[pos];
        const std::uint64_t length = platform::load_le<std::uint64_t>(bytes.data() + pos + 1);
        // The check above leaves at least a prefix's worth of bytes, so this subtraction cannot
        // wrap. A bad length fails the whole section, because the start of the next record can no
        // longer be found.
        if (length > records_end - pos - kRecordPrefixSize) {
            return Status::failure(StatusCode::InvalidRecord,
                                   "a summary record runs past the summary section");
        }
        const ByteSpan body(bytes.data() + pos + kRecordPrefixSize, std::size_t(length));
        const std::uint64_t offset = footer.summary_start + pos;
        // Moves on before parsing, so a malformed body costs only that record. `offset` was taken
        // beforehand and still names the record's own place for the report.
        pos += kRecordPrefixSize + length;
        bool ok = true;
        switch (static_cast<Opcode>(opcode)) {
        case Opcode::Schema:
            if (auto r = parse_schema(body)) {
                // Id 0 stands for "no schema" in MCAP, so it is never stored, and a lookup for a
                // channel with schema id 0 finds nothing. A repeated id replaces the earlier
                // entry.
                if (r->id != 0) summary_.schemas[r->id] = std::move(*r);
            } else
                ok = false;
            break;
        case Opcode::Channel:
            if (auto r = parse_channel(body))
                summary_.channels[r->id] = std::move(*r);
            else
                ok = false;
            break;
        case Opcode::Statistics:
            if (auto r = parse_statistics(body))
                summary_.statistics = std::move(*r);
            else
                ok = false;
            break;
        case Opcode::ChunkIndex:
            if (auto r = parse_chunk_index(body))
                summary_.chunk_indexes.push_back(std::move(*r));
            else
                ok = false;
            break;
        case Opcode::AttachmentIndex:
            if (auto r = parse_attachment_index(body))
                summary_.attachment_indexes.push_back(std::move(*r));
            else
                ok = false;
            break;
        case Opcode::MetadataIndex:
            if (auto r = parse_metadata_index(body))
                summary_.metadata_indexes.push_back(std::move(*r));
            else
                ok = false;
            break;
        default:
            break;  // unknown or not a summary record: skipped
        }
        if (!ok) {
            report(on_problem, StatusCode::InvalidRecord,
                   std::string("malformed ") + opcode_name(opcode) + " record in the summary at offset " +
                       std::to_string(offset));
        }
    }
    summary_.from_summary_section = true;
    return Status::success();
}

// Rebuilds from the records what a summary section would have held, including the statistics.
// Records that do not parse add nothing to the result, and the call itself returns success even if
// little was found.
Status Reader::scan_for_summary(const ProblemCallback& on_problem) {
    RecordReaderOptions options;
    options.stop_at_data_end = true;
    RecordReader records(*input_, options, on_problem);
    Statistics stats;
    bool any_message = false;
    while (auto record = records.next()) {
        const ByteSpan body = record->body;
        switch (static_cast<Opcode>(record->opcode)) {
        case Opcode::Schema:
            if (auto r = parse_schema(body); r && r->id != 0) summary_.schemas[r->id] = std::move(*r);
            break;
        case Opcode::Channel:
            if (auto r = parse_channel(body)) summary_.channels[r->id] = std::move(*r);
            break;
        case Opcode::Message:
            if (auto r = parse_message(body)) {
                stats.message_count += 1;
                stats.channel_message_counts[r->channel_id] += 1;
                // The first message sets both ends of the time span; starting from 0 would pin the
                // minimum there.
                if (!any_message) stats.message_start_time = stats.message_end_time = r->log_time;
                stats.message_start_time = std::min(stats.message_start_time, r->log_time);
                stats.message_end_time = std::max(stats.message_end_time, r->log_time);
                any_message = true;
            }
            break;
        case Opcode::Chunk:
            if (auto r = parse_chunk(body)) {
                ChunkIndex index;
                index.message_start_time = r->message_start_time;
                index.message_end_time = r->message_end_time;
                index.chunk_start_offset = record->offset;
                // Index lengths count the record prefix as well as the body, so a 1000-byte body
                // gives 1009. read_metadata() relies on the same convention when it reads an
                // indexed record whole.
                index.chunk_length = kRecordPrefixSize + body.size();
                index.compression = r->compression;
                index.compressed_size = r->records.size();
                index.uncompressed_size = r->uncompressed_size;
                summary_.chunk_indexes.push_back(std::move(index));
                stats.chunk_count += 1;
            }
            break;
        case Opcode::Attachment:
            if (auto r = parse_attachment(body)) {
                summary_.attachment_indexes.push_back({record->offset, kRecordPrefixSize + body.size(),
                                                       r->log_time, r->create_time, r->data.size(), r->name,
                                                       r->media_type});
                stats.attachment_count += 1;
            }
            break;
        case Opcode::Metadata:
            if (auto r = parse_metadata(body)) {
                summary_.metadata_indexes.push_back(
                    {record->offset, kRecordPrefixSize + body.size(), r->name});
                stats.metadata_count += 1;
            }
            break;
        default:
            break;
        }
    }
    // Schema ids are 16-bit and 0 is never stored, so the map holds at most 65535 entries, which
    // is exactly 0xFFFF.
    stats.schema_count = std::uint16_t(std::min<std::size_t>(summary_.schemas.size(), 0xFFFF));
    stats.channel_count = std::uint32_t(summary_.channels.size());
    summary_.statistics = stats;
    // Keeps read_metadata() off its index path after a scan.
    summary_.from_summary_section = false;
    return Status::success();
}

// Each message is resolved against the definitions as they stand at its place in the file. Channel
// and Schema records overwrite entries on the way, so a summary read earlier supplies the starting
// values, not the final word.
Status Reader::read_messages(const MessageCallback& on_message, const ProblemCallback& on_problem,
                             TimeRange range) {
    if (!input_) return Status::failure(StatusCode::NotOpen, "the reader is not open");
    RecordReaderOptions options;
    options.stop_at_data_end = true;
    std::map<std::uint16_t, Schema> schemas;
    std::map<std::uint16_t, Channel> channels;
    if (summary_read_) {
        schemas = summary_.schemas;
        channels = summary_.channels;
        for (const auto& index : summary_.chunk_indexes)
            options.resync_offsets.push_back(index.chunk_start_offset);
        // With every channel known up front, chunks outside the range need not be unpacked.
        options.chunk_filter = [range](const Chunk& chunk, std::uint64_t) {
            // Times of 0 and 0 do not say what the chunk covers, so it is let through and its
            // messages are tested one by one.
            if (chunk.message_start_time == 0 && chunk.message_end_time == 0) return true;
            // The end is exclusive and the maximum value means no end. For a range of 100 to 200,
            // a chunk spanning 50-99 or 200-300 is dropped, while 150-250 is kept and its later
            // messages are left to the per-message test.
            return !(chunk.message_end_time < range.start ||
                     (range.end != std::numeric_limits<std::uint64_t>::max() &&
                      chunk.message_start_time >= range.end));
        };
    }
    std::uint64_t unknown_channel_messages = 0;
    RecordReader records(*input_, options, on_problem);
    while (auto record = records.next()) {
        const ByteSpan body = record->body;
        switch (static_cast<Opcode>(record->opcode)) {
        case Opcode::Schema:
            if (auto r = parse_schema(body); r && r->id != 0) schemas[r->id] = std::move(*r);
            break;
        case Opcode::Channel:
            if (auto r = parse_channel(body)) channels[r->id] = std::move(*r);
            break;
        case Opcode::Message: {
            auto message = parse_message(body);
            if (!message) {
                report(on_problem, StatusCode::InvalidRecord, "malformed message record");
                break;
            }
            // Tested before the channel lookup, so messages outside the range do not count as
            // messages on undefined channels.
            if (!range.contains(message->log_time)) break;
            auto channel = channels.find(message->channel_id);
            if (channel == channels.end()) {
                // Only the first such message is reported by itself. Five of them give this report
                // and a closing one that says 5, the first included; a single one gives no closing
                // report.
                if (unknown_channel_messages++ == 0) {
                    report(on_problem, StatusCode::InvalidRecord,
                           "message on channel " + std::to_string(message->channel_id) +
                               " that the file never defines");
                }
                break;
            }
            auto schema = schemas.find(channel->second.schema_id);
            // The schema pointer refers to an entry of the local map, which a later Schema record
            // may overwrite and which is gone when the call returns, so the callback must not keep
            // it.
            on_message(
                MessageView{*message, channel->second, schema == schemas.end() ? nullptr : &schema->second});
            break;
        }
        default:
            break;
        }
    }
    if (unknown_channel_messages > 1) {
        report(on_problem, StatusCode::InvalidRecord,
               std::to_string(unknown_channel_messages) + " messages on undefined channels were skipped");
    }
    return Status::success();
}

Status Reader::read_metadata(const MetadataCallback& on_metadata, const ProblemCallback& on_problem) {
    if (!input_) return Status::failure(StatusCode::NotOpen, "the reader is not open");
    // An empty index does not prove that the file holds no metadata, so that case is scanned too.
    if (summary_read_ && summary_.from_summary_section && !summary_.metadata_indexes.empty()) {
        // Fast path through the index; when an entry does not lead to a metadata record the
        // index cannot be trusted and the data section is scanned instead.
        std::vector<Metadata> found;
        ByteVector bytes;
        bool index_ok = true;
        for (const auto& index : summary_.metadata_indexes) {
            const std::uint64_t size = input_->size();
            // Offset is tested first so that `size - index.offset` cannot wrap. In a 1000-byte
            // file, offset 990 with length 20 fails since only 10 bytes remain. The minimum length
            // ensures that the opcode byte and the prefix skipped below exist.
            if (index.offset > size || index.length > size - index.offset ||
                index.length < kRecordPrefixSize) {
                index_ok = false;
                break;
            }
            bytes.resize(std::size_t(index.length));
            std::optional<Metadata> r;
            // The buffer is reused between entries, so its first byte means something only after
            // this read has succeeded.
            if (input_->read(index.offset, bytes.size(), bytes.data()) &&
                bytes[0] == std::uint8_t(Opcode::Metadata)) {
                r = parse_metadata(ByteSpan(bytes).subspan(kRecordPrefixSize));
            }
            if (!r) {
                index_ok = false;
                break;
            }
            found.push_back(std::move(*r));
        }
        if (index_ok) {
            // Nothing is handed out until every entry has parsed. Calling back inside the loop
            // would deliver the earlier records twice whenever a later entry forced the scan.
            for (const auto& m : found) on_metadata(m);
            return Status::success();
        }
        report(on_problem, StatusCode::InvalidRecord,
               "the metadata index does not match the file; scanning the file instead");
    }
    RecordReaderOptions options;
    // Metadata records lie outside chunks, so unpacking chunks would be wasted work.
    options.expand_chunks = false;
    options.stop_at_data_end = true;
    RecordReader records(*input_, options, on_problem);
    while (auto record = records.next()) {
        if (record->opcode != std::uint8_t(Opcode::Metadata)) continue;
        // Here a malformed record is reported and passed over, whereas on the index path it sends
        // the whole call to this scan.
        if (auto r = parse_metadata(record->body))
            on_metadata(*r);
        else
            report(on_problem, StatusCode::InvalidRecord,
                   "malformed metadata record at offset " + std::to_string(record->offset));
    }
    return Status::success();
}

}  // namespace zavrin::mcap
