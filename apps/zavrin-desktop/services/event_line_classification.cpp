#include "services/event_line_classification.hpp"

#include <array>
#include <string_view>

namespace zavrin::desktop {
namespace {

struct Topic {
    std::string_view name;
    std::array<std::string_view, 8> keywords;
};

constexpr std::array<std::string_view, 6> kErrorKeywords{"failed",   "could not",   "error",
                                                         "rejected", "out of room", "cannot write"};

constexpr std::array<std::string_view, 11> kWarningKeywords{
    "refused",  "not validated", "withheld",  "lost",     "dropped",  "stale",
    "degraded", "cannot",        "not found", "unusable", "timed out"};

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
        if (!keyword.empty() && text.find(keyword) != std::string_view::npos) return true;
    }
    return false;
}

int severity(std::string_view level) {
    if (level == "ERROR") return 2;
    if (level == "WARN") return 1;
    return 0;
}

}  // namespace

LogLineClass classify_log_line(const char* text, std::size_t length) {
    std::string lowered(text ? text : "", text ? length : 0);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    LogLineClass result{"INFO", "session"};
    if (contains_any(lowered, kErrorKeywords)) {
        result.level = "ERROR";
    } else if (contains_any(lowered, kWarningKeywords)) {
        result.level = "WARN";
    }
    for (const auto& topic : kTopics) {
        if (contains_any(lowered, topic.keywords)) {
            result.module = std::string(topic.name);
            break;
        }
    }
    return result;
}

LogLineClass classify_marked_event(std::string_view kind, const char* text, std::size_t length) {
    LogLineClass result = classify_log_line(text, length);
    const std::string_view floor = kind == "error" ? "ERROR" : kind == "warn" ? "WARN" : "INFO";
    if (severity(floor) > severity(result.level)) result.level = std::string(floor);
    return result;
}

}  // namespace zavrin::desktop
