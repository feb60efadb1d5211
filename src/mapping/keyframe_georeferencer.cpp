/*
 * Adapts keyframes to the georeferencer's view type and forwards new poses and realignments to it.
 */
#include "mapping/georeference_input.hpp"

namespace zavrin::desktop {

std::span<const gnss::KeyframeView> KeyframeGeoreferencer::view_of(
    std::span<const slam::Keyframe> keyframes) {
    // The returned span points into view_, which the next call overwrites, so it must be used
    // before then.
    view_.resize(keyframes.size());
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        view_[i] = {keyframes[i].id, keyframes[i].pose.matrix(), keyframes[i].time};
    }
    return view_;
}

void KeyframeGeoreferencer::addPose(std::uint64_t device_time_ns, const Eigen::Matrix4d& pose,
                                    std::span<const slam::Keyframe> keyframes) {
    georeferencer_.add_pose(device_time_ns, pose, view_of(keyframes));
}

void KeyframeGeoreferencer::realign(std::span<const slam::Keyframe> keyframes) {
    georeferencer_.update(view_of(keyframes));
}

}  // namespace zavrin::desktop
