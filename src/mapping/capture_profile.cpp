/*
 * Holds one table row per profile and builds the mapping configuration from it in layers:
 * defaults, rig values, then overrides chosen by the profile's number, so a later layer wins. The
 * summary is read from a configuration built the same way, so its figures follow the overrides
 * without a second list to maintain. A profile outside the table falls back to the outdoor row,
 * except for the device advice, which has a default of its own.
 */
#include "mapping/capture_profile.hpp"

#include "platform/numeric_conversion.hpp"

#include <array>
#include <cstdint>

namespace zavrin::desktop {
namespace {

using livox_avia::ReturnMode;
using livox_avia::ScanPattern;

struct ProfileEntry {
    CaptureProfile profile;
    std::string_view id;
    DeviceAdvice advice;
    double keyframe_downsample_m;
};

// Outdoor must stay at index 1, because entry_or_outdoor falls back to it by position. The other
// lookups compare the profile or the id, so they don't depend on the order of the rows.
constexpr std::array<ProfileEntry, 4> kProfiles = {{
    {CaptureProfile::Indoor,
     "indoor",
     {ReturnMode::First, ScanPattern::Flower,
      "indoors there is nothing behind the first surface for a second return to find, and the "
      "non-repetitive pattern fills a room from one standpoint faster"},
     0.03},
    {CaptureProfile::Outdoor,
     "outdoor",
     {ReturnMode::First, ScanPattern::Flower,
      "built structure returns once: extra echoes would cost point rate for nothing, and the "
      "non-repetitive pattern accumulates angular diversity while walking"},
     0.05},
    {CaptureProfile::Aerial,
     "aerial",
     {ReturnMode::First, ScanPattern::Flower,
      "distant sparse returns off built structure; for a flight over vegetation use the Forest "
      "profile, which is the one that recovers the ground"},
     0.2},
    {CaptureProfile::Forest,
     "forest",
     {ReturnMode::Triple, ScanPattern::Band,
      "under a canopy the first return is a leaf: triple return recovers the ground, and the "
      "repetitive pattern is what Livox position for forestry mapping"},
     0.03},
}};

// Null for a number that is no enumerator, which a cast from int can produce. The pointer refers
// to the static table and stays valid.
const ProfileEntry* find_entry(CaptureProfile profile) {
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.profile == profile) {
            return &entry;
        }
    }
    return nullptr;
}

const ProfileEntry& entry_or_outdoor(CaptureProfile profile) {
    const ProfileEntry* entry = find_entry(profile);
    return entry != nullptr ? *entry : kProfiles[1];
}

// Rounds by adding a half and truncating: 0.03 m becomes 3.5 and prints as 3. When the conversion
// gives no value, the text is a question mark.
std::string whole_centimetres(double metres) {
    const auto centimetres = platform::truncate_to<std::int64_t>(metres * 100.0 + 0.5);
    return centimetres ? std::to_string(*centimetres) : std::string("?");
}

}  // namespace

// The view refers to a literal in the table, so it may be kept after the call.
std::string_view capture_profile_id(CaptureProfile profile) {
    return entry_or_outdoor(profile).id;
}

CaptureProfile parse_capture_profile(std::string_view id) {
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.id == id) {
            return entry.profile;
        }
    }
    return CaptureProfile::Outdoor;
}

DeviceAdvice capture_profile_device_advice(CaptureProfile profile) {
    const ProfileEntry* entry = find_entry(profile);
    if (entry == nullptr) {
        return {ReturnMode::First, ScanPattern::Flower, "default"};
    }
    return entry->advice;
}

void apply_capture_profile(MappingConfig& out, CaptureProfile profile, const RigCalibration& rig) {
    // Clears what an earlier profile or rig left in the record, since the steps below set only
    // some of the fields.
    out = MappingConfig{};
    // Replaces the whole estimator block, so it has to come before the profile overrides, which
    // would otherwise be lost.
    out.estimator = odometry_config_from_rig(rig);
    out.camera_time_offset_s = rig.camera.time_offset_s;
    out.loop_closure.always_search_descriptors = false;

    const int number = static_cast<int>(profile);
    slam::apply_lio_profile_overrides(out.estimator, number);
    slam::apply_loop_closure_profile_overrides(out.loop_closure, number);
    out.keyframe_downsample_m = entry_or_outdoor(profile).keyframe_downsample_m;
}

MappingConfig mapping_config_for_profile(CaptureProfile profile) {
    MappingConfig config;
    apply_capture_profile(config, profile, RigCalibration{});
    return config;
}

std::string capture_profile_summary(CaptureProfile profile) {
    const MappingConfig config = mapping_config_for_profile(profile);
    // Carries the unit of the figure before it, so only the last figure adds its own " cm".
    constexpr std::string_view kSeparator = " cm  \u00b7  ";
    std::string summary = "scan " + whole_centimetres(config.estimator.scan_voxel_size);
    summary += kSeparator;
    summary += "map " + whole_centimetres(config.estimator.map_voxel_size);
    summary += kSeparator;
    summary += "keyframe every " + whole_centimetres(config.loop_closure.keyframe_spacing) + " cm";
    return summary;
}

}  // namespace zavrin::desktop
