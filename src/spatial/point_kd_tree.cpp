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
    index(points);
}

PointKdTree::PointKdTree(std::span<const std::array<double, 3>> points) {
    index(points);
}

template <typename Points>
void PointKdTree::index(const Points& points) {
    // Indices are 32-bit; a larger set keeps its first points (far beyond any scan sample).
    const std::size_t count = std::min<std::size_t>(points.size(), std::numeric_limits<std::uint32_t>::max());
    points_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Eigen::Vector3d p(points[i][0], points[i][1], points[i][2]);
        if (p.allFinite()) points_.push_back({p, static_cast<std::uint32_t>(i)});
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
    Eigen::Vector3d low = points_[begin].position;
    Eigen::Vector3d high = low;
    for (std::uint32_t i = begin + 1; i < end; ++i) {
        low = low.cwiseMin(points_[i].position);
        high = high.cwiseMax(points_[i].position);
    }
    int axis = 0;
    (high - low).maxCoeff(&axis);
    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(
        points_.begin() + begin, points_.begin() + middle, points_.begin() + end,
        [axis](const Stored& a, const Stored& b) { return a.position[axis] < b.position[axis]; });
    nodes_[index].split = points_[middle].position[axis];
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
            const double distance_squared = (points_[i].position - query).squaredNorm();
            if (distance_squared < best_squared) {
                best_squared = distance_squared;
                best = &points_[i].position;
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

void PointKdTree::Nearest::insert(double distance_squared) {
    const std::size_t capacity = squared.size();
    if (count == capacity && distance_squared >= squared[capacity - 1]) return;
    std::size_t at = std::min(count, capacity - 1);  // when full, the farthest gives way
    while (at > 0 && squared[at - 1] > distance_squared) {
        squared[at] = squared[at - 1];
        --at;
    }
    squared[at] = distance_squared;
    if (count < capacity) ++count;
    if (count == capacity) bound = squared[capacity - 1];
}

void PointKdTree::searchNearest(std::uint32_t index, const Eigen::Vector3d& query, Nearest& nearest,
                                Eigen::Vector3d& offsets, double cell_squared) const {
    const Node& node = nodes_[index];
    if (node.right == 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
            const double distance_squared = (points_[i].position - query).squaredNorm();
            if (distance_squared > 0.0 && distance_squared <= nearest.bound) nearest.insert(distance_squared);
        }
        return;
    }
    const double gap = query[node.axis] - node.split;
    const std::uint32_t near_side = gap < 0.0 ? index + 1 : node.right;
    const std::uint32_t far_side = gap < 0.0 ? node.right : index + 1;
    searchNearest(near_side, query, nearest, offsets, cell_squared);
    // The far cell lies beyond the split on this axis and where the parent's cell lies on the
    // others; a point exactly at the reach still counts, so it is searched on equality too.
    const double before = offsets[node.axis];
    const double far_squared = cell_squared - before * before + gap * gap;
    if (far_squared <= nearest.bound) {
        offsets[node.axis] = gap;
        searchNearest(far_side, query, nearest, offsets, far_squared);
        offsets[node.axis] = before;
    }
}

std::size_t PointKdTree::neighbourDistances(const Eigen::Vector3d& query, double radius,
                                            std::span<double> out_squared) const {
    if (nodes_.empty() || out_squared.empty() || !query.allFinite() || !(radius >= 0.0)) return 0;
    Nearest nearest{out_squared, 0, radius * radius};
    Eigen::Vector3d offsets = Eigen::Vector3d::Zero();
    searchNearest(0, query, nearest, offsets, 0.0);
    return nearest.count;
}

}  // namespace zavrin::slam
