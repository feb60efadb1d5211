/*
 * Turns the gap lists of a recording into flat key and value text, and back. Writing gives each
 * stream a count, then numbered start and length pairs; reading takes the count first and looks up
 * exactly that many numbered pairs, so both directions must build the same keys. A stretch that
 * cannot be read makes the whole parse return nothing rather than a partial list.
 */
#include "recording/recording_gaps.hpp"

#include "recording/capture_config_reader.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace zavrin::recording {
namespace {

constexpr const char* kLidar = "lidar";
constexpr const char* kImu = "imu";
constexpr const char* kGnssRaw = "gnss_raw";

std::string seconds_value(double seconds) {
    char text[32];
    // Three decimals are kept, so a start of 12.34567 is stored as 12.346 and a parsed gap need
    // not equal the one written.
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

void add_stream(MetadataEntries& entries, const std::string& stream,
                const std::vector<GapStretch>& stretches) {
    entries.emplace_back(stream + "_stretches", std::to_string(stretches.size()));
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        // Stretches are numbered from 1: the first for "imu" gets the prefix "imu.1.", which is
        // also where the loop in stream_of starts.
        const std::string key = stream + "." + std::to_string(i + 1) + ".";
        entries.emplace_back(key + "start_seconds", seconds_value(stretches[i].start_seconds));
        entries.emplace_back(key + "seconds", seconds_value(stretches[i].seconds));
    }
}

template <typename Number>
std::optional<Number> number_of(const MetadataEntries& entries, const std::string& key) {
    const std::optional<std::string> value = find_capture_config_value(entries, key);
    if (!value) return std::nullopt;
    Number number{};
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    // The number must fill the whole value: "12" reads as 12, while "12x", an empty value or one
    // too large for the type gives nothing.
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return number;
}

std::optional<std::vector<GapStretch>> stream_of(const MetadataEntries& entries, const std::string& stream) {
    const std::optional<std::uint32_t> count = number_of<std::uint32_t>(entries, stream + "_stretches");
    if (!count) return std::nullopt;
    std::vector<GapStretch> stretches;
    for (std::uint32_t i = 1; i <= *count; ++i) {
        const std::string key = stream + "." + std::to_string(i) + ".";
        const std::optional<double> start = number_of<double>(entries, key + "start_seconds");
        const std::optional<double> seconds = number_of<double>(entries, key + "seconds");
        if (!start || !seconds || *start < 0.0 || *seconds < 0.0) return std::nullopt;
        stretches.push_back({*start, *seconds});
    }
    return stretches;
}

}  // namespace

MetadataEntries recording_gaps_entries(const RecordingGaps& gaps) {
    MetadataEntries entries;
    add_stream(entries, kLidar, gaps.without_lidar);
    add_stream(entries, kImu, gaps.without_imu);
    add_stream(entries, kGnssRaw, gaps.without_gnss_raw);
    return entries;
}

std::optional<RecordingGaps> parse_recording_gaps(const MetadataEntries& entries) {
    std::optional<std::vector<GapStretch>> lidar = stream_of(entries, kLidar);
    std::optional<std::vector<GapStretch>> imu = stream_of(entries, kImu);
    if (!lidar || !imu) return std::nullopt;
    std::optional<std::vector<GapStretch>> gnss_raw = std::vector<GapStretch>{};
    // Presence is tested apart from parsing because stream_of returns nothing both for an absent
    // count and for a malformed one, and only the absent count may pass as an empty list.
    if (find_capture_config_value(entries, std::string(kGnssRaw) + "_stretches")) {
        gnss_raw = stream_of(entries, kGnssRaw);
        if (!gnss_raw) return std::nullopt;
    }
    return RecordingGaps{std::move(*lidar), std::move(*imu), std::move(*gnss_raw)};
}

std::optional<RecordingGaps> read_recording_gaps(const std::filesystem::path& path) {
    const std::optional<MetadataEntries> entries = read_metadata_record(path, kCaptureGapsRecordName);
    return entries ? parse_recording_gaps(*entries) : std::nullopt;
}

}  // namespace zavrin::recording
