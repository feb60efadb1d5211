#include "bridges/bridge_job.hpp"
#include "cloud_test_files.hpp"
#include "laz_test_writer.hpp"
#include "static_cloud_test_support.hpp"
#include "support/changing_point_source.hpp"
#include "support/qt_test_environment.hpp"
#include "support/rewritten_fields.hpp"
#include "support/shell_command.hpp"
#include "support/wait_until.hpp"
#include "synthetic_las.hpp"

#include "forest/synthetic_stand.hpp"
#include "pointfiles/map_writers.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::run_events_until;

QString data_file(const char* relative) {
    return QString::fromStdString((fs::path(ZAVRIN_TESTDATA_DIR) / relative).string());
}

class StaticCloud : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ =
            test::make_test_folder(QStringLiteral("static-cloud-%1-%2")
                                       .arg(QString::fromLatin1(info->test_suite_name()).replace('/', '-'))
                                       .arg(QString::fromLatin1(info->name()).replace('/', '-')));
        qputenv("ZAVRIN_VIEWER_CACHE_DIR", (folder_ + "/cache").toUtf8());
        qunsetenv("ZAVRIN_VIEWER_RAM_BUDGET_MB");
        qunsetenv("ZAVRIN_VIEWER_GPU_POINTS");
        qunsetenv("ZAVRIN_AUTO_SHADE");
    }
    void TearDown() override {
        bridge_.reset();
        qunsetenv("ZAVRIN_VIEWER_CACHE_DIR");
        qunsetenv("ZAVRIN_VIEWER_RAM_BUDGET_MB");
        qunsetenv("ZAVRIN_VIEWER_GPU_POINTS");
    }

    StaticCloudBridge& bridge() {
        if (!bridge_) bridge_ = std::make_unique<StaticCloudBridge>();
        return *bridge_;
    }
    QString path(const char* name) const { return folder_ + "/" + QString::fromLatin1(name); }

    // Opens a file and waits until the display holds all of a resident cloud.
    bool open(const QString& file) {
        bridge().load(file);
        if (!run_events_until([&] { return !bridge().loading(); })) return false;
        return bridge().loaded() && run_events_until([&] { return !bridge().sceneLoading(); });
    }

    // Exports the open cloud and waits for the job's sentence.
    QString exported_status(const QString& destination) {
        bridge().exportCloud(destination);
        EXPECT_TRUE(run_events_until([&] { return !bridge().exporting(); }, 120'000));
        return bridge().exportStatus();
    }

    // A 100 x 100 grid, opened and viewed from the top.
    void open_grid() {
        ASSERT_TRUE(test::write_grid_las(path("grid.las").toStdString()));
        ASSERT_TRUE(open(path("grid.las")));
        ASSERT_TRUE(run_events_until([&] { return bridge().keptPoints() == 10'000; }));
        test::report_top_view(bridge(), {test::grid_x0, test::grid_y0, 10},
                              {test::grid_x0 + 99, test::grid_y0 + 99, 11});
    }

    // Runs an action that recounts the selection and waits for the new counts.
    bool recount(const std::function<bool()>& action) {
        QSignalSpy spy(&bridge(), &StaticCloudBridge::selectionChanged);
        if (!action()) return false;
        return run_events_until([&] { return !spy.isEmpty(); });
    }

    bool wait_tool() {
        return run_events_until([&] { return !bridge().toolBusy(); }, 120'000);
    }

    // The points of a synthetic stand of `width_m` x `depth_m`, moved to the grid's corner.
    static std::vector<Vec3d> stand_points(double width_m, double depth_m, int bushes) {
        forest::testing::StandOptions options;
        options.width_m = width_m;
        options.depth_m = depth_m;
        options.bushes = bushes;
        std::vector<Vec3d> points;
        for (const auto& p : forest::testing::make_synthetic_stand(options).points)
            points.push_back({test::grid_x0 + p.x(), test::grid_y0 + p.y(), p.z()});
        return points;
    }

    QString folder_;
    std::unique_ptr<StaticCloudBridge> bridge_;
};

// ---- state after construction and opening ---------------------------------------------------

TEST_F(StaticCloud, ReadsAsEmptyBeforeAnyCloud) {
    StaticCloudBridge& b = bridge();
    EXPECT_FALSE(b.loaded());
    EXPECT_EQ(b.residency(), QString());
    EXPECT_EQ(b.sourcePoints(), 0);
    EXPECT_EQ(b.boundsMin(), QVector3D());
    EXPECT_FALSE(b.budgetBasis().isEmpty());
    EXPECT_TRUE(b.countsAreResident());
    EXPECT_FALSE(b.canUndo());
    EXPECT_FALSE(b.canRedo());
    EXPECT_EQ(b.editCount(), 0);
    EXPECT_EQ(b.cropText(), QStringLiteral("no crop \u2014 the whole cloud"));
    EXPECT_EQ(b.cropMin(), QVector3D());
    EXPECT_EQ(b.defaultShade(), QString());
    EXPECT_EQ(b.toLocalPath(QUrl(QStringLiteral("https://example.org/a.laz"))), QString());
    EXPECT_EQ(b.dialogFilters().last(), QStringLiteral("All files (*)"));
    EXPECT_EQ(b.exportFilters(), (QStringList{"PLY binary (*.ply)", "PCD binary (*.pcd)", "LAS 1.4 (*.las)",
                                              "LAZ compressed (*.laz)"}));
    EXPECT_FALSE(b.selectRegion(test::ndc_rectangle(-1, -1, 1, 1)));
    EXPECT_FALSE(b.addBrushStamp(0, 0, 0.5, true));
    EXPECT_EQ(QString::fromStdString(b.location_text(Eigen::Vector3d::Zero())),
              QStringLiteral("lat/lon: no coordinate system -- georeference or declare one first"));
}

struct RealCloud {
    const char* name;
    const char* file;
    qlonglong points;
    const char* shade;
    bool rgb, intensity, classes;
};

class RealClouds : public StaticCloud, public ::testing::WithParamInterface<RealCloud> {};

TEST_P(RealClouds, OpenResidentWithTheirFacts) {
    const RealCloud& c = GetParam();
    StaticCloudBridge& b = bridge();
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    QSignalSpy framed(&b, &StaticCloudBridge::cloudFramed);
    ASSERT_TRUE(open(data_file(c.file))) << b.loadError().toStdString();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(framed.count(), 1);
    EXPECT_EQ(b.residency(), QStringLiteral("resident"));
    EXPECT_EQ(b.sourcePoints(), c.points);
    EXPECT_EQ(b.drawnPoints(), c.points);
    EXPECT_EQ(b.defaultShade(), QString::fromLatin1(c.shade));
    EXPECT_EQ(b.hasRgb(), c.rgb);
    EXPECT_EQ(b.hasIntensity(), c.intensity);
    EXPECT_EQ(b.hasClassification(), c.classes);
    EXPECT_TRUE(b.loadError().isEmpty());
    EXPECT_TRUE(b.boundsText().contains(QChar(0x2013)));
    EXPECT_TRUE(run_events_until([&] { return b.keptPoints() == c.points; }));
    qlonglong classified = 0;
    for (const QVariant& row : b.classCounts()) classified += row.toMap().value("count").toLongLong();
    EXPECT_EQ(classified, c.points);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealClouds,
    ::testing::Values(
        RealCloud{"LazWithCrs", "las-laz/laspy/autzen_trim.laz", 110000, "rgb", true, true, true},
        RealCloud{"Las", "las-laz/laspy/simple.las", 1065, "rgb", true, true, true},
        RealCloud{"PlyWithIntensity", "ply/trimesh/bunny.ply", 8171, "intensity", false, true, false},
        RealCloud{"Pcd", "pcd/pcl/bunny.pcd", 397, "height", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first colouring that tells the points apart: a column that holds one value throughout (all
// intensities 0, every point the same grey) is passed over, down to height.
struct FlatColumns {
    const char* name;
    bool streamed;
    bool intensity_varies;
    bool colour;
    bool colour_varies;
    const char* shade;
};

class FirstShadingThatVaries : public StaticCloud, public ::testing::WithParamInterface<FlatColumns> {};

TEST_P(FirstShadingThatVaries, PassesOverColumnsOfOneValue) {
    const FlatColumns& c = GetParam();
    // Over 26,214 points (40 bytes each of 1 MiB) the cloud is streamed through the cache.
    if (c.streamed) qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
    const int count = c.streamed ? 40'000 : 2'000;
    std::vector<Vec3d> points;
    std::vector<std::uint8_t> intensities;
    std::vector<Vec3f> colours;
    for (int i = 0; i < count; ++i) {
        points.push_back({(i % 200) * 0.1, (i / 200) * 0.1, (i % 7) * 0.05});
        intensities.push_back(c.intensity_varies ? static_cast<std::uint8_t>(i % 251) : 0);
        const float grey = c.colour_varies ? static_cast<float>(i % 100) / 100.0f : 0.5f;
        if (c.colour) colours.push_back({grey, grey, grey});
    }
    const fs::path file = path("flat.ply").toStdString();
    ASSERT_TRUE(write_ply_cloud(file, points, intensities, colours));
    ASSERT_TRUE(open(QString::fromStdString(file.string()))) << bridge().loadError().toStdString();
    EXPECT_EQ(bridge().residency(), c.streamed ? QStringLiteral("streamed") : QStringLiteral("resident"));
    EXPECT_EQ(bridge().defaultShade(), QString::fromLatin1(c.shade));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirstShadingThatVaries,
    ::testing::Values(FlatColumns{"ZeroIntensity", false, false, false, false, "height"},
                      FlatColumns{"ZeroIntensityStreamed", true, false, false, false, "height"},
                      FlatColumns{"OneGreyThenIntensity", false, true, true, false, "intensity"},
                      FlatColumns{"OneGreyZeroIntensity", false, false, true, false, "height"},
                      FlatColumns{"VaryingColour", false, false, true, true, "rgb"},
                      FlatColumns{"VaryingIntensityStreamed", true, true, false, false, "intensity"}),
    [](const auto& info) { return std::string(info.param.name); });

// A map we wrote without a coordinate system carries our local frame: named, in metres, and
// without a geographic position.
TEST_F(StaticCloud, OurOwnLocalFrameIsNamedAndHasNoGeographicPosition) {
    ASSERT_TRUE(test::write_grid_las(path("local.las").toStdString(), 10, ""));
    ASSERT_TRUE(open(path("local.las")));
    StaticCloudBridge& b = bridge();
    EXPECT_EQ(b.fileCrsName(), QStringLiteral("Obrelle Capture local map frame"));
    EXPECT_EQ(b.sourceUnits(), QStringLiteral("metres, Obrelle Capture local map frame (from the file)"));
    EXPECT_EQ(
        b.location_text(Eigen::Vector3d(test::grid_x0, test::grid_y0, 10)),
        "lat/lon: \"Obrelle Capture local map frame\" is a local frame, not tied to the earth: it has no "
        "latitude, longitude or height to convert to or from.");
}

// A file that gives its coordinate system only as GeoTIFF keys says so, by the keys, on opening,
// and its export says it does not carry them.
TEST_F(StaticCloud, GeotiffKeysAreNamedAndTheExportSaysItDoesNotCarryThem) {
    ASSERT_TRUE(open(data_file("las-laz/pdal/epsg_4326.las")));
    StaticCloudBridge& b = bridge();
    EXPECT_EQ(b.fileCrsName(), QString());
    const QString keys = b.fileCrsKeys();
    EXPECT_TRUE(keys.contains(QStringLiteral("GeographicTypeGeoKey 4326"))) << keys.toStdString();
    b.exportCloud(path("keys.las"));
    ASSERT_TRUE(run_events_until([&] { return !b.exporting(); }));
    const QString status = b.exportStatus();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Wrote 5380 points"))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(
        QStringLiteral(". The source's coordinate system, given only as GeoTIFF keys (") + keys +
        QStringLiteral("), is not carried: this version reads and writes "
                       "coordinate systems as WKT only")))
        << status.toStdString();
    std::ifstream provenance(path("keys.las.provenance.json").toStdString());
    const std::string text((std::istreambuf_iterator<char>(provenance)), std::istreambuf_iterator<char>());
    EXPECT_NE(
        text.find("\"crs_source\": \"none; the source gives its coordinate system only as GeoTIFF keys (" +
                  keys.toStdString() + "), which this export does not carry\""),
        std::string::npos)
        << text;

    // A file with neither keys nor WKT has none to name.
    ASSERT_TRUE(open(data_file("las-laz/laspy/simple.las")));
    EXPECT_EQ(b.fileCrsKeys(), QString());
}

// A WKT record that declares a length running on into the points is read up to them, and the
// editor names its coordinate system; one it cannot read is told as unread, with why, and never as
// none.
TEST_F(StaticCloud, ACoordinateSystemRecordRunningIntoThePointsIsNamedAndAnUnreadableOneIsTold) {
    std::ifstream real(data_file("las-laz/pdal/autzen-bmx-2010.las").toStdString(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
    {
        std::ofstream(path("run-on.las").toStdString(), std::ios::binary)
            << test::las_record_run_into_points(bytes, 0, 500);
    }
    ASSERT_TRUE(open(data_file("las-laz/pdal/autzen-bmx-2010.las")));
    StaticCloudBridge& b = bridge();
    const QString name = b.fileCrsName();
    ASSERT_FALSE(name.isEmpty());
    ASSERT_TRUE(open(path("run-on.las")));
    EXPECT_EQ(b.fileCrsName(), name);
    EXPECT_EQ(b.fileCrsProblem(), QString());

    test::LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.points = {test::LasPoint{1, 2, 3}, test::LasPoint{4, 5, 6}};
    std::string unreadable = test::las_bytes(file);
    test::append_las_evlrs(unreadable, test::las_evlr("LASF_Projection", 2112, std::string(4'194'305, ' ')),
                           1);
    { std::ofstream(path("long-evlr.las").toStdString(), std::ios::binary) << unreadable; }
    ASSERT_TRUE(open(path("long-evlr.las")));
    EXPECT_EQ(b.fileCrsName(), QString());
    EXPECT_EQ(b.fileCrsProblem(),
              QStringLiteral("its WKT record after the points is longer than the 4 MiB this version reads"));
}

TEST_F(StaticCloud, UnitsAndLocationComeFromTheFileUntilDeclared) {
    ASSERT_TRUE(test::write_grid_las(path("grid.las").toStdString(), 10));
    ASSERT_TRUE(open(path("grid.las")));
    StaticCloudBridge& b = bridge();
    EXPECT_EQ(b.fileCrsName(), QStringLiteral("WGS 84 / UTM zone 32N"));
    EXPECT_EQ(b.sourceUnits(), QStringLiteral("metres, WGS 84 / UTM zone 32N (from the file)"));
    const std::string at = b.location_text(Eigen::Vector3d(test::grid_x0, test::grid_y0, 10));
    EXPECT_EQ(at.rfind("lat 48.7", 0), 0u) << at;
    EXPECT_NE(at.find("lon 9.00000000"), std::string::npos) << at;

    b.declareUnits(QStringLiteral("  feet "), QString());
    EXPECT_EQ(b.declaredUnits(), QStringLiteral("feet"));
    EXPECT_EQ(std::string(b.units_label()), "feet");
    EXPECT_EQ(b.sourceUnits(), QStringLiteral("feet (declared here, not read from the file)"));
    b.declareUnits(QStringLiteral("feet"), QString());  // the same twice: one step
    EXPECT_EQ(b.history().size(), 1);
    b.declareUnits(QString(), QStringLiteral("bogus system"));
    EXPECT_EQ(std::string(b.units_label()), "native units");
    EXPECT_EQ(b.location_text(Eigen::Vector3d(test::grid_x0, test::grid_y0, 10)).rfind("lat/lon: ", 0), 0u);
    b.undoEdit();
    EXPECT_EQ(b.declaredUnits(), QStringLiteral("feet"));
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Declare units"));
}

TEST_F(StaticCloud, FailuresSayWhy) {
    StaticCloudBridge& b = bridge();
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    b.load(QString());
    EXPECT_EQ(started.count(), 1);
    EXPECT_FALSE(b.loading());
    EXPECT_EQ(b.loadError(), QStringLiteral("No cloud file selected"));
    ASSERT_TRUE(test::write_grid_las(path("grid.las").toStdString(), 10));
    for (const QString& bad : {path("missing.las"), path("notes.txt"), data_file("ply/pdal/no_vertex.ply")}) {
        if (bad.endsWith(".txt")) std::ofstream(bad.toStdString()) << "not a cloud";
        EXPECT_FALSE(open(bad)) << bad.toStdString();
        EXPECT_FALSE(b.loadError().isEmpty()) << bad.toStdString();
        EXPECT_EQ(b.residency(), QString());
    }
    b.cancel();  // nothing loading: nothing changes
    EXPECT_NE(b.loadError(), QStringLiteral("Open cancelled"));
}

TEST_F(StaticCloud, ANewerRequestSupersedesTheRunningOne) {
    ASSERT_TRUE(test::write_grid_las(path("grid.las").toStdString(), 30));
    StaticCloudBridge& b = bridge();
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    QSignalSpy framed(&b, &StaticCloudBridge::cloudFramed);
    b.load(data_file("las-laz/laspy/autzen_trim.laz"));
    b.load(path("grid.las"));
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }));
    QTest::qWait(50);
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(framed.count(), 1);
    EXPECT_EQ(b.sourcePoints(), 900);
    EXPECT_EQ(b.filePath(), path("grid.las"));
}

// A LAS larger than the pick index arrives block by block, as a LAZ does: its first view is the
// whole cloud thinned, it is framed once, and its counts read as being counted until the tally of
// the whole cloud ends, never as the empty summary's zeros.
TEST_F(StaticCloud, ALargeLasArrivesFramedOnceAndCountsOnlyWhatItKnows) {
    constexpr qlonglong n = 1'500'000;
    const fs::path file = path("big.las").toStdString();
    ASSERT_TRUE(testing::write_synthetic_las(file, n));
    StaticCloudBridge& b = bridge();
    QSignalSpy framed(&b, &StaticCloudBridge::cloudFramed);
    b.load(path("big.las"));
    bool shown_while_reading = false, wrong_count_shown = false;
    ASSERT_TRUE(run_events_until(
        [&] {
            if (b.loading() && b.drawnPoints() > 0) shown_while_reading = true;
            if (b.loaded() && !b.countsPending() && b.keptPoints() != n) wrong_count_shown = true;
            return !b.loading() && b.loaded() && !b.countsPending();
        },
        120'000));
    EXPECT_TRUE(shown_while_reading);
    EXPECT_FALSE(wrong_count_shown);
    EXPECT_EQ(framed.count(), 1);
    EXPECT_EQ(b.keptPoints(), n);
    EXPECT_EQ(b.sourcePoints(), n);
}

// Xyz-only points cost 24 bytes held whole; the choice itself allows 40 a point.
TEST_F(StaticCloud, ResidentUpToFortyBytesAPointOfTheBudgetThenStreamed) {
    qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "5");  // 131,072 points at 40 bytes
    for (const auto& [count, residency] : {std::pair{131'072, "resident"}, std::pair{131'073, "streamed"}}) {
        std::vector<Vec3d> points;
        for (int i = 0; i < count; ++i) points.push_back({i * 0.01, (i % 97) * 0.01, (i % 13) * 0.01});
        const fs::path file = path("points.ply").toStdString();
        fs::remove(file);
        std::error_code ignored;
        fs::remove_all((folder_ + "/cache").toStdString(), ignored);
        ASSERT_TRUE(write_ply_cloud(file, points, {}, {}));
        ASSERT_TRUE(open(QString::fromStdString(file.string()))) << bridge().loadError().toStdString();
        EXPECT_EQ(bridge().residency(), QString::fromLatin1(residency)) << count;
        EXPECT_EQ(bridge().sourcePoints(), count);
    }
}

// A LAZ of more than a million points shows the whole cloud thinned while the open still reads
// it: the first points the display store hands the renderer reach every tile of a cloud whose file
// holds its tiles one after the other. Then every point arrives.
TEST_F(StaticCloud, ALargeLazIsShownWholeAndThinnedWhileItIsRead) {
    const test::TiledCloud tiles;
    const test::LasLayout layout = tiles.layout(6);
    test::LazWriteOptions options;
    options.chunk_size = 5'000;
    const fs::path file = path("tiles.laz").toStdString();
    ASSERT_TRUE(test::write_laszip_file(file, layout, options));

    SceneSyncState renderer;
    std::uint64_t first_points = 0;
    bool first_while_loading = false;
    std::set<int> first_tiles;
    // Acts as the renderer: takes what the store holds at every change the bridge reports.
    const auto connection = QObject::connect(&bridge(), &StaticCloudBridge::changed, [&] {
        if (first_points > 0) return;
        bridge().scene_points().syncToRenderer(renderer, 100'000'000);
        const Eigen::Vector3d origin = bridge().render_to_source(Eigen::Vector3d::Zero());
        for (const ChunkUpload& upload : renderer.uploads) {
            for (const ScenePoint& p : upload.points) {
                ++first_points;
                first_tiles.insert(tiles.tile_of(p.x + origin.x(), p.y + origin.y()));
            }
        }
        if (first_points > 0) first_while_loading = bridge().loading();
    });
    ASSERT_TRUE(open(QString::fromStdString(file.string()))) << bridge().loadError().toStdString();
    QObject::disconnect(connection);

    EXPECT_TRUE(first_while_loading);
    EXPECT_LT(first_points, layout.points.size() / 16);
    std::set<int> every_tile;
    for (int t = 0; t < tiles.tiles_per_side * tiles.tiles_per_side; ++t) every_tile.insert(t);
    EXPECT_EQ(first_tiles, every_tile);
    EXPECT_EQ(bridge().residency(), QStringLiteral("resident"));
    EXPECT_EQ(bridge().sourcePoints(), static_cast<qlonglong>(layout.points.size()));
    EXPECT_EQ(bridge().scene_points().total(), layout.points.size());
    EXPECT_EQ(bridge().boundsMin(), QVector3D(0, 0, 0));

    // Edits, undo and the counts reach every point once the read is done: one tile deleted.
    const double side = (tiles.tiles_per_side - 1) * 30.0 + 20.0;
    test::report_top_view(bridge(), {0, 0, 0}, {side, side, 7});
    ASSERT_TRUE(run_events_until(
        [&] { return bridge().keptPoints() == static_cast<qlonglong>(layout.points.size()); }));
    const double tile_edge = -1.0 + 2.0 * 20.5 / side;
    ASSERT_TRUE(recount(
        [&] { return bridge().selectRegion(test::ndc_rectangle(-1.1, -1.1, tile_edge, tile_edge)); }));
    EXPECT_EQ(bridge().selectedPoints(), static_cast<qlonglong>(tiles.points_per_tile));
    bridge().deleteSelection();
    ASSERT_TRUE(run_events_until([&] {
        return bridge().keptPoints() == static_cast<qlonglong>(layout.points.size() - tiles.points_per_tile);
    }));
    bridge().undoEdit();
    ASSERT_TRUE(run_events_until(
        [&] { return bridge().keptPoints() == static_cast<qlonglong>(layout.points.size()); }));
}

// ---- streamed clouds --------------------------------------------------------------------------

class StreamedCloud : public StaticCloud {
protected:
    static constexpr std::uint64_t kPoints = 120'000;
    void open_streamed() {
        qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
        file_ = path("terrain.las").toStdString();
        ASSERT_TRUE(testing::write_synthetic_las(file_, kPoints));
        ASSERT_TRUE(open(QString::fromStdString(file_.string()))) << bridge().loadError().toStdString();
        ASSERT_EQ(bridge().residency(), QStringLiteral("streamed"));
    }
    Vec3d lo() const { return {testing::synthetic_origin_x, testing::synthetic_origin_y, 80}; }
    Vec3d hi() const {
        return {testing::synthetic_origin_x + testing::synthetic_extent,
                testing::synthetic_origin_y + testing::synthetic_extent, 140};
    }
    fs::path file_;
};

TEST_F(StreamedCloud, OpensThroughTheCacheAndShowsWhatTheViewWants) {
    open_streamed();
    StaticCloudBridge& b = bridge();
    EXPECT_EQ(b.sourcePoints(), static_cast<qlonglong>(kPoints));
    EXPECT_EQ(b.storedPoints() + b.droppedPoints(), b.sourcePoints());
    EXPECT_EQ(b.cacheBytes(), 0);
    EXPECT_FALSE(b.measurementAvailable());
    EXPECT_EQ(b.measurementStatus(),
              QStringLiteral("Measurement unavailable: no detail has streamed in yet"));
    test::report_top_view(b, lo(), hi());
    ASSERT_TRUE(run_events_until([&] { return b.drawnPoints() > 0 && !b.sceneLoading(); }));
    EXPECT_GT(b.cacheBytes(), 0);
    EXPECT_TRUE(b.measurementAvailable());
    EXPECT_TRUE(b.measurementStatus().contains(QStringLiteral("finest detail \u2248")));
    EXPECT_GT(b.sceneProgress(), 0.99);
    const QVector3D frame_min = b.renderBoundsMin(), frame_max = b.renderBoundsMax();
    EXPECT_LT(frame_min.x(), frame_max.x());
    EXPECT_GT(frame_min.x(), -1001.0f);

    // A second open finds the cache of this exact file and does not build it again.
    const auto index = fs::path((folder_ + "/cache").toStdString());
    fs::file_time_type built{};
    for (const auto& entry : fs::recursive_directory_iterator(index)) {
        if (entry.path().filename() == "index.bin") built = entry.last_write_time();
    }
    ASSERT_TRUE(open(QString::fromStdString(file_.string())));
    for (const auto& entry : fs::recursive_directory_iterator(index)) {
        if (entry.path().filename() == "index.bin") {
            EXPECT_EQ(entry.last_write_time(), built);
        }
    }
}

// The counts and the crop box of a selection cover every point it holds, not only the pages the
// view happened to load.
TEST_F(StreamedCloud, SelectionCountsAndCropCoverTheWholeSelection) {
    open_streamed();
    StaticCloudBridge& b = bridge();
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == b.storedPoints(); }));
    EXPECT_EQ(b.countsAreResident(), b.droppedPoints() == 0);
    // The view shows the south-west quarter; the outline reaches past its top edge, where no
    // detail has been loaded.
    const Vec3d view_hi{lo()[0] + 500, lo()[1] + 500, hi()[2]};
    test::report_top_view(b, lo(), view_hi);
    ASSERT_TRUE(run_events_until([&] { return b.drawnPoints() > 0 && !b.sceneLoading(); }));
    ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-2, -2, 0, 2)); }));
    std::uint64_t expected = 0;
    Vec3d sel_min{1e300, 1e300, 1e300}, sel_max{-1e300, -1e300, -1e300};
    for (const Vec3d& p : test::read_positions(file_)) {
        if (p[0] >= lo()[0] + 250 || p[1] >= lo()[1] + 750) continue;
        ++expected;
        for (int a = 0; a < 3; ++a) {
            sel_min[a] = std::min(sel_min[a], p[a]);
            sel_max[a] = std::max(sel_max[a], p[a]);
        }
    }
    ASSERT_GT(expected, 1000u);
    EXPECT_NEAR(static_cast<double>(b.selectedPoints()), static_cast<double>(expected),
                std::max(50.0, static_cast<double>(b.droppedPoints())));

    QSignalSpy crop(&b, &StaticCloudBridge::cropChanged);
    ASSERT_TRUE(b.cropToSelection());
    EXPECT_EQ(crop.count(), 1);
    EXPECT_FALSE(b.hasSelection());
    EXPECT_NEAR(b.cropMin().x(), sel_min[0], 0.5);
    EXPECT_NEAR(b.cropMax().x(), sel_max[0], 0.5);
    EXPECT_NEAR(b.cropMin().y(), sel_min[1], 0.5);
    EXPECT_NEAR(b.cropMax().y(), sel_max[1], 0.5);
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Crop to selection"));

    ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-2, -2, 0, 2)); }));
    const qlonglong selected = b.selectedPoints();
    const qlonglong kept = b.keptPoints();
    b.deleteSelection();
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == kept - selected; }));
    EXPECT_EQ(b.editCount(), 1);
}

