#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zavrin::platform {

// Bytes that an unprivileged writer may still use on the file system holding `path` (an
// existing file or folder). Empty when the file system cannot be queried.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

}  // namespace zavrin::platform
