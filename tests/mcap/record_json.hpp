#pragma once

// Turns MCAP records into the JSON form of the conformance suite's record lists:
// {"type": ..., "fields": [[name, value], ...]} with fields sorted by name, integers as decimal
// strings, byte arrays as arrays of decimal strings and maps as objects.

#include "mcap/record_reader.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace zavrin::mcap::testing {

std::optional<nlohmann::json> record_to_json(const RecordView& record);

// Every record of a file in the conformance suite's streamed view: records inside chunks in
// place, chunk and message-index records left out.
nlohmann::json read_streamed_records(Input& input, std::vector<std::string>* problems);

}  // namespace zavrin::mcap::testing
