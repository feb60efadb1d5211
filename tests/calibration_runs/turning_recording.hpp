#pragma once

// A recording for the camera time-offset measurement: the synthetic rig turning by hand and a
// grey JPEG frame every 100 ms of host time, as one session file.

#include "../replay/replay_test_support.hpp"
#include "camera/camera_frame_codec.hpp"
#include "livox_avia/synthetic_source.hpp"

#include <cstdint>
#include <filesystem>

namespace zavrin::desktop::test {

inline constexpr std::uint64_t kTurningSeconds = 8;
inline constexpr std::uint64_t kTurningFramePeriodNs = 100'000'000;

// The synthetic rig's packets and a grey JPEG frame every 100 ms of host time, as one session.
inline void write_turning_recording(const std::filesystem::path& path, double yaw_rate_rad_s) {
    livox_avia::SyntheticConfig rig;
    rig.motion_start_s = 1.0;
    rig.ramp_s = 1.0;
    rig.yaw_rate_rad_s = yaw_rate_rad_s;
    livox_avia::SyntheticSource source(rig);
    source.start();
    replay::testing::SessionFileWriter writer(path);
    std::uint32_t sequence = 0;
    std::uint64_t next_frame = kTurningFramePeriodNs / 2;
    for (;;) {
        const domain::RawPacket packet = *source.take_packet();
        if (packet.host_time_ns >= kTurningSeconds * 1'000'000'000) break;
        while (next_frame <= packet.host_time_ns) {
            camera::CameraFrame raw;
            raw.width = 160;
            raw.height = 120;
            raw.pixel_format = camera::PixelFormat::Grey8;
            raw.host_receive_time_ns = next_frame;
            raw.source_time_ns = next_frame + 5'000'000'000;  // the camera's own clock
            raw.bytes.resize(160 * 120);
            for (std::size_t i = 0; i < raw.bytes.size(); ++i) raw.bytes[i] = std::uint8_t(i % 160 + 40);
            const camera::CameraFrame frame = *camera::encode_frame_jpeg(raw, 90);
            writer.image(sequence, frame);
            writer.frame_metadata(sequence, frame);
            ++sequence;
            next_frame += kTurningFramePeriodNs;
        }
        writer.packet(sequence++, packet.host_time_ns, packet.bytes);
    }
    writer.close();
}

}  // namespace zavrin::desktop::test
