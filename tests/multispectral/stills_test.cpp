// The Sequoia stills of a recorded scan: refusals in the order an operator meets them, the
// layers, summary and unused stills of a successful run, and the clock offsets of sequoia.json.

#include "band_fixture.hpp"
#include "multispectral/sequoia_stills.hpp"
#include "support/scratch_folder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace {

using namespace zavrin::camera;
using namespace zavrin::desktop;
using namespace zavrin::test_support;

// The fixture bands are taken at 2018:04:13 08:06:58.123 on the camera's clock.
constexpr std::int64_t kStillCameraUs = 1523606818123000;

// Each test starts from one complete still that projects, then changes what it needs and calls
// run(); the members are public because the RefusalCase lambdas alter them.
class SequoiaStills : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        session = scratch.path() / "scan-01.mcap";
        // run() gets only the session path, so this folder is found by its name, the recording's
        // name plus ".sequoia". The recording itself is never written.
        stills = scratch.path() / "scan-01.mcap.sequoia";
        indices = scratch.path() / "deliverables" / "sequoia-indices";
        std::filesystem::create_directory(stills);
        for (const auto& [file, band] :
             {std::pair{"IMG_0001_GRE.TIF", "Green"}, std::pair{"IMG_0001_NIR.TIF", "NIR"},
              std::pair{"IMG_0001_RED.TIF", "Red"}, std::pair{"IMG_0001_REG.TIF", "Red edge"}}) {
            // The shared capture id makes the four files one still, hence "1 of 1" in the
            // summaries.
            ASSERT_TRUE(write_sequoia_band(stills / file, band, "capture-1"));
        }
        // The offsets average to 5001 / 2 = 2500 after truncation, the value given to
        // place_still_at() below; their difference of 3001 µs is the 3.0 ms drift.
        write_json(R"({"clock_offset_start": {"camera_minus_host_us": 1000},
                       "clock_offset_end": {"camera_minus_host_us": 4001}, "serial": "x"})");
        rig.sequoia.lidar_from_camera = RigidTransform::Identity();
        // Half a turn about X points the camera's +Z down, at the ground 10 m below.
        rig.sequoia.lidar_from_camera->linear() =
            Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitX()).toRotationMatrix();
        place_still_at(5.0, 2500);
        // The poses run from 0 to 10 s at 1 m/s along X, so the still at 5 s is above (5, 0, 0).
        for (int i = 0; i <= 100; ++i) {
            TrajectorySample sample;
            sample.time_s = i * 0.1;
            sample.pose.translation() = Eigen::Vector3d(i * 0.1, 0.0, 10.0);
            trajectory.push_back(sample);
        }
        // Ground within 1 m of the point below the camera: all of it lies within the depth tolerance
        // of its nearest neighbour in the image's coarse depth cells.
        for (double x = 4; x <= 6; x += 0.25)
            for (double y = -1; y <= 1; y += 0.25) points.emplace_back(x, y, 0.0);
        points.emplace_back(200.0, 0.0, 0.0);  // far outside every image
    }

    void write_json(const std::string& text) { std::ofstream(stills / "sequoia.json") << text; }

    // A scan clock on which the still lies `seconds` into the scan, for the given camera offset.
    void place_still_at(double seconds, std::int64_t camera_minus_host_us) {
        const std::int64_t first_scan_ns = 1'000'000'000;
        // The second value is host time minus sensor time in nanoseconds. For 5 s the still's
        // sensor time is 1e9 + 5e9, and adding this value gives back its host time, the camera
        // time less the offset.
        scan_clock = ScanClock{first_scan_ns, (kStillCameraUs - camera_minus_host_us) * 1000 -
                                                  std::llround(seconds * 1e9) - first_scan_ns};
    }

    // A refusal returns nothing and leaves its reason in message; rasters is set either way.
    std::optional<SequoiaStillsResult> run() {
        return project_sequoia_stills(session, indices, rasters, points, trajectory, scan_clock, rig,
                                      message);
    }

    ScratchFolder scratch;
    std::filesystem::path session, stills, indices;
    std::vector<Eigen::Vector3d> points;
    std::vector<TrajectorySample> trajectory;
    std::optional<ScanClock> scan_clock;
    RigCalibration rig;
    // No test expects 99, so a run that never sets the count is noticed.
    std::uint64_t rasters = 99;
    std::string message;
};

