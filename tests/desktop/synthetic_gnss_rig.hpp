#pragma once

// The synthetic rig on the host clock together with a u-blox receiver riding on it: the capture
// bridge's synthetic source released as host time passes, and the receiver's stream for the same
// trajectory (RTK-fixed NAV-PVT solutions and RXM-RAWX measurements from the synthetic
// constellation) as timed records for the stand-in receiver's --timed mode.

#include "capture/capture_sources.hpp"
#include "gnss_raw/synthetic_gnss_scenario.hpp"
#include "gnss_raw/synthetic_receiver_stream.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/host_clock.hpp"
#include "support/paced_synthetic_source.hpp"
#include "ublox_f9p/ubx_test_frames.hpp"

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace zavrin::desktop::test {

// A wider, quicker circle than the capture default, so that within a short capture the rig's
// track spans the 5 m a georeference needs, while staying clear of the room's furniture.
inline livox_avia::SyntheticConfig wide_turn_rig() {
    livox_avia::SyntheticConfig rig;
    rig.turn_radius_m = 1.9;
    rig.yaw_rate_rad_s = 0.4;
    rig.ramp_s = 2.0;
    return rig;
}

// Where the map sits on the Earth: the smoother scenario's turn and shift of the LiDAR-inertial
// frame against east-north-up.
struct MapPlacement {
    double yaw_rad = gnss::testing_support::ScenarioOptions{}.map_yaw_rad;
    Eigen::Vector3d offset_m = gnss::testing_support::ScenarioOptions{}.map_offset_m;

    Eigen::Vector3d enu(const Eigen::Vector3d& map) const {
        return Eigen::AngleAxisd(yaw_rad, Eigen::Vector3d::UnitZ()) * map + offset_m;
    }
};

// The program's sources and recorders, with the paced rig in place of the synthetic fixture.
class PacedSyntheticFactory final : public capture::CaptureSourceFactory {
public:
    PacedSyntheticFactory(const livox_avia::SyntheticConfig& rig, std::uint64_t start_host_ns)
        : rig_(rig), start_host_ns_(start_host_ns) {}

    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != capture::SourceKind::Synthetic) return standard_.make_source(kind, device, last_device);
        return {std::make_unique<test_support::PacedSyntheticSource>(rig_, start_host_ns_), nullptr};
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        return standard_.make_recorder(session_path);
    }

private:
    livox_avia::SyntheticConfig rig_;
    std::uint64_t start_host_ns_;
    capture::StandardSourceFactory standard_;
};

// GPS time of week of the rig's synthetic time 0, in the synthetic constellation's week.
inline constexpr double kStartTimeOfWeek = 302'410.0;
inline constexpr std::uint64_t kMs = 1'000'000;

