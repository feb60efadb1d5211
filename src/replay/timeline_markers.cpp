/*
 * Places events and data gaps on the replay track as positions from 0 to 1. Markers go by sensor
 * time: update compares two status polls, and each event found is placed within the span given to
 * set_span, without which nothing can be added. Gap marks go by packet index instead, so the two
 * scales do not line up in general.
 */
#include "replay/timeline_markers.hpp"

#include "domain/packet_decoder.hpp"

#include <algorithm>

namespace zavrin::replay {

std::uint64_t packet_sensor_time(std::span<const std::uint8_t> bytes, std::uint64_t host_time_ns) {
    const auto decoded = domain::decode_packet(bytes, host_time_ns);
    if (!decoded) return 0;
    if (const auto* imu = std::get_if<domain::ImuReading>(&*decoded)) return imu->device_time_ns;
    if (const auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded))
        return points->empty() ? 0 : points->front().device_time_ns;
    return 0;
}

namespace {

std::uint64_t sensor_time(const domain::RawPacket& packet) {
    return packet_sensor_time(packet.bytes, packet.host_time_ns);
}

// Observability counts only while tracking, so a poll without tracking is never degenerate.
bool degenerate(const MarkerSample& s) {
    return s.tracking && s.observability < TimelineMarkers::degenerate_below;
}

}  // namespace

void TimelineMarkers::set_span(std::uint64_t first_sensor_time, std::uint64_t last_sensor_time) {
    first_ = first_sensor_time;
    last_ = last_sensor_time;
}

std::optional<double> TimelineMarkers::position_of(std::uint64_t scan_time) const {
    // A scan before the span is refused because the unsigned difference would wrap, and an empty
    // span because it would divide by zero. With a span of 100 to 300, a scan at 150 gives 0.25,
    // and one at 320 is clamped to 1.
    if (scan_time == 0 || first_ >= last_ || scan_time < first_) return std::nullopt;
    const double position = static_cast<double>(scan_time - first_) / static_cast<double>(last_ - first_);
    return std::clamp(position, 0.0, 1.0);
}

bool TimelineMarkers::add(const std::string& kind, std::uint64_t scan_time) {
    const auto position = position_of(scan_time);
    if (!position) return false;
    markers_.push_back({*position, kind});
    while (markers_.size() > max_markers) markers_.pop_front();
    return true;
}

bool TimelineMarkers::update(const MarkerSample& previous, const MarkerSample& fresh) {
    bool added = false;
    // Counters are compared, not subtracted: three loops closed between two polls add one marker.
    if (fresh.loops_closed > previous.loops_closed) added |= add("loop", fresh.last_scan_time);
    if (fresh.scans_rejected > previous.scans_rejected) added |= add("rejected", fresh.last_scan_time);
    // Marks only the change into the degenerate state, so a long stretch of it gets one marker,
    // not one per poll.
    if (degenerate(fresh) && !degenerate(previous)) added |= add("degenerate", fresh.last_scan_time);
    return added;
}

SensorTimeSpan sensor_time_span(std::span<const domain::RawPacket> packets) {
    SensorTimeSpan span;
    // Each search stops at the first nonzero time, so usually few packets are decoded. If none
    // carries a time, the last assignment leaves 0.
    for (const auto& packet : packets)
        if ((span.first = sensor_time(packet)) != 0) break;
    for (auto it = packets.rbegin(); it != packets.rend(); ++it)
        if ((span.last = sensor_time(*it)) != 0) break;
    return span;
}

std::vector<GapMark> gap_marks(std::span<const ReadGap> gaps, std::span<const std::uint64_t> host_times) {
    std::vector<GapMark> marks;
    const std::size_t count = host_times.size();
    if (count == 0) return marks;
    for (const ReadGap& gap : gaps) {
        GapMark mark;
        if (gap.after_ns && gap.before_ns && *gap.before_ns >= *gap.after_ns)
            mark.seconds = static_cast<double>(*gap.before_ns - *gap.after_ns) * 1e-9;
        if (!gap.after_ns) {
            mark.position = 0.0;
        } else if (!gap.before_ns || count == 1) {
            mark.position = gap.before_ns ? 0.0 : 1.0;
        } else {
            // The first packet played after the gap; the gap lies just before it.
            const auto after = std::lower_bound(host_times.begin(), host_times.end(), *gap.before_ns);
            const double first_after = static_cast<double>(after - host_times.begin());
            // With 5 packets and the first one after the gap at index 2, this gives 1.5 / 4 =
            // 0.375, midway between 0.25 and 0.5. The case of a single packet was taken above, as
            // count - 1 would be 0.
            mark.position = std::clamp((first_after - 0.5) / static_cast<double>(count - 1), 0.0, 1.0);
        }
        marks.push_back(mark);
    }
    return marks;
}

}  // namespace zavrin::replay