// While a streamed cloud's cache is built the view shows a thinned share of its points, framed
// by the bounds the file declares; once the build ends the cache's levels take the preview's
// place for the view the operator has meanwhile, without framing the cloud again.
TEST_F(StreamedCloud, ShowsAThinnedViewWhileItsCacheIsBuilt) {
    qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
    // 40,000 points, over the 26,214 a budget of 1 MiB holds; the writer declares their bounds.
    constexpr int side = 200;
    file_ = path("grid.las").toStdString();
    ASSERT_TRUE(test::write_grid_las(file_, side));
    const Vec3d least{test::grid_x0, test::grid_y0, 10.0};
    const Vec3d most{test::grid_x0 + side - 1, test::grid_y0 + side - 1, 10.0 + 0.01 * (side - 1)};
    StaticCloudBridge& b = bridge();
    std::uint64_t held_while_loading = 0;
    int framed_while_loading = 0, framed_after = 0;
    QVector3D framed_min, framed_max;
    QObject::connect(&b, &StaticCloudBridge::changed, [&] {
        if (b.loading()) held_while_loading = std::max(held_while_loading, b.scene_points().pendingPoints());
    });
    QObject::connect(&b, &StaticCloudBridge::cloudFramed, [&] {
        if (b.loading()) {
            ++framed_while_loading;
            framed_min = b.renderBoundsMin();
            framed_max = b.renderBoundsMax();
        } else {
            ++framed_after;
        }
        test::report_top_view(b, least, most);
    });
    b.load(QString::fromStdString(file_.string()));
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }, 60'000));
    ASSERT_TRUE(b.loaded()) << b.loadError().toStdString();
    EXPECT_EQ(b.residency(), QStringLiteral("streamed"));
    EXPECT_GT(held_while_loading, 0u);
    EXPECT_LE(held_while_loading, static_cast<std::uint64_t>(side * side));
    EXPECT_EQ(framed_while_loading, 1);
    EXPECT_EQ(framed_after, 0);
    // Framed about the render origin, the declared box's centre rounded to whole metres.
    const Vec3d origin{test::grid_x0 + 100, test::grid_y0 + 100, 11.0};
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(framed_min[axis], least[axis] - origin[axis], 1e-3) << axis;
        EXPECT_NEAR(framed_max[axis], most[axis] - origin[axis], 1e-3) << axis;
    }
    ASSERT_TRUE(run_events_until([&] { return b.drawnPoints() > 0 && !b.sceneLoading(); }));
    // Nothing of the preview is left beside the levels.
    EXPECT_EQ(b.scene_points().pendingPoints(), static_cast<std::uint64_t>(b.drawnPoints()));
}

