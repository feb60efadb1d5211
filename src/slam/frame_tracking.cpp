/*
 * Follows image features that are tied to fixed world points from frame to frame and feeds their
 * reprojection errors to the filter as a visual update. Each processed frame passes through
 * tracking, a geometric check, the update and a final gate, and then new features are seeded from
 * the voxel map where cells are free. The track list, the previous pyramid and the previous camera
 * pose carry over to the next frame and must describe the same image. Pyramid buffers rotate
 * between previous, current and spare so that their storage can be reused.
 */
#include "slam/frame_tracking.hpp"

#include "slam/camera_centre.hpp"
#include "slam/photometric_residual.hpp"
#include "slam/state_history.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zavrin::slam {
namespace {

Eigen::Matrix4d camera_pose(const LioState& state, const Eigen::Matrix4d& body_from_camera) {
    return state_pose(state) * body_from_camera;
}

// Seeding rounds a pixel once for the depth buffer and again for the score lookup; sharing this
// function keeps both on the same pixel.
std::int64_t round_half_away(double x) {
    return static_cast<std::int64_t>(std::round(x));
}

// A map point that landed in the image, with its unrounded pixel and its depth along the camera
// axis.
struct SeedCandidate {
    Eigen::Vector3d point;
    Eigen::Vector2d pixel;
    double depth = 0.0;
};

}  // namespace

// Gives the x and y rows of one feature, or nothing when its point does not project. Columns other
// than position, rotation and time offset stay zero, so these rows do not directly measure the
// remaining states.
std::optional<std::array<FilterObservation, 2>> make_reprojection_observations(
    const TrackedFeature& feature, const camera::CameraModel& camera, const LioState& state,
    const Eigen::Matrix4d& body_from_camera, const Eigen::Vector3d& angular_velocity, double weight) {
    const std::optional<PatchProjection> projection =
        project_point(feature.point, camera, state, body_from_camera, angular_velocity);
    if (!projection) {
        return std::nullopt;
    }
    const Eigen::Matrix<double, 2, 3>& j = projection->projection_jacobian;
    std::array<FilterObservation, 2> rows;
    for (int k = 0; k < 2; ++k) {
        FilterObservation& row = rows[static_cast<std::size_t>(k)];
        // Predicted minus tracked, matching the Jacobian, which is the derivative of the
        // prediction.
        row.residual = projection->centre[k] - feature.pixel[k];
        // Chain rule: pixel with respect to camera point, times camera point with respect to the
        // state error.
        row.jacobian.segment<3>(error_index::kPosition) = (j.row(k) * projection->position_block).transpose();
        row.jacobian.segment<3>(error_index::kRotation) = (j.row(k) * projection->rotation_block).transpose();
        row.jacobian[error_index::kTimeOffset] = j.row(k).dot(projection->time_block);
        row.weight = weight;
    }
    return rows;
}

camera::LumaImage min_eigenvalue_image(const camera::LumaImage& image) {
    camera::LumaImage score;
    min_eigenvalue_image_into(image, score);
    return score;
}

