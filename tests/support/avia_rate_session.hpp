#pragma once

// A session of the synthetic rig at a Livox Avia's own rate (240,000 points/s: 2,500 point
// packets and 200 IMU packets a second), recorded as fast as it is made: for tests and benchmarks
// of processing at a user's load.

#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zavrin::test_support {

// Records `seconds` of the rig into `path`; false when the file could not be written whole. With
// `capture_config`, the file opens with that capture configuration record, as a capture's does,
// so that replay and "process" map it with the profile it names; without, they fall back to the
// profile of the settings.
inline bool record_avia_rate_session(const std::filesystem::path& path, int seconds,
                                     const std::optional<recording::MetadataEntries>& capture_config = {}) {
    recording::McapRecordingSink sink(path, 0);
    if (capture_config && !sink.write_metadata(recording::kCaptureConfigRecordName, *capture_config))
        return false;
    livox_avia::SyntheticSource source(livox_avia::avia_rate_config());
    source.start();
    const std::uint64_t end_ns = static_cast<std::uint64_t>(seconds) * 1'000'000'000ull;
    for (;;) {
        const auto packet = source.take_packet();
        if (!packet || packet->host_time_ns > end_ns) break;
        if (!sink.write_packet(*packet)) return false;
    }
    return sink.close();
}

}  // namespace zavrin::test_support
