#pragma once

#include "slam/camera_observation.hpp"
#include "slam/camera_step_params.hpp"
#include "slam/error_state_filter.hpp"
#include "slam/visual_map.hpp"
#include "spatial/voxel_map.hpp"

namespace zavrin::slam {

// The direct photometric camera step: selects stored patches that the camera sees well,
// corrects the filter against the frame's pyramid coarse to fine, then grows the visual map in
// empty image cells and renews references that the current view sees better.
class VisualMapStep {
public:
    explicit VisualMapStep(const VisualStepParams& params = {}) : params(params) {}

    VisualStepResult process(const CameraObservation& frame, ErrorStateFilter& filter, VisualMap& map,
                             const VoxelMap& geometry) const;

    VisualStepParams params;

private:
    std::vector<const VisualPatch*> candidates(const CameraObservation& frame,
                                               const Eigen::Matrix4d& world_from_camera, const VisualMap& map,
                                               const VoxelMap& geometry, VisualStepResult& result) const;
    void update(const CameraObservation& frame, std::span<const VisualPatch* const> selected,
                ErrorStateFilter& filter, VisualStepResult& result) const;
    void addPatches(const CameraObservation& frame, const LioState& state, double time_s,
                    const std::vector<std::uint64_t>& occupied, VisualMap& map, const VoxelMap& geometry,
                    VisualStepResult& result) const;
    void renewReferences(const CameraObservation& frame, const LioState& state, double time_s, VisualMap& map,
                         VisualStepResult& result) const;
    double viewScore(const VisualPatch& patch, const Eigen::Vector3d& centre) const;
    std::int32_t cellPx() const { return params.visual_cell_px >= 1 ? params.visual_cell_px : 30; }
};

// The plane at a geometry-map point: the voxel's own fit, else a fit of its nearest neighbours
// within one voxel.
std::optional<PlaneFit> plane_at_point(const VoxelMap& geometry, const Eigen::Vector3d& point,
                                       std::uint64_t neighbours);

}  // namespace zavrin::slam
