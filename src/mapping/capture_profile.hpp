#pragma once

// Capture profiles: the kind of scene the operator is about to scan, turned into a LiDAR
// recommendation and the complete mapping configuration for it.

#include "domain/device_settings.hpp"
#include "mapping/mapping_config.hpp"
#include "rig/rig_calibration.hpp"

#include <string>
#include <string_view>

namespace zavrin::desktop {

// Any other number reads as outdoor.
enum class CaptureProfile : int {
    Indoor = 0,
    Outdoor = 1,
    Aerial = 2,
    Forest = 3,
};

struct DeviceAdvice {
    livox_avia::ReturnMode return_mode = livox_avia::ReturnMode::First;
    livox_avia::ScanPattern scan_pattern = livox_avia::ScanPattern::Flower;
    std::string_view reason;
};

// "indoor", "outdoor", "aerial" or "forest".
std::string_view capture_profile_id(CaptureProfile profile);

// Exact, case-sensitive match of an id; anything else is outdoor.
CaptureProfile parse_capture_profile(std::string_view id);

DeviceAdvice capture_profile_device_advice(CaptureProfile profile);

// Fills the whole record: the defaults, the rig's mounts in the odometry block, the rig's camera
// time offset, then the profile's voxel sizes, keyframe spacing and loop-closure values.
void apply_capture_profile(MappingConfig& out, CaptureProfile profile, const RigCalibration& rig);

// apply_capture_profile with a default rig calibration.
MappingConfig mapping_config_for_profile(CaptureProfile profile);

// "scan 20 cm  ·  map 50 cm  ·  keyframe every 100 cm" for the profile's configuration.
std::string capture_profile_summary(CaptureProfile profile);

}  // namespace zavrin::desktop