TEST_F(SequoiaStills, ProjectsBandsAndIndicesOntoTheMap) {
    // An unreadable file is listed as unused but not counted as a still.
    std::ofstream(stills / "IMG_0002_NIR.TIF") << "broken";
    const auto result = run();
    ASSERT_TRUE(result) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(rasters, 2u);
    EXPECT_TRUE(std::filesystem::exists(indices / "IMG_0001_NDVI.tif"));
    EXPECT_EQ(result->layer_names,
              (std::vector<std::string>{"Green", "NIR", "Red", "RedEdge", "NDVI", "NDRE"}));
    EXPECT_EQ(result->layer_descriptions,
              (std::vector<std::string>{"irradiance-normalised radiance", "irradiance-normalised radiance",
                                        "irradiance-normalised radiance", "irradiance-normalised radiance",
                                        "irradiance-normalised index", "irradiance-normalised index"}));
    ASSERT_EQ(result->layers.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(result->layers[i].name, result->layer_names[i]);
        // Equal pointers show that a layer views the array in layer_values instead of holding a
        // copy.
        EXPECT_EQ(result->layers[i].values.data(), result->layer_values[i].data());
        EXPECT_EQ(result->layers[i].values.size(), points.size());
    }
    // 81 ground points seen, the far one not: 81 / 82.
    EXPECT_EQ(result->summary,
              "Sequoia: 1 of 1 stills used, bands on 98.8% of points (irradiance-normalised); camera clock "
              "drift 3.0 ms");
    EXPECT_EQ(result->stills_not_used, (std::vector<std::string>{"IMG_0002_NIR.TIF: not a readable TIFF"}));
    const auto& nir = result->layer_values[1];
    const auto& red = result->layer_values[2];
    const auto& ndvi = result->layer_values[4];
    // The far point, added last, was seen by no band and gets NaN, since 0 would be a valid index
    // value.
    EXPECT_TRUE(std::isnan(ndvi.back()));
    // x is the outer loop of nine steps, and both x = 5 and y = 0 are step 4, giving index 40.
    const std::size_t centre = 4 * 9 + 4;  // (5, 0, 0), straight below the camera
    ASSERT_TRUE(std::isfinite(nir[centre]) && std::isfinite(red[centre]));
    EXPECT_FLOAT_EQ(ndvi[centre], (nir[centre] - red[centre]) / (nir[centre] + red[centre]));

    // A copy views its own arrays, also once the original is gone.
    std::optional<SequoiaStillsResult> original = result;
    const SequoiaStillsResult copy = *original;
    // Views still pointing into the original would now dangle; ndvi refers to result, which stays
    // alive for the last check.
    original.reset();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(copy.layers[i].values.data(), copy.layer_values[i].data());
    EXPECT_FLOAT_EQ(copy.layers[4].values[centre], ndvi[centre]);
}

struct BandSetCase {
    const char* name;
    std::vector<const char*> removed;  // band files taken out of the folder
    // Bands come first, then indices: NDVI needs NIR and Red, NDRE needs NIR and Red edge, so
    // losing NIR drops both.
    std::vector<std::string> layers;
};

class SequoiaStillsBands : public SequoiaStills, public ::testing::WithParamInterface<BandSetCase> {};

TEST_P(SequoiaStillsBands, IndicesNeedTheirBands) {
    for (const char* file : GetParam().removed) std::filesystem::remove(stills / file);
    const auto result = run();
    ASSERT_TRUE(result) << message;
    EXPECT_EQ(result->layer_names, GetParam().layers);
}

