/*
 * Converts record bodies between structs and their little-endian layout. The serialize() overloads
 * append fields through ByteWriter, and the parse functions read them back in the same order
 * through ByteCursor, so a change of order or width has to be made on both sides. Opcode and
 * length prefix are not handled here. ByteCursor remembers its first failure and returns zeros or
 * empty values from then on, which lets a parser read all its fields before checking once.
 */
#include "mcap/records.hpp"

#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

#include <cstring>

namespace zavrin::mcap {

// Takes the raw byte because a file may hold opcodes outside the enum; those fall through the
// switch to "unknown".
const char* opcode_name(std::uint8_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::Header:
        return "Header";
    case Opcode::Footer:
        return "Footer";
    case Opcode::Schema:
        return "Schema";
    case Opcode::Channel:
        return "Channel";
    case Opcode::Message:
        return "Message";
    case Opcode::Chunk:
        return "Chunk";
    case Opcode::MessageIndex:
        return "MessageIndex";
    case Opcode::ChunkIndex:
        return "ChunkIndex";
    case Opcode::Attachment:
        return "Attachment";
    case Opcode::AttachmentIndex:
        return "AttachmentIndex";
    case Opcode::Statistics:
        return "Statistics";
    case Opcode::Metadata:
        return "Metadata";
    case Opcode::MetadataIndex:
        return "MetadataIndex";
    case Opcode::SummaryOffset:
        return "SummaryOffset";
    case Opcode::DataEnd:
        return "DataEnd";
    }
    return "unknown";
}

// ---- ByteWriter ----

void ByteWriter::u16(std::uint16_t v) {
    platform::append_u16_le(out_, v);
}

void ByteWriter::u32(std::uint32_t v) {
    platform::append_u32_le(out_, v);
}

void ByteWriter::u64(std::uint64_t v) {
    platform::append_u64_le(out_, v);
}

