#pragma once

// How much room is left where sessions are written: a number, a recording-time estimate and
// an operator text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zavrin::recording {

struct FreeSpaceEstimate {
    std::optional<std::uint64_t> free_bytes;  // available to the current user; empty when unknown
    std::optional<double> seconds_left;       // empty when unknown or the rate is unusable
};

// Bytes available on the volume holding `path` or its nearest existing ancestor; empty when
// unknown (never an exception, never a made-up zero).
std::optional<std::uint64_t> free_space_at(const std::filesystem::path& path);

FreeSpaceEstimate estimate_recording_time(const std::filesystem::path& path, double bytes_per_second);
// The same from free bytes already measured (empty: unknown).
FreeSpaceEstimate estimate_recording_time(std::optional<std::uint64_t> free_bytes, double bytes_per_second);
std::string free_space_text(const FreeSpaceEstimate& estimate);
// Free bytes as the operator reads them, rounded down so that room is never overstated:
// megabytes below a gigabyte, where "0.0 GB" would say nothing ("29 MB", "61.1 GB"). Every
// read-out of the room left words it so, and they agree.
std::string free_amount_text(std::uint64_t bytes);

// True when a file could be created at `path`, once its missing folders are made: the nearest
// existing ancestor is a folder that accepts new files.
bool can_create_under(const std::filesystem::path& path);

// True when the free space is unknown or at least `minimum_bytes`.
bool has_free_space(const std::filesystem::path& path, std::uint64_t minimum_bytes);

// The free-space lookup the recorder uses; tests put a fake one in its place.
using FreeSpaceFunction = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

}  // namespace zavrin::recording
