#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zavrin::platform {

// Flushes the folder holding `file` to disk, so that a rename or link into it survives a power
// loss. Best effort: the file is already in place when this runs, so a folder that cannot be
// synced undoes nothing.
void sync_parent_folder(const std::filesystem::path& file);

// Writes the bytes to a new temporary file in the target's folder (created exclusively, mode
// 0644), flushes it to disk, renames it over the target and flushes the folder, so a crash
// leaves either the old file or the new one. On failure the target is untouched, the temporary file is
// removed and `error` holds the system's reason.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           std::error_code& error);

// Copies a file the same way, but never replaces an existing target (fails with "file exists").
bool copy_file_atomically_no_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::error_code& error);

}  // namespace zavrin::platform