const BandSetCase kBandSets[] = {
    {"NoNir", {"IMG_0001_NIR.TIF"}, {"Green", "Red", "RedEdge"}},
    {"NoRed", {"IMG_0001_RED.TIF"}, {"Green", "NIR", "RedEdge", "NDRE"}},
    {"NoRedEdge", {"IMG_0001_REG.TIF"}, {"Green", "NIR", "Red", "NDVI"}},
};
INSTANTIATE_TEST_SUITE_P(Bands, SequoiaStillsBands, ::testing::ValuesIn(kBandSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequoiaStills, StillsWithinAMinuteButUnusedGiveAnEmptyResult) {
    // This is 30 s before the first pose: no pose exists, but being within a minute of the scan
    // the run is not refused.
    place_still_at(-30.0, 2500);
    // With no end offset the start value is used alone, and the summary shows no drift.
    write_json(R"({"clock_offset_start": {"camera_minus_host_us": 2500}})");
    // With no points the covered share must come out as 0.0%, not as a division by zero.
    points.clear();
    const auto result = run();
    ASSERT_TRUE(result) << message;
    // The two sizes differ here: no layer is offered, but layer_values keeps its six entries.
    EXPECT_TRUE(result->layers.empty());
    EXPECT_EQ(result->layer_values.size(), 6u);
    EXPECT_EQ(result->summary,
              "Sequoia: 0 of 1 stills used, bands on 0.0% of points (relative, no irradiance sensor)");
    ASSERT_EQ(result->stills_not_used.size(), 1u);
    EXPECT_EQ(result->stills_not_used[0],
              "capture-1 Red edge: at -30.00 s the trajectory has no pose (outside the scan "
              "or a gap)");
}

struct RefusalCase {
    const char* name;
    std::function<void(SequoiaStills&)> arrange;
    // 0 if the run stops before the index rasters are written, 2 if only the projection is
    // refused, which leaves them in place.
    std::uint64_t rasters;
    std::string message;
};

class SequoiaStillsRefusals : public SequoiaStills, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SequoiaStillsRefusals, SayWhyAndKeepTheRasters) {
    GetParam().arrange(*this);
    EXPECT_FALSE(run());
    EXPECT_EQ(rasters, GetParam().rasters);
    EXPECT_EQ(message, GetParam().message);
}

// Both strings must be defined above kRefusals, which copies them during dynamic initialisation,
// in order of definition.
const std::string kNeverMeasured =
    "Sequoia stills were recorded, but the camera's clock was never measured against the host.";
const std::string kUnreadableJson =
    "Sequoia stills were recorded, but sequoia.json is missing or unreadable.";

