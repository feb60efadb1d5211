#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zavrin::platform {

// Writes the bytes to a new temporary file in the target's folder (created exclusively, mode
// 0644), flushes it to disk and renames it over the target, so a crash leaves either the old
// file or the new one. On failure the target is untouched, the temporary file is removed and
// `error` holds the system's reason.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           std::error_code& error);

// Copies a file the same way, but never replaces an existing target (fails with "file exists").
bool copy_file_atomically_no_replace(const std::filesystem::path& source,
                                     const std::filesystem::path& target, std::error_code& error);

}  // namespace zavrin::platform
