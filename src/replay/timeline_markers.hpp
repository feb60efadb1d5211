#pragma once

#include "domain/raw_packet.hpp"
#include "replay/session_contents.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

namespace zavrin::replay {

// What the markers look at in one mapping status poll.
struct MarkerSample {
    std::uint64_t loops_closed = 0;
    std::uint64_t scans_rejected = 0;
    bool tracking = false;
    double observability = 1.0;
    std::uint64_t last_scan_time = 0;  // device time of the newest scan drawn; 0 before any
};

struct TimelineMarker {
    double position = 0.0;  // 0 to 1 along the recording's sensor-time span
    std::string kind;       // "loop", "rejected" or "degenerate"
};

// Loop closures, rejected scans and the starts of degenerate geometry, placed along the
// timeline as the mapping worker reaches them; the newest 400 are kept.
class TimelineMarkers {
public:
    static constexpr std::size_t max_markers = 400;
    static constexpr double degenerate_below = 0.33;

    // The recording's first and last sensor times, set at load.
    void set_span(std::uint64_t first_sensor_time, std::uint64_t last_sensor_time);
    // Compares a fresh poll with the one held before it and adds its markers; true when any
    // was added.
    bool update(const MarkerSample& previous, const MarkerSample& fresh);
    void clear() { markers_.clear(); }
    const std::deque<TimelineMarker>& markers() const { return markers_; }
    // Where a scan time lies along the span; none when it cannot be placed.
    std::optional<double> position_of(std::uint64_t scan_time) const;

private:
    bool add(const std::string& kind, std::uint64_t scan_time);

    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    std::deque<TimelineMarker> markers_;
};

// Device times of the first and of the last IMU or point packet that carries one (0 for none):
// the span the markers and the mapping progress are placed on.
struct SensorTimeSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
SensorTimeSpan sensor_time_span(std::span<const domain::RawPacket> packets);

// Where the track shows a gap in the data, on the playhead's scale (a share of the packet
// indexes, 0 to 1), so that the playhead crosses it as it plays across the gap: halfway between
// the packets on either side. `seconds` is how long the recording lacks there; negative where the
// gap reaches an end of the recording.
struct GapMark {
    double position = 0.0;
    double seconds = -1.0;
};
// `host_times` are the packets' host times in the order they are played (time order).
std::vector<GapMark> gap_marks(std::span<const ReadGap> gaps, std::span<const std::uint64_t> host_times);
// The device time of an IMU reading or of a point packet's first point; 0 for other kinds, empty
// point packets and bytes that do not decode.
std::uint64_t packet_sensor_time(std::span<const std::uint8_t> bytes, std::uint64_t host_time_ns);

}  // namespace zavrin::replay