// NAV-PVT (class 0x01, id 0x07) of an RTK-fixed solution at `geodetic` (radians, radians, metres) for GPS
// time of week `tow_s` of week `week`, with its UTC date and time.
inline std::vector<std::uint8_t> rtk_fixed_pvt(std::uint16_t week, double tow_s, const gnss::Vec3& geodetic,
                                               const Eigen::Vector3d& velocity_enu) {
    using namespace std::chrono;
    constexpr std::int64_t kGpsEpochUnixS = 315'964'800;
    constexpr std::int64_t kLeapSeconds = 18;
    const std::int64_t tow_ms = std::llround(tow_s * 1000.0);
    const sys_time<milliseconds> utc{
        milliseconds((kGpsEpochUnixS + std::int64_t(week) * 604'800 - kLeapSeconds) * 1000 + tow_ms)};
    const sys_days day = floor<days>(utc);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{utc - day};
    ublox_f9p::testing_support::PvtFields f;
    f.year = static_cast<std::uint16_t>(int(date.year()));
    f.month = static_cast<std::uint8_t>(unsigned(date.month()));
    f.day = static_cast<std::uint8_t>(unsigned(date.day()));
    f.hour = static_cast<std::uint8_t>(clock.hours().count());
    f.minute = static_cast<std::uint8_t>(clock.minutes().count());
    f.second = static_cast<std::uint8_t>(clock.seconds().count());
    f.nanoseconds = static_cast<std::int32_t>(clock.subseconds().count() * 1'000'000);
    f.validity = 0x07;
    f.fix_type = 3;
    f.flags = 0x01 | 0x02 | (2 << 6);  // fix OK, differential, carrier fixed
    f.satellites = 18;
    f.latitude_e7 = static_cast<std::int32_t>(std::llround(geodetic[0] * 180.0 / std::numbers::pi * 1e7));
    f.longitude_e7 = static_cast<std::int32_t>(std::llround(geodetic[1] * 180.0 / std::numbers::pi * 1e7));
    f.height_mm = static_cast<std::int32_t>(std::llround(geodetic[2] * 1000.0));
    f.height_msl_mm = f.height_mm - 47'000;
    f.horizontal_accuracy_mm = 14;
    f.vertical_accuracy_mm = 21;
    f.velocity_north_mms = static_cast<std::int32_t>(std::llround(velocity_enu.y() * 1000.0));
    f.velocity_east_mms = static_cast<std::int32_t>(std::llround(velocity_enu.x() * 1000.0));
    f.velocity_down_mms = static_cast<std::int32_t>(std::llround(-velocity_enu.z() * 1000.0));
    f.pdop_centi = 110;
    f.itow_ms = static_cast<std::uint32_t>(tow_ms);
    return ublox_f9p::testing_support::frame(0x01, 0x07, ublox_f9p::testing_support::nav_pvt_payload(f));
}

// The receiver's first fix: the rig stands still at the map origin for its first seconds.
inline gnss::Vec3 start_geodetic(const MapPlacement& placement) {
    gnss::testing_support::SyntheticReceiver receiver;
    const Eigen::Vector3d ecef =
        receiver.site_ecef() + receiver.ecef_from_enu() * placement.enu(Eigen::Vector3d::Zero());
    return gnss::ecef_to_geodetic({ecef.x(), ecef.y(), ecef.z()});
}

// The receiver on the rig (antenna at the IMU) from 100 ms to `seconds` of synthetic time at
// 10 Hz: per epoch its solution, then its measurements; the navigation subframes after the
// first epoch. Each record is due at its epoch's offset.
inline void write_timed_receiver_stream(const std::filesystem::path& path,
                                        const livox_avia::SyntheticConfig& rig, const MapPlacement& placement,
                                        double seconds) {
    const livox_avia::SyntheticSource source(rig);
    const auto rig_position = [&](std::uint64_t t) {
        const livox_avia::RigPose p = source.rig_pose(t);
        return Eigen::Vector3d(p.x, p.y, p.z);
    };
    gnss::testing_support::SyntheticReceiver receiver;
    const gnss::testing_support::ReceiverStreamOptions options;
    const Eigen::Vector3d origin = rig_position(0);
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint64_t t, const std::vector<std::uint8_t>& bytes) {
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(t / kMs),
                                         static_cast<std::uint32_t>(bytes.size())};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const auto end = static_cast<std::uint64_t>(seconds * 1e9);
    for (std::uint64_t t = 100 * kMs; t <= end; t += 100 * kMs) {
        const Eigen::Vector3d map = rig_position(t) - origin;
        const Eigen::Vector3d velocity_enu =
            (placement.enu(rig_position(t + kMs) - origin) - placement.enu(map)) / 1e-3;
        gnss::testing_support::AntennaState antenna;
        antenna.time_of_week_s = kStartTimeOfWeek + static_cast<double>(t) * 1e-9;
        antenna.position_ecef = receiver.site_ecef() + receiver.ecef_from_enu() * placement.enu(map);
        antenna.velocity_ecef = receiver.ecef_from_enu() * velocity_enu;
        const gnss::Vec3 geodetic = gnss::ecef_to_geodetic(
            {antenna.position_ecef.x(), antenna.position_ecef.y(), antenna.position_ecef.z()});
        put(t, rtk_fixed_pvt(options.week, antenna.time_of_week_s, geodetic, velocity_enu));
        put(t, receiver.measurement_frame(antenna));
        if (t == 100 * kMs) {
            for (const auto& frame : receiver.navigation_frames()) put(t, frame);
        }
    }
}

}  // namespace zavrin::desktop::test
