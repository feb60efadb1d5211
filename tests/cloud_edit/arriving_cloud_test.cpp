// A large LAZ or LAS read block by block: the scene's first view spans the whole cloud while most
// of the file is still unread, and the finished document is the file's points in file order.
#include "cloud_edit/arriving_cloud.hpp"
#include "cloud_edit/resident_cloud_scene.hpp"
#include "laz_test_writer.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

struct Shown {
    std::uint64_t points = 0;
    std::set<int> tiles;
};

// What a renderer would take from the store now, with the tile of each point.
Shown take_from_store(ResidentCloudScene& scene, SceneSyncState& state, const test::TiledCloud& cloud) {
    Shown shown;
    scene.store().syncToRenderer(state, 100'000'000);
    const Vec3d& origin = scene.render_origin();
    for (const ChunkUpload& upload : state.uploads) {
        for (const ScenePoint& p : upload.points) {
            ++shown.points;
            shown.tiles.insert(cloud.tile_of(p.x + origin[0], p.y + origin[1]));
        }
    }
    return shown;
}

struct ArrivingFile {
    const char* name;
    std::uint8_t format;
    bool compressed;
};

class ArrivingPoints : public ::testing::TestWithParam<ArrivingFile> {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("zavrin-arriving-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::create_directories(folder_);
        layout_ = tiles_.layout(GetParam().format);
        if (GetParam().compressed) {
            file_ = folder_ / "tiles.laz";
            test::LazWriteOptions options;
            options.chunk_size = 5'000;  // 240 blocks, 15 to a tile
            ASSERT_TRUE(test::write_laszip_file(file_, layout_, options));
        } else {
            // The reader's own blocks of 50,000 records: 24, and a block starts in every tile.
            file_ = folder_ / "tiles.las";
            const std::string bytes = test::las_bytes(layout_);
            std::ofstream(file_, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    test::TiledCloud tiles_;
    test::LasLayout layout_;
    fs::path folder_, file_;
};

TEST_P(ArrivingPoints, FirstViewSpansEveryTileBeforeTheReadThenEveryPointInFileOrder) {
    PointStreamOpenResult opened = open_point_stream(file_, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    PointStreamSource& source = *opened.stream;
    ASSERT_NE(point_blocks_of(source), nullptr);
    const std::uint64_t n = layout_.points.size();
    ASSERT_GT(n, ResidentCloudScene::pick_index_limit);

    auto cloud = std::make_shared<ArrivingCloud>(source);
    std::string error;
    ASSERT_TRUE(cloud->read_heads(source, nullptr, error)) << error;
    ASSERT_TRUE(cloud->heads_arrived());
    std::uint64_t read_first = 0;
    for (std::size_t b = 0; b < cloud->block_count(); ++b) read_first += cloud->block_at(b).head;
    EXPECT_LE(read_first, n / 15);

    ResidentCloudScene scene;
    scene.attach_arriving(cloud);
    while (scene.upload_next_batch() > 0) {
    }
    SceneSyncState state;
    const Shown first = take_from_store(scene, state, tiles_);
    // Shown while most of the file is unread: a thinned view with a point in every tile.
    EXPECT_TRUE(scene.uploading());
    EXPECT_FALSE(scene.first_pass_uploading());
    EXPECT_GT(first.points, 0u);
    EXPECT_LT(first.points, n / 16);
    std::set<int> every_tile;
    for (int t = 0; t < tiles_.tiles_per_side * tiles_.tiles_per_side; ++t) every_tile.insert(t);
    EXPECT_EQ(first.tiles, every_tile);

    ASSERT_TRUE(cloud->read_rest(source, nullptr, error)) << error;
    cloud->check();
    ASSERT_TRUE(scene.finish_arriving(cloud->take_document()));
    while (scene.upload_next_batch() > 0) {
    }
    EXPECT_FALSE(scene.uploading());
    EXPECT_EQ(scene.store().total(), n);

    // The document is the file's points in file order, as LASzip reads them.
    ASSERT_TRUE(scene.document());
    const CloudDocument& doc = *scene.document();
    ASSERT_EQ(doc.positions.size(), n);
    ASSERT_EQ(doc.intensities.size(), n);
    ASSERT_EQ(doc.classes.size(), n);
    ASSERT_EQ(doc.returns.size(), n);
    std::uint64_t differing = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const test::LasPoint& p = layout_.points[i];
        const Vec3d expected{p.x * layout_.scale[0], p.y * layout_.scale[1], p.z * layout_.scale[2]};
        const std::uint8_t expected_class = GetParam().format >= 6 ? p.byte16 : p.byte15;
        if (doc.positions[i] != expected || doc.intensities[i] != static_cast<float>(p.intensity) ||
            doc.classes[i] != expected_class || doc.returns[i] != 0x11) {
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0u);
    // Held as the file's integers, not as doubles and floats.
    EXPECT_EQ(doc.positions.bytes_per_point(), 12u);
    EXPECT_EQ(doc.intensities.bytes_per_point(), 2u);
    EXPECT_EQ(doc.bounds_min[0], 0.0);
    EXPECT_EQ(doc.bounds_max[0],
              (3 * test::TiledCloud::pitch_units + test::TiledCloud::tile_units - 8) * 0.01);
}

// Layered LAZ bodies (format 6) and point-wise ones (format 1) decode block by block, and so do
// LAS records of either kind.
INSTANTIATE_TEST_SUITE_P(Formats, ArrivingPoints,
                         ::testing::Values(ArrivingFile{"LazFormat6", 6, true},
                                           ArrivingFile{"LazFormat1", 1, true},
                                           ArrivingFile{"LasFormat6", 6, false},
                                           ArrivingFile{"LasFormat1", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