// Scores each pixel by the smaller eigenvalue of its gradient products summed over a 3 by 3
// window. The outer two pixels stay 0 because the window and the central differences need
// neighbours. The score must not be the same object as the image, since it is cleared before the
// image is read.
void min_eigenvalue_image_into(const camera::LumaImage& image, camera::LumaImage& score) {
    const int w = image.width;
    const int h = image.height;
    score.width = w;
    score.height = h;
    // Clamping keeps a negative size from turning into a huge unsigned one.
    score.values.assign(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)),
                        0.0f);
    // The score is already all zero here, which makes seeding stop without adding features.
    if (w < 8 || h < 8 || image.values.size() != score.values.size()) {
        return;
    }
    // Gradient products of three rows at a time, rolling down the image.
    const auto width = static_cast<std::size_t>(w);
    // Three rows suffice because the window reaches one row up and one down; row y lives in slot y
    // % 3.
    std::vector<float> products(3 * 3 * width, 0.0f);  // [row % 3][xx, xy, yy][x]
    const auto fill_row = [&](int y) {
        float* xx = products.data() + static_cast<std::size_t>(y % 3) * 3 * width;
        float* xy = xx + width;
        float* yy = xy + width;
        std::fill(xx, xx + 3 * width, 0.0f);
        if (y < 1 || y > h - 2) {
            return;
        }
        const float* row = image.values.data() + static_cast<std::size_t>(y) * width;
        for (int x = 1; x + 1 < w; ++x) {
            const float gx = (row[x + 1] - row[x - 1]) * 0.5f;
            const float gy =
                (row[x + static_cast<std::ptrdiff_t>(width)] - row[x - static_cast<std::ptrdiff_t>(width)]) *
                0.5f;
            xx[x] = gx * gx;
            xy[x] = gx * gy;
            yy[x] = gy * gy;
        }
    };
    // Rows 1 and 2 are primed so that the first pass, y = 2, needs just row 3 to complete its
    // window. Each later pass overwrites the row that has dropped out.
    fill_row(1);
    fill_row(2);
    for (int y = 2; y + 2 < h; ++y) {
        fill_row(y + 1);
        for (int x = 2; x + 2 < w; ++x) {
            double sxx = 0.0;
            double sxy = 0.0;
            double syy = 0.0;
            for (int dy = -1; dy <= 1; ++dy) {
                const float* xx = products.data() + static_cast<std::size_t>((y + dy) % 3) * 3 * width;
                for (int dx = -1; dx <= 1; ++dx) {
                    sxx += xx[x + dx];
                    sxy += xx[width + static_cast<std::size_t>(x + dx)];
                    syy += xx[2 * width + static_cast<std::size_t>(x + dx)];
                }
            }
            // Closed form for a symmetric 2 by 2 matrix. Sums of 8, 0 and 0 for xx, xy and yy give
            // 4 - 4 = 0, so a straight edge scores nothing, while 8, 0 and 6 give 7 - 1 = 6.
            const double half_difference = (sxx - syy) / 2.0;
            score.values[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] =
                static_cast<float>((sxx + syy) / 2.0 -
                                   std::sqrt(half_difference * half_difference + sxy * sxy));
        }
    }
}

// Drops the tracks but keeps the pyramid's storage as the spare. The empty previous pyramid makes
// the next frame skip tracking and go straight to seeding, so the old camera pose is not read
// before it is replaced.
void FrameTrackingStep::reset() {
    tracks.clear();
    scratch_.spare_pyramid = std::move(previous_pyramid);
    previous_pyramid = {};
}

// Tracks each feature forward and then back again, and keeps it when the round trip ends close to
// where it began. The world point is carried over unchanged; the pixel and the age move on.
void FrameTrackingStep::trackFeatures(const GradientPyramid& current, const camera::CameraModel& camera,
                                      const Eigen::Matrix3d& current_from_previous,
                                      TrackingStepResult& result) {
    std::vector<TrackedFeature> survivors;
    survivors.reserve(tracks.size());
    for (const TrackedFeature& feature : tracks) {
        // The guess turns the viewing ray by the camera rotation alone and ignores translation. If
        // the turned ray does not project, the search starts at the old pixel.
        const std::optional<Eigen::Vector2d> predicted =
            camera.project(current_from_previous * camera.unproject(feature.pixel));
        const Eigen::Vector2d guess = predicted ? *predicted : feature.pixel;
        const TrackResult forward = track_lucas_kanade(
            previous_pyramid, current, feature.pixel, guess, params.track_half_window_px,
            params.track_lk_iterations, params.track_lk_epsilon_px, params.track_min_eigenvalue);
        TrackResult backward;
        if (forward.ok) {
            backward = track_lucas_kanade(current, previous_pyramid, forward.pixel, feature.pixel,
                                          params.track_half_window_px, params.track_lk_iterations,
                                          params.track_lk_epsilon_px, params.track_min_eigenvalue);
        }
        if (forward.ok && backward.ok &&
            (backward.pixel - feature.pixel).norm() <= params.track_max_fb_error_px) {
            survivors.push_back({feature.point, forward.pixel, feature.age + 1});
        } else {
            ++result.track_failures;
        }
    }
    tracks = std::move(survivors);
}

