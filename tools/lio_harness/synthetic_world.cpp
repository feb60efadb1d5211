/*
 * Provides the geometry that simulated rays are cast against, either as solid boxes tested one
 * after another or as small discs found by walking a hash grid. Both kinds answer a cast with the
 * nearest hit within the range limit and leave the world unchanged. The disc world fills its grid
 * twice while it is built: first to gather neighbours for the normals, then to list the discs for
 * casting, and the walk relies on the second filling. A cloud read from a PLY file is the usual
 * input for the discs.
 */
#include "synthetic_world.hpp"

#include "pointfiles/ply_reader.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::lio_harness {
namespace {

// Entry distance of a ray into a box; nothing when it misses or starts inside.
std::optional<double> enter_box(const SolidBox& box, const Eigen::Vector3d& o, const Eigen::Vector3d& d) {
    // Slab method: near is the largest entry distance over the three axes and far the smallest
    // exit. From (5, 4, 1) along +x, a wall at x 10 to 10.2 gives 5 and 5.2; if y and z already
    // lie within the wall, the entry is 5.
    double near = -std::numeric_limits<double>::infinity();
    double far = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        // A ray almost parallel to a pair of faces would divide by nearly zero. It stays between
        // them for its whole length or misses the box, so the origin alone decides; a point on a
        // face counts as between.
        if (std::abs(d[i]) < 1e-12) {
            if (o[i] < box.min[i] || o[i] > box.max[i]) {
                return std::nullopt;
            }
            continue;
        }
        double t0 = (box.min[i] - o[i]) / d[i];
        double t1 = (box.max[i] - o[i]) / d[i];
        // A ray running towards lower coordinates meets the max face first, so the two distances
        // are put in order.
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        near = std::max(near, t0);
        far = std::min(far, t1);
    }
    // near > far means the ray left one slab before it entered another. near <= 0 means the box is
    // behind or around the origin, so a ray that starts inside a box passes out through it
    // unhindered.
    if (near > far || near <= 0.0) {
        return std::nullopt;
    }
    return near;
}

// The lower corner comes first. Nothing sorts the coordinates, and with swapped ones the parallel
// test in enter_box would find no origin between the faces.
SolidBox box(double x0, double y0, double z0, double x1, double y1, double z1,
             std::uint8_t reflectivity = 100) {
    return SolidBox{Eigen::Vector3d(x0, y0, z0), Eigen::Vector3d(x1, y1, z1), reflectivity};
}

}  // namespace

// Tests every box, so the cost grows with their number. A hit exactly at max_range counts, and of
// two boxes at the same distance the one listed first gives the reflectivity.
std::optional<WorldHit> BoxWorld::cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                                       double max_range) const {
    std::optional<WorldHit> best;
    for (const SolidBox& b : boxes_) {
        const std::optional<double> t = enter_box(b, origin, direction);
        if (t && *t <= max_range && (!best || *t < best->range)) {
            best = WorldHit{*t, b.reflectivity};
        }
    }
    return best;
}

