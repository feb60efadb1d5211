#pragma once

#include <Eigen/Core>

#include <array>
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
    // The same from points held as three doubles each, without a copy of them in between.
    explicit PointKdTree(std::span<const std::array<double, 3>> points);

    // The closest point strictly closer than radius; nothing for a non-finite query.
    std::optional<Eigen::Vector3d> nearest(const Eigen::Vector3d& query, double radius) const;
    // The squared distances, nearest first, of the up to out.size() points closest to the query
    // at most radius away, leaving out points at the query itself (the query's own point and its
    // duplicates); returns how many were written. None for a non-finite query or a radius
    // below 0 or NaN.
    std::size_t neighbourDistances(const Eigen::Vector3d& query, double radius,
                                   std::span<double> out_squared) const;

    std::size_t size() const { return points_.size(); }
    // The points as the tree holds them, i from 0 to size(): points close in this order lie close
    // in space, so queries made in it find what they search in the cache. inputIndex is the
    // point's place in the points the tree was made from.
    const Eigen::Vector3d& point(std::size_t i) const { return points_[i].position; }
    std::uint32_t inputIndex(std::size_t i) const { return points_[i].input_index; }

private:
    struct Stored {
        Eigen::Vector3d position;
        std::uint32_t input_index = 0;
    };

    struct Node {
        double split = 0.0;
        std::uint32_t begin = 0;  // points of a leaf: [begin, end)
        std::uint32_t end = 0;
        std::uint32_t right = 0;  // the left child follows its parent; 0 marks a leaf
        std::uint8_t axis = 0;
    };

    // The nearest distances found so far, as neighbourDistances fills them.
    struct Nearest {
        std::span<double> squared;
        std::size_t count = 0;
        double bound = 0.0;  // squared reach: the radius, then the farthest kept once full
        // Keeps a distance above 0 and within the bound.
        void insert(double distance_squared);
    };

    template <typename Points>
    void index(const Points& points);
    std::uint32_t build(std::uint32_t begin, std::uint32_t end);
    void search(std::uint32_t node, const Eigen::Vector3d& query, double& best_squared,
                const Eigen::Vector3d*& best) const;
    // cell_squared: the squared distance from the query to the node's cell, offsets its parts
    // along each axis.
    void searchNearest(std::uint32_t node, const Eigen::Vector3d& query, Nearest& nearest,
                       Eigen::Vector3d& offsets, double cell_squared) const;

    std::vector<Stored> points_;
    std::vector<Node> nodes_;
};

}  // namespace zavrin::slam
