/*
 * Checks the synthetic LiDAR source from the outside in: its packet timeline, its handling of odd
 * rates, its motion model, its ray casting, and the points that come out of them. Most tests start
 * a source, take packets one after another and read them either as raw header fields or through
 * the packet codec. Others call the const makers for a given time and ray number, which need no
 * started source. Time is synthetic and advances as packets are taken, so nothing here waits on a
 * real clock. The geometry tests rely on a rig that rests for 2 s, speeds up its turn for 4 s and
 * then circles steadily.
 */
#include "domain/packet_codec.hpp"
#include "livox_avia/synthetic_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zavrin::livox_avia {
namespace {

using domain::RawPacket;

// Starting matters because a stopped source keeps handing out IMU packets at time zero, and a test
// that waits for points or for later times would never see them.
SyntheticSource started_source(const SyntheticConfig& config = SyntheticConfig{}) {
    SyntheticSource source(config);
    source.start();
    return source;
}

// Type 6 is an IMU packet, 2 holds points with one return per ray and 7 holds points with three.
// The checked access throws on a packet too short to have a type.
std::uint8_t data_type(const RawPacket& packet) {
    return packet.bytes.at(domain::kDataTypeOffset);
}

std::uint64_t header_time(const RawPacket& packet) {
    return platform::read_le<std::uint64_t>(packet.bytes, domain::kTimestampOffset);
}

// Works through the base-class pointer, as a user of the interface would. Only the running state
// follows start and stop; the source already counts as connected before it is started.
TEST(SyntheticSourceInterface, IsAlwaysConnectedAndSynthetic) {
    SyntheticSource source;
    std::unique_ptr<domain::Source> as_source = std::make_unique<SyntheticSource>();
    EXPECT_FALSE(as_source->running());
    EXPECT_TRUE(as_source->connected());
    EXPECT_TRUE(as_source->is_synthetic());
    as_source->start();
    EXPECT_TRUE(as_source->running());
    EXPECT_TRUE(as_source->take_packet().has_value()) << "packets are made on demand, so one always waits";
    EXPECT_EQ(as_source->dropped_packets(), 0u);
    as_source->stop();
    EXPECT_FALSE(as_source->running());
}

TEST(SyntheticSourceTimeline, FirstPacketsFollowTheDefaultRates) {
    struct Expected {
        std::uint8_t type;
        std::uint64_t time_ms;
    };
    // IMU packets come every 5 ms and point packets every 4 ms, 96 rays at 24,000 a second. The
    // two series are merged by time, and where they meet, at 0 and 20 ms, the IMU packet goes
    // first.
    const Expected expected[] = {{6, 0},  {2, 0},  {2, 4},  {6, 5},  {2, 8}, {6, 10},
                                 {2, 12}, {6, 15}, {2, 16}, {6, 20}, {2, 20}};
    SyntheticSource source = started_source();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const RawPacket packet = source.take_packet().value();
        EXPECT_EQ(data_type(packet), expected[i].type) << "packet " << i;
        EXPECT_EQ(header_time(packet), expected[i].time_ms * 1'000'000) << "packet " << i;
        EXPECT_EQ(packet.host_time_ns, header_time(packet)) << "packet " << i;
    }
    EXPECT_EQ(source.imu_packets(), 5u);
    EXPECT_EQ(source.point_packets(), 6u);
}

// A point packet depends on nothing but its time and first ray number, so a source that was never
// started can rebuild it. Packet 2, for example, is due at 8 ms and begins at ray 192. IMU packets
// in between must not advance the ray number.
TEST(SyntheticSourceTimeline, PointPacketKStartsAtRay96K) {
    SyntheticSource source = started_source();
    const SyntheticSource reference;
    std::uint64_t point_packet = 0;
    for (int i = 0; i < 200; ++i) {
        const RawPacket packet = source.take_packet().value();
        if (data_type(packet) != 2) continue;
        const RawPacket expected = reference.make_point_packet(point_packet * 4'000'000, point_packet * 96);
        ASSERT_EQ(packet.bytes, expected.bytes) << "point packet " << point_packet;
        ++point_packet;
    }
}