BoxWorld room_and_corridor() {
    constexpr double w = 0.2;  // wall thickness
    // Boxes may overlap, as the room walls do at their corners, because cast keeps only the
    // nearest entry.
    std::vector<SolidBox> boxes = {
        // Floor and ceilings.
        box(-1, -1, -w, 31, 9, 0, 60),
        box(-1, -1, 3, 10.2, 9, 3 + w, 80),
        box(10, 2, 2.6, 31, 6, 2.6 + w, 80),
        // Room walls; the east wall opens into the corridor between y 3 and 5.
        box(-w, -w, 0, 0, 8 + w, 3, 120),
        box(-w, -w, 0, 10 + w, 0, 3, 140),
        box(-w, 8, 0, 10 + w, 8 + w, 3, 110),
        box(10, -w, 0, 10 + w, 3, 3, 130),
        box(10, 5, 0, 10 + w, 8 + w, 3, 130),
        box(10, 2.6, 2.6, 10 + w, 5.4, 3, 130),  // lintel over the opening
        // Corridor walls with recesses (doors) every few metres, and its end wall.
        box(10, 3 - w, 0, 14, 3, 2.6, 150),
        box(14.8, 3 - w, 0, 19, 3, 2.6, 150),
        box(14, 2.4, 0, 14.8, 2.6, 2.6, 90),
        box(19.8, 3 - w, 0, 24, 3, 2.6, 150),
        box(19, 2.4, 0, 19.8, 2.6, 2.6, 90),
        box(24.8, 3 - w, 0, 30, 3, 2.6, 150),
        box(24, 2.4, 0, 24.8, 2.6, 2.6, 90),
        box(10, 5, 0, 12, 5 + w, 2.6, 150),
        box(12.8, 5, 0, 17, 5 + w, 2.6, 150),
        box(12, 5.4, 0, 12.8, 5.6, 2.6, 90),
        box(17.8, 5, 0, 22, 5 + w, 2.6, 150),
        box(17, 5.4, 0, 17.8, 5.6, 2.6, 90),
        box(22.8, 5, 0, 30, 5 + w, 2.6, 150),
        box(22, 5.4, 0, 22.8, 5.6, 2.6, 90),
        box(30, 2, 0, 30 + w, 6, 2.6, 160),
        // Pillars and fittings along the corridor.
        box(16, 3.0, 0, 16.3, 3.3, 2.6, 200),
        box(21, 4.7, 0, 21.3, 5.0, 2.6, 200),
        box(26, 3.0, 0, 26.3, 3.3, 2.6, 200),
        box(13, 4.6, 1.0, 13.6, 5.0, 1.6, 220),
        box(23.5, 3.0, 0.8, 24.0, 3.3, 1.4, 220),
        // Room furniture.
        box(3, 1, 0, 5, 2, 0.8, 180),
        box(7, 6, 0, 9.5, 7.5, 1.8, 170),
        box(5, 5, 0, 5.4, 5.4, 3, 200),
        box(1, 6, 0, 2, 7.8, 2.2, 160),
        box(8, 1, 0, 9, 2, 1.2, 190),
    };
    // Pilasters along the room walls every two metres, as radiators, door frames and shelves
    // give a real room: no wall of it is a bare plane.
    for (double x = 1.0; x < 9.5; x += 2.0) {
        boxes.push_back(box(x, 0, 0, x + 0.3, 0.15, 2.2, 210));
        // x takes 1, 3, 5, 7 and 9, so the last pilaster on this wall ends at x = 10, flush with
        // the east wall. The 0.7 m shift keeps the two rows from facing each other exactly.
        boxes.push_back(box(x + 0.7, 7.85, 0, x + 1.0, 8, 2.4, 210));
    }
    for (double y = 1.2; y < 7.5; y += 2.0) {
        boxes.push_back(box(0, y, 0.4, 0.15, y + 0.4, 2.0, 210));
    }
    // The east wall gets one pilaster on each side of its opening, clear of y 3 to 5.
    boxes.push_back(box(9.85, 6.0, 0, 10, 6.4, 2.4, 210));
    boxes.push_back(box(9.85, 1.2, 0, 10, 1.6, 2.4, 210));
    return BoxWorld(std::move(boxes));
}

// The casts to unsigned make negative cell indices wrap in a defined way. Mixing the running hash
// into each step makes the order of x, y and z matter; a collision costs only time, since the map
// still compares whole keys.
std::size_t SurfelWorld::CellHash::operator()(const CellKey& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<std::uint64_t>(k.y) * 0xc2b2ae3d27d4eb4fULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.z) * 0x165667b19e3779f9ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

// floor rather than truncation: with 0.5 m cells, -0.1 falls in cell -1 and 0.1 in cell 0, where
// truncation would put both in cell 0 and break the cell borders that cast computes.
SurfelWorld::CellKey SurfelWorld::cellOf(const Eigen::Vector3d& p) const {
    return CellKey{static_cast<std::int64_t>(std::floor(p.x() / cell_)),
                   static_cast<std::int64_t>(std::floor(p.y() / cell_)),
                   static_cast<std::int64_t>(std::floor(p.z() / cell_))};
}

SurfelWorld::SurfelWorld(std::vector<Eigen::Vector3d> points, double surfel_radius)
    : points_(std::move(points)), radius_(surfel_radius), cell_(std::max(0.5, 3.0 * surfel_radius)) {
    // Neighbourhood normals from a coarse grid of the points themselves.
    for (std::uint32_t i = 0; i < points_.size(); ++i) {
        grid_[cellOf(points_[i])].push_back(i);
    }
    // Points with too few neighbours for a plane keep this upward normal.
    normals_.resize(points_.size(), Eigen::Vector3d::UnitZ());
    for (std::uint32_t i = 0; i < points_.size(); ++i) {
        const CellKey c = cellOf(points_[i]);
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        Eigen::Matrix3d outer = Eigen::Matrix3d::Zero();
        int count = 0;
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const auto it = grid_.find(CellKey{c.x + dx, c.y + dy, c.z + dz});
                    if (it == grid_.end()) {
                        continue;
                    }
                    for (std::uint32_t j : it->second) {
                        // Offsets from the point itself keep the sums small, so a cloud with large
                        // coordinates does not lose digits when the squared mean is subtracted
                        // below.
                        const Eigen::Vector3d d = points_[j] - points_[i];
                        if (d.squaredNorm() <= 0.36) {
                            mean += d;
                            outer += d * d.transpose();
                            ++count;
                        }
                    }
                }
            }
        }
        // The point finds itself with d = 0 and is counted, so this asks for at least three others
        // within 0.6 m.
        if (count >= 4) {
            mean /= count;
            const Eigen::Matrix3d cov = outer / count - mean * mean.transpose();
            const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
            // The solver sorts eigenvalues in increasing order, so column 0 is the direction of
            // least spread, the normal of the fitted plane. Its sign is arbitrary, which cast
            // tolerates because numerator and denominator change sign together.
            normals_[i] = solver.eigenvectors().col(0).normalized();
        }
    }
    // Each disc is listed in every cell its bounding sphere touches, so a ray finds a hit in
    // the cell that contains the hit point.
    grid_.clear();
    for (std::uint32_t i = 0; i < points_.size(); ++i) {
        const CellKey lo = cellOf(points_[i] - Eigen::Vector3d::Constant(radius_));
        const CellKey hi = cellOf(points_[i] + Eigen::Vector3d::Constant(radius_));
        // With radius 0.15 and 0.5 m cells, a point at x = 0.45 spans 0.30 to 0.60 and is listed
        // in cells 0 and 1. The cell is wider than a disc, so a disc takes at most two cells per
        // axis.
        for (std::int64_t x = lo.x; x <= hi.x; ++x) {
            for (std::int64_t y = lo.y; y <= hi.y; ++y) {
                for (std::int64_t z = lo.z; z <= hi.z; ++z) {
                    grid_[CellKey{x, y, z}].push_back(i);
                }
            }
        }
    }
}