TEST_F(StreamedCloud, CancelStopsTheIndexBuild) {
    qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
    const fs::path file = path("big.las").toStdString();
    ASSERT_TRUE(testing::write_synthetic_las(file, 3'000'000));
    StaticCloudBridge& b = bridge();
    b.load(QString::fromStdString(file.string()));
    ASSERT_TRUE(run_events_until([&] { return b.indexing(); }, 30'000));
    EXPECT_EQ(b.stage(), QStringLiteral("Indexing for out-of-core viewing\u2026"));
    b.cancel();
    EXPECT_FALSE(b.loading());
    EXPECT_EQ(b.loadError(), QStringLiteral("Open cancelled"));
    QSignalSpy framed(&b, &StaticCloudBridge::cloudFramed);
    QTest::qWait(300);
    EXPECT_EQ(framed.count(), 0);
    EXPECT_FALSE(b.loaded());
}

// ---- selection, edits, crop and history --------------------------------------------------------

// Points of the grid (columns i, rows j, at NDC (i / 49.5 - 1, j / 49.5 - 1)) inside a circle.
qlonglong grid_points_in_circle(double cx, double cy, double r) {
    qlonglong n = 0;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) {
            const double x = i / 49.5 - 1.0, y = j / 49.5 - 1.0;
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) ++n;
        }
    return n;
}

