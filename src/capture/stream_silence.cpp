/*
 * Turns the driver's silence report into words for the operator and into stretches on the
 * recording's clock. LidarSilenceWatch keeps the report it was last given: look compares a new one
 * with it, words an event for each stream that stopped or came back, and then stores the new one.
 * The summary reads that stored report, so it follows the last look and not the driver itself.
 * SilentStretches is separate state, at most one open stretch beside the closed ones.
 */
#include "capture/stream_silence.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace zavrin::capture {

namespace {

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string lost_text(const livox_avia::StreamSilence& silence, std::uint64_t now_ns,
                      RecordingNow recording) {
    // The report must have its points start set, as look checks before it calls. A start of 0
    // means no points since sampling began, so there is no length to tell.
    const std::uint64_t since_ns = *silence.points;
    std::string text = since_ns == 0
                           ? std::string("Livox Avia lost: no point data since sampling started")
                           : "Livox Avia lost: no point data for " + seconds_between(since_ns, now_ns) + " s";
    if (silence.points_host_held_ns > 0) {
        text += ": " + host_held_text({host_held_seconds(silence)}) + ", and it stopped sending";
    }
    text += "; looking for it again";
    if (recording == RecordingNow::Recording) {
        text += ". The capture goes on and records again as soon as the device streams";
    } else if (recording == RecordingNow::Paused) {
        text +=
            ". The capture stays paused; once it is resumed it records into the same session as soon as "
            "the device streams";
    }
    return text;
}

std::string back_text(std::uint64_t since_ns, std::uint64_t now_ns, RecordingNow recording) {
    std::string text = "Livox Avia back: points flow again";
    if (since_ns != 0) {
        text += " after " + seconds_between(since_ns, now_ns) + " s of silence";
    }
    if (recording == RecordingNow::Recording) {
        text += ", recorded into the same session";
    } else if (recording == RecordingNow::Paused) {
        text += "; the capture is paused and records nothing until it is resumed";
    }
    return text;
}

std::string imu_silent_text(std::uint64_t since_ns, std::uint64_t now_ns) {
    if (since_ns == 0) {
        return "Livox Avia IMU stream silent: no readings since sampling started, while points flow; the "
               "map has no inertial data";
    }
    return "Livox Avia IMU stream silent for " + seconds_between(since_ns, now_ns) +
           " s while points flow; the map has no inertial data";
}

std::string imu_back_text(std::uint64_t since_ns, std::uint64_t now_ns) {
    std::string text = "Livox Avia IMU stream back: readings flow again";
    if (since_ns != 0) {
        text += " after " + seconds_between(since_ns, now_ns) + " s of silence";
    }
    return text;
}

}  // namespace

