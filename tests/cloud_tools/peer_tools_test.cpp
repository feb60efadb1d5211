// The clustering, plane fit and outlier tools checked against independent implementations:
// PCL's Euclidean cluster extraction (pcl_cluster_extraction from pcl-tools) and Open3D's
// plane segmentation and statistical outlier removal (python3-open3d).

#include "cloud_tools/euclidean_clusters.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"
#include "memory_point_source.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <unordered_map>

namespace zavrin::desktop {
namespace {

// Checks the program's clustering, plane fit and outlier mask by giving the same seeded points to
// an outside tool and to the code under test, then comparing the answers. Points and answers pass
// through files in a scratch folder that each test gets from its fixture, and the peers run as
// shell commands. Clusters must match one to one, while planes and outliers need only overlap
// closely. A peer that isn't installed fails its test instead of skipping it.
bool have_program(const char* path) {
    return std::filesystem::exists(path);
}

// Clusters of a few blobs, with points rounded to float so that both sides see the same cloud.
std::vector<Vec3d> blob_cloud(std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> spread(0.0, 0.3);
    std::uniform_real_distribution<double> centre(-20.0, 20.0);
    // Blobs drawn with fewer than 20 points fall under the minimum cluster size the test uses, so
    // unless they touch a neighbour both sides have to drop them.
    std::uniform_int_distribution<int> size(5, 400);
    std::vector<Vec3d> points;
    for (int blob = 0; blob < 25; ++blob) {
        const Vec3d c{centre(generator), centre(generator), centre(generator) * 0.2};
        const int n = size(generator);
        for (int i = 0; i < n; ++i) {
            points.push_back({static_cast<float>(c[0] + spread(generator)),
                              static_cast<float>(c[1] + spread(generator)),
                              static_cast<float>(c[2] + spread(generator))});
        }
    }
    return points;
}

void write_ascii_pcd(const std::filesystem::path& path, const std::vector<Vec3d>& points) {
    std::ofstream out(path);
    out << "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH " << points.size()
        << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << points.size() << "\nDATA ascii\n";
    // Nine significant digits carry a float through text unchanged. The default six would turn
    // 12.345678 into 12.3457, an error of 2.2e-5, more than the 1e-5 within which points are
    // matched later.
    out.precision(9);
    for (const Vec3d& p : points) out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
}

// A cloud that can't be opened records a failure and comes back empty. EXPECT is used because
// ASSERT can't return from a function that yields a value.
std::vector<Vec3d> read_cloud(const std::filesystem::path& path) {
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    EXPECT_TRUE(opened.stream) << opened.error;
    std::vector<Vec3d> points;
    if (!opened.stream) return points;
    PointChunk chunk;
    while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty()) {
        points.insert(points.end(), chunk.positions.begin(), chunk.positions.end());
    }
    return points;
}

// The folder is removed even after a fatal assertion in the test body, so the peers' log files
// don't outlive a failed run.
class PeerTools : public ::testing::Test {
protected:
    void SetUp() override { dir = testing::make_scratch_dir("peers"); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(PeerTools, ClustersAgreeWithPclEuclideanClusterExtraction) {
    ASSERT_TRUE(have_program("/usr/bin/pcl_cluster_extraction")) << "pcl-tools is not installed";
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<Vec3d> points = blob_cloud(seed);
        write_ascii_pcd(dir / "in.pcd", points);
        // These limits repeat the -tolerance, -min and -max of the command below; change them
        // together, or the two sides solve different problems.
        const ClusterParams params{0.35, 20, 1'000'000};
        // The command changes into the scratch folder first, so the out0.pcd, out1.pcd and so on
        // land where the loop below looks for them.
        const std::string command = "cd '" + dir.string() +
                                    "' && /usr/bin/pcl_cluster_extraction in.pcd out.pcd -min 20 -max "
                                    "1000000 -tolerance 0.35 > log.txt 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const ClusterResult ours = euclidean_clusters(points, params);
        // PCL writes its clusters as text with fewer digits than a float needs, so points are
        // matched by position within 1e-5 rather than bit for bit.
        std::unordered_map<VoxelKey, std::vector<std::size_t>, VoxelKeyHash> by_cell;
        for (std::size_t i = 0; i < points.size(); ++i) by_cell[voxel_key(1e-3, points[i])].push_back(i);
        // Looks through the point's cell and its 26 neighbours, since a tiny rounding can carry a
        // coordinate over a cell edge: 0.0009998 and 0.0010001 differ by 3e-7 yet lie on two sides
        // of 0.001.
        auto label_at = [&](const Vec3d& p) -> std::optional<std::int32_t> {
            const VoxelKey c = voxel_key(1e-3, p);
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dz = -1; dz <= 1; ++dz) {
                        const auto found = by_cell.find({c.x + dx, c.y + dy, c.z + dz});
                        if (found == by_cell.end()) continue;
                        for (std::size_t i : found->second) {
                            if (std::abs(points[i][0] - p[0]) < 1e-5 &&
                                std::abs(points[i][1] - p[1]) < 1e-5 &&
                                std::abs(points[i][2] - p[2]) < 1e-5) {
                                return ours.labels[i];
                            }
                        }
                    }
            return std::nullopt;
        };
        std::size_t peer_clusters = 0;
        std::set<std::int32_t> matched;
        // Output files are numbered from 0 without gaps, so the first missing number ends the loop
        // and equals the count of PCL's clusters.
        for (;; ++peer_clusters) {
            const auto file = dir / ("out" + std::to_string(peer_clusters) + ".pcd");
            if (!std::filesystem::exists(file)) break;
            const std::vector<Vec3d> cluster = read_cloud(file);
            std::set<std::int32_t> labels;
            for (const Vec3d& p : cluster) {
                const auto label = label_at(p);
                ASSERT_TRUE(label) << "PCL returned a point not in the input: " << p[0] << " " << p[1] << " "
                                   << p[2];
                labels.insert(*label);
            }
            // One label per PCL cluster shows that no PCL cluster is split here. With the equal
            // point counts below, and as many matched labels as clusters, the two partitions are
            // the same.
            ASSERT_EQ(labels.size(), 1u)
                << "a PCL cluster of " << cluster.size() << " points spans labels " << *labels.begin()
                << " and " << *labels.rbegin() << " (seed " << seed << ")";
            const std::int32_t label = *labels.begin();
            // Guards the index below: a negative label cast to size_t would read far outside the
            // clusters.
            ASSERT_GE(label, 0);
            EXPECT_EQ(ours.clusters[static_cast<std::size_t>(label)].point_count, cluster.size());
            matched.insert(label);
            // The next seed writes to the same names, so a leftover file would be counted as one
            // of its clusters.
            std::filesystem::remove(file);
        }
        EXPECT_EQ(peer_clusters, ours.clusters.size()) << "seed " << seed;
        EXPECT_EQ(matched.size(), ours.clusters.size());
    }
}

// The plane holds a, b, c, d of ax + by + cz + d = 0; the sets hold indices into the points sent.
struct Open3dAnswer {
    std::array<double, 4> plane{};
    std::set<std::size_t> inliers, outliers;
};

// Hands the points over as raw doubles, 24 bytes each, and reads back lines that start with a key.
// The inner block closes the file before the script reads it. If the script fails, the failure is
// recorded and the answer stays empty, which the callers' comparisons then reject.
Open3dAnswer run_open3d(const std::filesystem::path& dir, const std::vector<Vec3d>& points, double threshold,
                        int neighbours, double std_ratio) {
    {
        std::ofstream out(dir / "points.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(points.data()),
                  static_cast<std::streamsize>(points.size() * 24));
    }
    const std::string script =
        std::string(ZAVRIN_SOURCE_DIR) + "/tests/cloud_tools/peers/open3d_plane_outliers.py";
    std::ostringstream command;
    command << "/usr/bin/python3 '" << script << "' '" << (dir / "points.bin").string() << "' " << threshold
            << " 2000 " << neighbours << ' ' << std_ratio << " '" << (dir / "answer.txt").string() << "' > '"
            << (dir / "log.txt").string() << "' 2>&1";
    EXPECT_EQ(std::system(command.str().c_str()), 0);
    Open3dAnswer answer;
    std::ifstream in(dir / "answer.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "plane") {
            for (double& v : answer.plane) words >> v;
        } else {
            // Any key other than "plane" and "inliers" is taken as outliers.
            std::size_t i = 0;
            while (words >> i) (key == "inliers" ? answer.inliers : answer.outliers).insert(i);
        }
    }
    return answer;
}

