#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavrin::lio_harness {

struct WorldHit {
    double range = 0.0;  // m along the unit ray
    std::uint8_t reflectivity = 0;
};

// Geometry that simulated LiDAR rays hit.
class World {
public:
    virtual ~World() = default;
    virtual std::optional<WorldHit> cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                                         double max_range) const = 0;
};

struct SolidBox {
    Eigen::Vector3d min;
    Eigen::Vector3d max;
    std::uint8_t reflectivity = 100;
};

// Solid axis-aligned boxes: walls, floor, ceiling and furniture.
class BoxWorld : public World {
public:
    explicit BoxWorld(std::vector<SolidBox> boxes) : boxes_(std::move(boxes)) {}
    std::optional<WorldHit> cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                                 double max_range) const override;

private:
    std::vector<SolidBox> boxes_;
};

// A room (x 0..10, y 0..8, z 0..3) opening at x = 10 into a corridor (x 10..30, y 3..5,
// z 0..2.6) with recesses and pillars so that the corridor is not featureless along its axis.
BoxWorld room_and_corridor();

// A point cloud seen as small discs: each point gets the normal of its neighbourhood and a
// ray hits it where the ray crosses that disc.
class SurfelWorld : public World {
public:
    SurfelWorld(std::vector<Eigen::Vector3d> points, double surfel_radius);
    std::optional<WorldHit> cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                                 double max_range) const override;
    std::size_t size() const { return points_.size(); }

private:
    struct CellKey {
        std::int64_t x, y, z;
        bool operator==(const CellKey&) const = default;
    };
    struct CellHash {
        std::size_t operator()(const CellKey& k) const noexcept;
    };
    CellKey cellOf(const Eigen::Vector3d& p) const;

    std::vector<Eigen::Vector3d> points_;
    std::vector<Eigen::Vector3d> normals_;
    double radius_;
    double cell_;
    std::unordered_map<CellKey, std::vector<std::uint32_t>, CellHash> grid_;
};

// Reads a PLY point cloud with the project's reader; nothing (and an error text) on failure.
std::optional<std::vector<Eigen::Vector3d>> load_ply_points(const std::filesystem::path& path,
                                                            std::string& error);

}  // namespace zavrin::lio_harness