// Takes the camera rotation as given and estimates just the camera centre, then drops the tracks
// that disagree with it. On false the track list is untouched, and the caller skips the filter
// update.
bool FrameTrackingStep::verifyFeatures(const camera::CameraModel& camera,
                                       const Eigen::Matrix3d& camera_from_world, TrackingStepResult& result) {
    if (tracks.size() < params.track_min_tracks) {
        return false;
    }
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector2d> pixels;
    for (const TrackedFeature& f : tracks) {
        points.push_back(f.point);
        pixels.push_back(f.pixel);
    }
    std::vector<std::uint8_t> mask;
    const CentreEstimate estimate =
        estimate_camera_centre(points, pixels, camera, camera_from_world, params.track_ransac_threshold_px,
                               params.track_ransac_iterations, params.track_min_tracks, mask);
    if (!estimate.ok) {
        return false;
    }
    std::vector<TrackedFeature> kept;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The mask runs parallel to the tracks, so the list may not be changed before this loop is
        // done.
        if (mask[i]) {
            kept.push_back(tracks[i]);
        } else {
            ++result.geometric_outliers;
        }
    }
    tracks = std::move(kept);
    return true;
}

// Runs the iterated visual update on the current tracks and closes it with one covariance commit.
// Tracks are read and not changed; the filter ends up either committed or as it was on entry.
void FrameTrackingStep::update(const CameraObservation& frame, ErrorStateFilter& filter,
                               TrackingStepResult& result) const {
    // The whole filter is copied because a failed commit leaves the already moved state in place.
    const ErrorStateFilter before = filter;
    const LioState s0 = filter.state;
    // Inverse variance: a sigma of 2 px gives a weight of 0.25.
    const double w = 1.0 / (params.track_pixel_sigma_px * params.track_pixel_sigma_px);
    std::vector<FilterObservation> rows;
    std::vector<FilterObservation> committed;  // rows of the latest pass that had any
    bool moved = false;
    for (std::uint64_t i = 0; i < params.track_update_iterations; ++i) {
        rows.clear();
        double sum = 0.0;
        for (const TrackedFeature& feature : tracks) {
            // Rows are rebuilt at the filter's present state in each pass, so every step is
            // linearised anew.
            if (const auto pair =
                    make_reprojection_observations(feature, frame.camera, filter.state,
                                                   params.body_from_camera, frame.angular_velocity, w)) {
                sum += std::hypot((*pair)[0].residual, (*pair)[1].residual);
                rows.push_back((*pair)[0]);
                rows.push_back((*pair)[1]);
            }
        }
        if (rows.empty()) {
            break;
        }
        if (i == 0) {
            // Each feature adds one error but two rows: ten features give 20 rows, and 2 * sum /
            // 20 is the mean per feature.
            result.mean_error_before_px = 2.0 * sum / static_cast<double>(rows.size());
        }
        const std::optional<double> norm = filter.iterateVisual(rows, params.track_huber_px);
        ++result.iterations;
        committed = rows;
        moved = moved || (norm && *norm > 0.0);
        // A failed step counts as 0, so with a positive convergence limit it ends the loop just as
        // a tiny step does.
        if (norm.value_or(0.0) < params.track_convergence) {
            break;
        }
    }
    // A moved state always gets its covariance: when the last pass found no rows the latest
    // rows that moved it close the update, and a failed commit takes the move back.
    if (committed.empty()) {
        return;
    }
    if (!filter.commitVisual(committed, params.track_huber_px)) {
        if (moved) {
            filter = before;
        }
        return;
    }
    result.observed_tracks = committed.size() / 2;
    const LioState& s1 = filter.state;
    // The shift is expressed in the body frame before the update, and the rotation change below is
    // likewise relative to that frame.
    result.translation_change = s0.rotation.toRotationMatrix().transpose() * (s1.position - s0.position);
    const Eigen::Vector3d change = so3_log(s0.rotation.conjugate() * s1.rotation);
    result.rotation_change = change;
    result.rotation_change_deg = change.norm() * 180.0 / std::numbers::pi;
}

// Checks the tracks against the pose the filter holds now, after any update, and drops those that
// no longer fit.
void FrameTrackingStep::gateReprojection(const camera::CameraModel& camera,
                                         const Eigen::Matrix4d& world_from_camera,
                                         TrackingStepResult& result) {
    const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
    std::vector<TrackedFeature> kept;
    double sum = 0.0;
    for (const TrackedFeature& f : tracks) {
        const Eigen::Vector3d p =
            camera_from_world.topLeftCorner<3, 3>() * f.point + camera_from_world.topRightCorner<3, 1>();
        const std::optional<Eigen::Vector2d> pixel = camera.project(p);
        // A point that does not project gets a huge error, so the ordinary limit removes it and
        // counts it as an outlier.
        const double e = pixel ? (*pixel - f.pixel).norm() : 1e9;
        if (e > params.track_max_reprojection_px) {
            ++result.reprojection_outliers;
            continue;
        }
        sum += e;
        kept.push_back(f);
    }
    if (!kept.empty()) {
        // This mean covers survivors only, whereas the mean before the update covers every feature
        // that gave rows. With no survivors the result keeps its initial value.
        result.mean_error_after_px = sum / static_cast<double>(kept.size());
    }
    tracks = std::move(kept);
}

