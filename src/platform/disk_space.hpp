#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zavrin::platform {

// Bytes that an unprivileged writer may still use on the file system holding `path` (an
// existing file or folder). Empty when the file system cannot be queried.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// True when `path` is an existing folder in which this process may create files (its
// permissions, and a file system mounted read-only, both count).
bool folder_accepts_new_files(const std::filesystem::path& path);

}  // namespace zavrin::platform
