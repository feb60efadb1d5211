/*
 * Checks the exports made from a copied map and from a session's report inputs. A map copy is
 * written in a chosen or derived coordinate system, point times are moved to GPS time when the
 * clock mapping is known, and the report is read back as HTML to find its length and duration.
 */
#include "deliverables/map_exports.hpp"

#include "deliverables_test_support.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zavrin::desktop {
namespace {

using test::aligned_georeference;
using test::read_text;

// Points, intensities, flags and times run in parallel, one entry per point, so all four have to
// grow together.
MapCopy sample_copy() {
    MapCopy copy;
    for (int i = 0; i < 50; ++i) {
        copy.map.points.emplace_back(-3.0 + 0.1 * i, 2.0 - 0.05 * i, 0.01 * i);
        copy.map.intensities.push_back(static_cast<std::uint8_t>(i));
        copy.map.flags.push_back(0);
        copy.times.times.push_back(0.01 * i);
    }
    return copy;
}

struct CrsCase {
    const char* definition;
    const char* file;
    bool written;
    const char* crs_name;
};

class GeoreferencedMapCopy : public testing::TestWithParam<CrsCase> {};

// A refusal has to show in every output at once: no file, no system name, and an error text.
TEST_P(GeoreferencedMapCopy, IsWrittenInTheChosenSystemOrNotAtAll) {
    const CrsCase& c = GetParam();
    test_support::ScratchFolder folder;
    const auto path = folder.path() / c.file;
    std::string error;
    std::string crs_name;
    EXPECT_EQ(write_georeferenced_map_copy(sample_copy(), aligned_georeference(), path, c.definition, error,
                                           crs_name),
              c.written)
        << error;
    EXPECT_EQ(std::filesystem::exists(path), c.written);
    EXPECT_EQ(crs_name, c.crs_name);
    EXPECT_EQ(error.empty(), c.written) << error;
}

// An empty definition picks the zone of the origin, 33 for 15.2 degrees east. A given code wins
// even where it does not fit, here zone 34. The last case fails on its extension.
INSTANTIATE_TEST_SUITE_P(Cases, GeoreferencedMapCopy,
                         testing::Values(CrsCase{"", "utm.las", true, "WGS 84 / UTM zone 33N"},
                                         CrsCase{"EPSG:32634", "chosen.laz", true, "WGS 84 / UTM zone 34N"},
                                         CrsCase{"not a coordinate system", "unknown.las", false, ""},
                                         CrsCase{"", "wrong.pcd", false, ""}));

TEST(MapPointTimes, BecomeAdjustedStandardGpsTimeOnlyWithTheClockMapping) {
    // 1.7e9 s after 1970 plus half a second, less the GPS epoch, plus 18 leap seconds, less 1e9 s.
    const CameraClockInfo clock{1'700'000'000'000'000'000ull, -250'000'000};
    const MapPointTimes adjusted = adjusted_gps_times({0.5, 1.5}, clock);
    ASSERT_TRUE(adjusted.adjusted_gps);
    // The clock offset of -250,000,000 ns takes a quarter second off the half, hence the .25.
    EXPECT_NEAR(adjusted.times[0], 384'035'218.25, 1e-6);
    EXPECT_NEAR(adjusted.times[1] - adjusted.times[0], 1.0, 1e-6);
    // Without the mapping the times pass through unchanged and the flag stays false.
    const MapPointTimes unchanged = adjusted_gps_times({0.5, 1.5}, std::nullopt);
    EXPECT_FALSE(unchanged.adjusted_gps);
    EXPECT_EQ(unchanged.times, (std::vector<double>{0.5, 1.5}));
}

TEST(SessionQaInputs, AreWrittenAsTheReportOfTheirTrajectory) {
    test_support::ScratchFolder folder;
    SessionQaInputs inputs;
    inputs.status.keyframes = 2;
    inputs.trajectory.resize(2);
    inputs.trajectory[0].time = 10.0;
    inputs.trajectory[0].pose.setIdentity();
    inputs.trajectory[1].time = 14.0;
    inputs.trajectory[1].pose.setIdentity();
    // A step of 3 m and 4 m is 5 m long, and the times 10 and 14 are 4 s apart.
    inputs.trajectory[1].pose(0, 3) = 3.0;
    inputs.trajectory[1].pose(1, 3) = 4.0;
    const auto path = folder.path() / "qa.html";
    ASSERT_TRUE(write_session_qa(inputs, path));
    const std::string html = read_text(path);
    EXPECT_NE(html.find("<span class=\"label\">Length</span><span class=\"value\">5.0 m</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"label\">Duration</span><span class=\"value\">4.0 s</span>"),
              std::string::npos);
    // A missing parent folder is reported as failure and not created.
    EXPECT_FALSE(write_session_qa(inputs, folder.path() / "missing" / "qa.html"));
}

}  // namespace
}  // namespace zavrin::desktop