std::string seconds_between(std::uint64_t since_ns, std::uint64_t now_ns) {
    // Unsigned subtraction would wrap to a huge number if the start lay after now, so that case
    // reads 0.0. From 1,000,000,000 to 13,340,000,000 ns is 12.34 s, told as "12.3".
    const double seconds = now_ns > since_ns ? static_cast<double>(now_ns - since_ns) / 1e9 : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

MappingWait mapping_wait(const livox_avia::StreamSilence& told, bool imu_flowing) {
    // The order of the tests decides: silent points win over a silent IMU. With points silent,
    // imu_flowing and not told.imu picks between the first two answers.
    if (told.points && imu_flowing) {
        return {
            "on the IMU alone",
            "No point data reaches the map: the Livox Avia's point stream is silent while its IMU readings "
            "flow, so the pose is carried on the IMU alone and drifts until points return."};
    }
    if (told.points) {
        return {"waiting for points",
                "The Livox Avia is lost: nothing reaches the map, which holds its last pose until the device "
                "streams again."};
    }
    if (told.imu) {
        // Once the readings lag the points by the estimator's limit, the pose is carried on at the
        // last motion and each scan is placed against the map from there.
        return {"without the IMU",
                "The Livox Avia's IMU is silent: scans are still mapped, each placed by matching it "
                "against the map from the last motion carried on, so quick turns and jolts may smear the "
                "map until its readings flow again.",
                true};
    }
    return {};
}

// Only a change makes an event, so calling this again with the same silence adds nothing. If both
// streams stop at once, the warning about points comes first.
std::vector<DeviceEvent> LidarSilenceWatch::look(const livox_avia::StreamSilence& silence,
                                                 std::uint64_t host_now_ns, RecordingNow recording) {
    std::vector<DeviceEvent> events;
    if (silence.points && !told_.points) {
        events.push_back({lost_text(silence, host_now_ns, recording), "warn"});
    } else if (!silence.points && told_.points) {
        events.push_back({back_text(*told_.points, host_now_ns, recording), "track"});
    }
    if (silence.imu && !told_.imu) {
        events.push_back({imu_silent_text(*silence.imu, host_now_ns), "warn"});
    } else if (!silence.imu && told_.imu) {
        events.push_back({imu_back_text(*told_.imu, host_now_ns), "track"});
    }
    // Stored last, because the texts for a returned stream take its start from the old report; the
    // new one no longer has it.
    told_ = silence;
    return events;
}

void SilentStretches::open(double at_seconds, double host_held_seconds) {
    // A hold is added only together with a new stretch, which keeps one entry per stretch. A
    // second call while one is open keeps the first start and the first hold.
    if (!open_since_) {
        open_since_ = std::max(0.0, at_seconds);
        holds_.push_back(host_held_seconds);
    }
}

void SilentStretches::close(double now_seconds) {
    if (open_since_) {
        closed_.push_back({*open_since_, std::max(0.0, now_seconds - *open_since_)});
        open_since_.reset();
    }
}

std::vector<recording::GapStretch> SilentStretches::stretches(double now_seconds) const {
    std::vector<recording::GapStretch> all = closed_;
    // The open stretch joins a copy, so asking does not close it: opened at 12.0, it has length
    // 3.5 when asked at 15.5 and more when asked later.
    if (open_since_) {
        all.push_back({*open_since_, std::max(0.0, now_seconds - *open_since_)});
    }
    return all;
}

std::vector<double> SilentStretches::host_holds() const {
    std::vector<double> held;
    // Stretches without a hold are left out: 0, 2.5, 0 gives just 2.5, so an index here does not
    // match one in stretches.
    std::copy_if(holds_.begin(), holds_.end(), std::back_inserter(held),
                 [](double seconds) { return seconds > 0.0; });
    return held;
}

void SilentStretches::clear() {
    closed_.clear();
    open_since_.reset();
    holds_.clear();
}

double host_held_seconds(const livox_avia::StreamSilence& silence) {
    return static_cast<double>(silence.points_host_held_ns) / 1e9;
}

std::string host_held_text(const std::vector<double>& held_seconds) {
    std::string text = "the computer did not answer the device for ";
    for (std::size_t i = 0; i < held_seconds.size(); ++i) {
        if (i > 0) {
            // Three holds read "2.5 s, 5.0 s and 1.0 s". The list must not be empty, or the
            // sentence ends without a length.
            text += i + 1 == held_seconds.size() ? " and " : ", ";
        }
        text += one_decimal(held_seconds[i]) + " s";
    }
    return text;
}

std::string LidarSilenceWatch::summary(bool driver_gave_up) const {
    // A driver that gave up hides the host's hold, and silent points hide a silent IMU, since the
    // first match is the one told.
    if (told_.points && driver_gave_up) {
        return "Point stream silent: the Livox Avia is lost and was not found again; press Reconnect to look "
               "for it";
    }
    if (told_.points && told_.points_host_held_ns > 0) {
        return "Point stream silent: " + host_held_text({host_held_seconds(told_)}) +
               ", and it stopped sending; looking for it again";
    }
    if (told_.points) {
        return "Point stream silent: the Livox Avia is lost, looking for it again";
    }
    if (told_.imu) {
        return "IMU stream silent: no readings from the Livox Avia while points flow";
    }
    return {};
}

}  // namespace zavrin::capture
