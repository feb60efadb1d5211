#pragma once

// The MCAP record types and their byte layout: serialising a record body and parsing one back.
// Parsers accept extra bytes after the known fields (later format versions may add fields) and
// return nothing when a field runs past the end of the body.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::mcap {

using ByteVector = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using KeyValueMap = std::map<std::string, std::string>;

inline constexpr std::uint8_t kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
inline constexpr std::uint64_t kRecordPrefixSize = 9;  // opcode + uint64 length
inline constexpr std::uint64_t kFooterBodySize = 20;

enum class Opcode : std::uint8_t {
    Header = 0x01,
    Footer = 0x02,
    Schema = 0x03,
    Channel = 0x04,
    Message = 0x05,
    Chunk = 0x06,
    MessageIndex = 0x07,
    ChunkIndex = 0x08,
    Attachment = 0x09,
    AttachmentIndex = 0x0A,
    Statistics = 0x0B,
    Metadata = 0x0C,
    MetadataIndex = 0x0D,
    SummaryOffset = 0x0E,
    DataEnd = 0x0F,
};

const char* opcode_name(std::uint8_t opcode);

struct Header {
    std::string profile;
    std::string library;
};

struct Footer {
    std::uint64_t summary_start = 0;
    std::uint64_t summary_offset_start = 0;
    std::uint32_t summary_crc = 0;
};

struct Schema {
    std::uint16_t id = 0;
    std::string name;
    std::string encoding;
    ByteVector data;
};

struct Channel {
    std::uint16_t id = 0;
    std::uint16_t schema_id = 0;
    std::string topic;
    std::string message_encoding;
    KeyValueMap metadata;
};

// A message as written or read: `data` is borrowed (from the caller when writing, from the
// reader's buffer while a read callback runs).
struct Message {
    std::uint16_t channel_id = 0;
    std::uint32_t sequence = 0;
    std::uint64_t log_time = 0;
    std::uint64_t publish_time = 0;
    ByteSpan data;
};

struct Chunk {
    std::uint64_t message_start_time = 0;
    std::uint64_t message_end_time = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t uncompressed_crc = 0;
    std::string compression;
    ByteSpan records;  // borrowed, still compressed
};

struct MessageIndexEntry {
    std::uint64_t log_time = 0;
    std::uint64_t offset = 0;
};

struct MessageIndex {
    std::uint16_t channel_id = 0;
    std::vector<MessageIndexEntry> records;
};

struct ChunkIndex {
    std::uint64_t message_start_time = 0;
    std::uint64_t message_end_time = 0;
    std::uint64_t chunk_start_offset = 0;
    std::uint64_t chunk_length = 0;
    std::map<std::uint16_t, std::uint64_t> message_index_offsets;
    std::uint64_t message_index_length = 0;
    std::string compression;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
};

struct Attachment {
    std::uint64_t log_time = 0;
    std::uint64_t create_time = 0;
    std::string name;
    std::string media_type;
    ByteSpan data;  // borrowed
    std::uint32_t crc = 0;
};

struct AttachmentIndex {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t log_time = 0;
    std::uint64_t create_time = 0;
    std::uint64_t data_size = 0;
    std::string name;
    std::string media_type;
};

struct Statistics {
    std::uint64_t message_count = 0;
    std::uint16_t schema_count = 0;
    std::uint32_t channel_count = 0;
    std::uint32_t attachment_count = 0;
    std::uint32_t metadata_count = 0;
    std::uint32_t chunk_count = 0;
    std::uint64_t message_start_time = 0;
    std::uint64_t message_end_time = 0;
    std::map<std::uint16_t, std::uint64_t> channel_message_counts;
};

struct Metadata {
    std::string name;
    KeyValueMap metadata;
};

struct MetadataIndex {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string name;
};

struct SummaryOffset {
    std::uint8_t group_opcode = 0;
    std::uint64_t group_start = 0;
    std::uint64_t group_length = 0;
};

struct DataEnd {
    std::uint32_t data_section_crc = 0;
};

// Appends little-endian values to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(ByteVector& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void bytes(ByteSpan data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void string(const std::string& s);  // uint32 length + bytes
    void string_map(const KeyValueMap& map);
    void u16_u64_map(const std::map<std::uint16_t, std::uint64_t>& map);
    std::size_t size() const { return out_.size(); }
    const ByteVector& buffer() const { return out_; }
    // Overwrites a uint32/uint64 placed earlier (length prefixes known only afterwards).
    void patch_u32(std::size_t at, std::uint32_t v);
    void patch_u64(std::size_t at, std::uint64_t v);

private:
    ByteVector& out_;
};

// Reads little-endian values from a bounded span; a read that does not fit clears `ok` and
// every later read fails too, so a parser checks `ok` once at the end.
class ByteCursor {
public:
    explicit ByteCursor(ByteSpan data) : data_(data) {}
    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::size_t position() const { return pos_; }
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    ByteSpan take(std::uint64_t n);
    std::string string();
    std::optional<KeyValueMap> string_map();
    std::optional<std::map<std::uint16_t, std::uint64_t>> u16_u64_map();
    ByteSpan rest();

private:
    ByteSpan data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Record bodies (without opcode and length prefix).
void serialize(ByteWriter& w, const Header& r);
void serialize(ByteWriter& w, const Footer& r);
void serialize(ByteWriter& w, const Schema& r);
void serialize(ByteWriter& w, const Channel& r);
void serialize(ByteWriter& w, const Message& r);
void serialize(ByteWriter& w, const MessageIndex& r);
void serialize(ByteWriter& w, const ChunkIndex& r);
void serialize(ByteWriter& w, const AttachmentIndex& r);
void serialize(ByteWriter& w, const Statistics& r);
void serialize(ByteWriter& w, const Metadata& r);
void serialize(ByteWriter& w, const MetadataIndex& r);
void serialize(ByteWriter& w, const SummaryOffset& r);
void serialize(ByteWriter& w, const DataEnd& r);
// Attachment bodies end with a CRC of the preceding fields; `with_crc` false writes 0 there.
void serialize(ByteWriter& w, const Attachment& r, bool with_crc);

std::optional<Header> parse_header(ByteSpan body);
std::optional<Footer> parse_footer(ByteSpan body);
std::optional<Schema> parse_schema(ByteSpan body);
std::optional<Channel> parse_channel(ByteSpan body);
std::optional<Message> parse_message(ByteSpan body);
std::optional<Chunk> parse_chunk(ByteSpan body);
std::optional<MessageIndex> parse_message_index(ByteSpan body);
std::optional<ChunkIndex> parse_chunk_index(ByteSpan body);
std::optional<Attachment> parse_attachment(ByteSpan body);
std::optional<AttachmentIndex> parse_attachment_index(ByteSpan body);
std::optional<Statistics> parse_statistics(ByteSpan body);
std::optional<Metadata> parse_metadata(ByteSpan body);
std::optional<MetadataIndex> parse_metadata_index(ByteSpan body);
std::optional<SummaryOffset> parse_summary_offset(ByteSpan body);
std::optional<DataEnd> parse_data_end(ByteSpan body);

}  // namespace zavrin::mcap
