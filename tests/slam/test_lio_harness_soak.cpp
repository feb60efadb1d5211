// Full-length harness courses, too long for CI (label "soak").
#include "harness_run.hpp"
#include "real_map_world.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zavrin::lio_harness {
namespace {

// The whole drive through the real map, out along the street, round and back.
TEST(LioHarnessSoak, FullRealMapCourseTracksWithinFiveCentimetres) {
    std::string error;
    const auto world = load_real_map_world(error);
    ASSERT_TRUE(world.has_value()) << "real map not available: " << error;
    const Course course = street_course(48.0);
    const HarnessReport r = run_course(course, *world, rig_options(course.duration(), 1));
    ASSERT_GT(r.scans.size(), 400u);
    EXPECT_EQ(r.unregistered, 0u);
    EXPECT_LT(r.ate_rms, 0.05);
}

// The 60 s room course with other noise draws and both capture profiles a user might pick
// indoors: the accuracy must not hinge on one lucky sequence of sensor noise.
struct NoiseCase {
    std::uint32_t seed;
    int capture_profile;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << "seed " << c.seed << ", profile " << c.capture_profile;
}

class RoomCourseNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(RoomCourseNoise, TracksWithinFiveCentimetres) {
    const BoxWorld world = room_and_corridor();
    HarnessOptions o = rig_options(60.0, GetParam().capture_profile);
    o.sensor.seed = GetParam().seed;
    const HarnessReport r = run_course(room_and_corridor_course(60.0), world, o);
    EXPECT_EQ(r.unregistered, 0u);
    EXPECT_LT(r.ate_rms, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomCourseNoise,
                         ::testing::Values(NoiseCase{5, 0}, NoiseCase{11, 0}, NoiseCase{23, 0},
                                           NoiseCase{5, 1}, NoiseCase{11, 1}, NoiseCase{23, 1}));

}  // namespace
}  // namespace zavrin::lio_harness
