#pragma once

#include "import/ros2_bag/import_result.hpp"

#include <filesystem>
#include <string>

namespace zavrin::ros2_bag {

// The operator's lines about an import, without locale.
inline constexpr const char* importing_text = "Importing (large bags can take a while)...";
std::string import_progress_text(const ImportResult& result);
// The line once the import has ended: the counts and "-- loading..." when it succeeded,
// "Import failed: <message>" otherwise; either way with the topics it did not read and why, and
// the points it could not time.
std::string import_finished_text(const ImportResult& result);
// The session file an import of `source` writes: the source path's text with ".zavrin.mcap".
std::filesystem::path import_output_path(const std::filesystem::path& source);

}  // namespace zavrin::ros2_bag