// From NoMount on, the still itself is readable, so its two rasters exist. If comments were
// accepted, "{} // note" would be an empty object and give kNeverMeasured instead. A lone still at
// 7200.4 s is both ends of the range, hence "7200-7200".
const RefusalCase kRefusals[] = {
    {"NoStillsFolder", [](auto& s) { std::filesystem::remove_all(s.stills); }, 0, ""},
    {"NothingReadable",
     [](auto& s) {
         // This also removes sequoia.json, yet the message names the stills, so they are checked
         // first.
         std::filesystem::remove_all(s.stills);
         std::filesystem::create_directory(s.stills);
         std::ofstream(s.stills / "IMG_0001_GRE.TIF") << "x";
     },
     0, "The Sequoia folder holds no readable stills."},
    {"NoMount", [](auto& s) { s.rig.sequoia.lidar_from_camera.reset(); }, 2,
     "Sequoia stills were recorded, but the camera's mount is not described (Calibration, Sequoia mount): "
     "the bands "
     "were not projected."},
    {"NoScanClock", [](auto& s) { s.scan_clock.reset(); }, 2,
     "Sequoia stills were recorded, but the scan has no sensor clock to place them on."},
    {"NoJson", [](auto& s) { std::filesystem::remove(s.stills / "sequoia.json"); }, 2, kUnreadableJson},
    {"BrokenJson", [](auto& s) { s.write_json("{\"clock_offset_start\": "); }, 2, kUnreadableJson},
    {"JsonWithComments", [](auto& s) { s.write_json("{} // note"); }, 2, kUnreadableJson},
    {"JsonNotAnObject", [](auto& s) { s.write_json("[1, 2]"); }, 2, kUnreadableJson},
    {"NoStart", [](auto& s) { s.write_json(R"({"clock_offset_end": {"camera_minus_host_us": 5}})"); }, 2,
     kNeverMeasured},
    {"StartNotAnObject", [](auto& s) { s.write_json(R"({"clock_offset_start": 5})"); }, 2, kNeverMeasured},
    {"StartWithoutOffset", [](auto& s) { s.write_json(R"({"clock_offset_start": {"other": 5}})"); }, 2,
     kNeverMeasured},
    {"StartNotANumber",
     [](auto& s) { s.write_json(R"({"clock_offset_start": {"camera_minus_host_us": "5"}})"); }, 2,
     kNeverMeasured},
    {"HostClockNotWallTime", [](auto& s) { s.place_still_at(7200.4, 2500); }, 2,
     "Sequoia stills were taken 7200-7200 s into the scan's clock, but the scan covers 0-10 s: this "
     "recording's host "
     "clock is not wall time (a synthetic fixture recording?), so the stills cannot be placed on it."},
};
INSTANTIATE_TEST_SUITE_P(Cases, SequoiaStillsRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequoiaStills, ClockOffsetsAverageTowardZeroAndShowTheirDrift) {
    // Start -3 and end 0 average to -1 (toward zero); the still lies at 5 s only with that value.
    write_json(
        R"({"clock_offset_start": {"camera_minus_host_us": -3}, "clock_offset_end": {"camera_minus_host_us": 0}})");
    // Integer division gives -3 / 2 = -1 where rounding down gives -2; the 3 µs drift prints as
    // 0.0 ms.
    place_still_at(5.0, -1);
    auto result = run();
    ASSERT_TRUE(result) << message;
    EXPECT_EQ(result->summary,
              "Sequoia: 1 of 1 stills used, bands on 98.8% of points (irradiance-normalised); camera clock "
              "drift 0.0 ms");
    // An end before the start drifts backwards; with an offset 20 s away from the one the scan
    // clock assumes, the still falls outside the trajectory (but within a minute of it).
    write_json(
        R"({"clock_offset_start": {"camera_minus_host_us": 1000}, "clock_offset_end": {"camera_minus_host_us": -39999000}})");
    // The average is -39998000 / 2 = -19999000 µs, so the still lands near 25 s, 15 s after the
    // last pose. Drift is end minus start, -40000000 µs.
    place_still_at(5.0, -1);
    result = run();
    ASSERT_TRUE(result) << message;
    EXPECT_EQ(result->summary,
              "Sequoia: 0 of 1 stills used, bands on 0.0% of points (relative, no irradiance "
              "sensor); camera clock drift -40000.0 ms");
}

TEST(SequoiaClockOffset, ReadsIntegersAndTruncatesFloats) {
    using nlohmann::json;
    // An unsigned 2^64 - 1 wraps to -1, -2.7 loses its fraction, and 1e300 does not fit 64 bits
    // and gives nothing. A missing key, null or a non-object also gives nothing instead of
    // throwing.
    const std::pair<json, std::optional<std::int64_t>> cases[] = {
        {json::parse(R"({"camera_minus_host_us": -12})"), -12},
        {json::parse(R"({"camera_minus_host_us": 18446744073709551615})"), -1},
        {json::parse(R"({"camera_minus_host_us": -2.7})"), -2},
        {json::parse(R"({"camera_minus_host_us": 1e300})"), std::nullopt},
        {json::parse(R"({"camera_minus_host_us": null})"), std::nullopt},
        {json::parse(R"({"other": 1})"), std::nullopt},
        {json(nullptr), std::nullopt},
        {json(5), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(read_sequoia_clock_offset(value), expected) << value.dump();
    // Only the exact name is shortened; with a trailing space it comes back unchanged.
    EXPECT_EQ(band_layer_name("Red edge"), "RedEdge");
    EXPECT_EQ(band_layer_name("Red edge "), "Red edge ");
    SequoiaProjection projection;
    projection.band_names = {"Green", "Red edge", "Green"};
    // The first of two equal names wins, and the search uses the stored band name, so the layer
    // name "RedEdge" finds nothing.
    EXPECT_EQ(find_band_index(projection, "Green"), 0u);
    EXPECT_EQ(find_band_index(projection, "RedEdge"), std::nullopt);
}

}  // namespace
