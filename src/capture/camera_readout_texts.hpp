#pragma once

// The colour camera's read-outs as operator texts, without Qt: the status sentence of the camera
// panel and what the camera contributes to the live map.

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::capture {

// What the bridge reads of an open camera source.
struct CameraSourceView {
    bool failed = false;
    bool opened = false;
    bool disconnected = false;
    std::uint64_t frames_seen = 0;
    std::uint64_t frames_recorded = 0;
};

std::string camera_status_text(bool enabled, bool device_listed, const std::string& error,
                               const std::optional<CameraSourceView>& source);

// The mapping worker's camera counters.
struct CameraMappingCounts {
    std::uint64_t frames_in = 0;
    std::uint64_t frames_used = 0;
    std::uint64_t coloured_points = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t before_lidar = 0;
    std::uint64_t dropped = 0;
    std::uint64_t refused = 0;
    bool intrinsics_known = false;
};

std::string camera_mapping_summary(bool enabled, bool live_source, const CameraMappingCounts& counts,
                                   bool extrinsic_validated);

}  // namespace zavrin::capture