// Handles one camera frame and takes the filter state on entry as the predicted pose for that
// frame. A frame without a pyramid returns at once and changes nothing, so the next usable frame
// is tracked against the last stored one.
TrackingStepResult FrameTrackingStep::process(const CameraObservation& frame, ErrorStateFilter& filter,
                                              const VoxelMap& geometry) {
    TrackingStepResult result;
    if (frame.pyramid.empty()) {
        return result;
    }
    GradientPyramid current = std::move(scratch_.spare_pyramid);
    // Only the first level of the frame is used; the gradient pyramid is built from it.
    build_gradient_pyramid_into(frame.pyramid.front(), params.track_pyramid_levels, current,
                                scratch_.half_level);
    if (!tracks.empty() && !previous_pyramid.empty()) {
        const Eigen::Matrix4d t = camera_pose(filter.state, params.body_from_camera);
        // The transpose inverts the rotation, giving camera from world. Multiplied by the previous
        // camera rotation it yields the turn from the previous camera to this one.
        const Eigen::Matrix3d r_cw = t.topLeftCorner<3, 3>().transpose();
        trackFeatures(current, frame.camera, r_cw * previous_camera_pose.topLeftCorner<3, 3>(), result);
        const bool verified = verifyFeatures(frame.camera, r_cw, result);
        result.tracks = tracks.size();
        // The count is tested again because the check may have removed outliers.
        if (verified && tracks.size() >= params.track_min_tracks) {
            update(frame, filter, result);
        }
        // The pose is computed afresh since the update may have moved the state. The gate also
        // runs when no update took place.
        gateReprojection(frame.camera, camera_pose(filter.state, params.body_from_camera), result);
    }
    // The stored pose has to be the corrected one: seeding projects with it, and the next frame
    // derives its predicted turn from it.
    previous_camera_pose = camera_pose(filter.state, params.body_from_camera);
    seedFeatures(frame.pyramid.front(), frame.camera, previous_camera_pose, geometry, result);
    // The old pyramid must move to the spare before the current one takes its place, or its
    // buffers would be lost.
    scratch_.spare_pyramid = std::move(previous_pyramid);
    previous_pyramid = std::move(current);
    return result;
}

