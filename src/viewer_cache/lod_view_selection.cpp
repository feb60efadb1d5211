/*
 * Picks the octree nodes to draw by walking the tree from its root, largest projected size first.
 * Children are queued only once their parent is taken, so a node rejected by the frustum, clip box
 * or size test takes its whole subtree with it. The walk ends when the queue is empty or a limit
 * is hit.
 */
#include "viewer_cache/lod_view_selection.hpp"

#include <cmath>
#include <queue>

namespace zavrin::desktop {

double node_screen_size(const LodNode& node, const LodView& view) {
    // Half the cube's diagonal, sqrt(3) / 2 times the edge: the radius of the sphere through its
    // corners.
    const double r = node.edge * 0.8660254037844386;
    if (view.ortho_height > 0.0) {
        return view.viewport_height > 0.0 ? view.viewport_height * 2 * r / view.ortho_height : 0.0;
    }
    const double t = std::tan(view.vertical_fov * 0.5);
    if (!(t > 0.0) || !(view.viewport_height > 0.0)) return 0.0;
    const double half = node.edge * 0.5;
    const double dx = node.origin[0] + half - view.eye[0];
    const double dy = node.origin[1] + half - view.eye[1];
    const double dz = node.origin[2] + half - view.eye[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Inside the sphere the node counts as filling the viewport, which also avoids dividing by d =
    // 0. Outside, r / d = 0.1 with t = 1 and 1000 pixels gives 100.
    if (r >= d) return view.viewport_height;
    return (r / d) * view.viewport_height / t;
}

FrustumPlanes frustum_planes(const Matrix4d& m) {
    auto row = [&](int r) {
        return std::array<double, 4>{m[static_cast<std::size_t>(r)], m[static_cast<std::size_t>(4 + r)],
                                     m[static_cast<std::size_t>(8 + r)], m[static_cast<std::size_t>(12 + r)]};
    };
    const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    FrustumPlanes planes{};
    for (std::size_t k = 0; k < 4; ++k) {
        // Clip space keeps -w <= x, y, z <= w, so the w row plus or minus another row is >= 0 on
        // the inner side. The planes stay unnormalised, as only the sign is tested.
        planes[0][k] = r3[k] + r0[k];
        planes[1][k] = r3[k] - r0[k];
        planes[2][k] = r3[k] + r1[k];
        planes[3][k] = r3[k] - r1[k];
        planes[4][k] = r3[k] + r2[k];
        planes[5][k] = r3[k] - r2[k];
    }
    return planes;
}

bool node_in_frustum(const LodNode& node, const FrustumPlanes& planes) {
    for (const auto& p : planes) {
        if (!(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > 0.0)) continue;
        // Starts the test of the corner furthest along the inward normal: if that one is outside,
        // the whole cube is.
        double s = p[3];
        for (std::size_t a = 0; a < 3; ++a)
            s += p[a] * (p[a] >= 0.0 ? node.origin[a] + node.edge : node.origin[a]);
        if (s < 0.0) return false;
    }
    return true;
}

bool node_overlaps_box(const LodNode& node, const Vec3d& box_min, const Vec3d& box_max) {
    for (std::size_t a = 0; a < 3; ++a) {
        if (box_min[a] > node.origin[a] + node.edge || node.origin[a] > box_max[a]) return false;
    }
    return true;
}

LodSelection select_lod_nodes(const CloudLodTree& tree, const LodView& view,
                              const LodSelectionLimits& limits) {
    LodSelection result;
    if (!tree.is_open || tree.nodes.empty()) return result;
    const FrustumPlanes planes = frustum_planes(view.view_projection);
    using Entry = std::pair<double, std::uint32_t>;
    auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    std::priority_queue<Entry, std::vector<Entry>, decltype(less)> queue(less);
    queue.push({node_screen_size(tree.nodes[0], view), 0});
    while (!queue.empty()) {
        const auto [size, index] = queue.top();
        queue.pop();
        const LodNode& node = tree.nodes[index];
        if (!node_in_frustum(node, planes)) continue;
        if (view.clip_enabled && !node_overlaps_box(node, view.clip_min, view.clip_max)) continue;
        // The root is exempt, so a distant cloud still shows.
        if (index != 0 && limits.min_node_pixels > size) continue;
        // Stops at the first node that does not fit, even if smaller ones are queued: with
        // 7,990,000 of 8,000,000 points taken, a node of 20,000 ends the walk.
        if (result.total_points + node.point_count > limits.point_budget ||
            result.nodes.size() >= limits.max_nodes) {
            result.truncated = true;
            break;
        }
        result.nodes.push_back(index);
        result.total_points += node.point_count;
        for (std::int32_t child : node.children) {
            if (child >= 0 && static_cast<std::uint64_t>(child) < tree.nodes.size()) {
                queue.push({node_screen_size(tree.nodes[static_cast<std::size_t>(child)], view),
                            static_cast<std::uint32_t>(child)});
            }
        }
    }
    return result;
}

}  // namespace zavrin::desktop
