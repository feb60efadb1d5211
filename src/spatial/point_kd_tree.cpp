#include "spatial/point_kd_tree.hpp"

#include <algorithm>
#include <limits>

namespace zavrin::slam {
namespace {

// Points per leaf: small enough that a query scans few points, large enough that the tree stays
// shallow and a leaf's points share cache lines.
constexpr std::uint32_t kLeafPoints = 12;

}  // namespace

PointKdTree::PointKdTree(std::span<const Eigen::Vector3d> points) {
    points_.reserve(points.size());
    for (const Eigen::Vector3d& p : points) {
        if (p.allFinite()) points_.push_back(p);
    }
    // Indices are 32-bit; a larger set keeps its first points (far beyond any scan sample).
    if (points_.size() > std::numeric_limits<std::uint32_t>::max()) {
        points_.resize(std::numeric_limits<std::uint32_t>::max());
    }
    if (points_.empty()) return;
    nodes_.reserve(2 * (points_.size() / kLeafPoints + 1));
    build(0, static_cast<std::uint32_t>(points_.size()));
}

std::uint32_t PointKdTree::build(std::uint32_t begin, std::uint32_t end) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{0.0, begin, end, 0, 0});
    if (end - begin <= kLeafPoints) return index;

    // Split the widest extent at its median, so the tree stays balanced on any point layout.
    Eigen::Vector3d low = points_[begin];
    Eigen::Vector3d high = points_[begin];
    for (std::uint32_t i = begin + 1; i < end; ++i) {
        low = low.cwiseMin(points_[i]);
        high = high.cwiseMax(points_[i]);
    }
    int axis = 0;
    (high - low).maxCoeff(&axis);
    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(
        points_.begin() + begin, points_.begin() + middle, points_.begin() + end,
        [axis](const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a[axis] < b[axis]; });
    nodes_[index].split = points_[middle][axis];
    nodes_[index].axis = static_cast<std::uint8_t>(axis);
    build(begin, middle);
    const std::uint32_t right = build(middle, end);
    nodes_[index].right = right;
    return index;
}

void PointKdTree::search(std::uint32_t index, const Eigen::Vector3d& query, double& best_squared,
                         const Eigen::Vector3d*& best) const {
    const Node& node = nodes_[index];
    if (node.right == 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
            const double distance_squared = (points_[i] - query).squaredNorm();
            if (distance_squared < best_squared) {
                best_squared = distance_squared;
                best = &points_[i];
            }
        }
        return;
    }
    // Points left of the split are at most the split value on the axis, right ones at least it.
    const double gap = query[node.axis] - node.split;
    const std::uint32_t near_side = gap < 0.0 ? index + 1 : node.right;
    const std::uint32_t far_side = gap < 0.0 ? node.right : index + 1;
    search(near_side, query, best_squared, best);
    if (gap * gap < best_squared) search(far_side, query, best_squared, best);
}

std::optional<Eigen::Vector3d> PointKdTree::nearest(const Eigen::Vector3d& query, double radius) const {
    if (nodes_.empty() || !query.allFinite() || !(radius > 0.0)) return std::nullopt;
    double best_squared = radius * radius;
    const Eigen::Vector3d* best = nullptr;
    search(0, query, best_squared, best);
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace zavrin::slam