// Tries the import with the same interpreter that run_open3d starts, so a module installed for
// another Python doesn't count.
bool open3d_available() {
    return std::system("/usr/bin/python3 -c 'import open3d' > /dev/null 2>&1") == 0;
}

TEST_F(PeerTools, PlaneFitAgreesWithOpen3d) {
    ASSERT_TRUE(open3d_available()) << "python3-open3d is not installed";
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> across(-10.0, 10.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<Vec3d> points;
    // A slope rising towards -x (normal leans towards +x), plus scattered clutter.
    for (int i = 0; i < 6000; ++i) {
        const double x = across(generator), y = across(generator);
        points.push_back({x, y, 100.0 - 0.3 * x + noise(generator)});
    }
    for (int i = 0; i < 1500; ++i)
        points.push_back({across(generator), across(generator), 95.0 + across(generator)});
    const Open3dAnswer peer = run_open3d(dir, points, 0.04, 9, 2.0);
    const PlaneFitResult ours = fit_plane_ransac(points, {0.04, 2000, 3, 11});
    ASSERT_TRUE(ours.ok);
    // The sign is kept: parallel normals facing opposite ways give about -1 and fail.
    const double cosine =
        ours.normal[0] * peer.plane[0] + ours.normal[1] * peer.plane[1] + ours.normal[2] * peer.plane[2];
    EXPECT_GT(cosine, std::cos(0.5 * M_PI / 180));
    // The offset here is normal · p, the negative of Open3D's d.
    EXPECT_NEAR(ours.offset, -peer.plane[3], 0.05);
    std::size_t common = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        common += ours.inlier_mask[i] && peer.inliers.count(i) ? 1 : 0;
    // Shared inliers over the union of both sets: 6000 and 5950 with 5900 shared give 5900 / 6050
    // = 0.975, which passes.
    const double jaccard =
        static_cast<double>(common) / static_cast<double>(ours.inlier_count + peer.inliers.size() - common);
    EXPECT_GT(jaccard, 0.97);
    EXPECT_NEAR(ours.dip, std::atan(0.3) * 180 / M_PI, 0.5);
    EXPECT_NEAR(ours.dip_direction, 270.0, 0.5);
}

TEST_F(PeerTools, OutliersAgreeWithOpen3dStatisticalRemoval) {
    ASSERT_TRUE(open3d_available()) << "python3-open3d is not installed";
    std::mt19937 generator(9);
    std::uniform_real_distribution<double> across(0.0, 10.0);
    std::uniform_real_distribution<double> lift(0.05, 0.4);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<Vec3d> points;
    // A sparse surface (a few points per voxel, under the 20-point cap) and points floating
    // above it that still have neighbours inside the search radius.
    for (int i = 0; i < 4000; ++i) points.push_back({across(generator), across(generator), noise(generator)});
    for (int i = 0; i < 80; ++i) points.push_back({across(generator), across(generator), lift(generator)});
    const int k = 8;
    // Open3D counts the point itself among its neighbours, so k + 1 = 9 there means 8 others. Only
    // the outliers are compared, so the plane threshold has no effect on this test.
    const Open3dAnswer peer = run_open3d(dir, points, 0.05, k + 1, 2.0);
    const std::vector<std::uint8_t> ours = outlier_mask(points, {static_cast<std::uint64_t>(k), 2.0, 0.5});
    std::size_t ours_count = 0, common = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Summing the mask counts outliers only while its entries are 0 or 1.
        ours_count += ours[i];
        common += ours[i] && peer.outliers.count(i) ? 1 : 0;
    }
    // Keeps the overlap from being judged on a handful of points.
    ASSERT_GT(peer.outliers.size(), 20u);
    const double jaccard =
        static_cast<double>(common) / static_cast<double>(ours_count + peer.outliers.size() - common);
    EXPECT_GT(jaccard, 0.95) << "ours " << ours_count << ", Open3D " << peer.outliers.size() << ", common "
                             << common;
}

}  // namespace
}  // namespace zavrin::desktop
