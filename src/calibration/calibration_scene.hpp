#pragma once

// One prepared calibration capture as the extrinsic solve sees it: the LiDAR depth edges, the
// image edges of the chosen frame and the camera that took it.

#include "calibration/depth_edges.hpp"
#include "calibration/image_edges.hpp"
#include "camera/camera_model.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct CalibrationScene {
    std::string label;  // "capture " and the capture's 1-based number
    std::vector<DepthEdgePoint> depth_edges;
    EdgePixelGrid edge_grid;
    camera::CameraModel camera_model;
};

// Asked between steps of a long solve; true stops it with a cancellation sentence. Empty: never.
using CancelRequested = std::function<bool()>;

}  // namespace zavrin::desktop
