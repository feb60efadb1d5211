#pragma once

// The measuring and inspecting read-outs, as UTF-8 text. The caller resolves the provider's
// answers (unit, source points, location line); without a provider the unit is "m" and source
// points are the render points.

#include "scene/scene_provider.hpp"

#include <Eigen/Core>

#include <functional>
#include <string>
#include <vector>

namespace zavrin::desktop {

using ToSourceSpace = std::function<Eigen::Vector3d(const Eigen::Vector3d&)>;

// Empty without points; the start point and a prompt with one; the distance and its components
// (in render space) with two.
std::string measurement_text(const std::vector<Eigen::Vector3d>& points, const std::string& unit,
                             const ToSourceSpace& to_source);

// The inspected point in source space, the location line when there is one, then a line for each
// attribute the detail carries.
std::string inspection_text(const PickedPointDetail& detail, const std::string& unit,
                            const Eigen::Vector3d& source_point, const std::string& location);

}  // namespace zavrin::desktop
