#pragma once

#include <cstdint>

namespace zavrin::slam {

// Parameters of the estimator's visual patch map.
struct VisualMapParams {
    double voxel_size = 0.5;  // m; zero or less reads as 0.5
    // Bound of the live map: beyond max_patches (0: no bound) the patches farther than
    // keep_radius_m from the camera, then those with the oldest reference view, are dropped.
    std::uint64_t max_patches = 200'000;
    double keep_radius_m = 100.0;
};

// Parameters of the estimator's radiance map.
struct RadianceMapParams {
    double voxel_size = 0.1;       // m; zero or less reads as 0.1
    float variance_growth = 1.0f;  // radiance units squared per second
    // Bound of the live map: beyond max_samples (0: no bound) the samples farther than
    // keep_radius_m from the camera, then the least recently seen, are dropped.
    std::uint64_t max_samples = 2'000'000;
    double keep_radius_m = 150.0;
};

}  // namespace zavrin::slam
