/*
 * Sorts an event's text into a topic by looking for lower-case keywords as plain substrings. The
 * text is lowered first, then the topics are tried in table order and the first hit wins; text
 * without a hit is "session".
 */
#include "services/event_line_classification.hpp"

#include <array>
#include <string_view>

namespace zavrin::desktop {
namespace {

struct Topic {
    std::string_view name;
    std::array<std::string_view, 8> keywords;
};

// Order decides ties: "Camera calibration done" is "calibration" because that row precedes
// "camera". Keywords must be lower case to match the lowered text, and the space in "map " keeps
// "mapped" from matching.
constexpr std::array<Topic, 7> kTopics{{
    {"calibration",
     {"calibration", "extrinsic", "lever arm", "time offset", "photometric", "exposure bracket"}},
    {"gnss", {"gnss", "ntrip", "rtcm", "caster", "mountpoint", "receiver", "rinex", "ubx"}},
    {"export", {"export", "qa report", "trajectory", "wrote the"}},
    {"lidar", {"avia", "lidar", "scan pattern", "return mode", "broadcast code"}},
    {"camera", {"camera", "realsense", "d455"}},
    {"recorder", {"drive", "disk", "storage", "recording", "session file"}},
    {"mapping", {"loop", "mapping", "tracking", "georeference", "map "}},
}};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& keywords) {
    for (const auto keyword : keywords) {
        // Unused slots of a row are empty views, and find("") succeeds on whatever text, so
        // without this test a short row would match everything.
        if (!keyword.empty() && text.find(keyword) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string classify_event_topic(const char* text, std::size_t length) {
    std::string lowered(text ? text : "", text ? length : 0);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& topic : kTopics) {
        if (contains_any(lowered, topic.keywords)) return std::string(topic.name);
    }
    return "session";
}

}  // namespace zavrin::desktop
