/*
 * Finds the room and write access for a path that may not exist yet by climbing to its nearest
 * existing ancestor and asking the platform there. The byte count feeds a recording-time estimate,
 * which is then worded for the operator. An unknown amount stays an empty optional on the way: it
 * gives no time estimate, gets its own wording and passes the minimum check.
 */
#include "recording/free_space.hpp"

#include "platform/disk_space.hpp"

#include <cmath>
#include <cstdio>

namespace zavrin::recording {

std::optional<std::uint64_t> free_space_at(const std::filesystem::path& start) {
    std::filesystem::path path = start;
    while (!path.empty()) {
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        // A status error is treated like a missing entry, so the climb goes on to the parent.
        if (!ec && std::filesystem::exists(status)) return platform::free_disk_bytes(path);
        const std::filesystem::path parent = path.parent_path();
        // A root is its own parent, so without this exit the loop would not end. A relative path
        // such as "a/b" shrinks to "a" and then to the empty path, which ends the loop instead.
        if (parent == path) return std::nullopt;  // the root was reached
        path = parent;
    }
    return std::nullopt;
}

bool can_create_under(const std::filesystem::path& start) {
    for (std::filesystem::path path = start; !path.empty();) {
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        // A file where a folder of the path should be blocks it as surely as a missing right.
        if (!ec && std::filesystem::exists(status)) return platform::folder_accepts_new_files(path);
        const std::filesystem::path parent = path.parent_path();
        if (parent == path) return false;
        path = parent;
    }
    return false;
}

FreeSpaceEstimate estimate_recording_time(const std::filesystem::path& path, double bytes_per_second) {
    return estimate_recording_time(free_space_at(path), bytes_per_second);
}

FreeSpaceEstimate estimate_recording_time(std::optional<std::uint64_t> free_bytes, double bytes_per_second) {
    FreeSpaceEstimate estimate;
    estimate.free_bytes = free_bytes;
    // A NaN rate fails the first comparison and an infinite one the second; either leaves the time
    // empty.
    if (estimate.free_bytes && bytes_per_second > 0.0 && std::isfinite(bytes_per_second)) {
        estimate.seconds_left = double(*estimate.free_bytes) / bytes_per_second;
    }
    return estimate;
}

std::string free_space_text(const FreeSpaceEstimate& estimate) {
    if (!estimate.free_bytes) return "Free space unknown for this location";
    const std::string free = free_amount_text(*estimate.free_bytes);
    char text[160];
    if (!estimate.seconds_left) {
        std::snprintf(text, sizeof text, "%s free", free.c_str());
    } else if (*estimate.seconds_left < 3600.0) {
        // The cast drops the fraction: 3599 seconds read as 59 min, and anything under a minute as
        // 0 min.
        std::snprintf(text, sizeof text, "%s free, about %d min of recording left", free.c_str(),
                      int(*estimate.seconds_left / 60.0));
    } else {
        std::snprintf(text, sizeof text, "%s free, about %.1f h of recording left", free.c_str(),
                      *estimate.seconds_left / 3600.0);
    }
    return text;
}

std::string free_amount_text(std::uint64_t bytes) {
    char text[48];
    if (bytes < 1'073'741'824ull) {
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes / 1'048'576ull));
    } else {
        // Dividing by 1024 first keeps the product with 10 within 64 bits for any input. For
        // 1,610,612,736 bytes this gives 1,572,864, then 15,728,640, then 15 tenths, shown as "1.5
        // GB".
        const std::uint64_t tenths = bytes / 1024 * 10 / 1'048'576;
        std::snprintf(text, sizeof text, "%llu.%llu GB", static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
    }
    return text;
}

bool has_free_space(const std::filesystem::path& path, std::uint64_t minimum_bytes) {
    const auto free = free_space_at(path);
    return !free || *free >= minimum_bytes;
}

}  // namespace zavrin::recording