// Tops up the tracks from map points that project onto well textured pixels, at most one per free
// grid cell and strongest first. All candidates enter the depth buffer before any is chosen,
// because the occlusion test needs the complete buffer.
void FrameTrackingStep::seedFeatures(const camera::LumaImage& image, const camera::CameraModel& camera,
                                     const Eigen::Matrix4d& world_from_camera, const VoxelMap& geometry,
                                     TrackingStepResult& result) {
    // Signed arithmetic lets a surplus of tracks become a negative need, which returns below.
    const std::int32_t need = params.track_target_count - static_cast<std::int32_t>(tracks.size());
    if (need < 1) {
        return;
    }
    camera::LumaImage& score = scratch_.score;
    min_eigenvalue_image_into(image, score);
    float best = 0.0f;
    for (const float s : score.values) {
        best = std::max(best, s);
    }
    if (!(best > 0.0f)) {
        return;
    }
    // The limit is relative to the strongest corner of this image, so it adapts to contrast.
    const float threshold = static_cast<float>(params.track_quality_level) * best;
    const int w = image.width;
    const int h = image.height;
    std::vector<float>& depth = scratch_.depth;
    // Zero marks a pixel that no map point has reached.
    depth.assign(score.values.size(), 0.0f);
    const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
    const std::vector<Eigen::Vector3d> points =
        geometry.pointsWithin(world_from_camera.topRightCorner<3, 1>(), params.track_max_depth_m);
    std::vector<SeedCandidate> candidates;
    candidates.reserve(points.size());
    for (const Eigen::Vector3d& x : points) {
        const Eigen::Vector3d p =
            camera_from_world.topLeftCorner<3, 3>() * x + camera_from_world.topRightCorner<3, 1>();
        // The map query works by distance from the camera centre and can return points behind it,
        // so depth is checked here; the negated form also rejects NaN.
        if (!(p.z() >= params.track_min_depth_m && p.z() <= params.track_max_depth_m)) {
            continue;
        }
        const std::optional<Eigen::Vector2d> pixel = camera.project(p);
        if (!pixel) {
            continue;
        }
        const std::int64_t u = round_half_away(pixel->x());
        const std::int64_t v = round_half_away(pixel->y());
        if (u < 0 || u >= w || v < 0 || v >= h) {
            continue;
        }
        float& d = depth[static_cast<std::size_t>(v * w + u)];
        // The nearest depth wins. Points too close to the border to be seeded are stored as well,
        // since they can still hide others.
        if (d == 0.0f || d > static_cast<float>(p.z())) {
            d = static_cast<float>(p.z());
        }
        candidates.push_back({x, *pixel, p.z()});
    }

    const int cell = params.track_cell_px >= 2 ? params.track_cell_px : 1;
    // Rounded up so that the remainder gets a cell: a width of 100 with cells of 30 gives 129 / 30
    // = 4 columns.
    const int columns = (w + cell - 1) / cell;
    const int rows = (h + cell - 1) / cell;
    std::vector<std::uint8_t> occupied(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    std::vector<std::int64_t> chosen(occupied.size(), -1);
    std::vector<float> chosen_score(occupied.size(), 0.0f);
    // Cells that already hold a track are closed, which spreads new features over the image. The
    // conversion truncates toward zero, so a pixel at -0.5 still counts as cell 0.
    for (const TrackedFeature& f : tracks) {
        const auto cu = static_cast<std::int64_t>(f.pixel.x()) / cell;
        const auto cv = static_cast<std::int64_t>(f.pixel.y()) / cell;
        if (f.pixel.x() > -1.0 && f.pixel.y() > -1.0 && cu < columns && cv < rows) {
            occupied[static_cast<std::size_t>(cv * columns + cu)] = 1;
        }
    }
    // The margin leaves room for the tracking window plus two pixels.
    const int m = params.track_half_window_px + 2;
    const int r = params.track_occlusion_window_px;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const SeedCandidate& c = candidates[k];
        const std::int64_t u = round_half_away(c.pixel.x());
        const std::int64_t v = round_half_away(c.pixel.y());
        if (u < m || u >= w - m || v < m || v >= h - m) {
            continue;
        }
        const std::size_t index = static_cast<std::size_t>((v / cell) * columns + u / cell);
        if (occupied[index]) {
            continue;
        }
        const float s = score.values[static_cast<std::size_t>(v * w + u)];
        // Scores start at 0, so a flat pixel is not chosen, and on a tie the earlier candidate
        // stays.
        if (s < threshold || s <= chosen_score[index]) {
            continue;
        }
        // The window search comes last because it costs the most. A hidden candidate does not
        // claim its cell, so a weaker visible one can still take it.
        bool occluded = false;
        for (std::int64_t dy = -r; dy <= r && !occluded; ++dy) {
            for (std::int64_t dx = -r; dx <= r && !occluded; ++dx) {
                const std::int64_t x = u + dx;
                const std::int64_t y = v + dy;
                if (x < 0 || x >= w || y < 0 || y >= h) {
                    continue;
                }
                const float d = depth[static_cast<std::size_t>(y * w + x)];
                // With a ratio of 0.1, a candidate at depth 10 is hidden by any stored depth below
                // 9 in the window. The slack keeps points of the same surface from hiding each
                // other.
                occluded = d > 0.0f && (1.0 - params.track_occlusion_ratio) * c.depth > d;
            }
        }
        if (occluded) {
            continue;
        }
        chosen[index] = static_cast<std::int64_t>(k);
        chosen_score[index] = s;
    }
    std::vector<std::size_t> cells;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i] >= 0) {
            cells.push_back(i);
        }
    }
    // Sorting by score makes the cut below drop the weakest cells when there are more than needed.
    std::sort(cells.begin(), cells.end(),
              [&](std::size_t a, std::size_t b) { return chosen_score[a] > chosen_score[b]; });
    const std::size_t take = std::min(cells.size(), static_cast<std::size_t>(need));
    for (std::size_t i = 0; i < take; ++i) {
        const SeedCandidate& c = candidates[static_cast<std::size_t>(chosen[cells[i]])];
        // The exact projection is stored, not the rounded pixel, so a new track starts with no
        // reprojection error under this pose.
        tracks.push_back({c.point, c.pixel, 0});
    }
    result.new_tracks = take;
}

}  // namespace zavrin::slam
