#pragma once

// The stretches of a recording in which the LiDAR sent no data (the device was lost) and those in
// which its IMU sent none while its points flowed, and those in which the GNSS receiver sent no raw
// observations while it was still heard, each with where it began in the recording and how long
// it lasted, and the record ("zavrin.capture_gaps") in which the capture stores them in
// the file at its stop, for whatever reads the file later (the quality report) to name them.

#include "recording/recording_sink.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::recording {

// On the capture clock: seconds of recording, the paused time left out.
struct GapStretch {
    double start_seconds = 0.0;
    double seconds = 0.0;

    bool operator==(const GapStretch&) const = default;
};

struct RecordingGaps {
    std::vector<GapStretch> without_lidar;
    std::vector<GapStretch> without_imu;
    std::vector<GapStretch> without_gnss_raw;

    bool operator==(const RecordingGaps&) const = default;
};

inline constexpr const char* kCaptureGapsRecordName = "zavrin.capture_gaps";

// The record's pairs: how many stretches of each stream, then each one's start and length as
// decimal text ("lidar.1.start_seconds", "lidar.1.seconds", ..., "imu.1.start_seconds", ...,
// "gnss_raw.1.start_seconds", ...).
MetadataEntries recording_gaps_entries(const RecordingGaps& gaps);
// Nothing when the LiDAR's or the IMU's count is absent or a stretch a count counts cannot be
// read; no GNSS count (a file recorded before captures stored it) is no such stretch.
std::optional<RecordingGaps> parse_recording_gaps(const MetadataEntries& entries);
// The first such record of the file; nothing when the file holds none (it was recorded before
// captures stored it, or the capture never stopped) or cannot be read.
std::optional<RecordingGaps> read_recording_gaps(const std::filesystem::path& path);

}  // namespace zavrin::recording
