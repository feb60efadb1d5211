#pragma once

// Reading back the capture configuration record ("zavrin.capture_config") that the recorder
// writes near the start of every session file.

#include "recording/recording_sink.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::recording {

// The key/value pairs of the first "zavrin.capture_config" record in file order. Nothing when
// the file cannot be opened as MCAP or holds no readable record of that name (the records are
// scanned from the start, so a file without its summary section still yields a record that
// lies before the damage). The order of the pairs carries no meaning.
std::optional<MetadataEntries> read_capture_config_metadata(const std::filesystem::path& path);

// The key/value pairs of the first metadata record of that name in file order, found as above.
std::optional<MetadataEntries> read_metadata_record(const std::filesystem::path& path, std::string_view name);

// The value of the first pair whose key equals `key` exactly.
std::optional<std::string> find_capture_config_value(const MetadataEntries& entries, std::string_view key);

}  // namespace zavrin::recording
