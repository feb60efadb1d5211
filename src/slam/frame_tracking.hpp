#pragma once

#include "slam/camera_observation.hpp"
#include "slam/camera_step_params.hpp"
#include "slam/error_state_filter.hpp"
#include "slam/lk_tracking.hpp"
#include "spatial/voxel_map.hpp"

#include <Eigen/Core>

#include <array>
#include <optional>
#include <vector>

namespace zavrin::slam {

// A geometry-map point followed through the frames.
struct TrackedFeature {
    Eigen::Vector3d point = Eigen::Vector3d::Zero();  // world, m; never changes
    Eigen::Vector2d pixel = Eigen::Vector2d::Zero();  // in the last processed frame
    std::int32_t age = 0;                             // successful tracks since seeding
};

// The feature-tracking camera step: follows map points from frame to frame with pyramidal
// Lucas-Kanade, checks them against a camera-centre consensus, corrects the filter with their
// reprojection errors and tops the features up from the geometry map.
class FrameTrackingStep {
public:
    explicit FrameTrackingStep(const TrackingParams& params = {}) : params(params) {}

    TrackingStepResult process(const CameraObservation& frame, ErrorStateFilter& filter,
                               const VoxelMap& geometry);

    // Drops the features and the previous frame: their points belong to the map before a loop
    // correction. The next frame only seeds.
    void reset();

    // Tops the features up to the target count at corner pixels of the frame, one per free cell,
    // from unoccluded map points.
    void seedFeatures(const camera::LumaImage& image, const camera::CameraModel& camera,
                      const Eigen::Matrix4d& world_from_camera, const VoxelMap& geometry,
                      TrackingStepResult& result);

    TrackingParams params;
    std::vector<TrackedFeature> tracks;
    GradientPyramid previous_pyramid;
    Eigen::Matrix4d previous_camera_pose = Eigen::Matrix4d::Identity();

private:
    // Per-frame buffers kept from one frame to the next only for their storage.
    struct Scratch {
        GradientPyramid spare_pyramid;
        camera::LumaImage half_level;
        camera::LumaImage score;
        std::vector<float> depth;
    };

    void trackFeatures(const GradientPyramid& current, const camera::CameraModel& camera,
                       const Eigen::Matrix3d& current_from_previous, TrackingStepResult& result);
    bool verifyFeatures(const camera::CameraModel& camera, const Eigen::Matrix3d& camera_from_world,
                        TrackingStepResult& result);
    void update(const CameraObservation& frame, ErrorStateFilter& filter, TrackingStepResult& result) const;
    void gateReprojection(const camera::CameraModel& camera, const Eigen::Matrix4d& world_from_camera,
                          TrackingStepResult& result);

    Scratch scratch_;
};

// The column and row rows of one feature's reprojection error, or nothing when its point does
// not project.
std::optional<std::array<FilterObservation, 2>> make_reprojection_observations(
    const TrackedFeature& feature, const camera::CameraModel& camera, const LioState& state,
    const Eigen::Matrix4d& body_from_camera, const Eigen::Vector3d& angular_velocity, double weight);

// Smaller eigenvalue of the 3 x 3 structure tensor of central-difference gradients per pixel;
// zero within two pixels of the border and for images under 8 x 8.
camera::LumaImage min_eigenvalue_image(const camera::LumaImage& image);
// The same into an existing image, reusing its storage.
void min_eigenvalue_image_into(const camera::LumaImage& image, camera::LumaImage& score);

}  // namespace zavrin::slam
