/*
 * Parses a record's body according to its opcode and rebuilds it as JSON, with small helpers that
 * give integers, byte runs and maps their text forms and one that puts the fields in order.
 * Reading a whole input runs this conversion over the records in the order the reader yields them,
 * after two opcodes have been skipped. A failed conversion does not stop the loop: the record is
 * left out and a message goes to the caller's problem list, the same list that receives the
 * reader's own messages. Passing a null list drops both kinds of message.
 */
#include "record_json.hpp"

#include <string>

namespace zavrin::mcap::testing {

namespace {

using nlohmann::json;

// Many JSON readers hold numbers as doubles, which are exact only up to 2^53, so a 64-bit value
// travels as text to keep all its digits. Narrower unsigned fields widen to 64 bits on the way in.
json num(std::uint64_t v) {
    return std::to_string(v);
}

json bytes(ByteSpan data) {
    // Starting from an explicit array makes empty data come out as [] instead of null. The two
    // bytes 0 and 255 become ["0", "255"].
    json a = json::array();
    for (std::uint8_t b : data) a.push_back(std::to_string(b));
    return a;
}

json string_map(const KeyValueMap& map) {
    // An explicit object, so that an empty map is {} and compares equal to an expected {}, which
    // null would not.
    json o = json::object();
    for (const auto& [k, v] : map) o[k] = v;
    return o;
}

json id_map(const std::map<std::uint16_t, std::uint64_t>& map) {
    json o = json::object();
    // JSON object keys have to be strings, so the ids are converted as well as the counts or
    // offsets. The object then orders its keys as text: "10" comes ahead of "2".
    for (const auto& [k, v] : map) o[std::to_string(k)] = std::to_string(v);
    return o;
}

// Sorting here means the callers need not list their fields in order. The vector is taken by
// value, so the sort works on this function's own copy. Names within a record must differ, since
// std::sort promises no order between equal ones.
json record(const char* type, std::vector<std::pair<std::string, json>> fields) {
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json f = json::array();
    for (auto& [name, value] : fields) f.push_back(json::array({name, value}));
    // Both inner lists are pairs that start with a string, which makes nlohmann::json build an
    // object here and not an array of arrays.
    return json{{"type", type}, {"fields", f}};
}

}  // namespace

// Gives nullopt both when the body does not parse and when the opcode has no case here, so a
// caller that must tell the two apart has to look at the opcode itself.
std::optional<json> record_to_json(const RecordView& view) {
    const ByteSpan b = view.body;
    switch (static_cast<Opcode>(view.opcode)) {
    case Opcode::Header: {
        auto r = parse_header(b);
        if (!r) return std::nullopt;
        return record("Header", {{"library", r->library}, {"profile", r->profile}});
    }
    case Opcode::Footer: {
        auto r = parse_footer(b);
        if (!r) return std::nullopt;
        return record("Footer", {{"summary_crc", num(r->summary_crc)},
                                 {"summary_offset_start", num(r->summary_offset_start)},
                                 {"summary_start", num(r->summary_start)}});
    }
    case Opcode::Schema: {
        auto r = parse_schema(b);
        if (!r) return std::nullopt;
        // Schema data is shown as a byte list even where it happens to be readable text; encoding
        // and name stay plain strings.
        return record(
            "Schema",
            {{"data", bytes(r->data)}, {"encoding", r->encoding}, {"id", num(r->id)}, {"name", r->name}});
    }
    case Opcode::Channel: {
        auto r = parse_channel(b);
        if (!r) return std::nullopt;
        return record("Channel", {{"id", num(r->id)},
                                  {"message_encoding", r->message_encoding},
                                  {"metadata", string_map(r->metadata)},
                                  {"schema_id", num(r->schema_id)},
                                  {"topic", r->topic}});
    }
    case Opcode::Message: {
        auto r = parse_message(b);
        if (!r) return std::nullopt;
        return record("Message", {{"channel_id", num(r->channel_id)},
                                  {"data", bytes(r->data)},
                                  {"log_time", num(r->log_time)},
                                  {"publish_time", num(r->publish_time)},
                                  {"sequence", num(r->sequence)}});
    }
    case Opcode::ChunkIndex: {
        auto r = parse_chunk_index(b);
        if (!r) return std::nullopt;
        // The offsets are keyed by a 16-bit id, hence id_map; string_map takes maps whose values
        // are already text.
        return record("ChunkIndex", {{"chunk_length", num(r->chunk_length)},
                                     {"chunk_start_offset", num(r->chunk_start_offset)},
                                     {"compressed_size", num(r->compressed_size)},
                                     {"compression", r->compression},
                                     {"message_end_time", num(r->message_end_time)},
                                     {"message_index_length", num(r->message_index_length)},
                                     {"message_index_offsets", id_map(r->message_index_offsets)},
                                     {"message_start_time", num(r->message_start_time)},
                                     {"uncompressed_size", num(r->uncompressed_size)}});
    }
    case Opcode::Attachment: {
        auto r = parse_attachment(b);
        if (!r) return std::nullopt;
        return record("Attachment", {{"create_time", num(r->create_time)},
                                     {"data", bytes(r->data)},
                                     {"log_time", num(r->log_time)},
                                     {"media_type", r->media_type},
                                     {"name", r->name}});
    }
    case Opcode::AttachmentIndex: {
        auto r = parse_attachment_index(b);
        if (!r) return std::nullopt;
        return record("AttachmentIndex", {{"create_time", num(r->create_time)},
                                          {"data_size", num(r->data_size)},
                                          {"length", num(r->length)},
                                          {"log_time", num(r->log_time)},
                                          {"media_type", r->media_type},
                                          {"name", r->name},
                                          {"offset", num(r->offset)}});
    }
    case Opcode::Statistics: {
        auto r = parse_statistics(b);
        if (!r) return std::nullopt;
        return record("Statistics", {{"attachment_count", num(r->attachment_count)},
                                     {"channel_count", num(r->channel_count)},
                                     {"channel_message_counts", id_map(r->channel_message_counts)},
                                     {"chunk_count", num(r->chunk_count)},
                                     {"message_count", num(r->message_count)},
                                     {"message_end_time", num(r->message_end_time)},
                                     {"message_start_time", num(r->message_start_time)},
                                     {"metadata_count", num(r->metadata_count)},
                                     {"schema_count", num(r->schema_count)}});
    }
    case Opcode::Metadata: {
        auto r = parse_metadata(b);
        if (!r) return std::nullopt;
        return record("Metadata", {{"metadata", string_map(r->metadata)}, {"name", r->name}});
    }
    case Opcode::MetadataIndex: {
        auto r = parse_metadata_index(b);
        if (!r) return std::nullopt;
        return record("MetadataIndex",
                      {{"length", num(r->length)}, {"name", r->name}, {"offset", num(r->offset)}});
    }
    case Opcode::SummaryOffset: {
        auto r = parse_summary_offset(b);
        if (!r) return std::nullopt;
        return record("SummaryOffset", {{"group_length", num(r->group_length)},
                                        {"group_opcode", num(r->group_opcode)},
                                        {"group_start", num(r->group_start)}});
    }
    case Opcode::DataEnd: {
        auto r = parse_data_end(b);
        if (!r) return std::nullopt;
        return record("DataEnd", {{"data_section_crc", num(r->data_section_crc)}});
    }
    // Chunk and MessageIndex have no case and end here too, which is why read_streamed_records
    // filters them out before it converts; otherwise they would be listed as problems.
    default:
        return std::nullopt;
    }
}

nlohmann::json read_streamed_records(Input& input, std::vector<std::string>* problems) {
    // The callback holds a copy of the pointer, so the caller's vector has to outlive the reader,
    // which it does as the reader is local to this function.
    RecordReader reader(input, {}, [problems](const Status& s) {
        if (problems) problems->push_back(s.message);
    });
    json list = json::array();
    // The loop ends at the first empty result, whatever its cause. The list then holds what was
    // converted up to that point, and problems is the place to look for a reason.
    while (auto r = reader.next()) {
        // Skipped before conversion, so these two leave neither an entry in the list nor a
        // message.
        if (r->opcode == std::uint8_t(Opcode::Chunk) || r->opcode == std::uint8_t(Opcode::MessageIndex))
            continue;
        auto j = record_to_json(*r);
        // The list has no placeholder for a record that failed, so later records move up one
        // place; a comparison by index has to check problems first.
        if (j)
            list.push_back(*j);
        else if (problems)
            problems->push_back(std::string("unparsable ") + opcode_name(r->opcode));
    }
    return list;
}

}  // namespace zavrin::mcap::testing
