#pragma once

// The LiDAR's streams falling silent and flowing again, as the operator is told: a warning on
// the timeline when one stops (the point stream's silence is the device lost), a track mark when
// it flows again, and a sentence beside the device's health while one is silent.

#include "capture/gnss_link.hpp"
#include "livox_avia/live_avia_source.hpp"
#include "recording/recording_gaps.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::capture {

// What becomes of what the device streams: nothing records it, the capture records it, or the
// capture is paused and records it once it is resumed.
enum class RecordingNow : std::uint8_t { None, Recording, Paused };

class LidarSilenceWatch {
public:
    // What changed since the last look, in the order to tell it; `host_now_ns` on the driver's
    // host clock.
    std::vector<DeviceEvent> look(const livox_avia::StreamSilence& silence, std::uint64_t host_now_ns,
                                  RecordingNow recording);
    // Which streams were silent at the last look.
    const livox_avia::StreamSilence& told() const { return told_; }
    // The sentence beside the device's health while a stream is silent; empty while all flow.
    // `driver_gave_up`: the driver stopped looking for the lost device (it failed).
    std::string summary(bool driver_gave_up) const;

private:
    livox_avia::StreamSilence told_;
};

// What the mapper does while a stream of the LiDAR is silent, and why, as the mapping quality
// tells it; empty texts while both streams flow.
struct MappingWait {
    std::string doing;   // "waiting for points", "on the IMU alone", "without the IMU"
    std::string reason;  // the sentence beside it
    // Scans still go into the map meanwhile (its figures and counts are current), as they do
    // without the IMU; with no points, they stand as they were before the silence.
    bool scans_mapped = false;

    bool operator==(const MappingWait&) const = default;
};

// From the silence last told and whether IMU readings still reach the mapper.
MappingWait mapping_wait(const livox_avia::StreamSilence& told, bool imu_flowing);

// The stretches of a recording in which one stream of the LiDAR sent nothing, on the capture
// clock: a pause adds none of its time, and a silence that goes on through it stays one stretch.
class SilentStretches {
public:
    // A silence that began `at_seconds` into the recording, when the host had not run for
    // `host_held_seconds` (0: it ran, the silence is the device's own); nothing while one is open.
    void open(double at_seconds, double host_held_seconds = 0.0);
    // The silence ended; nothing while none is open.
    void close(double now_seconds);
    // Each stretch in the order they began, an open one up to now.
    std::vector<recording::GapStretch> stretches(double now_seconds) const;
    // How long the host had not run as each stretch began that it caused, in their order.
    std::vector<double> host_holds() const;
    void clear();

private:
    std::vector<recording::GapStretch> closed_;
    std::optional<double> open_since_;
    std::vector<double> holds_;  // one per stretch, open or closed
};

// How long the host had not run as the point stream fell silent, in seconds (0: it ran).
double host_held_seconds(const livox_avia::StreamSilence& silence);

// "the computer did not answer the device for 2.5 s": why the device stopped sending, when the
// host's holds caused it ("for 2.5 s and 5.0 s" for two).
std::string host_held_text(const std::vector<double>& held_seconds);

// "12.3": the seconds from `since_ns` to `now_ns` with one decimal.
std::string seconds_between(std::uint64_t since_ns, std::uint64_t now_ns);

}  // namespace zavrin::capture