std::optional<WorldHit> SurfelWorld::cast(const Eigen::Vector3d& o, const Eigen::Vector3d& d,
                                          double max_range) const {
    CellKey c = cellOf(o);
    std::int64_t step[3];
    double t_max[3];
    double t_delta[3];
    std::int64_t* index[3] = {&c.x, &c.y, &c.z};
    for (int i = 0; i < 3; ++i) {
        if (d[i] > 0) {
            step[i] = 1;
            // t_max is the ray distance to the next cell border on this axis and t_delta the
            // distance between borders. From 0.2 along +x with 0.5 m cells, the borders come at
            // 0.3, 0.8, 1.3.
            t_max[i] = ((static_cast<double>(*index[i]) + 1.0) * cell_ - o[i]) / d[i];
            t_delta[i] = cell_ / d[i];
        } else if (d[i] < 0) {
            step[i] = -1;
            t_max[i] = (static_cast<double>(*index[i]) * cell_ - o[i]) / d[i];
            t_delta[i] = -cell_ / d[i];
        } else {
            step[i] = 0;
            t_max[i] = std::numeric_limits<double>::infinity();
            t_delta[i] = std::numeric_limits<double>::infinity();
        }
    }
    double best = std::numeric_limits<double>::infinity();
    double t_enter = 0.0;
    const double r2 = radius_ * radius_;
    // The range limit also ends the walk of a ray that has left the cloud and meets only empty
    // cells.
    while (t_enter <= max_range) {
        const auto it = grid_.find(c);
        if (it != grid_.end()) {
            for (std::uint32_t j : it->second) {
                const Eigen::Vector3d& n = normals_[j];
                const double denom = n.dot(d);
                // For a unit direction this skips rays within about 0.06 degrees of the disc's
                // plane, where the division would be unstable.
                if (std::abs(denom) < 1e-3) {
                    continue;
                }
                const double t = n.dot(points_[j] - o) / denom;
                // Drops discs behind the origin or closer than 0.3 along the ray, and those no
                // nearer than the best hit so far.
                if (t < 0.3 || t >= best || t > max_range) {
                    continue;
                }
                if ((o + t * d - points_[j]).squaredNorm() <= r2) {
                    best = t;
                }
            }
        }
        const int axis = t_max[0] < t_max[1] ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
        // A disc is listed in several cells, so a hit may lie beyond the current one. With the
        // cell left at 2.5 and a best of 2.6, the next cell may still hold a hit at 2.55; the walk
        // stops only once the best lies before the exit.
        if (best <= t_max[axis]) {
            break;
        }
        t_enter = t_max[axis];
        *index[axis] += step[axis];
        t_max[axis] += t_delta[axis];
    }
    if (!std::isfinite(best)) {
        return std::nullopt;
    }
    // The cloud keeps positions only, so every disc reports the same reflectivity.
    return WorldHit{best, 100};
}

std::optional<std::vector<Eigen::Vector3d>> load_ply_points(const std::filesystem::path& path,
                                                            std::string& error) {
    desktop::PointStreamOpenResult opened = desktop::open_ply_stream(path, desktop::PointStreamLimits{});
    if (!opened.stream) {
        error = opened.error;
        return std::nullopt;
    }
    std::vector<Eigen::Vector3d> points;
    desktop::PointChunk chunk;
    for (;;) {
        // A false return is a read failure and discards the points gathered so far; a successful
        // read with no positions marks the end. A file without points therefore gives an empty
        // vector, not nothing.
        if (!opened.stream->read_chunk(chunk, 65536)) {
            error = opened.stream->error();
            return std::nullopt;
        }
        if (chunk.positions.empty()) {
            break;
        }
        for (const auto& p : chunk.positions) {
            points.emplace_back(p[0], p[1], p[2]);
        }
    }
    return points;
}

}  // namespace zavrin::lio_harness
