// The vegetation indices of a processed session: the Sequoia stills beside the session give the
// deliverables folder its index rasters, the list of unused stills and the map file its band
// values, and the message says what came of them.

#include "band_fixture.hpp"
#include "deliverables/session_deliverables.hpp"
#include "deliverables_test_support.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// The fixture bands are taken at 2018:04:13 08:06:58.123 on the camera's clock.
constexpr std::int64_t kStillCameraUs = 1523606818123000;
constexpr std::int64_t kCameraMinusHostUs = 2500;

const std::string kNoStills = "The Sequoia folder holds no readable stills.";
const std::string kNoMount =
    "Sequoia stills were recorded, but the camera's mount is not described (Calibration, Sequoia mount): the "
    "bands were not projected.";

// A session flown 10 m over flat ground for 10 s with one Sequoia capture taken 5 s in, straight
// down over the ground patch around (5, 0, 0); and a map point far outside every image.
class SequoiaDeliverables : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        job.session_path = scratch.path() / "scan-01.mcap";
        job.folder = scratch.path() / "exports" / "scan-01";
        stills = scratch.path() / "scan-01.mcap.sequoia";
        fs::create_directory(stills);
        for (const auto& [file, band] :
             {std::pair{"IMG_0001_GRE.TIF", "Green"}, std::pair{"IMG_0001_NIR.TIF", "NIR"},
              std::pair{"IMG_0001_RED.TIF", "Red"}, std::pair{"IMG_0001_REG.TIF", "Red edge"}}) {
            ASSERT_TRUE(test_support::write_sequoia_band(stills / file, band, "capture-1"));
        }
        std::ofstream(stills / "IMG_0002_NIR.TIF") << "broken";
        std::ofstream(stills / "sequoia.json") << R"({"clock_offset_start": {"camera_minus_host_us": 2500}})";
        job.rig.sequoia.lidar_from_camera = RigidTransform::Identity();
        job.rig.sequoia.lidar_from_camera->linear() =
            Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitX()).toRotationMatrix();
        const std::int64_t first_scan_ns = 1'000'000'000;
        const std::int64_t host_minus_device =
            (kStillCameraUs - kCameraMinusHostUs) * 1000 - 5'000'000'000 - first_scan_ns;
        job.scan_clock = sequoia_scan_clock(CameraClockInfo{first_scan_ns, host_minus_device});
        for (int i = 0; i <= 100; ++i) {
            TimedPose pose;
            pose.time = i * 0.1;
            pose.pose.block<3, 1>(0, 3) = Eigen::Vector3d(i * 0.1, 0.0, 10.0);
            job.corrected_trajectory.push_back(pose);
        }
        job.qa.trajectory = {job.corrected_trajectory.front(), job.corrected_trajectory.back()};
        for (double x = 4; x <= 6; x += 0.25) {
            for (double y = -1; y <= 1; y += 0.25) add_point({x, y, 0.0});
        }
        add_point({200.0, 0.0, 0.0});
    }

    void add_point(const Eigen::Vector3d& p) {
        job.map.map.points.push_back(p);
        job.map.map.intensities.push_back(10);
        job.map.map.flags.push_back(0);
        job.map.times.times.push_back(5.0);
    }

    test_support::ScratchFolder scratch;
    fs::path stills;
    DeliverableJob job;
};

struct StillsCase {
    const char* name;
    std::function<void(SequoiaDeliverables&)> arrange;
    std::uint64_t rasters;
    std::string ending;    // how the message ends
    bool bands_on_map;     // the map file carries the band values
    std::string not_used;  // the text of "sequoia-stills-not-used.txt"; empty: no such file
};

class SequoiaDeliverablesCases : public SequoiaDeliverables,
                                 public ::testing::WithParamInterface<StillsCase> {};

bool holds(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST_P(SequoiaDeliverablesCases, WriteTheIndicesAndSayWhatCameOfTheStills) {
    const StillsCase& c = GetParam();
    c.arrange(*this);
    const DeliverableWriteResult result = write_deliverable_files(job);
    ASSERT_EQ(result.folder, job.folder) << result.message;
    EXPECT_EQ(result.message.rfind("Processed: map-local.laz, trajectory.tum, qa-report.html. ", 0), 0u)
        << result.message;
    EXPECT_TRUE(result.message.ends_with(c.ending)) << result.message;
    const std::string count =
        ". " + std::to_string(c.rasters) + " registered NDVI/NDRE images in sequoia-indices";
    EXPECT_EQ(holds(result.message, count), c.rasters > 0) << result.message;

    const fs::path indices = job.folder / "sequoia-indices";
    EXPECT_EQ(fs::exists(indices / "IMG_0001_NDVI.tif"), c.rasters > 0);
    EXPECT_EQ(fs::exists(indices / "IMG_0001_NDRE.tif"), c.rasters > 0);
    EXPECT_EQ(read_text(job.folder / "sequoia-stills-not-used.txt"), c.not_used);
    EXPECT_EQ(fs::exists(job.folder / "sequoia-stills-not-used.txt"), !c.not_used.empty());

    const auto opened = open_point_stream(job.folder / "map-local.laz", {});
    ASSERT_TRUE(opened.stream) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), job.map.map.points.size());
    // The extra-bytes record, stored uncompressed ahead of the points, names every band layer.
    const std::string map = read_text(job.folder / "map-local.laz");
    for (const char* layer : {"Green", "NIR", "RedEdge", "NDVI", "NDRE"}) {
        EXPECT_EQ(holds(map, std::string(layer) + '\0'), c.bands_on_map) << layer;
    }
}

const StillsCase kStillsCases[] = {
    {"Projected", [](auto&) {}, 2,
     ". Sequoia: 1 of 1 stills used, bands on 98.8% of points (irradiance-normalised)", true,
     "IMG_0002_NIR.TIF: not a readable TIFF\n"},
    {"MountNotDescribed", [](auto& s) { s.job.rig.sequoia.lidar_from_camera.reset(); }, 2, ". " + kNoMount,
     false, ""},
    // The real band file of the test data is another camera's: its packet has no capture identity, so the
    // folder holds no Sequoia still and no index can be formed.
    {"RealForeignBandOnly",
     [](auto& s) {
         fs::remove_all(s.stills);
         fs::create_directory(s.stills);
         fs::copy_file(fs::path(ZAVRIN_TESTDATA_DIR) / "tiff-multispectral/micasense-rededge/IMG_0001_4.tif",
                       s.stills / "IMG_0001_4.tif");
     },
     0, ". " + kNoStills, false, ""},
    {"NoStillsFolder", [](auto& s) { fs::remove_all(s.stills); }, 0, " 0 used)", false, ""},
};
INSTANTIATE_TEST_SUITE_P(Stills, SequoiaDeliverablesCases, ::testing::ValuesIn(kStillsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