// The length is a byte count without a terminator and is cast to 32 bits, so a string must stay
// below 4 GiB.
void ByteWriter::string(const std::string& s) {
    u32(std::uint32_t(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
}

// The prefix counts the bytes of all entries, not the entries. It is written as 0 and patched once
// they are in place: for a single pair "a", "b" they take 4 + 1 + 4 + 1 = 10 bytes, and 14 - 0 - 4
// gives 10 in an empty buffer.
void ByteWriter::string_map(const KeyValueMap& map) {
    const std::size_t at = out_.size();
    u32(0);
    for (const auto& [key, value] : map) {
        string(key);
        string(value);
    }
    patch_u32(at, std::uint32_t(out_.size() - at - 4));
}

void ByteWriter::u16_u64_map(const std::map<std::uint16_t, std::uint64_t>& map) {
    // Entries have a fixed size of 2 + 8 bytes, so the byte length is known up front: 3 entries
    // give 30.
    u32(std::uint32_t(map.size() * 10));
    for (const auto& [key, value] : map) {
        u16(key);
        u64(value);
    }
}

// `at` is an index into the whole buffer, and its four bytes must already have been written;
// nothing is appended or checked here.
void ByteWriter::patch_u32(std::size_t at, std::uint32_t v) {
    platform::store_le(out_.data() + at, v);
}

void ByteWriter::patch_u64(std::size_t at, std::uint64_t v) {
    platform::store_le(out_.data() + at, v);
}

// ---- ByteCursor ----

std::uint8_t ByteCursor::u8() {
    const ByteSpan s = take(1);
    // A 0 can be a real value or a failed read; only ok() tells them apart.
    return s.empty() ? 0 : s[0];
}

std::uint16_t ByteCursor::u16() {
    const ByteSpan s = take(2);
    return s.empty() ? 0 : platform::load_le<std::uint16_t>(s.data());
}

std::uint32_t ByteCursor::u32() {
    const ByteSpan s = take(4);
    return s.empty() ? 0 : platform::load_le<std::uint32_t>(s.data());
}

std::uint64_t ByteCursor::u64() {
    const ByteSpan s = take(8);
    return s.empty() ? 0 : platform::load_le<std::uint64_t>(s.data());
}

// All reads go through here, so this is the one bounds check. `pos_` never passes the end, so the
// subtraction cannot wrap, while `pos_ + n` could for a huge `n`. With 10 bytes and `pos_` at 8,
// take(4) fails because 4 > 2, and the position stays at 8. take(0) succeeds with an empty span as
// long as no earlier read failed.
ByteSpan ByteCursor::take(std::uint64_t n) {
    if (!ok_ || n > data_.size() - pos_) {
        ok_ = false;
        return {};
    }
    const ByteSpan s = data_.subspan(pos_, std::size_t(n));
    pos_ += std::size_t(n);
    return s;
}

std::string ByteCursor::string() {
    // If the length itself does not fit, `n` is 0 and the following take() still fails, so the
    // result is an empty string with ok() false.
    const std::uint32_t n = u32();
    const ByteSpan s = take(n);
    return ok_ ? std::string(reinterpret_cast<const char*>(s.data()), s.size()) : std::string();
}

std::optional<KeyValueMap> ByteCursor::string_map() {
    const std::uint32_t n = u32();
    // A cursor of its own confines the entries to the map's bytes, so a bad entry length cannot
    // reach into the fields after the map.
    ByteCursor inner(take(n));
    if (!ok_) return std::nullopt;
    KeyValueMap map;
    while (inner.ok() && inner.remaining() > 0) {
        std::string key = inner.string();
        std::string value = inner.string();
        // For a repeated key the last value wins.
        if (inner.ok()) map.insert_or_assign(std::move(key), std::move(value));
    }
    // An overrun inside the map leaves the outer cursor ok, so callers must test the returned
    // optional as well as ok().
    if (!inner.ok()) return std::nullopt;
    return map;
}

std::optional<std::map<std::uint16_t, std::uint64_t>> ByteCursor::u16_u64_map() {
    const std::uint32_t n = u32();
    ByteCursor inner(take(n));
    // Any length that is not a whole number of entries is refused, and unlike string_map() this
    // also fails the outer cursor. The loop below can then rely on 10 bytes for each pass.
    if (!ok_ || n % 10 != 0) {
        ok_ = false;
        return std::nullopt;
    }
    std::map<std::uint16_t, std::uint64_t> map;
    while (inner.remaining() > 0) {
        // Read in a statement of its own because the order in which function arguments are
        // evaluated is not fixed; both reads inside one call could swap key and value.
        const std::uint16_t key = inner.u16();
        map.insert_or_assign(key, inner.u64());
    }
    return map;
}

ByteSpan ByteCursor::rest() {
    // After a failure remaining() is 0 and take() still returns an empty span, so the failure is
    // kept.
    return take(remaining());
}

// ---- serialise ----

void serialize(ByteWriter& w, const Header& r) {
    w.string(r.profile);
    w.string(r.library);
}

void serialize(ByteWriter& w, const Footer& r) {
    w.u64(r.summary_start);
    w.u64(r.summary_offset_start);
    w.u32(r.summary_crc);
}

void serialize(ByteWriter& w, const Schema& r) {
    w.u16(r.id);
    w.string(r.name);
    w.string(r.encoding);
    // Schema data carries a 32-bit length, whereas attachment data has a 64-bit one.
    w.u32(std::uint32_t(r.data.size()));
    w.bytes(r.data);
}

void serialize(ByteWriter& w, const Channel& r) {
    w.u16(r.id);
    w.u16(r.schema_id);
    w.string(r.topic);
    w.string(r.message_encoding);
    w.string_map(r.metadata);
}

void serialize(ByteWriter& w, const Message& r) {
    w.u16(r.channel_id);
    w.u32(r.sequence);
    w.u64(r.log_time);
    w.u64(r.publish_time);
    // The payload has no length of its own: it runs to the end of the body, so nothing may be
    // written after it.
    w.bytes(r.data);
}

void serialize(ByteWriter& w, const MessageIndex& r) {
    w.u16(r.channel_id);
    // A byte length again, at 16 bytes per entry: 3 entries give 48.
    w.u32(std::uint32_t(r.records.size() * 16));
    for (const auto& e : r.records) {
        w.u64(e.log_time);
        w.u64(e.offset);
    }
}

void serialize(ByteWriter& w, const ChunkIndex& r) {
    w.u64(r.message_start_time);
    w.u64(r.message_end_time);
    w.u64(r.chunk_start_offset);
    w.u64(r.chunk_length);
    w.u16_u64_map(r.message_index_offsets);
    w.u64(r.message_index_length);
    w.string(r.compression);
    w.u64(r.compressed_size);
    w.u64(r.uncompressed_size);
}

void serialize(ByteWriter& w, const Attachment& r, bool with_crc) {
    // The buffer may already hold earlier output, so the CRC has to start where this body begins.
    const std::size_t start = w.size();
    w.u64(r.log_time);
    w.u64(r.create_time);
    w.string(r.name);
    w.string(r.media_type);
    w.u64(r.data.size());
    w.bytes(r.data);
    // The CRC covers every field before it.
    const ByteVector& out = w.buffer();
    // The CRC is computed before u32() appends, so its own four bytes are not covered.
    // parse_attachment() takes 0 as no CRC.
    w.u32(with_crc ? platform::crc32(out.data() + start, out.size() - start) : 0);
}

void serialize(ByteWriter& w, const AttachmentIndex& r) {
    w.u64(r.offset);
    w.u64(r.length);
    w.u64(r.log_time);
    w.u64(r.create_time);
    w.u64(r.data_size);
    w.string(r.name);
    w.string(r.media_type);
}

void serialize(ByteWriter& w, const Statistics& r) {
    w.u64(r.message_count);
    w.u16(r.schema_count);
    w.u32(r.channel_count);
    w.u32(r.attachment_count);
    w.u32(r.metadata_count);
    w.u32(r.chunk_count);
    w.u64(r.message_start_time);
    w.u64(r.message_end_time);
    w.u16_u64_map(r.channel_message_counts);
}

void serialize(ByteWriter& w, const Metadata& r) {
    w.string(r.name);
    w.string_map(r.metadata);
}

void serialize(ByteWriter& w, const MetadataIndex& r) {
    w.u64(r.offset);
    w.u64(r.length);
    w.string(r.name);
}

void serialize(ByteWriter& w, const SummaryOffset& r) {
    w.u8(r.group_opcode);
    w.u64(r.group_start);
    w.u64(r.group_length);
}

void serialize(ByteWriter& w, const DataEnd& r) {
    // RecordReader skips the data section check when this value is 0.
    w.u32(r.data_section_crc);
}

// ---- parse ----

std::optional<Header> parse_header(ByteSpan body) {
    ByteCursor c(body);
    Header r;
    r.profile = c.string();
    r.library = c.string();
    if (!c.ok()) return std::nullopt;
    return r;
}

// The three fields take 8 + 8 + 4 = 20 bytes, the value of `kFooterBodySize`.
std::optional<Footer> parse_footer(ByteSpan body) {
    ByteCursor c(body);
    Footer r;
    r.summary_start = c.u64();
    r.summary_offset_start = c.u64();
    r.summary_crc = c.u32();
    if (!c.ok()) return std::nullopt;
    return r;
}

std::optional<Schema> parse_schema(ByteSpan body) {
    ByteCursor c(body);
    Schema r;
    r.id = c.u16();
    r.name = c.string();
    r.encoding = c.string();
    const ByteSpan data = c.take(c.u32());
    if (!c.ok()) return std::nullopt;
    // Copied, so the schema stays valid after the body's buffer is reused.
    r.data.assign(data.begin(), data.end());
    return r;
}

std::optional<Channel> parse_channel(ByteSpan body) {
    ByteCursor c(body);
    Channel r;
    r.id = c.u16();
    r.schema_id = c.u16();
    r.topic = c.string();
    r.message_encoding = c.string();
    auto map = c.string_map();
    // Both tests are needed: an entry that overruns the map gives no map while the cursor itself
    // is still ok.
    if (!c.ok() || !map) return std::nullopt;
    r.metadata = std::move(*map);
    return r;
}

std::optional<Message> parse_message(ByteSpan body) {
    ByteCursor c(body);
    Message r;
    r.channel_id = c.u16();
    r.sequence = c.u32();
    r.log_time = c.u64();
    r.publish_time = c.u64();
    // The fixed fields take 2 + 4 + 8 + 8 = 22 bytes, so a 30-byte body leaves 8 for the payload.
    // Exactly 22 is a valid message with empty data. The span borrows from `body`.
    r.data = c.rest();
    if (!c.ok()) return std::nullopt;
    return r;
}

std::optional<Chunk> parse_chunk(ByteSpan body) {
    ByteCursor c(body);
    Chunk r;
    r.message_start_time = c.u64();
    r.message_end_time = c.u64();
    r.uncompressed_size = c.u64();
    r.uncompressed_crc = c.u32();
    r.compression = c.string();
    // Still compressed and borrowed from `body`, which must outlive the chunk. The uncompressed
    // size and CRC are only read here, not checked.
    r.records = c.take(c.u64());
    if (!c.ok()) return std::nullopt;
    return r;
}

std::optional<MessageIndex> parse_message_index(ByteSpan body) {
    ByteCursor c(body);
    MessageIndex r;
    r.channel_id = c.u16();
    const std::uint32_t n = c.u32();
    ByteCursor entries(c.take(n));
    if (!c.ok() || n % 16 != 0) return std::nullopt;
    // `n` has been shown to fit in the body by now, so a damaged length cannot cause an oversized
    // reservation.
    r.records.reserve(n / 16);
    while (entries.remaining() > 0) {
        MessageIndexEntry e;
        e.log_time = entries.u64();
        e.offset = entries.u64();
        r.records.push_back(e);
    }
    return r;
}

std::optional<ChunkIndex> parse_chunk_index(ByteSpan body) {
    ByteCursor c(body);
    ChunkIndex r;
    r.message_start_time = c.u64();
    r.message_end_time = c.u64();
    r.chunk_start_offset = c.u64();
    r.chunk_length = c.u64();
    // The result is kept aside until the end; if the map is bad, the cursor has failed and the
    // reads after it just give zeros.
    auto offsets = c.u16_u64_map();
    r.message_index_length = c.u64();
    r.compression = c.string();
    r.compressed_size = c.u64();
    r.uncompressed_size = c.u64();
    if (!c.ok() || !offsets) return std::nullopt;
    r.message_index_offsets = std::move(*offsets);
    return r;
}

std::optional<Attachment> parse_attachment(ByteSpan body) {
    ByteCursor c(body);
    Attachment r;
    r.log_time = c.u64();
    r.create_time = c.u64();
    r.name = c.string();
    r.media_type = c.string();
    r.data = c.take(c.u64());
    // Marks the end of the bytes the CRC covers and must be taken before the CRC is read. With a
    // one-byte name, an empty media type and 3 data bytes it is 8 + 8 + 5 + 4 + 8 + 3 = 36.
    const std::size_t crc_at = c.position();
    r.crc = c.u32();
    if (!c.ok()) return std::nullopt;
    // A mismatch gives the same empty result as a truncated body, so callers cannot tell the two
    // apart.
    if (r.crc != 0 && platform::crc32(body.data(), crc_at) != r.crc) return std::nullopt;
    return r;
}

std::optional<AttachmentIndex> parse_attachment_index(ByteSpan body) {
    ByteCursor c(body);
    AttachmentIndex r;
    r.offset = c.u64();
    r.length = c.u64();
    r.log_time = c.u64();
    r.create_time = c.u64();
    r.data_size = c.u64();
    r.name = c.string();
    r.media_type = c.string();
    if (!c.ok()) return std::nullopt;
    return r;
}

std::optional<Statistics> parse_statistics(ByteSpan body) {
    ByteCursor c(body);
    Statistics r;
    r.message_count = c.u64();
    r.schema_count = c.u16();
    r.channel_count = c.u32();
    r.attachment_count = c.u32();
    r.metadata_count = c.u32();
    r.chunk_count = c.u32();
    r.message_start_time = c.u64();
    r.message_end_time = c.u64();
    // The fields before the map take 42 bytes, so with its 4-byte length the shortest valid body
    // is 46 bytes.
    auto counts = c.u16_u64_map();
    if (!c.ok() || !counts) return std::nullopt;
    r.channel_message_counts = std::move(*counts);
    return r;
}

std::optional<Metadata> parse_metadata(ByteSpan body) {
    ByteCursor c(body);
    Metadata r;
    r.name = c.string();
    auto map = c.string_map();
    if (!c.ok() || !map) return std::nullopt;
    r.metadata = std::move(*map);
    return r;
}

std::optional<MetadataIndex> parse_metadata_index(ByteSpan body) {
    ByteCursor c(body);
    MetadataIndex r;
    r.offset = c.u64();
    r.length = c.u64();
    r.name = c.string();
    if (!c.ok()) return std::nullopt;
    return r;
}

std::optional<SummaryOffset> parse_summary_offset(ByteSpan body) {
    ByteCursor c(body);
    SummaryOffset r;
    // The opcode is kept as a raw byte and not checked against the enum.
    r.group_opcode = c.u8();
    r.group_start = c.u64();
    r.group_length = c.u64();
    if (!c.ok()) return std::nullopt;
    return r;
}

// A body shorter than four bytes gives nothing, and RecordReader then skips the CRC comparison.
std::optional<DataEnd> parse_data_end(ByteSpan body) {
    ByteCursor c(body);
    DataEnd r;
    r.data_section_crc = c.u32();
    if (!c.ok()) return std::nullopt;
    return r;
}

}  // namespace zavrin::mcap
