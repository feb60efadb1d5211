/*
 * Pairs LiDAR depth edge points with lines fitted to nearby image edge pixels under a candidate
 * pose, and searches for a better starting pose by the share of points that pair up. match_edges
 * runs match_one on each point and tallies the outcomes, which diagnose_edge_matches turns into a
 * sentence when nothing matched. The matched share, summed over the scenes, is the score
 * search_initial_pose raises by sweeping one pose component at a time. Candidates come from
 * apply_pose_increment, and no state outlives a call.
 */
#include "calibration/edge_matching.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>

namespace zavrin::desktop {

namespace {

// Listed in the order match_one tests them; a point gets the first reason that applies, even if
// later ones would too.
enum class Outcome {
    behind_camera,
    outside_image,
    too_few_neighbours,
    too_far,
    not_a_line,
    wrong_direction,
    matched
};

void count(EdgeMatchStats& stats, Outcome outcome) {
    switch (outcome) {
    case Outcome::behind_camera:
        ++stats.behind_camera;
        break;
    case Outcome::outside_image:
        ++stats.outside_image;
        break;
    case Outcome::too_few_neighbours:
        ++stats.too_few_neighbours;
        break;
    case Outcome::too_far:
        ++stats.too_far;
        break;
    case Outcome::not_a_line:
        ++stats.not_a_line;
        break;
    case Outcome::wrong_direction:
        ++stats.wrong_direction;
        break;
    case Outcome::matched:
        ++stats.matched;
        break;
    }
}

// Writes `match` only on success, so after a failure it still holds the previous point's data.
// `gathered` is scratch space passed in so that its storage can be reused from point to point.
Outcome match_one(const CalibrationScene& scene, const RigidTransform& pose, const EdgeSolveConfig& settings,
                  const DepthEdgePoint& edge, std::vector<ImagePoint>& gathered, EdgeMatch& match) {
    const Eigen::Vector3d p_c = pose * edge.position;
    // Written as a negated comparison so that a NaN depth is rejected along with zero and negative
    // ones.
    if (!(p_c.z() > 0.0)) return Outcome::behind_camera;
    const auto pixel = scene.camera_model.project(p_c);
    if (!pixel || !scene.camera_model.in_image(*pixel, 0)) return Outcome::outside_image;
    scene.edge_grid.nearest(*pixel, settings.neighbours, gathered);
    if (gathered.size() < 2) return Outcome::too_few_neighbours;
    const double radius = settings.max_match_distance_px;
    // Takes the front neighbour as the closest one, so this test rests on the order in which
    // nearest() fills the list.
    if ((gathered.front() - *pixel).squaredNorm() > radius * radius) return Outcome::too_far;
    EdgeLine line;
    if (!fit_edge_line(gathered, line) || line.spread_ratio > settings.max_line_spread_ratio)
        return Outcome::not_a_line;
    // A direction is rotated but not translated; the projection Jacobian at the point then gives
    // its course in the image.
    const Eigen::Vector2d e = scene.camera_model.project_jacobian(p_c) * (pose.linear() * edge.direction);
    const double length = e.norm();
    // An edge seen nearly end-on has no usable image direction, and the length test also keeps the
    // division away from zero. The cosine is taken against the normal, so a parallel edge gives 0:
    // (3, 4) against normal (0.8, -0.6) passes, against (0.6, 0.8) it gives 1. The absolute value
    // makes the edge's sign irrelevant.
    if (!(length >= 1e-9) || std::abs(e.dot(line.normal)) / length > settings.max_direction_cos)
        return Outcome::wrong_direction;
    // Pixel (10, 7) with centroid (10, 4) and normal (0, 1) gives a distance of 3. The last value
    // is the range from the LiDAR origin, not the camera depth.
    match = {edge.position,       edge.direction, line.centroid,
             line.normal,         *pixel,         (*pixel - line.centroid).dot(line.normal),
             edge.position.norm()};
    return Outcome::matched;
}

// Truncates rather than rounds: 2 of 3 gives "66". `whole` must not be zero, which the caller
// ensures by returning early.
std::string percent_text(std::uint64_t part, std::uint64_t whole) {
    return std::to_string(static_cast<int>(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

// One axis of the coordinate search: the base moved along `component` by each swept value.
void sweep_axis(std::span<const CalibrationScene> scenes, RigidTransform& pose, double& best, int component,
                double range, double step, double scale, const EdgeSolveConfig& settings) {
    // Every candidate starts from this fixed base; building on the current winner would compound
    // the offsets.
    const RigidTransform base = pose;
    RigidTransform winner = base;
    for (double a = -range; a <= range; a += step) {
        // Zero offset is the base itself, whose score `best` already holds. The tolerance is
        // needed because repeated addition may miss zero by rounding, as -0.3 plus three steps of
        // 0.1 does.
        if (std::abs(a) < 1e-12) continue;
        PoseIncrement increment = PoseIncrement::Zero();
        increment(component) = a * scale;
        const RigidTransform candidate = apply_pose_increment(base, increment);
        const double score = match_fraction_sum(scenes, candidate, settings);
        // A tie keeps the earlier pose, so a flat score never moves it.
        if (score > best) {
            winner = candidate;
            best = score;
        }
    }
    pose = winner;
}

}  // namespace

// Each counter has to be added here, or the totals diagnose_edge_matches compares would no longer
// agree with edge_points.
EdgeMatchStats& EdgeMatchStats::operator+=(const EdgeMatchStats& o) {
    edge_points += o.edge_points;
    behind_camera += o.behind_camera;
    outside_image += o.outside_image;
    too_few_neighbours += o.too_few_neighbours;
    too_far += o.too_far;
    not_a_line += o.not_a_line;
    wrong_direction += o.wrong_direction;
    matched += o.matched;
    return *this;
}

std::vector<EdgeMatch> match_edges(const CalibrationScene& scene, const RigidTransform& camera_from_lidar,
                                   const EdgeSolveConfig& settings, EdgeMatchStats* stats) {
    std::vector<EdgeMatch> matches;
    // Such a scene leaves `stats` untouched: its points are not even counted as examined.
    if (scene.edge_grid.pixels().empty() || scene.depth_edges.empty()) return matches;
    EdgeMatchStats local;
    local.edge_points = scene.depth_edges.size();
    matches.reserve(scene.depth_edges.size() / 2 + 1);
    std::vector<ImagePoint> gathered;
    EdgeMatch match;
    for (const auto& edge : scene.depth_edges) {
        const Outcome outcome = match_one(scene, camera_from_lidar, settings, edge, gathered, match);
        count(local, outcome);
        if (outcome == Outcome::matched) matches.push_back(match);
    }
    if (stats) *stats += local;
    return matches;
}

// Divides by all depth edges, including those out of view, so a pose cannot gain by pushing poor
// points off the image.
double scene_match_fraction(const CalibrationScene& scene, const RigidTransform& camera_from_lidar,
                            const EdgeSolveConfig& settings) {
    if (scene.depth_edges.empty()) return 0.0;
    return static_cast<double>(match_edges(scene, camera_from_lidar, settings, nullptr).size()) /
           static_cast<double>(scene.depth_edges.size());
}

// Each scene contributes at most 1 whatever its point count: 50 of 100 and 900 of 1000 give 1.4.
double match_fraction_sum(std::span<const CalibrationScene> scenes, const RigidTransform& camera_from_lidar,
                          const EdgeSolveConfig& settings) {
    double sum = 0.0;
    for (const auto& scene : scenes) sum += scene_match_fraction(scene, camera_from_lidar, settings);
    return sum;
}

// The first cause over its threshold wins, so the order matters. The halves and quarters are
// integer divisions: with 10 points, 6 must be unseen, or 3 must share one of the later causes.
std::string diagnose_edge_matches(const EdgeMatchStats& s) {
    if (s.matched > 0) return {};
    if (s.edge_points == 0) return "there were no LiDAR edge points to match";
    const std::uint64_t unseen = s.behind_camera + s.outside_image;
    if (unseen > s.edge_points / 2)
        return "most LiDAR edges (" + percent_text(unseen, s.edge_points) +
               "%) fall outside the camera's view, so the two sensors are not looking at the same place. "
               "Check the "
               "mount preset and the measured offset.";
    if (s.too_far > s.edge_points / 4)
        return "the LiDAR's corners project far from any image edge, so the starting pose is probably in the "
               "wrong "
               "basin. Check the mount preset and the measured offset.";
    if (s.wrong_direction > s.edge_points / 4)
        return "the LiDAR's corners project across the image edges rather than along them, which is what a "
               "rotated "
               "or mirrored mount preset looks like. Check which way the camera faces.";
    if (s.not_a_line > s.edge_points / 4)
        return "the image's edges are too broken up to fit lines to. Record a scene with clean, long "
               "structural "
               "edges rather than fine texture.";
    return "no LiDAR edge point could be matched to an image edge";
}

RigidTransform search_initial_pose(std::span<const CalibrationScene> scenes, const RigidTransform& start,
                                   const EdgeSolveConfig& settings, const InitialPoseSearchConfig& search,
                                   const CancelRequested& cancel) {
    // `pose` and `best` move together: after each sweep `best` is the score of `pose`. The second
    // cycle therefore refines the first cycle's result and can never lower the score.
    RigidTransform pose = start;
    double best = match_fraction_sum(scenes, start, settings);
    const auto cancelled = [&] { return cancel && cancel(); };
    // A step that is not positive would never reach the end of its range.
    const bool rotate = search.rotation_step_deg > 0.0;
    const bool translate = search.search_translation && search.translation_step_m > 0.0;
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (int axis = 0; axis < 3 && rotate; ++axis) {
            // Cancelling is checked between sweeps, so a sweep already begun runs to its end.
            if (cancelled()) return pose;
            sweep_axis(scenes, pose, best, axis, search.rotation_range_deg, search.rotation_step_deg,
                       std::numbers::pi / 180.0, settings);
        }
        for (int axis = 0; axis < 3 && translate; ++axis) {
            if (cancelled()) return pose;
            sweep_axis(scenes, pose, best, 3 + axis, search.translation_range_m, search.translation_step_m,
                       1.0, settings);
        }
    }
    return pose;
}

// The product of this matrix with w equals v × w: v = (0, 0, 1) and w = (1, 0, 0) give (0, 1, 0).
Eigen::Matrix3d cross_matrix(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return m;
}

Eigen::Matrix3d rotation_from_vector(const Eigen::Vector3d& omega) {
    const double angle = omega.norm();
    // Avoids dividing by a zero angle; the first-order form drops terms around 1e-24, far below
    // double precision.
    if (angle < 1e-12) return Eigen::Matrix3d::Identity() + cross_matrix(omega);
    return Eigen::AngleAxisd(angle, omega / angle).toRotationMatrix();
}

// Maps p to q(Rp + t) + dt, so the old translation turns too while the new shift does not. With t
// = (1, 0, 0), a quarter turn about z and no shift, t becomes (0, 1, 0).
RigidTransform apply_pose_increment(const RigidTransform& camera_from_lidar, const PoseIncrement& increment) {
    const Eigen::Matrix3d q = rotation_from_vector(increment.head<3>());
    RigidTransform moved = RigidTransform::Identity();
    moved.linear() = q * camera_from_lidar.linear();
    moved.translation() = q * camera_from_lidar.translation() + increment.tail<3>();
    return moved;
}

}  // namespace zavrin::desktop
