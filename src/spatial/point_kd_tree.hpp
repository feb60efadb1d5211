#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::slam {

// A fixed set of points indexed for nearest-point queries. Unlike the voxel map it keeps every
// point and its query cost does not grow with the search radius, which suits aligning whole scans
// against each other at coarse correspondence distances. Built once; queries are read-only and
// may run concurrently.
class PointKdTree {
public:
    // Points with a non-finite coordinate are left out.
    explicit PointKdTree(std::span<const Eigen::Vector3d> points);

    // The closest point strictly closer than radius; nothing for a non-finite query.
    std::optional<Eigen::Vector3d> nearest(const Eigen::Vector3d& query, double radius) const;

    std::size_t size() const { return points_.size(); }

private:
    struct Node {
        double split = 0.0;
        std::uint32_t begin = 0;  // points of a leaf: [begin, end)
        std::uint32_t end = 0;
        std::uint32_t right = 0;  // the left child follows its parent; 0 marks a leaf
        std::uint8_t axis = 0;
    };

    std::uint32_t build(std::uint32_t begin, std::uint32_t end);
    void search(std::uint32_t node, const Eigen::Vector3d& query, double& best_squared,
                const Eigen::Vector3d*& best) const;

    std::vector<Eigen::Vector3d> points_;
    std::vector<Node> nodes_;
};

}  // namespace zavrin::slam