struct SelectionCase {
    const char* name;
    std::function<bool(StaticCloudBridge&)> select;
    qlonglong selected;
};

class SelectionModes : public StaticCloud, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionModes, CountWhatTheyCover) {
    open_grid();
    ASSERT_TRUE(recount([&] { return GetParam().select(bridge()); }));
    EXPECT_EQ(bridge().selectedPoints(), GetParam().selected);
    EXPECT_EQ(bridge().keptPoints(), 10'000);
    EXPECT_TRUE(bridge().hasSelection());
}

INSTANTIATE_TEST_SUITE_P(
    Grid, SelectionModes,
    ::testing::Values(
        SelectionCase{"LeftHalfOutline",
                      [](auto& b) { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)); }, 5000},
        SelectionCase{"InvertedOutline",
                      [](auto& b) {
                          const bool ok = b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1));
                          b.invertSelection();
                          return ok && b.selectionInverted();
                      },
                      5000},
        SelectionCase{"CollinearOutline",
                      [](auto& b) {
                          return b.selectRegion({test::ndc(0, 0), test::ndc(0.5, 0.5), test::ndc(1, 1)});
                      },
                      0},
        SelectionCase{"AdditiveStamp", [](auto& b) { return b.addBrushStamp(0.0, 0.0, 0.2, true); },
                      grid_points_in_circle(0, 0, 0.2)},
        SelectionCase{"SubtractiveStampAlone", [](auto& b) { return b.addBrushStamp(0.0, 0.0, 0.2, false); },
                      0},
        SelectionCase{"StampsInOrder",
                      [](auto& b) {
                          return b.addBrushStamp(0.0, 0.0, 0.3, true) &&
                                 b.addBrushStamp(0.0, 0.0, 0.1, false);
                      },
                      grid_points_in_circle(0, 0, 0.3) - grid_points_in_circle(0, 0, 0.1)},
        SelectionCase{"StampCutsIntoOutline",
                      [](auto& b) {
                          return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)) &&
                                 b.addBrushStamp(-1.0, -1.0, 0.2, false);
                      },
                      5000 - grid_points_in_circle(-1, -1, 0.2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StaticCloud, RefusedSelectionsKeepTheOldOne) {
    open_grid();
    StaticCloudBridge& b = bridge();
    ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)); }));
    EXPECT_FALSE(b.selectRegion({test::ndc(0, 0), test::ndc(1, 1)}));
    EXPECT_FALSE(b.selectRegion({test::ndc(0, 0), test::ndc(1, std::nan("")), test::ndc(1, 0)}));
    EXPECT_FALSE(b.addBrushStamp(0, 0, 0, true));
    EXPECT_FALSE(b.addBrushStamp(0, 0, std::nan(""), true));
    EXPECT_EQ(b.selectedPoints(), 5000);
    b.classifySelection(256);
    b.classifySelection(-1);
    EXPECT_EQ(b.editCount(), 0);
    EXPECT_FALSE(b.canUndo());
}

TEST_F(StaticCloud, EditsUndoAndRedo) {
    open_grid();
    StaticCloudBridge& b = bridge();
    ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)); }));
    b.classifySelection(6);
    EXPECT_FALSE(b.hasSelection());
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Classify selection as 6"));
    ASSERT_TRUE(run_events_until([&] { return b.classCounts().size() == 2; }));
    EXPECT_EQ(b.classCounts()[0].toMap().value("code").toInt(), 6);  // equal counts: the higher code first
    EXPECT_EQ(b.classCounts()[0].toMap().value("name").toString(), QStringLiteral("Building"));
    EXPECT_EQ(b.classCounts()[1].toMap().value("count").toLongLong(), 5000);

    ASSERT_TRUE(recount([&] {
        const bool ok = b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1));
        b.invertSelection();
        return ok;
    }));
    b.deleteSelection();
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Delete outside selection"));
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == 5000; }));

    b.undoEdit();
    EXPECT_TRUE(b.canRedo());
    EXPECT_EQ(b.redoLabel(), QStringLiteral("Delete outside selection"));
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == 10'000; }));
    EXPECT_EQ(b.editCount(), 1);
    b.redoEdit();
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == 5000; }));
    const QVariantList history = b.history();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].toMap().value("label").toString(), QStringLiteral("Classify selection as 6"));
    EXPECT_TRUE(history[1].toMap().value("applied").toBool());

    b.undoEdit();
    ASSERT_TRUE(recount([&] { return b.addBrushStamp(0, 0, 0.3, true); }));
    b.keepSelection();
    EXPECT_FALSE(b.canRedo());
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Keep only selection"));
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == grid_points_in_circle(0, 0, 0.3); }));
}

TEST_F(StaticCloud, CropBoxesAndTheirSteps) {
    open_grid();
    StaticCloudBridge& b = bridge();
    QSignalSpy crop(&b, &StaticCloudBridge::cropChanged);
    b.setCropFractions(0.75, 0.75, 1, 0.25, 0.25, 0);
    const QVector3D reversed_min = b.cropMin(), reversed_max = b.cropMax();
    b.setCropFractions(0.25, 0.25, 0, 0.75, 0.75, 1);  // the same box: no second step, signals again
    EXPECT_EQ(b.cropMin(), reversed_min);
    EXPECT_EQ(b.cropMax(), reversed_max);
    EXPECT_EQ(crop.count(), 2);
    EXPECT_EQ(b.history().size(), 1);
    EXPECT_NEAR(b.cropMin().x(), test::grid_x0 + 24.75, 0.05);
    EXPECT_TRUE(b.cropText().startsWith(QStringLiteral("[500024.750, 5400024.750, 10.000] \u2013")));
    EXPECT_NEAR(b.renderCropMax().x() - b.renderCropMin().x(), 49.5, 1e-3);

    EXPECT_FALSE(b.cropHeightBand(2, 2));
    ASSERT_TRUE(b.cropHeightBand(0.25, 0.5));
    EXPECT_NEAR(b.cropMin().x(), test::grid_x0 + 24.75, 0.05);  // keeps the crop's plan
    EXPECT_NEAR(b.cropMin().z(), 10.25, 1e-4);
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Height band"));

    // Undoing a crop step changes the crop, not the edits or counts.
    const int before = crop.count();
    b.undoEdit();
    EXPECT_EQ(crop.count(), before + 1);
    EXPECT_NEAR(b.cropMin().z(), 10.0, 1e-4);
    b.clearCrop();
    EXPECT_FALSE(b.cropEnabled());
    EXPECT_EQ(b.renderCropMin(), QVector3D());
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Clear crop"));
    b.clearCrop();  // nothing to clear
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Clear crop"));
    EXPECT_EQ(b.editCount(), 0);
}

