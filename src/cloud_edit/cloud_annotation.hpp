#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {

struct CloudMarker {
    std::string name;
    std::string note;
    double x = 0.0, y = 0.0, z = 0.0;
    bool operator==(const CloudMarker&) const = default;
};

// The user's declarations about one cloud, kept beside its viewer cache, never in the file.
struct CloudAnnotation {
    std::string unit;
    std::string coordinate_system;
    std::vector<CloudMarker> markers;
    bool operator==(const CloudAnnotation&) const = default;
};

std::filesystem::path annotation_path(const std::filesystem::path& cache_root,
                                      const std::filesystem::path& cloud_file);
// Never fails: what cannot be read is left out.
CloudAnnotation read_annotation(const std::filesystem::path& file);
// True when the file was replaced with the new content (through a temporary file, flushed to disk, and a
// rename).
bool write_annotation(const std::filesystem::path& file, const CloudAnnotation& annotation);

// Drops control bytes, keeps at most max_bytes, trims spaces at both ends.
std::string clean_annotation_text(std::string_view text, std::size_t max_bytes = 512);
// The same without the length limit: a coordinate-system definition is never cut.
std::string clean_coordinate_system_text(std::string_view text);
std::string percent_encode(std::string_view bytes);
std::string percent_decode(std::string_view token);

}  // namespace zavrin::desktop