// Seven packets bring the default timeline to the point packet at 12 ms. The packet taken while
// stopped is not counted, so the counters still add up to 7, and after the restart the next one
// comes from where the timeline was left, not from zero.
TEST(SyntheticSourceTimeline, StoppedSourceGivesImuAtZeroAndKeepsItsCounters) {
    SyntheticSource source = started_source();
    for (int i = 0; i < 7; ++i) source.take_packet();
    source.stop();
    const RawPacket packet = source.take_packet().value();
    EXPECT_EQ(data_type(packet), 6);
    EXPECT_EQ(header_time(packet), 0u);
    EXPECT_EQ(packet.host_time_ns, 0u);
    EXPECT_EQ(source.imu_packets() + source.point_packets(), 7u);
    source.start();  // restarting continues the synthetic time line
    EXPECT_GT(source.take_packet().value().host_time_ns, 0u);
}

TEST(SyntheticSourceTimeline, ZeroPointsPerPacketCountsAsOne) {
    SyntheticConfig config;
    config.points_per_packet = 0;
    SyntheticSource source = started_source(config);
    // One point at 24,000 a second takes 41,666.67 ns, and the fraction is dropped. A count of
    // zero used directly would give a period of zero, and time would stand still.
    EXPECT_EQ(source.point_period_ns(), 41'666u);
    int point_packets = 0;
    for (int i = 0; i < 50; ++i) {
        const RawPacket packet = source.take_packet().value();
        if (data_type(packet) == 2) {
            ++point_packets;
            // The zero counts as one for the timing alone: the packet is just its 18-byte header,
            // with no return in it.
            EXPECT_EQ(packet.bytes.size(), 18u);
            // The counter has already been raised for this packet, hence the minus one: the first
            // packet is due at 0 and the second at 41,666 ns.
            EXPECT_EQ(header_time(packet), static_cast<std::uint64_t>(point_packets - 1) * 41'666u);
        }
    }
    EXPECT_GT(point_packets, 40);
}

// One row per return mode: how many returns each ray carries and the packet type that must result.
struct AviaRateCase {
    const char* name;
    std::uint8_t returns;
    std::uint8_t data_type;
};

class SyntheticSourceAviaRate : public ::testing::TestWithParam<AviaRateCase> {};

// One second at the Avia's rate: packets of 96 returns, 2,500 of them a second for each return
// a ray carries, the later returns at the first one's position.
TEST_P(SyntheticSourceAviaRate, SendsTheSensorsPointRateInItsPacketType) {
    const AviaRateCase& c = GetParam();
    SyntheticSource source = started_source(avia_rate_config(c.returns));
    std::uint64_t packets = 0;
    std::uint64_t points = 0;
    while (true) {
        const RawPacket packet = source.take_packet().value();
        // The run ends by synthetic time, not by a packet count, so the number of packets in that
        // second is itself a result to check.
        if (packet.host_time_ns >= 1'000'000'000u) break;
        if (data_type(packet) == 6) continue;
        ++packets;
        ASSERT_EQ(data_type(packet), c.data_type);
        const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
        ASSERT_TRUE(decoded.has_value());
        const auto& returns = std::get<std::vector<domain::DecodedPoint>>(*decoded);
        ASSERT_EQ(returns.size() % c.returns, 0u);
        // Returns of one ray stand next to each other, so with three returns entries 0, 1 and 2
        // share a ray and 3 starts the next. The remainder check above makes sure that no ray is
        // cut in two.
        for (std::size_t i = 0; i + c.returns <= returns.size(); i += c.returns) {
            for (std::uint8_t r = 1; r < c.returns; ++r) {
                ASSERT_EQ(returns[i + r].x, returns[i].x);
                ASSERT_EQ(returns[i + r].z, returns[i].z);
            }
        }
        points += returns.size();
    }
    // The packet period is whole nanoseconds, so one more packet may start inside the second.
    EXPECT_NEAR(double(packets), 2'500.0 * c.returns, 1.0);
    // Rays that miss are left out of a packet, so 96 returns is an upper bound and not a fixed
    // size.
    EXPECT_LE(points, packets * 96u);
    // The furnished room closes round the rig: nearly every ray hits something.
    EXPECT_GT(points, 0.95 * 240'000.0 * c.returns);
}

INSTANTIATE_TEST_SUITE_P(Table, SyntheticSourceAviaRate,
                         ::testing::Values(AviaRateCase{"first_return", 1, 2},
                                           AviaRateCase{"triple_return", 3, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
    const char* name;
    double imu_rate_hz;
    double scan_rate_hz;
};

class SyntheticSourceBadRates : public ::testing::TestWithParam<RateCase> {};

// Each packet must decode and time must leave zero within 100 packets. A rate that led to a period
// of zero, or to one that is not a number, could otherwise hold the timeline in place.
TEST_P(SyntheticSourceBadRates, StillProduceAdvancingPackets) {
    SyntheticConfig config;
    config.imu_rate_hz = GetParam().imu_rate_hz;
    config.scan_rate_hz = GetParam().scan_rate_hz;
    SyntheticSource source = started_source(config);
    std::uint64_t last = 0;
    for (int i = 0; i < 100; ++i) {
        const RawPacket packet = source.take_packet().value();
        ASSERT_TRUE(domain::decode_packet(packet.bytes, packet.host_time_ns).has_value());
        last = std::max(last, packet.host_time_ns);
    }
    EXPECT_GT(last, 0u);
}

// Each row upsets a plain division in its own way: zero divides by zero, NaN fails every ordered
// comparison, a negative rate gives a negative period, and 1e12 Hz gives 0.001 ns, which becomes 0
// in whole nanoseconds.
INSTANTIATE_TEST_SUITE_P(Table, SyntheticSourceBadRates,
                         ::testing::Values(RateCase{"zero_imu_rate", 0.0, 10.0},
                                           RateCase{"nan_imu_rate", std::nan(""), 10.0},
                                           RateCase{"negative_scan_rate", 200.0, -10.0},
                                           RateCase{"huge_rates", 1e12, 1e12}),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through the encoded packet and the decoder instead of asking the motion model, so the
// expected values also cover the packet's number format. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value.
domain::ImuReading imu_reading_at(const SyntheticSource& source, std::uint64_t time_ns) {
    const RawPacket packet = source.make_imu_packet(time_ns);
    const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
    EXPECT_TRUE(decoded.has_value());
    return std::get<domain::kDecodedImuIndex>(*decoded);
}

// Expected IMU values at one packet time: the turn rate in rad/s and the two horizontal
// accelerations in g.
struct MotionCase {
    const char* name;
    double packet_time_s;
    float gyro_z;
    double tangential_g;
    double centripetal_g;
};

// The parameterised tests register as Table/SyntheticMotion, so the plain tests of the same name
// further down form a suite of their own and do not clash with this fixture.
class SyntheticMotion : public ::testing::TestWithParam<MotionCase> {};

// The sensor stays level, so the turn shows on the z gyro alone and the z acceleration stays at 1
// g. Speeding up acts along x, and the pull toward the centre of the circle acts along y.
TEST_P(SyntheticMotion, ImuMatchesTheYawProfile) {
    const SyntheticSource source;
    const MotionCase& c = GetParam();
    const auto reading = imu_reading_at(source, static_cast<std::uint64_t>(c.packet_time_s * 1e9));
    EXPECT_FLOAT_EQ(reading.gyro[0], 0.0f);
    EXPECT_FLOAT_EQ(reading.gyro[1], 0.0f);
    EXPECT_FLOAT_EQ(reading.gyro[2], c.gyro_z);
    EXPECT_FLOAT_EQ(reading.accel[0], static_cast<float>(c.tangential_g));
    EXPECT_FLOAT_EQ(reading.accel[1], static_cast<float>(c.centripetal_g));
    EXPECT_FLOAT_EQ(reading.accel[2], 1.0f);
}

// Motion starts at 2 s and reaches 0.25 rad/s at 6 s. At 4 s the ramp is half done: the rate is
// 0.125 rad/s and the angular acceleration 0.25 * 1.5 / 4 = 0.09375 rad/s². On the 1.4 m circle
// that gives 1.4 * 0.09375 / 9.81, about 0.0134 g along x.
INSTANTIATE_TEST_SUITE_P(Table, SyntheticMotion,
                         ::testing::Values(MotionCase{"at_rest_start", 0.0, 0.0f, 0.0, 0.0},
                                           MotionCase{"at_rest_just_before_motion", 1.995, 0.0f, 0.0, 0.0},
                                           MotionCase{"half_ramp", 4.0, 0.125f, 1.4 * 0.09375 / 9.81,
                                                      1.4 * 0.125 * 0.125 / 9.81},
                                           MotionCase{"end_of_ramp", 6.0, 0.25f, 0.0, 1.4 * 0.0625 / 9.81},
                                           MotionCase{"steady_turn", 30.0, 0.25f, 0.0, 1.4 * 0.0625 / 9.81}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyntheticMotion, YawProfileRampIsSmooth) {
    const YawProfile half = yaw_profile(2.0, 0.25, 4.0);
    EXPECT_DOUBLE_EQ(half.rate_rad_s, 0.125);
    EXPECT_DOUBLE_EQ(half.acceleration_rad_s2, 0.09375);
    // With u as the share of the ramp that has passed, the rate follows 3u² - 2u³, and its
    // integral is u³ - u⁴/2. At u = 0.5 that is 0.09375, times 0.25 rad/s and 4 s, so 0.09375 rad.
    // At u = 1 it is 0.5, which gives the 0.5 rad checked next.
    EXPECT_DOUBLE_EQ(half.angle_rad, (0.125 - 0.5 * 0.0625) * 0.25 * 4.0);
    const YawProfile end = yaw_profile(4.0, 0.25, 4.0);
    EXPECT_DOUBLE_EQ(end.angle_rad, 0.5 * 4.0 * 0.25) << "the angle is continuous at the end of the ramp";
    EXPECT_NEAR(yaw_profile(4.0 - 1e-9, 0.25, 4.0).angle_rad, end.angle_rad, 1e-9);
    // Time before the start of the motion counts as rest rather than running the ramp formula on a
    // negative value.
    EXPECT_DOUBLE_EQ(yaw_profile(-1.0, 0.25, 4.0).rate_rad_s, 0.0);
    EXPECT_DOUBLE_EQ(yaw_profile(1.0, 0.25, 0.0).rate_rad_s, 0.25) << "a zero ramp does not divide by zero";
}

// The circle has its centre at (0, 1.4) and a radius of 1.4 m, so it touches the origin with the
// rig facing along x. A positive yaw is a turn to the left. The first pose is taken at 1 s, while
// the rig still rests.
TEST(SyntheticMotion, RigDrivesALeftCircleThroughTheOrigin) {
    const SyntheticSource source;
    const RigPose start = source.rig_pose(1'000'000'000);
    EXPECT_DOUBLE_EQ(start.x, 0.0);
    EXPECT_DOUBLE_EQ(start.y, 0.0);
    EXPECT_DOUBLE_EQ(start.z, 1.2);
    for (double t : {7.0, 12.5, 40.0}) {
        const RigPose pose = source.rig_pose(static_cast<std::uint64_t>(t * 1e9));
        EXPECT_NEAR(std::hypot(pose.x, pose.y - 1.4), 1.4, 1e-12) << t;
        EXPECT_GT(pose.yaw_rad, 0.0);
    }
}

// The poses are compared exactly, not within a tolerance, because the byte comparison below needs
// identical input. 1.996 s is the last 4 ms step before the motion starts at 2 s.
TEST(SyntheticScene, PointPacketsBeforeMotionShareThePose) {
    const SyntheticSource source;
    const RigPose a = source.rig_pose(0);
    const RigPose b = source.rig_pose(1'996'000'000);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.yaw_rad, b.yaw_rad);
    const RawPacket first = source.make_point_packet(0, 0);
    const RawPacket same_rays_later = source.make_point_packet(1'996'000'000, 0);
    // The first 18 bytes are the header, which carries the time and so differs between the two
    // packets. Only the returns after it are compared.
    EXPECT_TRUE(std::equal(first.bytes.begin() + 18, first.bytes.end(), same_rays_later.bytes.begin() + 18,
                           same_rays_later.bytes.end()))
        << "at rest, only the rays make packets differ";
    EXPECT_NE(source.make_point_packet(0, 96).bytes, first.bytes);
}

// One ray and its expected result. Distance and reflectivity are checked for hits only, so rows
// that miss leave them at zero.
struct RayCase {
    const char* name;
    std::uint8_t scene;
    Vector3 origin;
    Vector3 direction;
    bool hit;
    double distance_m;
    std::uint8_t reflectivity;
};

class SyntheticRays : public ::testing::TestWithParam<RayCase> {};

TEST_P(SyntheticRays, HitTheNearestBox) {
    const RayCase& c = GetParam();
    const RayHit hit = cast_ray(scene_boxes(c.scene), c.origin, c.direction);
    ASSERT_EQ(hit.hit, c.hit);
    if (c.hit) {
        EXPECT_NEAR(hit.distance_m, c.distance_m, 1e-12);
        EXPECT_EQ(hit.reflectivity, c.reflectivity);
    }
}

// Where the LiDAR stands while the rig rests: the rig at (0, 0, 1.2) plus the LiDAR offset, with
// no yaw to turn that offset.
const Vector3 kStartOrigin{0.04165, 0.02326, 1.1716};

// Distances follow from the planes of the scene: the wall at x = 5 lies 5 - 0.04165 = 4.95835 m
// ahead, and the ceiling at 2.8 lies 2.8 - 1.1716 m above. The last row stands 3 cm from the wall,
// too near to count, and the wall's far side must not be reported in its place.
INSTANTIATE_TEST_SUITE_P(
    Table, SyntheticRays,
    ::testing::Values(RayCase{"forward_furnished_hits_box_7", 0, kStartOrigin, {1, 0, 0}, true, 3.85835, 230},
                      RayCase{"forward_empty_hits_wall", 1, kStartOrigin, {1, 0, 0}, true, 4.95835, 90},
                      RayCase{"down_hits_floor", 0, kStartOrigin, {0, 0, -1}, true, 1.1716, 90},
                      RayCase{"up_hits_ceiling", 0, kStartOrigin, {0, 0, 1}, true, 2.8 - 1.1716, 90},
                      RayCase{"left_hits_box_5", 0, kStartOrigin, {0, 1, 0}, true, 3.5 - 0.02326, 120},
                      RayCase{"backward_hits_wall", 0, {0, 0, 1.0}, {-1, 0, 0}, true, 5.0, 90},
                      RayCase{"outside_parallel_misses", 0, {0, 10, 1}, {1, 0, 0}, false, 0, 0},
                      RayCase{"outside_pointing_away_misses", 0, {20, 0, 1}, {1, 0, 0}, false, 0, 0},
                      RayCase{"too_close_wall_is_ignored", 1, {4.97, 0, 1}, {1, 0, 0}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Both boxes have their front face at x = 1, so the distances are equal. A later box has to be
// strictly nearer to replace the hit, which makes the order of the scene's boxes part of the
// result.
TEST(SyntheticRays, OnATieTheEarlierBoxWins) {
    const SceneBox boxes[] = {{{1, -1, -1}, {2, 1, 1}, 11, false}, {{1, -1, -1}, {3, 1, 1}, 22, false}};
    const RayHit hit = cast_ray(boxes, {0, 0, 0}, {1, 0, 0});
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.reflectivity, 11);
    EXPECT_DOUBLE_EQ(hit.distance_m, 1.0);
}

// The angle 0.6108652 rad is 35 degrees. For a unit vector, x is the cosine of the angle to the
// forward axis, so the bound of about 0.819 keeps rays within 35 degrees of it.
TEST(SyntheticRays, DirectionsStayInsideTheCone) {
    for (std::uint64_t k = 0; k < 10000; ++k) {
        const Vector3 d = ray_direction(k, 7);
        EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0, 1e-12);
        EXPECT_GE(d.x, std::cos(0.6108652) - 1e-12);
    }
    EXPECT_NE(ray_direction(0, 7).y, ray_direction(0, 8).y) << "the seed shifts the sequence";
}

// Distance from a world point to the nearest face of a box, with the point's projection
// inside that face.
double distance_to_surface(const SceneBox& box, const Vector3& p) {
    const double lo[3] = {box.min.x, box.min.y, box.min.z};
    const double hi[3] = {box.max.x, box.max.y, box.max.z};
    const double q[3] = {p.x, p.y, p.z};
    // Stays infinite when the point projects into none of the faces, so such a box can never pass
    // the caller's distance limit.
    double best = INFINITY;
    for (int axis = 0; axis < 3; ++axis) {
        bool inside_face = true;
        for (int other = 0; other < 3; ++other) {
            // The 2 mm margin admits points at an edge that millimetre rounding has moved just
            // outside the face.
            if (other != axis && (q[other] < lo[other] - 2e-3 || q[other] > hi[other] + 2e-3))
                inside_face = false;
        }
        if (!inside_face) continue;
        best = std::min({best, std::abs(q[axis] - lo[axis]), std::abs(q[axis] - hi[axis])});
    }
    return best;
}

// Every decoded point, put back into the world with the rig pose of its packet, lies on the
// surface of a box of the scene with that box's reflectivity: an independent check of the ray
// cast, the LiDAR offset, the yaw rotation and the millimetre rounding together.
TEST(SyntheticScene, DecodedPointsLieOnBoxSurfaces) {
    for (std::uint8_t scene : {0, 1}) {
        SyntheticConfig config;
        config.scene = scene;
        SyntheticSource source = started_source(config);
        const auto boxes = scene_boxes(scene);
        std::size_t points_seen = 0;
        for (int i = 0; i < 3000; ++i) {  // 7 s of synthetic time: at rest, ramp and turn
            const RawPacket packet = source.take_packet().value();
            // One packet in five keeps the run short. The default timeline repeats after nine
            // packets, four IMU and five point packets, and since 5 and 9 share no factor the
            // sample does not settle on one place in that pattern.
            if (data_type(packet) != 2 || i % 5 != 0) continue;
            const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
            ASSERT_TRUE(decoded.has_value());
            const RigPose pose = source.rig_pose(packet.host_time_ns);
            const double c = std::cos(pose.yaw_rad);
            const double s = std::sin(pose.yaw_rad);
            const Vector3& o = config.lidar_offset;
            // The offset is fixed to the rig, so it is turned by the yaw before the position is
            // added. Yaw leaves heights alone, so z is simply added.
            const Vector3 origin{pose.x + o.x * c - o.y * s, pose.y + o.x * s + o.y * c, pose.z + o.z};
            for (const domain::DecodedPoint& point : std::get<domain::kDecodedPointsIndex>(*decoded)) {
                // Points are in the LiDAR frame and need the same turn. A wrong yaw sign would go
                // unnoticed while the rig rests and show as soon as it turns.
                const Vector3 world{origin.x + point.x * c - point.y * s,
                                    origin.y + point.x * s + point.y * c, origin.z + point.z};
                bool on_matching_surface = false;
                for (const SceneBox& box : boxes) {
                    // Distance alone would accept a point credited to the wrong box, so the same
                    // box must match in reflectivity too. All boxes are tried because faces of
                    // different boxes may lie close together.
                    if (distance_to_surface(box, world) < 2e-3 && box.reflectivity == point.reflectivity) {
                        on_matching_surface = true;
                    }
                }
                ASSERT_TRUE(on_matching_surface) << "scene " << int(scene) << " packet " << i << " point at "
                                                 << world.x << ", " << world.y << ", " << world.z;
                ++points_seen;
            }
        }
        // Without this count the test would also pass if no point had been decoded at all.
        EXPECT_GT(points_seen, 10000u);
    }
}

// The run goes on past the ramp into the steady turn, so hidden state or randomness in the motion,
// the rays or the packet order would make the two streams drift apart.
TEST(SyntheticDeterminism, TwoSourcesProduceIdenticalStreams) {
    SyntheticSource a = started_source();
    SyntheticSource b = started_source();
    for (int i = 0; i < 5000; ++i) {
        const RawPacket pa = a.take_packet().value();
        const RawPacket pb = b.take_packet().value();
        ASSERT_EQ(pa.bytes, pb.bytes) << i;
        ASSERT_EQ(pa.host_time_ns, pb.host_time_ns) << i;
    }
}

// Fixed values of the default stream, so a change of the generator between runs or builds
// shows up here and not as a silently different recording.
TEST(SyntheticDeterminism, DefaultStreamHasItsKnownShape) {
    SyntheticSource source = started_source();
    source.take_packet();  // IMU at 0
    const RawPacket first_points = source.take_packet().value();
    const auto decoded = domain::decode_packet(first_points.bytes, first_points.host_time_ns);
    ASSERT_TRUE(decoded.has_value());
    const auto& points = std::get<domain::kDecodedPointsIndex>(*decoded);
    EXPECT_EQ(points.size(), 96u) << "every ray hits something inside the room";
    // Ray 0 with seed 7 is the first ray of the default stream. The rig still has no yaw, so
    // direction times distance is already in the LiDAR frame. The tolerance of 0.6 mm leaves room
    // for half a millimetre of rounding.
    const Vector3 d = ray_direction(0, 7);
    const RayHit hit = cast_ray(scene_boxes(0), kStartOrigin, d);
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(points[0].x, d.x * hit.distance_m, 0.0006);
    EXPECT_NEAR(points[0].y, d.y * hit.distance_m, 0.0006);
    EXPECT_NEAR(points[0].z, d.z * hit.distance_m, 0.0006);

    // The first three rays of the stream: the wall at x = 5, box 4's face at y = -2 and box
    // 1's face at y = 1.4, in mm of the LiDAR frame.
    const domain::RawPoint expected[] = {
        {4958, 1085, -302, 90, 0}, {3161, -2023, -343, 210, 0}, {3141, 1377, 955, 200, 0}};
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        // Returns follow the header without gaps, each with x, y and z as four-byte numbers and
        // then the reflectivity at byte 12. The values agree with the scene: 4958 mm plus the
        // 41.65 mm offset is the wall at 5 m, within rounding.
        const std::size_t at = domain::kPacketHeaderSize + k * domain::kPointReturnSize;
        EXPECT_NEAR(platform::read_le<std::int32_t>(first_points.bytes, at), expected[k].x_mm, 1) << k;
        EXPECT_NEAR(platform::read_le<std::int32_t>(first_points.bytes, at + 4), expected[k].y_mm, 1) << k;
        EXPECT_NEAR(platform::read_le<std::int32_t>(first_points.bytes, at + 8), expected[k].z_mm, 1) << k;
        EXPECT_EQ(first_points.bytes[at + 12], expected[k].reflectivity) << k;
    }
}

TEST(SyntheticDeterminism, DefaultStreamPointCountIsStable) {
    SyntheticSource source = started_source();
    std::size_t points = 0;
    for (int i = 0; i < 4000; ++i) {  // 0 s to about 11 s: rest, ramp and turn
        const RawPacket packet = source.take_packet().value();
        if (data_type(packet) == 2) points += (packet.bytes.size() - domain::kPacketHeaderSize) / 14;
    }
    // Nine packets in a row hold five of points, so 4000 packets give 444 * 5 + 2 = 2,222 point
    // packets. Times 96 that is 213,312, which means that no ray in this run misses.
    EXPECT_EQ(points, 213'312u);
}

}  // namespace
}  // namespace zavrin::livox_avia
