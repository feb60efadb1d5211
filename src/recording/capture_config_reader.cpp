/*
 * Walks an MCAP file record by record to the first readable Metadata record with the wanted name
 * and copies its key/value pairs out. The capture configuration lookup is this same walk with a
 * fixed name, and a separate linear search then picks a single value from the pairs.
 */
#include "recording/capture_config_reader.hpp"

#include "mcap/reader.hpp"
#include "mcap/record_reader.hpp"
#include "recording/session_format.hpp"

namespace zavrin::recording {

std::optional<MetadataEntries> read_capture_config_metadata(const std::filesystem::path& path) {
    return read_metadata_record(path, kCaptureConfigRecordName);
}

std::optional<MetadataEntries> read_metadata_record(const std::filesystem::path& path,
                                                    std::string_view name) {
    mcap::Reader reader;
    if (!reader.open(path).ok()) return std::nullopt;
    mcap::Input* input = reader.input();
    if (input == nullptr) return std::nullopt;

    // Metadata records live outside chunks, so chunks are stepped over without unpacking them.
    mcap::RecordReaderOptions options;
    options.expand_chunks = false;
    options.verify_crcs = false;
    options.stop_at_data_end = true;
    mcap::RecordReader records(*input, options, {});
    std::optional<MetadataEntries> taken;
    while (!taken) {
        const auto record = records.next();
        if (!record) break;
        if (record->opcode != std::uint8_t(mcap::Opcode::Metadata)) continue;
        auto metadata = mcap::parse_metadata(record->body);
        // A record that does not parse is passed over like one with another name, so a later
        // readable record can still be the answer.
        if (!metadata || metadata->name != name) continue;
        // Set even when the record has no pairs, so an empty record ends the loop and differs from
        // nothing found.
        taken.emplace(metadata->metadata.begin(), metadata->metadata.end());
    }
    reader.close();
    return taken;
}

std::optional<std::string> find_capture_config_value(const MetadataEntries& entries, std::string_view key) {
    for (const auto& [entry_key, value] : entries) {
        if (entry_key == key) return value;
    }
    return std::nullopt;
}

}  // namespace zavrin::recording
