/*
 * Checks the georeferenced map and trajectory writers by reading back what they put on disk. Maps
 * go through one writer that picks the format from the file extension: refusals are compared by
 * message, PLY by its text lines, and LAZ through a separate reader run under Node. Trajectories
 * are compared as CSV in the aligned frame and as TUM in the map frame. The quaternion helper is
 * tested by itself, at rotations where the simplest formula breaks down. Expected numbers follow
 * from the shared alignment, mostly its translation of 12, -4 and 1.5 m.
 */
#include "deliverables/georeferenced_exports.hpp"

#include "deliverables_test_support.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace zavrin::desktop {
namespace {

using test::aligned_georeference;
using test::lines_of;
using test::read_text;

// All three axes vary differently, so swapped axes show up: x runs from -30 to 43.63, y from 20
// down to -21.79, and z climbs from 0 to 0.8 and starts again every 17 points.
std::vector<Vec3d> sample_map() {
    std::vector<Vec3d> points;
    for (int i = 0; i < 200; ++i) {
        points.push_back({-30.0 + 0.37 * i, 20.0 - 0.21 * i, 0.05 * (i % 17)});
    }
    return points;
}

// One call that has to be refused. The error is the complete message, compared for equality.
struct RefusalCase {
    const char* name;
    const char* file;
    bool empty_map;
    bool aligned;
    bool with_crs;
    const char* error;
};

class GeoreferencedMapRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(GeoreferencedMapRefusals, NameTheFirstProblemAndWriteNothing) {
    const RefusalCase& c = GetParam();
    test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto points = c.empty_map ? std::vector<Vec3d>{} : sample_map();
    auto g = aligned_georeference();
    if (!c.aligned) g.result.status = gnss::AlignmentStatus::ResidualAbovePolicy;
    std::string error;
    // The system is made for every case, also for those that pass none, so a failure here is not
    // mistaken for the refusal under test.
    const auto crs = gnss::make_crs("EPSG:32633", error);
    ASSERT_TRUE(crs) << error;
    EXPECT_FALSE(write_georeferenced_ply(folder.path() / c.file, points, g, c.with_crs ? &*crs : nullptr,
                                         error, {}, {}, {}, {}, {}, false));
    EXPECT_EQ(error, c.error);
    // The scratch folder has to be empty, which also rules out a partly written file under another
    // name.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// EmptyBeforeUnaligned has two problems at once and fixes their order: the empty map is reported,
// not the missing alignment. LazWithoutSystem is refused for lacking a system, which a PLY file
// does not need.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeoreferencedMapRefusals,
    testing::Values(RefusalCase{"EmptyBeforeUnaligned", "map.laz", true, false, true, "the map is empty"},
                    RefusalCase{"Unaligned", "map.laz", false, false, true, "the map is not georeferenced"},
                    RefusalCase{"Pcd", "map.pcd", false, true, true,
                                "georeferenced maps are written as .laz, .las, .e57 or .ply"},
                    RefusalCase{"NoExtension", "map", false, true, true,
                                "georeferenced maps are written as .laz, .las, .e57 or .ply"},
                    RefusalCase{"LazWithoutSystem", "map.laz", false, true, false,
                                "no coordinate system chosen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeoreferencedMap, PlyInLocalEnuNeedsNoSystem) {
    test_support::ScratchFolder folder;
    const auto g = aligned_georeference();
    // The map point that the alignment takes to the ENU origin.
    const Eigen::Vector3d origin_in_map = g.result.inverse_transform().topRightCorner<3, 1>();
    // Without yaw the inverse is just the negated translation, (-12, 4, -1.5), so the first point
    // lands on zero. The second becomes (1 + 12, 2 - 4, 3 + 1.5) = (13, -2, 4.5).
    const std::vector<Vec3d> points{{origin_in_map.x(), origin_in_map.y(), origin_in_map.z()},
                                    {1.0, 2.0, 3.0}};
    std::string error;
    ASSERT_TRUE(write_georeferenced_ply(folder.path() / "map.ply", points, g, nullptr, error, {}, {}, {}, {},
                                        {}, false))
        << error;
    const auto lines = lines_of(read_text(folder.path() / "map.ply"));
    // Fifteen header lines, 0 to 14, and one line for each of the two points.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[2], "comment Obrelle Capture georeferenced point cloud, local ENU metres");
    EXPECT_EQ(lines[3], "comment enu_origin_latitude_deg 48.200000000");
    EXPECT_EQ(lines[7], "comment alignment_rms_m 0.0123");
    EXPECT_EQ(lines[9], "comment alignment_fixes_used 37");
    EXPECT_EQ(lines[10], "element vertex 2");
    EXPECT_EQ(lines[14], "end_header");
    // Compared as text, so a coordinate that comes out as a tiny negative number and prints as
    // -0.0000 fails.
    EXPECT_EQ(lines[15], "0.0000 0.0000 0.0000");
    EXPECT_EQ(lines[16], "13.0000 -2.0000 4.5000");
}

// The LAZ file as an independent reader (@loaders.gl/las, laz-rs) sees it: its WKT record and
// its coordinates, which must be the projected map points.
TEST(GeoreferencedMap, LazCarriesTheSystemAndProjectedCoordinates) {
    // A missing reader fails the test rather than skipping it, so the LAZ check cannot drop out
    // unnoticed.
    const std::filesystem::path peers = ZAVRIN_PEERS_DIR;
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules/@loaders.gl/las"))
        << "@loaders.gl/las is not installed (bash scripts/install-peers.sh)";
    test_support::ScratchFolder folder;
    // The yaw makes the rotation count; with zero yaw a writer that applied only the translation
    // would pass.
    const auto g = aligned_georeference(0.7);
    const auto points = sample_map();
    std::string error;
    // An empty definition leaves the choice to the alignment's origin. Longitude 15.2 lies between
    // 12 and 18 degrees east, which is UTM zone 33, north for a positive latitude.
    const auto crs = make_export_crs("", g, error);
    ASSERT_TRUE(crs) << error;
    ASSERT_EQ(crs->name(), "WGS 84 / UTM zone 33N");
    const auto path = folder.path() / "map.laz";
    ASSERT_TRUE(write_georeferenced_ply(path, points, g, &*crs, error, {}, {}, {}, {}, {}, false)) << error;

    const std::string script =
        std::string(ZAVRIN_SOURCE_DIR) + "/tests/deliverables/peers/read_las_coordinates.mjs";
    const auto output =
        test::run_command("node " + test::shell_quote(script) + " " + test::shell_quote(peers.string()) +
                          " " + test::shell_quote(path.string()));
    ASSERT_TRUE(output) << "the independent reader could not open " << path;
    const auto j = nlohmann::json::parse(*output);
    ASSERT_EQ(j["count"], points.size());
    // The record ends in a null character, and the reader hands it back with the text.
    EXPECT_EQ(j["wkt"], crs->wkt() + std::string(1, '\0'));
    // PROJCS is the keyword of WKT 1; WKT 2 would begin with PROJCRS.
    EXPECT_EQ(crs->wkt().rfind("PROJCS[\"WGS 84 / UTM zone 33N\"", 0), 0u);

    const std::vector<double> coordinates = j["coordinates"];
    ASSERT_EQ(coordinates.size(), 3 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The expected values take their own route from map point to latitude, longitude and
        // height and then into the system, without using anything read from the file.
        const Eigen::Vector3d geodetic = g.map_to_geodetic({points[i][0], points[i][1], points[i][2]});
        std::vector<gnss::CrsPoint> expected;
        ASSERT_TRUE(crs->from_wgs84(
            std::vector<gnss::GeodeticPoint>{{geodetic.x(), geodetic.y(), geodetic.z()}}, expected));
        for (std::size_t k = 0; k < 3; ++k) {
            // LAS stores coordinates as scaled integers, so they come back rounded and are
            // compared to within 0.6 mm.
            EXPECT_NEAR(coordinates[3 * i + k], expected[0][k], 0.0006) << "point " << i << " axis " << k;
        }
    }
    // The offsets are the projected minima rounded down to whole metres.
    EXPECT_GT(j["offset"][0].get<double>(), 500000.0);
    EXPECT_EQ(j["offset"][0].get<double>(), std::floor(j["offset"][0].get<double>()));
}

TEST(GeoreferencedTrajectory, CsvRowsInEnuWithOrientationInTheSameFrame) {
    test_support::ScratchFolder folder;
    std::vector<TimedPose> samples(2);
    // More decimals than the file keeps: the row shows 12.3457, which proves rounding rather than
    // cutting off.
    samples[0].time = 12.34567;
    samples[1].time = 13.0;
    samples[1].pose.topRightCorner<3, 1>() = Eigen::Vector3d(1.0, 0.0, 0.0);
    const auto path = folder.path() / "trajectory.csv";
    ASSERT_TRUE(write_georeferenced_trajectory_csv(path, samples, aligned_georeference(0.0)));
    auto lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "# Obrelle Capture georeferenced trajectory");
    EXPECT_EQ(lines[5], "# alignment_rms_m 0.012300000");
    EXPECT_EQ(lines[6], "time_s,east_m,north_m,up_m,latitude_deg,longitude_deg,height_m,qx,qy,qz,qw");
    // The first sample keeps its default pose, so its row shows the alignment's translation
    // itself. This text is 31 characters long, which is why latitude is read from position 31
    // below.
    EXPECT_EQ(lines[7].substr(0, 31), "12.3457,12.0000,-4.0000,1.5000,");
    const Eigen::Vector3d geodetic = aligned_georeference().map_to_geodetic(Eigen::Vector3d::Zero());
    char expected_lat_lon[64];
    std::snprintf(expected_lat_lon, sizeof(expected_lat_lon), "%.9f,%.9f,%.4f,", geodetic.x(), geodetic.y(),
                  geodetic.z());
    EXPECT_EQ(lines[7].substr(31, std::strlen(expected_lat_lon)), expected_lat_lon);
    // Four numbers of 11 characters and three commas make the 47 characters taken from the end of
    // the row.
    EXPECT_EQ(lines[7].substr(lines[7].size() - 47), "0.000000000,0.000000000,0.000000000,1.000000000");

    // A quarter turn of the alignment moves the position and turns the orientation with it.
    ASSERT_TRUE(
        write_georeferenced_trajectory_csv(path, samples, aligned_georeference(std::numbers::pi / 2)));
    lines = lines_of(read_text(path));
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and adding the translation gives (12, -3,
    // 1.5).
    EXPECT_EQ(lines[8].substr(0, 31), "13.0000,12.0000,-3.0000,1.5000,");
    // A quarter turn about the vertical has qz and qw equal to the sine and cosine of 45 degrees,
    // 0.707106781.
    EXPECT_EQ(lines[8].substr(lines[8].size() - 47), "0.000000000,0.000000000,0.707106781,0.707106781");

    auto unaligned = aligned_georeference();
    unaligned.result.status = gnss::AlignmentStatus::TooFewFixes;
    EXPECT_FALSE(write_georeferenced_trajectory_csv(folder.path() / "no.csv", samples, unaligned));
    EXPECT_FALSE(write_georeferenced_trajectory_csv(folder.path() / "no.csv", {}, aligned_georeference()));
    // Checked after both refusals, the unaligned one and the one without samples, as both were
    // given this path.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no.csv"));
}

TEST(TumTrajectory, OneLinePerSampleInTheMapFrame) {
    test_support::ScratchFolder folder;
    TimedPose sample;
    sample.time = 1.5;
    // A half turn about x has the quaternion (1, 0, 0, 0) with w last, so the expected line also
    // fixes the order of the components.
    sample.pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitX()).toRotationMatrix();
    sample.pose.topRightCorner<3, 1>() = Eigen::Vector3d(1.25, -2.5, 0.125);
    const auto path = folder.path() / "trajectory.tum";
    ASSERT_TRUE(write_tum_trajectory(path, std::vector<TimedPose>{sample}));
    const auto lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# Obrelle Capture trajectory, TUM format: timestamp tx ty tz qx qy qz qw");
    EXPECT_EQ(lines[1],
              "1.500000000 1.250000000 -2.500000000 0.125000000 1.000000000 0.000000000 0.000000000 "
              "0.000000000");
    EXPECT_FALSE(write_tum_trajectory(folder.path() / "none.tum", {}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "none.tum"));
}

// The axis need not have unit length; the test normalises it.
struct QuaternionCase {
    const char* name;
    Eigen::Vector3d axis;
    double angle;
};

class RotationQuaternionTable : public testing::TestWithParam<QuaternionCase> {};

// Compares the rebuilt matrices and not the quaternions, because q and -q describe the same
// rotation. The helper returns x, y, z, w, while Eigen's constructor takes w first.
TEST_P(RotationQuaternionTable, RebuildsTheRotationInEveryBranch) {
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(GetParam().angle, GetParam().axis.normalized()).toRotationMatrix();
    const Eigen::Vector4d q = rotation_quaternion(r);
    const Eigen::Quaterniond back(q.w(), q.x(), q.y(), q.z());
    EXPECT_NEAR(q.norm(), 1.0, 1e-12);
    EXPECT_TRUE(back.toRotationMatrix().isApprox(r, 1e-12));
}

// At a half turn w is zero, so a formula that divides by w fails, and each of the three axes makes
// a different component the largest. Oblique, at 2.9 radians, is close to a half turn with all
// components in use.
INSTANTIATE_TEST_SUITE_P(Cases, RotationQuaternionTable,
                         testing::Values(QuaternionCase{"Identity", {0, 0, 1}, 0.0},
                                         QuaternionCase{"HalfTurnX", {1, 0, 0}, std::numbers::pi},
                                         QuaternionCase{"HalfTurnY", {0, 1, 0}, std::numbers::pi},
                                         QuaternionCase{"HalfTurnZ", {0, 0, 1}, std::numbers::pi},
                                         QuaternionCase{"Oblique", {1, -2, 0.5}, 2.9}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