TEST_F(StaticCloud, CropToSelectionWaitsForItsCountsAndTakesTheirBox) {
    open_grid();
    StaticCloudBridge& b = bridge();
    ASSERT_TRUE(recount([&] { return b.addBrushStamp(5, 5, 0.1, true); }));  // covers no point
    EXPECT_FALSE(b.cropToSelection());
    EXPECT_TRUE(b.hasSelection());
    ASSERT_TRUE(b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 0)));
    // Until the new selection is counted, the counts on hand belong to the old one.
    EXPECT_FALSE(b.cropToSelection());
    ASSERT_TRUE(run_events_until([&] { return b.selectedPoints() == 2500; }));
    ASSERT_TRUE(b.cropToSelection());
    EXPECT_FLOAT_EQ(b.cropMin().x(), static_cast<float>(test::grid_x0));
    EXPECT_FLOAT_EQ(b.cropMax().x(), static_cast<float>(test::grid_x0 + 49));
    EXPECT_FLOAT_EQ(b.cropMax().y(), static_cast<float>(test::grid_y0 + 49));
    EXPECT_FALSE(b.hasSelection());
}

TEST_F(StaticCloud, HistoryKeepsSixtyFourSteps) {
    open_grid();
    StaticCloudBridge& b = bridge();
    for (int i = 0; i < 65; ++i) b.setCropFractions(0, 0, 0, 0.5 + i * 0.005, 1, 1);
    EXPECT_EQ(b.history().size(), 64);
    int undone = 0;
    while (b.canUndo()) {
        b.undoEdit();
        ++undone;
    }
    EXPECT_EQ(undone, 64);
    EXPECT_TRUE(b.cropEnabled());  // the oldest step became the base
}

// Opening another cloud drops the crop and says so, so the view stops clipping the new cloud.
TEST_F(StaticCloud, OpeningAnotherCloudClearsTheCropAndSaysSo) {
    open_grid();
    StaticCloudBridge& b = bridge();
    b.setCropFractions(0.2, 0.2, 0, 0.4, 0.4, 1);
    QSignalSpy crop(&b, &StaticCloudBridge::cropChanged);
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    b.load(data_file("las-laz/laspy/simple.las"));
    EXPECT_EQ(crop.count(), 1);
    EXPECT_EQ(started.count(), 1);
    EXPECT_FALSE(b.cropEnabled());
    EXPECT_EQ(b.renderCropMin(), QVector3D());
    EXPECT_FALSE(b.canUndo());
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }));
    b.load(path("grid.las"));  // no crop to clear: no signal
    EXPECT_EQ(crop.count(), 1);
}

TEST_F(StaticCloud, ANewOpenCallsOffTheReturnOfFreedMemory) {
    open_grid();
    StaticCloudBridge& b = bridge();
    ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)); }));
    b.deleteSelection();
    // Each time the scene is whole again its freed pages go back a moment later; the moment is
    // caught on one of a few tries, however slowly this test runs.
    bool due = false;
    for (int attempt = 0; attempt < 10 && !due; ++attempt) {
        due = run_events_until([&] { return b.freedMemoryReturnDue(); }, 5'000);
        if (!due) attempt % 2 == 0 ? b.undoEdit() : b.redoEdit();
    }
    ASSERT_TRUE(due);
    // Not while the next cloud comes in: the allocator's heaps would be locked under its reading.
    b.load(data_file("las-laz/laspy/simple.las"));
    EXPECT_FALSE(b.freedMemoryReturnDue());
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }));
}

// ---- markers -----------------------------------------------------------------------------------

TEST_F(StaticCloud, MarkersAreKeptWithTheFileAndUndone) {
    open_grid();
    StaticCloudBridge& b = bridge();
    EXPECT_FALSE(b.addMarker(1, 2, 3, QStringLiteral("   "), QString()));
    ASSERT_TRUE(b.addMarker(1.5, -2.25, 0.5, QStringLiteral("  Stake 1 "), QStringLiteral(" north ")));
    ASSERT_TRUE(b.addMarker(0, 0, 0, QStringLiteral("Stake 2"), QString()));
    EXPECT_FALSE(b.removeMarker(-1));
    EXPECT_FALSE(b.removeMarker(2));
    QVariantMap first = b.markers()[0].toMap();
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("Stake 1"));
    EXPECT_EQ(first.value("note").toString(), QStringLiteral("north"));
    EXPECT_DOUBLE_EQ(first.value("renderX").toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(first.value("renderY").toDouble(), -2.25);
    EXPECT_NEAR(first.value("x").toDouble(), test::grid_x0 + 49.5 + 1.5, 1.0);
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Add marker"));

    b.undoEdit();
    EXPECT_EQ(b.markers().size(), 1);
    // Another bridge opening the same file finds what annotation.txt now holds.
    {
        StaticCloudBridge other;
        other.load(path("grid.las"));
        EXPECT_EQ(other.markers().size(), 1);
    }
    b.redoEdit();
    ASSERT_EQ(b.markers().size(), 2);
    ASSERT_TRUE(b.removeMarker(0));
    EXPECT_EQ(b.markers()[0].toMap().value("name").toString(), QStringLiteral("Stake 2"));
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Remove marker"));
    bridge_.reset();
    ASSERT_TRUE(open(path("grid.las")));
    ASSERT_EQ(bridge().markers().size(), 1);
    EXPECT_FALSE(bridge().canUndo());  // markers read from the file are the base
}

TEST_F(StaticCloud, ClassNames) {
    const std::vector<std::pair<int, const char*>> names{{0, "Created, never classified"},
                                                         {2, "Ground"},
                                                         {8, "Reserved"},
                                                         {12, "Reserved"},
                                                         {18, "High noise"},
                                                         {40, "Reserved"},
                                                         {64, "User definable"},
                                                         {255, "User definable"},
                                                         {256, ""},
                                                         {-1, ""}};
    for (const auto& [code, name] : names)
        EXPECT_EQ(bridge().className(code), QString::fromLatin1(name)) << code;
}

// ---- export ------------------------------------------------------------------------------------

std::optional<nlohmann::json> peer_read_las(const fs::path& file) {
    const fs::path peers = ZAVRIN_PEERS_DIR;
    if (!fs::exists(peers / "node_modules/@loaders.gl/las/package.json")) return std::nullopt;
    const fs::path script = fs::path(ZAVRIN_SOURCE_DIR) / "tests/pointfiles/peers/read_las.mjs";
    const auto output = test_support::run_command("node " + test_support::shell_quote(script.string()) + " " +
                                                  test_support::shell_quote(peers.string()) + " " +
                                                  test_support::shell_quote(file.string()));
    if (!output) return std::nullopt;
    try {
        return nlohmann::json::parse(*output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class ExportedGrid : public StaticCloud {
protected:
    // Left half classified as 6, bottom quarter deleted, cropped to the lower three quarters.
    void edit_grid() {
        open_grid();
        StaticCloudBridge& b = bridge();
        ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)); }));
        b.classifySelection(6);
        ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 1.1, -0.5)); }));
        b.deleteSelection();
        b.setCropFractions(0, 0, 0, 1, 0.745, 1);  // rows 0..73
        ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == 7500; }));
    }
    QString export_to(const char* name) {
        StaticCloudBridge& b = bridge();
        b.exportCloud(path(name));
        EXPECT_TRUE(b.exporting());
        EXPECT_EQ(b.exportStatus(), QStringLiteral("Writing\u2026"));
        b.exportCloud(path("other.las"));  // ignored while one runs
        EXPECT_TRUE(run_events_until([&] { return !b.exporting(); }));
        EXPECT_EQ(b.exportProgress(), 0.0);
        return b.exportStatus();
    }
};

// Rows 25..73 of 100 columns survive crop and delete: 4,900 points.
TEST_F(ExportedGrid, LasAndLazCarryCropEditsAndClassesToAnIndependentReader) {
    edit_grid();
    for (const char* name : {"out.las", "out.LAZ"}) {
        const QString status = export_to(name);
        EXPECT_EQ(status, QStringLiteral("Wrote 4900 points to %1 (with %2.provenance.json)")
                              .arg(path(name), QString::fromLatin1(name)));
        const auto peer = peer_read_las(path(name).toStdString());
        if (!peer) GTEST_SKIP() << "the LAS peer reader is not installed";
        EXPECT_EQ((*peer)["count"], 4900);
        int sixes = 0;
        for (const auto& c : (*peer)["classification"]) sixes += c.get<int>() == 6 ? 1 : 0;
        EXPECT_EQ(sixes, 49 * 50);
    }
}

// A georeferenced cloud written as PLY or PCD keeps every coordinate and says what the format lost.
TEST_F(ExportedGrid, PlyAndPcdKeepGeoreferencedCoordinatesWhole) {
    edit_grid();
    for (const char* name : {"out.ply", "out.pcd"}) {
        const QString status = export_to(name);
        EXPECT_TRUE(status.startsWith(QStringLiteral("Wrote 4900 points to"))) << status.toStdString();
        EXPECT_TRUE(
            status.endsWith(QStringLiteral("cannot carry the coordinate system or point classes; the "
                                           "coordinate system is recorded in the provenance file")))
            << status.toStdString();
        const std::vector<Vec3d> points = test::read_positions(path(name).toStdString());
        ASSERT_EQ(points.size(), 4900u);
        for (const Vec3d& p : points) {
            ASSERT_EQ(p[0], std::round(p[0])) << name;
            ASSERT_EQ(p[1], std::round(p[1])) << name;
            ASSERT_GE(p[1], test::grid_y0 + 25);
        }
    }
}

// ---- a source changed after it was opened ----------------------------------------------------

struct OpenedThenRewritten {
    test_support::SourceKind kind;
    test_support::RewrittenField field;
    std::uint64_t points;
    bool streamed = false;  // viewed through the viewer cache
};

