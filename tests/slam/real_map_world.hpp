#pragma once

// The accumulated real LiDAR map from tests/data as a harness world: simulated rays
// hit its points as small surfels.

#include "synthetic_world.hpp"

#include <optional>
#include <string>

namespace zavrin::lio_harness {

inline std::optional<SurfelWorld> load_real_map_world(std::string& error) {
    const std::string path =
        std::string(ZAVRIN_TESTDATA_DIR) + "/ply/ouster/OS-1-128_v2.3.0_1024x10_lb_n3_map-000.ply";
    auto points = load_ply_points(path, error);
    if (!points) return std::nullopt;
    return std::optional<SurfelWorld>(std::in_place, std::move(*points), 0.15);
}

}  // namespace zavrin::lio_harness
