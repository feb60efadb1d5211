// The scan quality ("Scan quality: ...") and the weak-geometry read-out ("Geometry is weakly
// constrained") together over the scenes the project maps in its tests: the stand-in Avia's
// room and corridor at a slow and the device's own rate, the synthetic room of the README's main
// job, and the harness's walk through a room and down a corridor whose recesses and pillars hold
// it along its axis. Both rest on each scan's own geometry constraint, which a mapping that is
// behind and thins its scans more coarsely must not change: a room never raises an alarm, thinned
// from the start or after a while, and a corridor always does.

#include "course.hpp"
#include "harness_run.hpp"
#include "mapping/mapping_status_texts.hpp"
#include "synthetic_feed.hpp"
#include "synthetic_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace zavrin::desktop {
namespace {

constexpr int kIndoorProfile = 0;

// What the read-outs said over a run: scans the feed accepted while tracking, how many of them
// read as weak on their own, how many the weak-geometry read-out called weak, and on how many the
// scan quality raised an alarm (thin or unreliable).
struct Verdicts {
    std::uint64_t tracked_scans = 0;
    std::uint64_t weak_on_their_own = 0;
    std::uint64_t weak_scans = 0;
    std::uint64_t alarmed_scans = 0;
};

std::ostream& operator<<(std::ostream& out, const Verdicts& v) {
    return out << v.tracked_scans << " tracked scans, " << v.weak_on_their_own << " weak on their own, "
               << v.weak_scans << " read as weak, " << v.alarmed_scans << " with a scan-quality alarm";
}

// Scans thinned `factor` times more coarsely than configured, as the live preview does while
// mapping is behind, from `from_s` seconds of device time on.
struct Thinning {
    double factor = 1.0;
    double from_s = 0.0;
};

constexpr Thinning kAsConfigured{};
// Mapping that is behind thins its scans 1.5 times more coarsely, then 2.25 times.
constexpr Thinning kBehind{1.5, 0.0};
constexpr Thinning kFurtherBehind{2.25, 0.0};
constexpr Thinning kBehindLater{1.5, 8.0};
constexpr Thinning kFurtherBehindLater{2.25, 8.0};

class VerdictCounter {
public:
    VerdictCounter(MappingFeed& feed, const MappingConfig& config, Thinning thinning)
        : feed_(feed), configured_voxel_(config.estimator.scan_voxel_size), thinning_(thinning) {
        thin_if_due(0);
    }
    void note(const std::vector<ScanUpdate>& updates) {
        if (feed_.tracking_state != TrackingState::Tracking) return;
        MappingStatus status;
        status.tracking = true;
        status.observability = feed_.constraint_average;
        const bool alarm =
            feed_.health.level == TrackingHealth::Thin || feed_.health.level == TrackingHealth::Unreliable;
        for (const ScanUpdate& update : updates) {
            if (!update.accepted) continue;
            ++verdicts.tracked_scans;
            if (geometry_constraint(update.observability) < weak_geometry_constraint)
                ++verdicts.weak_on_their_own;
            if (geometry_degenerate(status)) ++verdicts.weak_scans;
            if (alarm) ++verdicts.alarmed_scans;
        }
    }
    void thin_if_due(std::uint64_t device_time_ns) {
        if (!thinned_ && static_cast<double>(device_time_ns) * 1e-9 >= thinning_.from_s) {
            feed_.setScanVoxelSize(configured_voxel_ * thinning_.factor);
            thinned_ = true;
        }
    }
    Verdicts verdicts;

private:
    MappingFeed& feed_;
    const double configured_voxel_;
    const Thinning thinning_;
    bool thinned_ = false;
};

void feed_packet(MappingFeed& feed, domain::SensorClock& clock, VerdictCounter& counter,
                 const domain::RawPacket& packet) {
    std::optional<domain::DecodedPacket> decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
    if (!decoded) return;
    clock.apply(&*decoded, packet.host_time_ns);
    if (auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
        counter.thin_if_due(imu->device_time_ns);
        counter.note(feed.addImu(domain::to_imu_sample(*imu)));
    } else if (auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
        counter.note(feed.addScan(*points));
    }
}

// The stand-in's datagrams of 20 s of its scene, read as its stream script writes them.
Verdicts map_stand_in(const std::string& scene, int datagrams_per_second, CaptureProfile profile,
                      Thinning thinning) {
    const std::string command = std::string("/usr/bin/python3 ") + ZAVRIN_SOURCE_DIR +
                                "/tests/livox_avia/stand_in_stream.py --scene " + scene + " --rate " +
                                std::to_string(datagrams_per_second) + " --seconds 20";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return {};
    const MappingConfig config = mapping_config_for_profile(profile);
    MappingFeed feed(config);
    domain::SensorClock clock;
    VerdictCounter counter(feed, config, thinning);
    domain::RawPacket packet;
    std::uint64_t host_ns = 0;
    std::uint32_t size = 0;
    while (std::fread(&host_ns, sizeof host_ns, 1, pipe) == 1 &&
           std::fread(&size, sizeof size, 1, pipe) == 1) {
        packet.bytes.resize(size);
        if (std::fread(packet.bytes.data(), 1, size, pipe) != size) break;
        packet.host_time_ns = host_ns;
        feed_packet(feed, clock, counter, packet);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return counter.verdicts;
}

// `seconds` of the synthetic rig's room, with the profile's voxel sizes.
Verdicts map_synthetic_rig(CaptureProfile profile, Thinning thinning, double seconds) {
    MappingConfig config = testing::synthetic_config();
    const MappingConfig sizes = mapping_config_for_profile(profile);
    config.estimator.scan_voxel_size = sizes.estimator.scan_voxel_size;
    config.estimator.map_voxel_size = sizes.estimator.map_voxel_size;
    MappingFeed feed(config);
    domain::SensorClock clock;
    VerdictCounter counter(feed, config, thinning);
    for (const domain::RawPacket& packet : testing::synthetic_packets(seconds))
        feed_packet(feed, clock, counter, packet);
    return counter.verdicts;
}

Verdicts map_harness_walk() {
    constexpr double kSeconds = 60.0;
    const lio_harness::HarnessOptions rig = lio_harness::rig_options(kSeconds, kIndoorProfile);
    MappingConfig config = mapping_config_for_profile(CaptureProfile::Indoor);
    config.estimator = rig.config;
    MappingFeed feed(config);
    VerdictCounter counter(feed, config, kAsConfigured);
    const lio_harness::BoxWorld world = lio_harness::room_and_corridor();
    const lio_harness::Course course = lio_harness::room_and_corridor_course(kSeconds);
    lio_harness::SensorSimulator simulator(course, world, rig.sensor);
    for (double t = 0.0; t < kSeconds; t += 0.5) {
        for (lio_harness::SensorEvent& e : simulator.between(t, std::min(kSeconds, t + 0.5))) {
            counter.note(e.is_imu ? feed.addImu(e.imu) : feed.addScan(e.points));
        }
    }
    return counter.verdicts;
}

struct Scene {
    const char* name;
    std::function<Verdicts()> map;
    bool weak;
    bool judged_by_scan_quality = true;
};

void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.name;
}

class WeakGeometryScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(WeakGeometryScenes, OnlyACorridorRaisesAnAlarmAndAlways) {
    const Scene& scene = GetParam();
    const Verdicts v = scene.map();
    ASSERT_GT(v.tracked_scans, 100u) << "the scene was hardly tracked";
    if (scene.weak) {
        EXPECT_GT(v.weak_on_their_own, v.tracked_scans * 9 / 10) << v;
        // The smoothed figure starts at "firm" and needs a few seconds to fall.
        EXPECT_GT(v.weak_scans, v.tracked_scans / 2) << v;
        if (scene.judged_by_scan_quality) {
            EXPECT_GT(v.alarmed_scans, v.tracked_scans * 9 / 10) << v;
        }
    } else {
        // A scan of a room that reads weak on its own is what the smoothed figure and the scan
        // quality ride out; many such scans would be a measure that thinning undoes.
        EXPECT_LT(v.weak_on_their_own, v.tracked_scans / 10) << v;
        EXPECT_EQ(v.weak_scans, 0u) << v;
        if (scene.judged_by_scan_quality) {
            EXPECT_EQ(v.alarmed_scans, 0u) << v;
        }
    }
}

Scene stand_in(const char* name, const char* scene, int rate, Thinning thinning,
               CaptureProfile profile = CaptureProfile::Outdoor) {
    return Scene{name, [=] { return map_stand_in(scene, rate, profile, thinning); },
                 std::string(scene) == "corridor"};
}

// The README's main job records the rig's first dozen seconds.
Scene synthetic_room(const char* name, CaptureProfile profile, Thinning thinning, double seconds = 12.0) {
    return Scene{name, [=] { return map_synthetic_rig(profile, thinning, seconds); }, false};
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, WeakGeometryScenes,
    ::testing::Values(
        stand_in("StandInRoomAt200", "room", 200, kAsConfigured),
        stand_in("StandInRoomAt2500", "room", 2500, kAsConfigured),
        stand_in("StandInRoomIndoorsAt2500", "room", 2500, kAsConfigured, CaptureProfile::Indoor),
        stand_in("StandInRoomAt2500ThinnedFromTheStart", "room", 2500, kBehind),
        stand_in("StandInRoomAt200ThinnedFurtherFromTheStart", "room", 200, kFurtherBehind),
        stand_in("StandInRoomAt200ThinnedAfterAWhile", "room", 200, kBehindLater),
        stand_in("StandInRoomAt2500ThinnedFurtherAfterAWhile", "room", 2500, kFurtherBehindLater),
        stand_in("StandInCorridorAt200", "corridor", 200, kAsConfigured),
        stand_in("StandInCorridorAt2500", "corridor", 2500, kAsConfigured),
        stand_in("StandInCorridorIndoorsAt2500", "corridor", 2500, kAsConfigured, CaptureProfile::Indoor),
        stand_in("StandInCorridorAt2500ThinnedFromTheStart", "corridor", 2500, kBehind),
        stand_in("StandInCorridorAt200ThinnedAfterAWhile", "corridor", 200, kBehindLater),
        stand_in("StandInCorridorAt2500ThinnedFurtherAfterAWhile", "corridor", 2500, kFurtherBehindLater),
        synthetic_room("MainJobSyntheticRoom", CaptureProfile::Outdoor, kAsConfigured),
        synthetic_room("SyntheticRoomIndoors", CaptureProfile::Indoor, kAsConfigured, 30.0),
        // Half a minute of the rig, a whole turn of its circle past every piece of furniture: the
        // main job's capture on a platform whose pump ticks on time (the offscreen one) records
        // more than twice its seconds of the rig.
        synthetic_room("SyntheticRoomForHalfAMinute", CaptureProfile::Outdoor, kAsConfigured, 30.0),
        // The pillars hold the corridor along its axis only now and then: the smoothed figure
        // rides that out, while a stretch of scans that hold little may fairly be told.
        Scene{"HarnessRoomAndPillaredCorridor", [] { return map_harness_walk(); }, false, false}),
    [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
