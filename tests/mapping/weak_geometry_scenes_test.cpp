// The weak-geometry read-out ("Geometry is weakly constrained") over the scenes the project
// maps in its tests: the stand-in Avia's room and corridor at a slow and the device's own rate,
// the synthetic rig's furnished room, and the harness's walk through a room and down a
// corridor whose recesses and pillars hold it along its axis. A room never raises it, also
// while a mapping that is behind thins its scans; a corridor with nothing across its axis does.

#include "course.hpp"
#include "harness_run.hpp"
#include "mapping/mapping_status_texts.hpp"
#include "synthetic_feed.hpp"
#include "synthetic_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace zavrin::desktop {
namespace {

constexpr int kIndoorProfile = 0;

// What the read-out said over a run: scans the feed accepted while tracking and how many of
// them the weak-geometry test called weak.
struct Verdicts {
    std::uint64_t tracked_scans = 0;
    std::uint64_t weak_scans = 0;
};

class VerdictCounter {
public:
    explicit VerdictCounter(MappingFeed& feed) : feed_(feed) {}
    void note(std::size_t accepted_updates) {
        if (feed_.tracking_state != TrackingState::Tracking) return;
        MappingStatus status;
        status.tracking = true;
        status.observability = feed_.constraint_average;
        verdicts.tracked_scans += accepted_updates;
        if (geometry_degenerate(status)) verdicts.weak_scans += accepted_updates;
    }
    Verdicts verdicts;

private:
    MappingFeed& feed_;
};

std::size_t accepted(const std::vector<ScanUpdate>& updates) {
    return static_cast<std::size_t>(
        std::count_if(updates.begin(), updates.end(), [](const ScanUpdate& u) { return u.accepted; }));
}

void feed_packet(MappingFeed& feed, domain::SensorClock& clock, VerdictCounter& counter,
                 const domain::RawPacket& packet) {
    std::optional<domain::DecodedPacket> decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
    if (!decoded) return;
    clock.apply(&*decoded, packet.host_time_ns);
    if (auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
        counter.note(accepted(feed.addImu(domain::to_imu_sample(*imu))));
    } else if (auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
        counter.note(accepted(feed.addScan(*points)));
    }
}

// A feed of the configuration, its scans thinned `coarsening` times more coarsely than the
// configuration says, as the live preview does while mapping is behind.
std::unique_ptr<MappingFeed> make_feed(const MappingConfig& config, double coarsening) {
    auto feed = std::make_unique<MappingFeed>(config);
    feed->setScanVoxelSize(config.estimator.scan_voxel_size * coarsening);
    return feed;
}

// The stand-in's datagrams of `seconds` of its scene, read as its stream script writes them.
Verdicts map_stand_in(const std::string& scene, int datagrams_per_second, CaptureProfile profile,
                      double coarsening) {
    const std::string command = std::string("/usr/bin/python3 ") + ZAVRIN_SOURCE_DIR +
                                "/tests/livox_avia/stand_in_stream.py --scene " + scene + " --rate " +
                                std::to_string(datagrams_per_second) + " --seconds 20";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return {};
    const auto feed = make_feed(mapping_config_for_profile(profile), coarsening);
    domain::SensorClock clock;
    VerdictCounter counter(*feed);
    domain::RawPacket packet;
    std::uint64_t host_ns = 0;
    std::uint32_t size = 0;
    while (std::fread(&host_ns, sizeof host_ns, 1, pipe) == 1 &&
           std::fread(&size, sizeof size, 1, pipe) == 1) {
        packet.bytes.resize(size);
        if (std::fread(packet.bytes.data(), 1, size, pipe) != size) break;
        packet.host_time_ns = host_ns;
        feed_packet(*feed, clock, counter, packet);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return counter.verdicts;
}

Verdicts map_synthetic_rig(CaptureProfile profile) {
    MappingConfig config = testing::synthetic_config();
    const MappingConfig sizes = mapping_config_for_profile(profile);
    config.estimator.scan_voxel_size = sizes.estimator.scan_voxel_size;
    config.estimator.map_voxel_size = sizes.estimator.map_voxel_size;
    const auto feed = make_feed(config, 1.0);
    domain::SensorClock clock;
    VerdictCounter counter(*feed);
    for (const domain::RawPacket& packet : testing::synthetic_packets(30.0))
        feed_packet(*feed, clock, counter, packet);
    return counter.verdicts;
}

Verdicts map_harness_walk() {
    constexpr double kSeconds = 60.0;
    const lio_harness::HarnessOptions rig = lio_harness::rig_options(kSeconds, kIndoorProfile);
    MappingConfig config = mapping_config_for_profile(CaptureProfile::Indoor);
    config.estimator = rig.config;
    MappingFeed feed(config);
    VerdictCounter counter(feed);
    const lio_harness::BoxWorld world = lio_harness::room_and_corridor();
    const lio_harness::Course course = lio_harness::room_and_corridor_course(kSeconds);
    lio_harness::SensorSimulator simulator(course, world, rig.sensor);
    for (double t = 0.0; t < kSeconds; t += 0.5) {
        for (lio_harness::SensorEvent& e : simulator.between(t, std::min(kSeconds, t + 0.5))) {
            counter.note(accepted(e.is_imu ? feed.addImu(e.imu) : feed.addScan(e.points)));
        }
    }
    return counter.verdicts;
}

struct Scene {
    const char* name;
    std::function<Verdicts()> map;
    bool weak;
};

void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.name;
}

class WeakGeometryScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(WeakGeometryScenes, OnlyACorridorReadsAsWeaklyConstrained) {
    const Scene& scene = GetParam();
    const Verdicts v = scene.map();
    ASSERT_GT(v.tracked_scans, 100u) << "the scene was hardly tracked";
    if (scene.weak) {
        // The smoothed figure starts at "firm" and needs a few seconds to fall.
        EXPECT_GT(v.weak_scans, v.tracked_scans / 2) << v.weak_scans << " of " << v.tracked_scans;
    } else {
        EXPECT_EQ(v.weak_scans, 0u) << "of " << v.tracked_scans << " tracked scans";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, WeakGeometryScenes,
    ::testing::Values(
        Scene{"StandInRoomAt200", [] { return map_stand_in("room", 200, CaptureProfile::Outdoor, 1.0); },
              false},
        Scene{"StandInRoomAt2500", [] { return map_stand_in("room", 2500, CaptureProfile::Outdoor, 1.0); },
              false},
        Scene{"StandInRoomIndoorsAt2500",
              [] { return map_stand_in("room", 2500, CaptureProfile::Indoor, 1.0); }, false},
        // Mapping that is behind thins its scans 1.5 times more coarsely, then 2.25 times.
        Scene{"StandInRoomThinnedWhileBehind",
              [] { return map_stand_in("room", 2500, CaptureProfile::Outdoor, 1.5); }, false},
        Scene{"StandInRoomThinnedFurtherWhileBehind",
              [] { return map_stand_in("room", 200, CaptureProfile::Outdoor, 2.25); }, false},
        Scene{"StandInCorridorAt200",
              [] { return map_stand_in("corridor", 200, CaptureProfile::Outdoor, 1.0); }, true},
        Scene{"StandInCorridorAt2500",
              [] { return map_stand_in("corridor", 2500, CaptureProfile::Outdoor, 1.0); }, true},
        Scene{"StandInCorridorIndoorsAt2500",
              [] { return map_stand_in("corridor", 2500, CaptureProfile::Indoor, 1.0); }, true},
        Scene{"SyntheticRigRoom", [] { return map_synthetic_rig(CaptureProfile::Outdoor); }, false},
        Scene{"SyntheticRigRoomIndoors", [] { return map_synthetic_rig(CaptureProfile::Indoor); }, false},
        Scene{"HarnessRoomAndPillaredCorridor", [] { return map_harness_walk(); }, false}),
    [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
