#include "slam/lio_estimator.hpp"

#include <utility>

namespace zavrin::slam {

std::string LioEstimator::applyRebuild(const Eigen::Matrix4d& correction, VoxelMap geometry,
                                       RadianceMapRebuild radiance, VisualMap visual) {
    odometry.applyLoopCorrection(correction, std::move(geometry));
    tracking_step.reset();
    visual_map = std::move(visual);
    if (!radiance.map) {
        // The samples could not follow the corrected keyframes; the live map is kept rather
        // than lost, and the caller learns why it was not replaced.
        return radiance.error.empty()
                   ? std::string("the colour map was not rebuilt; the live colour map was kept")
                   : radiance.error;
    }
    radiance_map = std::move(*radiance.map);
    return {};
}

}  // namespace zavrin::slam
