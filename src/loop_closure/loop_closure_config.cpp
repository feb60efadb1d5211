/*
 * Sets the capture-profile values of a loop-closure configuration, first to the outdoor defaults
 * and then to what the chosen profile changes.
 */
#include "loop_closure/loop_closure_config.hpp"

namespace zavrin::slam {

namespace {
constexpr int kIndoor = 0;
constexpr int kAerial = 2;
constexpr int kForest = 3;
}  // namespace

void apply_loop_closure_profile_overrides(LoopClosureConfig& config, int capture_profile) {
    // Each field the switch can change is reset first, so values of an earlier profile cannot
    // linger: going from aerial to forest brings the correction base back from 8 to 3.
    const LoopClosureConfig outdoor;
    config.keyframe_spacing = outdoor.keyframe_spacing;
    config.compact_voxel_size = outdoor.compact_voxel_size;
    config.search_radius = outdoor.search_radius;
    config.max_correction_base = outdoor.max_correction_base;
    config.always_search_descriptors = false;
    switch (capture_profile) {
    case kIndoor:
        config.keyframe_spacing = 0.7;
        config.search_radius = 4.0;
        break;
    case kAerial:
        config.keyframe_spacing = 4.0;
        config.search_radius = 15.0;
        config.max_correction_base = 8.0;
        break;
    case kForest:
        config.compact_voxel_size = 0.03;
        config.search_radius = 4.0;
        break;
    default:
        break;
    }
}

}  // namespace zavrin::slam
