/*
 * Answers two questions about a folder before something is written there, without throwing:
 * failures become an empty value or false.
 */
#include "platform/disk_space.hpp"

#include <unistd.h>

#include <system_error>

namespace zavrin::platform {

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::space_info info = std::filesystem::space(path, error);
    // The library marks a figure it could not determine with the largest value, which must not
    // pass for free space.
    if (error || info.available == static_cast<std::uintmax_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.available);
}

bool folder_accepts_new_files(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error) || error) {
        return false;
    }
    // Creating an entry in a folder takes both write and search permission on it.
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace zavrin::platform
