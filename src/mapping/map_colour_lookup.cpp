/*
 * Looks up each point's colour independently through colour_at and spreads larger inputs over TBB
 * worker threads.
 */
#include "mapping/map_colour_lookup.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {
namespace {

MapColour colour_at(const slam::RadianceMap& map, const Eigen::Vector3d& point) {
    const std::optional<slam::RadianceSample> sample = map.nearest(point, kColourLookupRadius);
    if (!sample) {
        return {255.0f, 255.0f, 255.0f};
    }
    MapColour colour;
    for (int c = 0; c < 3; ++c) {
        const float v = sample->radiance[static_cast<std::size_t>(c)];
        // The NaN test comes first because clamp would pass NaN through; a radiance of 300 becomes
        // 255.
        colour[static_cast<std::size_t>(c)] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f);
    }
    return colour;
}

}  // namespace

std::vector<MapColour> lookup_map_colours(const slam::RadianceMap& map,
                                          std::span<const Eigen::Vector3d> points) {
    std::vector<MapColour> colours(points.size(), MapColour{0.0f, 0.0f, 0.0f});
    // Zero or one point is handled on the calling thread, with no parallel dispatch.
    if (points.size() < 2) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            colours[i] = colour_at(map, points[i]);
        }
        return colours;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          // Each index writes only its own preallocated element, so the workers
                          // need no lock and the order of points is kept.
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              colours[i] = colour_at(map, points[i]);
                          }
                      });
    return colours;
}

}  // namespace zavrin::desktop