std::vector<OpenedThenRewritten> opened_then_rewritten_cases() {
    using test_support::RewrittenField;
    using test_support::SourceKind;
    std::vector<OpenedThenRewritten> cases;
    for (SourceKind kind : {SourceKind::Las, SourceKind::Laz, SourceKind::Ply}) {
        for (RewrittenField field :
             {RewrittenField::Intensity, RewrittenField::Classification, RewrittenField::GpsTime,
              RewrittenField::Colour, RewrittenField::UserData, RewrittenField::PointSourceId,
              RewrittenField::ExtraBytes}) {
            if (test_support::holds(kind, field)) cases.push_back({kind, field, 2'000});
        }
    }
    // Clouds of more than a million points are read in blocks, their heads first.
    cases.push_back({SourceKind::Las, RewrittenField::UserData, 1'200'000});
    cases.push_back({SourceKind::Laz, RewrittenField::PointSourceId, 1'200'000});
    // Streamed clouds are shown from the cache built from them.
    cases.push_back({SourceKind::Las, RewrittenField::UserData, 30'000, true});
    cases.push_back({SourceKind::Laz, RewrittenField::Colour, 30'000, true});
    cases.push_back({SourceKind::Ply, RewrittenField::Intensity, 30'000, true});
    return cases;
}

class SourceRewrittenAfterItWasOpened : public StaticCloud,
                                        public ::testing::WithParamInterface<OpenedThenRewritten> {};

// The view shows the points as they were opened; an export writes from the file, so a file whose
// points no longer are those, one field of two of them rewritten with its modification time kept,
// is refused whatever the written format, and nothing is written. The sentence says the file
// changed since it was opened, and that reopening it, which for a streamed cloud builds its cache
// again, shows what it now holds.
TEST_P(SourceRewrittenAfterItWasOpened, IsRefusedByTheExport) {
    const OpenedThenRewritten& c = GetParam();
    const fs::path folder = folder_.toStdString();
    const test_support::FieldSource bytes =
        test_support::field_source(c.kind, c.field, c.points, {100, c.points - 500}, folder);
    ASSERT_FALSE(bytes.written.empty());
    ASSERT_EQ(bytes.written.size(), bytes.rewritten.size());
    const QString source = path(c.kind == test_support::SourceKind::Las   ? "source.las"
                                : c.kind == test_support::SourceKind::Laz ? "source.laz"
                                                                          : "source.ply");
    test_support::rewritten_fields_detail::write_file(source.toStdString(), bytes.written);
    if (c.streamed) qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
    ASSERT_TRUE(open(source));
    ASSERT_EQ(bridge().residency(), c.streamed ? QStringLiteral("streamed") : QStringLiteral("resident"));
    ASSERT_EQ(bridge().sourcePoints(), static_cast<qlonglong>(c.points));
    const QString las_name = path(c.kind == test_support::SourceKind::Laz ? "out.las" : "out.laz");
    const QString before = exported_status(las_name);
    EXPECT_TRUE(before.startsWith(QStringLiteral("Wrote %1 points").arg(c.points))) << before.toStdString();
    ASSERT_TRUE(fs::remove(las_name.toStdString()));

    ASSERT_TRUE(
        test_support::rewrite_in_place_keeping_modification_time(source.toStdString(), bytes.rewritten));
    const QString refusal = c.streamed
                                ? QStringLiteral(
                                      "the viewer cache was built from an earlier version of the source "
                                      "file; the next open rebuilds it and shows what the file now holds")
                                : QStringLiteral(
                                      "the source file changed since it was opened; reopening "
                                      "it shows what it now holds");
    for (const QString& destination : {las_name, path("out.ply")}) {
        EXPECT_EQ(exported_status(destination), refusal) << destination.toStdString();
        EXPECT_TRUE(bridge().exportFailed());
        EXPECT_FALSE(fs::exists(destination.toStdString())) << destination.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, SourceRewrittenAfterItWasOpened,
                         ::testing::ValuesIn(opened_then_rewritten_cases()),
                         [](const ::testing::TestParamInfo<OpenedThenRewritten>& info) {
                             return std::string(test_support::name_of(info.param.kind)) +
                                    test_support::name_of(info.param.field) +
                                    (info.param.points > 1'000'000 ? "ReadInBlocks" : "") +
                                    (info.param.streamed ? "Streamed" : "");
                         });

// ---- a streamed cloud changed while the editor was closed -------------------------------------

// A streamed cloud opened once, so that its cache is built, and closed; then rewritten in place
// with its size and modification time kept.
class StreamedCloudChangedWhileClosed : public StaticCloud {
protected:
    static constexpr std::uint64_t points = 30'000;

    // When each cache index under the cache root was last written.
    std::map<fs::path, fs::file_time_type> cache_indexes() const {
        std::map<fs::path, fs::file_time_type> written;
        for (const auto& entry : fs::recursive_directory_iterator((folder_ + "/cache").toStdString())) {
            if (entry.path().filename() == "index.bin") written[entry.path()] = entry.last_write_time();
        }
        return written;
    }
    // One field of two records rewritten, or with header set the X offset a metre east instead.
    void open_close_and_rewrite(bool header) {
        test_support::FieldSource bytes =
            test_support::field_source(test_support::SourceKind::Las, test_support::RewrittenField::Intensity,
                                       points, {100, points - 500}, folder_.toStdString());
        if (header) {
            bytes.rewritten = bytes.written;
            const double east = 500'001.0;
            std::memcpy(bytes.rewritten.data() + 155, &east, sizeof east);
        }
        test_support::rewritten_fields_detail::write_file(source().toStdString(), bytes.written);
        qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
        ASSERT_TRUE(open(source()));
        ASSERT_EQ(bridge().residency(), QStringLiteral("streamed"));
        built_ = cache_indexes();
        ASSERT_EQ(built_.size(), 1u);
        bridge_.reset();
        ASSERT_TRUE(test_support::rewrite_in_place_keeping_modification_time(source().toStdString(),
                                                                             bytes.rewritten));
    }
    // The open cloud exports whole, as the file now holds it.
    void expect_the_export_holds_the_file() {
        const QString out = path("out.las");
        const QString status = exported_status(out);
        EXPECT_TRUE(status.startsWith(QStringLiteral("Wrote %1 points").arg(points))) << status.toStdString();
        PointStreamOpenResult written = open_point_stream(out.toStdString(), PointStreamLimits{});
        PointStreamOpenResult now = open_point_stream(source().toStdString(), PointStreamLimits{});
        ASSERT_NE(written.stream, nullptr) << written.error;
        ASSERT_NE(now.stream, nullptr) << now.error;
        PointChunk written_points, file_points;
        ASSERT_TRUE(test::read_all(*written.stream, written_points));
        ASSERT_TRUE(test::read_all(*now.stream, file_points));
        EXPECT_EQ(written_points.positions, file_points.positions);
        EXPECT_EQ(written_points.intensities, file_points.intensities);
    }

    QString source() const { return path("source.las"); }
    std::map<fs::path, fs::file_time_type> built_;
};

// Records rewritten alone leave a file that looks like the one the cache was built from, and the
// next open shows the cache. The export says so instead of refusing it for ever, and the open after
// it builds the cache again and exports what the file now holds.
TEST_F(StreamedCloudChangedWhileClosed, RecordsAreToldByTheExportAndRebuiltByTheNextOpen) {
    ASSERT_NO_FATAL_FAILURE(open_close_and_rewrite(false));
    ASSERT_TRUE(open(source()));
    ASSERT_EQ(cache_indexes(), built_);  // the cache of the earlier file, taken as this one's
    const QString out = path("out.las");
    EXPECT_EQ(exported_status(out),
              QStringLiteral("the viewer cache was built from an earlier version of the "
                             "source file; the next open rebuilds it and shows what the "
                             "file now holds"));
    EXPECT_FALSE(fs::exists(out.toStdString()));

    ASSERT_TRUE(open(source()));
    ASSERT_EQ(bridge().residency(), QStringLiteral("streamed"));
    EXPECT_NE(cache_indexes(), built_);
    expect_the_export_holds_the_file();
}

// A header that places the points elsewhere is not the one the cache was built under: the open
// builds the cache again at once, and the view shows the points where the file now puts them.
TEST_F(StreamedCloudChangedWhileClosed, HeaderIsRebuiltByTheOpen) {
    ASSERT_NO_FATAL_FAILURE(open_close_and_rewrite(true));
    ASSERT_TRUE(open(source()));
    ASSERT_EQ(bridge().residency(), QStringLiteral("streamed"));
    EXPECT_NE(cache_indexes(), built_);
    PointStreamOpenResult now = open_point_stream(source().toStdString(), PointStreamLimits{});
    ASSERT_NE(now.stream, nullptr) << now.error;
    PointChunk file_points;
    ASSERT_TRUE(test::read_all(*now.stream, file_points));
    Vec3d least = file_points.positions.front(), greatest = least;
    for (const Vec3d& p : file_points.positions) {
        for (std::size_t a = 0; a < 3; ++a) {
            least[a] = std::min(least[a], p[a]);
            greatest[a] = std::max(greatest[a], p[a]);
        }
    }
    // The bounds as floats, a few hundredths of a metre apart this far from the origin; the
    // earlier file's lie a metre west.
    const QVector3D shown_least = bridge().boundsMin(), shown_greatest = bridge().boundsMax();
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(shown_least[a], least[static_cast<std::size_t>(a)], 0.1) << a;
        EXPECT_NEAR(shown_greatest[a], greatest[static_cast<std::size_t>(a)], 0.1) << a;
    }
    expect_the_export_holds_the_file();
}

TEST_F(ExportedGrid, RefusedNamesAndCancelWithoutExport) {
    open_grid();
    StaticCloudBridge& b = bridge();
    b.cancelExport();
    EXPECT_EQ(b.exportStatus(), QString());
    for (const char* name : {"out.e57", "out", "out.laz.tmp"}) {
        b.exportCloud(path(name));
        EXPECT_FALSE(b.exporting());
        EXPECT_EQ(b.exportStatus(), QStringLiteral("Choose a .ply, .pcd, .las or .laz file name")) << name;
        // Shown as a refusal, not as a hint.
        EXPECT_TRUE(b.exportFailed()) << name;
    }
    b.exportCloud(path("grid.las"));
    EXPECT_FALSE(b.exportFailed());  // writing
    ASSERT_TRUE(run_events_until([&] { return !b.exporting(); }));
    EXPECT_EQ(b.exportStatus(), QStringLiteral("the destination is the source file"));
    EXPECT_TRUE(b.exportFailed());
    ASSERT_TRUE(open(path("grid.las")));
    EXPECT_EQ(b.exportStatus(), QString());
    EXPECT_FALSE(b.exportFailed());
}

// ---- tools -------------------------------------------------------------------------------------

TEST_F(StaticCloud, ToolsNeedARegionAndRunOneAtATime) {
    open_grid();
    StaticCloudBridge& b = bridge();
    QSignalSpy tool(&b, &StaticCloudBridge::toolChanged);
    b.removeOutliers(8, 2.0, true);
    EXPECT_TRUE(b.toolBusy());
    b.clusterSelection(0.5, 1, 100);  // ignored while one runs
    EXPECT_EQ(b.toolName(), QStringLiteral("outliers"));
    ASSERT_TRUE(wait_tool());
    EXPECT_EQ(b.toolResult().value("ok").toBool(), false);
    EXPECT_EQ(b.toolResult().value("message").toString(),
              QStringLiteral("Draw a selection or set a crop first"));
    EXPECT_EQ(tool.count(), 2);
}

TEST_F(StaticCloud, PlaneToolFindsTheGridAndClassifiesItAsGround) {
    open_grid();
    StaticCloudBridge& b = bridge();
    b.setCropFractions(0, 0, 0, 1, 1, 1);
    b.fitSelectionPlane(0.05);
    ASSERT_TRUE(wait_tool());
    const QVariantMap r = b.toolResult();
    ASSERT_TRUE(r.value("ok").toBool()) << r.value("message").toString().toStdString();
    EXPECT_EQ(r.value("pointCount").toLongLong(), 10'000);
    EXPECT_EQ(r.value("inlierCount").toLongLong(), 10'000);
    EXPECT_NEAR(r.value("normal").toMap().value("z").toDouble(), 1.0, 1e-3);
    EXPECT_NEAR(r.value("dipDeg").toDouble(), 0.57, 0.05);
    ASSERT_TRUE(b.classifyPlaneInliersAsGround());
    EXPECT_FALSE(b.classifyPlaneInliersAsGround());
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Classify selection as 2"));
    ASSERT_TRUE(run_events_until(
        [&] { return !b.classCounts().isEmpty() && b.classCounts()[0].toMap().value("code") == 2; }));
    EXPECT_EQ(b.classCounts()[0].toMap().value("count").toLongLong(), 10'000);
}

// Findings belong to the cloud they were made on.
TEST_F(StaticCloud, OpeningAnotherCloudForgetsThePlane) {
    open_grid();
    StaticCloudBridge& b = bridge();
    b.setCropFractions(0, 0, 0, 1, 1, 1);
    b.fitSelectionPlane(0.05);
    ASSERT_TRUE(wait_tool());
    ASSERT_TRUE(b.toolResult().value("ok").toBool());
    ASSERT_TRUE(open(data_file("las-laz/laspy/simple.las")));
    EXPECT_FALSE(b.classifyPlaneInliersAsGround());
    EXPECT_EQ(b.editCount(), 0);
}

TEST_F(StaticCloud, OutlierAndClusterToolsMakeOneUndoableStep) {
    std::vector<Vec3d> points;
    for (int blob = 0; blob < 3; ++blob)
        for (int i = 0; i < 16; ++i) points.push_back({blob * 20.0 + (i % 4) * 0.05, (i / 4) * 0.05, 1.0});
    points.push_back({0.075, 0.075, 1.6});  // a stray point above the first blob
    ASSERT_TRUE(
        write_las_cloud(path("blobs.las").toStdString(), points, {}, {}, {}, {}, "", {}, {}, {}, false));
    ASSERT_TRUE(open(path("blobs.las")));
    StaticCloudBridge& b = bridge();
    b.setCropFractions(0, 0, 0, 1, 1, 1);

    b.removeOutliers(0, 3.0, true);
    ASSERT_TRUE(wait_tool());
    ASSERT_TRUE(b.toolResult().value("ok").toBool())
        << b.toolResult().value("message").toString().toStdString();
    EXPECT_EQ(b.toolResult().value("checked").toLongLong(), 49);
    EXPECT_EQ(b.toolResult().value("count").toLongLong(), 1);
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Remove outliers"));
    ASSERT_TRUE(run_events_until([&] { return b.keptPoints() == 48; }));

    b.clusterSelection(0.2, 5, 1000);
    ASSERT_TRUE(wait_tool());
    const QVariantList clusters = b.toolResult().value("clusters").toList();
    ASSERT_EQ(clusters.size(), 3);
    EXPECT_EQ(clusters[1].toMap().value("class").toInt(), 65);
    EXPECT_EQ(clusters[2].toMap().value("points").toLongLong(), 16);
    EXPECT_NEAR(clusters[0].toMap().value("extent").toMap().value("x").toDouble(), 0.15, 1e-6);
    EXPECT_EQ(b.undoLabel(), QStringLiteral("Cluster classify (3 clusters)"));
    EXPECT_EQ(b.editCount(), 4);
    b.undoEdit();
    EXPECT_EQ(b.editCount(), 1);

    b.clusterSelection(0.2, 50, 1000);
    ASSERT_TRUE(wait_tool());
    EXPECT_TRUE(b.toolResult().value("ok").toBool());
    EXPECT_EQ(b.toolResult().value("message").toString(),
              QStringLiteral("No cluster satisfied the size range"));
}

TEST_F(StaticCloud, ForestToolFindsTreesClassifiesTheCloudAndWritesItsTables) {
    const std::vector<Vec3d> points = stand_points(30.0, 20.0, 2);
    ASSERT_TRUE(write_las_cloud(path("plot.laz").toStdString(), points, {}, {}, {}, {}, test::utm32_wkt, {},
                                {}, {}, false));
    ASSERT_TRUE(open(path("plot.laz")));
    StaticCloudBridge& b = bridge();
    EXPECT_EQ(b.exportForest(), QStringLiteral("Run the forest analysis first"));
    b.setCropFractions(0, 0, 0, 1, 1, 1);
    QSignalSpy tool(&b, &StaticCloudBridge::toolChanged);
    b.analyzeForest(5.0);
    ASSERT_TRUE(wait_tool());
    ASSERT_TRUE(b.toolResult().value("ok").toBool())
        << b.toolResult().value("message").toString().toStdString();
    EXPECT_GT(tool.count(), 2);  // stage texts arrive while it runs
    EXPECT_TRUE(b.toolStage().isEmpty());
    const qlonglong trees = b.forestSummary().value("trees").toLongLong();
    EXPECT_EQ(trees, b.forestTrees().size());
    EXPECT_GE(trees, 1);
    EXPECT_GT(b.forestSummary().value("groundPoints").toLongLong(), 0);
    EXPECT_NEAR(b.forestSummary().value("areaHa").toDouble(), 0.06, 0.01);
    EXPECT_TRUE(b.forestTrees()[0].toMap().contains("lat"));
    EXPECT_EQ(b.undoLabel(),
              QStringLiteral("Forest analysis (%1 %2)").arg(trees).arg(trees == 1 ? "tree" : "trees"));
    ASSERT_TRUE(run_events_until([&] {
        for (const QVariant& row : b.classCounts())
            if (row.toMap().value("code").toInt() == 2) return true;
        return false;
    }));
    EXPECT_EQ(b.treeRenderBox(-1), QVariantList());
    EXPECT_EQ(b.treeRenderBox(static_cast<int>(trees)), QVariantList());
    const QVariantList box = b.treeRenderBox(0);
    ASSERT_EQ(box.size(), 2);
    EXPECT_GE(box[1].value<QVector3D>().x() - box[0].value<QVector3D>().x(), 4.0f);

    const QString written = b.exportForest();
    EXPECT_EQ(written, path("plot-forest"));
    for (const char* file : {"trees.csv", "trees.geojson", "stem_curves.csv", "dtm.asc"}) {
        EXPECT_TRUE(fs::exists(fs::path(written.toStdString()) / file)) << file;
    }
    // Undo takes the classification back and keeps the trees listed.
    b.undoEdit();
    EXPECT_EQ(b.editCount(), 0);
    EXPECT_EQ(b.forestTrees().size(), trees);

    // Another cloud: the trees were of this one.
    ASSERT_TRUE(open(data_file("las-laz/laspy/simple.las")));
    EXPECT_TRUE(b.forestTrees().isEmpty());
    EXPECT_TRUE(b.forestSummary().isEmpty());
    EXPECT_EQ(b.exportForest(), QStringLiteral("Run the forest analysis first"));
}

// The trees' heights, lowest first, and the plot's area of the last forest run.
std::pair<std::vector<double>, double> forest_heights_and_area(const StaticCloudBridge& b) {
    std::vector<double> heights;
    for (const QVariant& tree : b.forestTrees()) heights.push_back(tree.toMap().value("heightM").toDouble());
    std::sort(heights.begin(), heights.end());
    return {heights, b.forestSummary().value("areaHa").toDouble()};
}

// The same stand twice: in UTM metres, and where North Carolina's state plane in US survey feet
// (declared by its code) puts it, with returns 30 m above the crowns the file classes as high
// noise. The second run leaves the noise out, says so, and measures the trees in metres.
TEST_F(StaticCloud, ForestToolLeavesOutNoiseAndMeasuresAPlotInFeetInMetres) {
    const std::vector<Vec3d> metres = stand_points(30.0, 20.0, 2);
    ASSERT_TRUE(write_las_cloud(path("plot.laz").toStdString(), metres, {}, {}, {}, {}, test::utm32_wkt, {},
                                {}, {}, false));
    ASSERT_TRUE(open(path("plot.laz")));
    StaticCloudBridge& b = bridge();
    b.setCropFractions(0, 0, 0, 1, 1, 1);
    b.analyzeForest(5.0);
    ASSERT_TRUE(wait_tool());
    ASSERT_TRUE(b.toolResult().value("ok").toBool());
    const auto [expected_heights, expected_area_ha] = forest_heights_and_area(b);
    ASSERT_FALSE(expected_heights.empty());

    constexpr double us_survey_foot_m = 0.304800609601219;
    std::vector<Vec3d> feet;
    std::vector<std::uint8_t> classes;
    double top = 0.0;
    for (const Vec3d& p : metres) {
        feet.push_back({2'031'250.0 + (p[0] - test::grid_x0) / us_survey_foot_m,
                        786'400.0 + (p[1] - test::grid_y0) / us_survey_foot_m, p[2] / us_survey_foot_m});
        classes.push_back(1);
        top = std::max(top, feet.back()[2]);
    }
    constexpr int noise = 12;
    for (int i = 0; i < noise; ++i) {
        feet.push_back({feet[static_cast<std::size_t>(i) * 997][0],
                        feet[static_cast<std::size_t>(i) * 997][1], top + 100.0});
        classes.push_back(18);
    }
    ASSERT_TRUE(
        write_las_cloud(path("plot-ft.laz").toStdString(), feet, {}, {}, {}, classes, "", {}, {}, {}, false));
    ASSERT_TRUE(open(path("plot-ft.laz")));
    b.declareUnits(QString(), QStringLiteral("EPSG:2264"));
    b.setCropFractions(0, 0, 0, 1, 1, 1);
    b.analyzeForest(5.0);
    ASSERT_TRUE(wait_tool());
    ASSERT_TRUE(b.toolResult().value("ok").toBool())
        << b.toolResult().value("message").toString().toStdString();
    EXPECT_EQ(b.toolResult().value("noiseLeftOut").toLongLong(), noise);
    EXPECT_EQ(b.forestSummary().value("noiseLeftOut").toLongLong(), noise);
    const auto [heights, area_ha] = forest_heights_and_area(b);
    EXPECT_NEAR(area_ha, expected_area_ha, 0.001 * expected_area_ha);
    ASSERT_EQ(heights.size(), expected_heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) EXPECT_NEAR(heights[i], expected_heights[i], 0.05) << i;

    // Degrees are no length: the run is refused, naming them, before a point is read.
    b.declareUnits(QString(),
                   QStringLiteral("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
                                  "298.257223563]],UNIT[\"degree\",0.0174532925199433]]"));
    b.analyzeForest(5.0);
    EXPECT_FALSE(b.toolBusy());
    EXPECT_FALSE(b.toolResult().value("ok").toBool());
    EXPECT_EQ(b.toolResult().value("message").toString(),
              QStringLiteral("The forest analysis measures lengths; this cloud's coordinate system is in "
                             "degree -- declare a projected one"));
}

// A cloud in our own local map frame: the trees keep their cloud coordinates and the GeoJSON
// names no coordinate system, since the frame's WKT is none a reader can use (GDAL refused the
// whole file over it).
TEST_F(StaticCloud, ForestGeoJsonOfALocalFrameCloudIsReadByGdal) {
    if (std::system("command -v ogrinfo > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ogrinfo is not installed (Debian package gdal-bin, see scripts/install-deps.sh)";
    const QString cloud = path("frame.laz");
    ASSERT_TRUE(write_las_cloud(cloud.toStdString(), stand_points(20.0, 20.0, 0), {}, {}, {}, {},
                                las_local_frame_wkt, {}, {}, {}, false));
    ASSERT_TRUE(open(cloud));
    StaticCloudBridge& b = bridge();
    b.setCropFractions(0, 0, 0, 1, 1, 1);
    b.analyzeForest(5.0);
    ASSERT_TRUE(wait_tool());
    ASSERT_TRUE(b.toolResult().value("ok").toBool());
    const qsizetype trees = b.forestTrees().size();
    ASSERT_GE(trees, 2);

    const fs::path geojson = fs::path(b.exportForest().toStdString()) / "trees.geojson";
    std::ifstream in(geojson);
    const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(file.is_discarded()) << geojson;
    EXPECT_FALSE(file.contains("crs")) << file.dump();
    EXPECT_EQ(file.at("properties").value("coordinates", ""), "cloud");
    const std::string ogr = test_support::run_command("ogrinfo -ro -al -so " +
                                                      test_support::shell_quote(geojson.string()) + " 2>&1")
                                .value_or("ogrinfo failed");
    EXPECT_EQ(ogr.find("ERROR"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("Feature Count: " + std::to_string(trees)), std::string::npos) << ogr;
}

// Every tree of the exported GeoJSON has a place: its longitude, latitude and height when the
// cloud has a coordinate system, its cloud x and y, with the collection saying so, when it has none.
TEST_F(StaticCloud, ForestExportPlacesEveryTreeWithOrWithoutACoordinateSystem) {
    const std::vector<Vec3d> points = stand_points(20.0, 20.0, 0);
    for (const bool georeferenced : {false, true}) {
        SCOPED_TRACE(georeferenced ? "with a coordinate system" : "without a coordinate system");
        const QString cloud = path(georeferenced ? "utm.laz" : "local.laz");
        ASSERT_TRUE(write_las_cloud(cloud.toStdString(), points, {}, {}, {}, {},
                                    georeferenced ? test::utm32_wkt : "", {}, {}, {}, false));
        ASSERT_TRUE(open(cloud));
        StaticCloudBridge& b = bridge();
        b.setCropFractions(0, 0, 0, 1, 1, 1);
        b.analyzeForest(5.0);
        ASSERT_TRUE(wait_tool());
        ASSERT_TRUE(b.toolResult().value("ok").toBool());
        const QVariantList trees = b.forestTrees();
        ASSERT_GE(trees.size(), 2);

        const QString written = b.exportForest();
        std::ifstream in(fs::path(written.toStdString()) / "trees.geojson");
        const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
        ASSERT_FALSE(file.is_discarded()) << written.toStdString();
        const nlohmann::json& features = file.at("features");
        ASSERT_EQ(features.size(), static_cast<std::size_t>(trees.size()));
        EXPECT_EQ(file.contains("properties") && file["properties"].value("coordinates", "") == "cloud",
                  !georeferenced);
        for (std::size_t i = 0; i < features.size(); ++i) {
            const QVariantMap tree = trees[static_cast<qsizetype>(i)].toMap();
            const nlohmann::json& geometry = features[i].at("geometry");
            ASSERT_TRUE(geometry.is_object()) << "tree " << i + 1 << " lost its position";
            const nlohmann::json& at = geometry.at("coordinates");
            if (georeferenced) {
                ASSERT_EQ(at.size(), 3u);
                EXPECT_NEAR(at[0].get<double>(), tree.value("lon").toDouble(), 1e-8);
                EXPECT_NEAR(at[1].get<double>(), tree.value("lat").toDouble(), 1e-8);
            } else {
                ASSERT_EQ(at.size(), 2u);
                EXPECT_NEAR(at[0].get<double>(), tree.value("x").toDouble(), 1e-6);
                EXPECT_NEAR(at[1].get<double>(), tree.value("y").toDouble(), 1e-6);
            }
        }
    }
}

TEST_F(StaticCloud, DestroyedWhileIndexingWaitsForTheJob) {
    qputenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", "1");
    const fs::path file = path("big.las").toStdString();
    ASSERT_TRUE(testing::write_synthetic_las(file, 2'000'000));
    bridge().load(QString::fromStdString(file.string()));
    ASSERT_TRUE(run_events_until([&] { return bridge().indexing(); }, 30'000));
    QElapsedTimer timer;
    timer.start();
    bridge_.reset();
    EXPECT_LT(timer.elapsed(), 10'000);
    QTest::qWait(50);  // no finished handler of a gone bridge runs
}

// Holds the first bridge job that ends after it is armed on its pool thread, after the job has
// reported its end, until let go. Its flags are relaxed on purpose: they must tell the thread
// checker nothing about the order of the work around them.
class HeldJobEnd {
public:
    HeldJobEnd() {
        QThreadPool::globalInstance()->waitForDone();  // no job of before is taken for the one wanted
        taken_ = false;
        reached_ = false;
        go_ = false;
        after_job_reported.store(&hold);
    }
    ~HeldJobEnd() {
        let_go();
        after_job_reported.store(nullptr);
    }
    static bool reached() { return reached_.load(std::memory_order_relaxed); }
    static void let_go() { go_.store(true, std::memory_order_relaxed); }

private:
    static void hold() {
        if (taken_.exchange(true, std::memory_order_relaxed)) return;
        reached_.store(true, std::memory_order_relaxed);
        while (!go_.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static inline std::atomic<bool> taken_{false};
    static inline std::atomic<bool> reached_{false};
    static inline std::atomic<bool> go_{false};
};

// A selection's counts are read from the resident cloud on the pool. A count that has ended while
// a newer one was already wanted is never looked at again, yet its reads of the cloud must still
// be ordered before the cloud is freed: its pool thread may still be letting go of the job when
// the bridge sees it finished, and with nothing but the future's finished state between them the
// thread checker reads the freeing as racing with the count.
TEST_F(StaticCloud, DestroyedAfterASupersededCountFreesTheCloudAfterThatCountsReads) {
    open_grid();
    StaticCloudBridge& b = bridge();
    HeldJobEnd held;
    ASSERT_TRUE(b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 0, 1.1)));
    ASSERT_TRUE(test_support::wait_until([] { return HeldJobEnd::reached(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(recount([&] { return b.selectRegion(test::ndc_rectangle(-1.1, -1.1, 1.1, 0)); }));
    EXPECT_GT(b.selectedPoints(), 0);
    bridge_.reset();
}

}  // namespace
}  // namespace zavrin::desktop
