/*
 * Runs one camera frame against a map of image patches: it predicts where stored patches should
 * appear, corrects the filter from the brightness differences, and then updates the map under the
 * corrected pose. Control enters at process, which filters the candidates, keeps one per image
 * cell and passes them to update. The image cells those patches occupy go on to addPatches, which
 * fills the free ones by raycasting the geometry map. renewReferences runs last. The step object
 * holds nothing but parameters, so everything that lasts between frames lives in the filter and
 * the visual map, and the result collects the counts.
 */
#include "slam/visual_map_step.hpp"

#include "slam/photometric_residual.hpp"
#include "slam/state_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zavrin::slam {
namespace {

// Coincident points give the zero vector instead of a division by zero. Its dot product with any
// normal is 0, so it counts as an edge-on view.
Eigen::Vector3d view_direction(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
    const Eigen::Vector3d d = to - from;
    const double n = d.norm();
    return n > 0.0 ? Eigen::Vector3d(d / n) : d;
}

// Packs the column into the high 32 bits and the row into the low 32. With 30 px cells, pixel (65,
// 31) is column 2, row 1. The casts through uint32 keep a negative row from sign-extending over
// the column bits.
std::uint64_t cell_key(const Eigen::Vector2d& pixel, double cell) {
    const auto column = static_cast<std::int32_t>(std::floor(pixel.x() / cell));
    const auto row = static_cast<std::int32_t>(std::floor(pixel.y() / cell));
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) |
           static_cast<std::uint32_t>(row);
}

std::optional<Eigen::Vector2d> project_world(const camera::CameraModel& camera,
                                             const Eigen::Matrix4d& camera_from_world,
                                             const Eigen::Vector3d& point) {
    return camera.project(camera_from_world.topLeftCorner<3, 3>() * point +
                          camera_from_world.topRightCorner<3, 1>());
}

// Nearest depth per full-resolution pixel of the geometry points around the camera.
std::vector<float> depth_buffer(const camera::CameraModel& camera, const Eigen::Matrix4d& camera_from_world,
                                const std::vector<Eigen::Vector3d>& points) {
    const std::size_t w = camera.intrinsics.width;
    // Zero marks a pixel that no point reached. Only depths in front of the camera are written, so
    // the mark can't be confused with a measurement.
    std::vector<float> depth(w * camera.intrinsics.height, 0.0f);
    for (const Eigen::Vector3d& x : points) {
        const Eigen::Vector3d p =
            camera_from_world.topLeftCorner<3, 3>() * x + camera_from_world.topRightCorner<3, 1>();
        // Written as a negation so that a NaN depth is skipped as well.
        if (!(p.z() > 0.0)) {
            continue;
        }
        const std::optional<Eigen::Vector2d> pixel = camera.project(p);
        if (!pixel) {
            continue;
        }
        float& cell = depth[static_cast<std::size_t>(pixel->y()) * w + static_cast<std::size_t>(pixel->x())];
        const auto z = static_cast<float>(p.z());
        // Points on the same pixel compete and the nearest wins, so a surface behind another
        // doesn't hide the one the camera sees.
        if (cell == 0.0f || cell > z) {
            cell = z;
        }
    }
    return depth;
}

}  // namespace

std::optional<PlaneFit> plane_at_point(const VoxelMap& geometry, const Eigen::Vector3d& point,
                                       std::uint64_t neighbours) {
    if (std::optional<PlaneFit> plane = geometry.planeAt(point)) {
        return plane;
    }
    std::array<Eigen::Vector3d, 32> found;
    // The request is capped at 32 because that is the size of the buffer. Just the first n entries
    // are filled, which is why the fit below gets a span of n and not the whole array.
    const std::uint64_t n =
        geometry.neighbours(point, std::min<std::uint64_t>(neighbours, 32), geometry.voxel_size, found);
    // One or two points don't determine a plane.
    if (n <= 2) {
        return std::nullopt;
    }
    return fit_plane(std::span<const Eigen::Vector3d>(found.data(), n), PlaneFitParams{5, 0.05});
}

// New patches and renewals are both scored here, with the camera centre of the frame concerned, so
// a stored score and a fresh one can be compared directly. The result depends on the cosine
// between the patch normal and the direction to the camera.
double VisualMapStep::viewScore(const VisualPatch& patch, const Eigen::Vector3d& centre) const {
    return lerp_clamped(0.0, view_direction(patch.position, centre).dot(patch.normal),
                        params.view_score_weight);
}

// Narrows the patches around the camera by viewing angle, then by the angle of their reference
// view, then by depth against the geometry points. The last two rejections are counted in the
// result; a patch dropped for its current angle is not.
std::vector<const VisualPatch*> VisualMapStep::candidates(const CameraObservation& frame,
                                                          const Eigen::Matrix4d& world_from_camera,
                                                          const VisualMap& map, const VoxelMap& geometry,
                                                          VisualStepResult& result) const {
    const Eigen::Vector3d c = world_from_camera.topRightCorner<3, 1>();
    // Angles are compared as cosines, so a smaller cosine means a steeper view. With a limit of 60
    // degrees the bound is 0.5, and a patch seen 70 degrees off its normal (0.34) is dropped.
    const double cos_max = std::cos(params.max_view_angle_deg * std::numbers::pi / 180.0);
    std::vector<const VisualPatch*> kept;
    for (const VisualPatch* patch : map.facing(c, params.visual_radius_m)) {
        if (patch->normal.dot(view_direction(patch->position, c)) < cos_max) {
            continue;
        }
        if (params.check_reference_view &&
            patch->normal.dot(view_direction(patch->position, patch->reference_pose.topRightCorner<3, 1>())) <
                cos_max) {
            ++result.rejected_reference_view;
            continue;
        }
        kept.push_back(patch);
    }
    const int window = params.depth_window_px;
    // The depth buffer costs a pass over all geometry points in the radius, so it is built only
    // when there is a patch left to test. A negative window turns the check off.
    if (params.depth_check && !kept.empty() && window >= 0) {
        const camera::CameraModel& camera = frame.camera;
        const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
        const std::vector<float> depth =
            depth_buffer(camera, camera_from_world, geometry.pointsWithin(c, params.visual_radius_m));
        const int w = static_cast<int>(camera.intrinsics.width);
        const int h = static_cast<int>(camera.intrinsics.height);
        const double focal = std::max(1.0, (camera.intrinsics.fx + camera.intrinsics.fy) / 2.0);
        // A surface tilted by the largest accepted angle changes depth by the tangent of that
        // angle per unit sideways. Multiplied by depth / focal, the metres one pixel spans, this
        // gives the depth change to allow across the window: at 10 m, focal 500, window 4 and 60
        // degrees, about 0.14 m.
        const double spread = window * std::tan(params.max_view_angle_deg * std::numbers::pi / 180.0);
        std::erase_if(kept, [&](const VisualPatch* patch) {
            const Eigen::Vector3d p = camera_from_world.topLeftCorner<3, 3>() * patch->position +
                                      camera_from_world.topRightCorner<3, 1>();
            // A patch behind the camera or without a pixel can't be compared with the buffer, so
            // this check keeps it and leaves the decision to later steps.
            if (!(p.z() > 0.0)) {
                return false;
            }
            const std::optional<Eigen::Vector2d> pixel = camera.project(p);
            if (!pixel) {
                return false;
            }
            const double tolerance = std::max(params.depth_tolerance_m, p.z() / focal * spread);
            const int u0 = static_cast<int>(std::floor(pixel->x()));
            const int v0 = static_cast<int>(std::floor(pixel->y()));
            for (int v = std::max(0, v0 - window); v <= std::min(h - 1, v0 + window); ++v) {
                for (int u = std::max(0, u0 - window); u <= std::min(w - 1, u0 + window); ++u) {
                    const float d = depth[static_cast<std::size_t>(v) * static_cast<std::size_t>(w) +
                                          static_cast<std::size_t>(u)];
                    // A single filled pixel in the window that disagrees, nearer or farther,
                    // rejects the patch. Empty pixels carry no evidence and are passed over.
                    if (d != 0.0f && std::abs(static_cast<double>(d) - p.z()) > tolerance) {
                        ++result.rejected_depth;
                        return true;
                    }
                }
            }
            return false;
        });
    }
    result.candidates = kept.size();
    return kept;
}

// Iterates the filter from the coarsest pyramid level to the finest, each level starting from the
// state the previous one reached. The covariance is closed once at the end by commitVisual, not
// per iteration.
void VisualMapStep::update(const CameraObservation& frame, std::span<const VisualPatch* const> selected,
                           ErrorStateFilter& filter, VisualStepResult& result) const {
    // Full copy of the filter, kept so that a failed commit can restore the state from before the
    // first iteration.
    const ErrorStateFilter before = filter;
    std::vector<FilterObservation> rows;
    std::vector<FilterObservation> committed;  // rows of the latest iteration that had any
    bool moved = false;
    for (int level = kPatchLevels - 1; level >= 0; --level) {
        const camera::LumaImage& image = frame.pyramid[static_cast<std::size_t>(level)];
        const camera::CameraModel camera = camera::camera_model_at_level(frame.camera.intrinsics, level);
        for (std::uint64_t k = 0; k < params.visual_iterations; ++k) {
            // Read again in each iteration because iterateVisual moves the state; the warp and
            // projection of each patch must follow the new pose.
            const Eigen::Matrix4d world_from_camera = state_pose(filter.state) * params.body_from_camera;
            rows.clear();
            std::uint64_t outliers = 0;
            double sum = 0.0;
            std::vector<FilterObservation> patch_rows;
            for (const VisualPatch* patch : selected) {
                const Eigen::Matrix2d a = patch_warp_for_pose(*patch, world_from_camera, camera.intrinsics.fx,
                                                              camera.intrinsics.fy);
                patch_rows.clear();
                double squares = 0.0;
                const std::optional<PatchProjection> projection = project_point(
                    patch->position, camera, filter.state, params.body_from_camera, frame.angular_velocity);
                // A patch that doesn't project yields no rows and is skipped below without
                // counting as an outlier.
                for (int i = 0; i < kPatchSize && projection; ++i) {
                    for (int j = 0; j < kPatchSize; ++j) {
                        // Subtracting 3.5 puts the origin midway between indices 3 and 4, so index
                        // 0 lies at -3.5 and index 7 at 3.5. The column j is x and the row i is y.
                        const Eigen::Vector2d offset = a * Eigen::Vector2d(j - 3.5, i - 3.5);
                        if (std::optional<FilterObservation> row =
                                photometric_row(*projection, *patch, patch->at(level, i, j), offset, image,
                                                filter.state.photometric_gain)) {
                            squares += row->residual * row->residual;
                            patch_rows.push_back(*row);
                        }
                    }
                }
                if (patch_rows.empty()) {
                    continue;
                }
                // Judges the patch as a whole: residuals 10 and 20 give a mean square of 250, and
                // above the limit both rows are dropped. The rows wait in patch_rows until then so
                // that a rejected patch leaves nothing in the sum. A limit of zero or less
                // disables the test.
                if (params.max_patch_mse > 0.0 &&
                    squares / static_cast<double>(patch_rows.size()) > params.max_patch_mse) {
                    ++outliers;
                    continue;
                }
                for (const FilterObservation& row : patch_rows) {
                    sum += std::abs(row.residual);
                }
                rows.insert(rows.end(), patch_rows.begin(), patch_rows.end());
            }
            result.outlier_patches = outliers;
            // Ends this level only; the next finer level still gets its try.
            if (rows.empty()) {
                break;
            }
            result.mean_abs_residual = sum / static_cast<double>(rows.size());
            const std::optional<double> norm = filter.iterateVisual(rows, params.visual_huber_threshold);
            ++result.iterations;
            committed = rows;
            moved = moved || (norm && *norm > 0.0);
            // An iteration without a step norm counts as a step of zero, so it ends the level
            // whenever a convergence limit is set. With a limit of zero, the level runs all its
            // iterations.
            const double step = norm.value_or(0.0);
            if (params.visual_convergence > 0.0 && step < params.visual_convergence) {
                break;
            }
        }
    }
    // A moved state always gets its covariance: when the last iteration found no rows the
    // latest rows that moved it close the update, and a failed commit takes the move back.
    if (committed.empty()) {
        return;
    }
    // The observation count is set only on success, so it stays at its initial value when the
    // commit fails.
    if (filter.commitVisual(committed, params.visual_huber_threshold)) {
        result.observations = committed.size();
    } else if (moved) {
        filter = before;
    }
}

// For each image cell not in `occupied`, casts a ray through the cell centre into the geometry map
// and stores a patch at the hit. A cell stays empty when there is no hit, no plane, no pixel or no
// image patch. `occupied` must be sorted and hold keys made with the same cell size.
void VisualMapStep::addPatches(const CameraObservation& frame, const LioState& state, double time_s,
                               const std::vector<std::uint64_t>& occupied, VisualMap& map,
                               const VoxelMap& geometry, VisualStepResult& result) const {
    const camera::CameraModel& camera = frame.camera;
    const Eigen::Matrix4d world_from_camera = state_pose(state) * params.body_from_camera;
    const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
    const Eigen::Vector3d c = world_from_camera.topRightCorner<3, 1>();
    const Eigen::Matrix3d r_wc = world_from_camera.topLeftCorner<3, 3>();
    const std::int64_t cell = cellPx();
    // Rounds up so that a partial cell at the border is visited too: 640 px at 30 px per cell
    // gives 669 / 30 = 22 columns, the last one starting at 630.
    const std::int64_t columns = (static_cast<std::int64_t>(camera.intrinsics.width) + cell - 1) / cell;
    const std::int64_t rows = (static_cast<std::int64_t>(camera.intrinsics.height) + cell - 1) / cell;
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t column = 0; column < columns; ++column) {
            // Must pack column and row exactly as cell_key does, or the lookup below would miss
            // occupied cells.
            const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) |
                                      static_cast<std::uint32_t>(row);
            if (std::binary_search(occupied.begin(), occupied.end(), key)) {
                continue;
            }
            const Eigen::Vector2d centre_px((static_cast<double>(column) + 0.5) * static_cast<double>(cell),
                                            (static_cast<double>(row) + 0.5) * static_cast<double>(cell));
            const Eigen::Vector3d direction = (r_wc * camera.unproject(centre_px)).normalized();
            const std::optional<Eigen::Vector3d> hit =
                geometry.raycast(c, direction, params.raycast_range_m, params.raycast_hit_radius_m);
            if (!hit) {
                continue;
            }
            const std::vector<const VisualPatch*> present = map.inVoxel(*hit);
            // Prevents a second patch at the same position. Since patches are inserted as the loop
            // runs, this also catches a hit already used by an earlier cell of this frame.
            if (std::any_of(present.begin(), present.end(),
                            [&](const VisualPatch* p) { return p->position == *hit; })) {
                continue;
            }
            const std::optional<PlaneFit> plane = plane_at_point(geometry, *hit, params.plane_neighbours);
            if (!plane) {
                continue;
            }
            Eigen::Vector3d normal = plane->normal;
            // A plane's normal has no preferred sign. It is turned towards the camera because the
            // angle tests and viewScore take a positive cosine to mean a visible front side.
            if (normal.dot(c - *hit) < 0.0) {
                normal = -normal;
            }
            // The patch is cut around the projection of the hit itself, which may lie off the cell
            // centre because the ray accepts points within a hit radius.
            const std::optional<Eigen::Vector2d> pixel = project_world(camera, camera_from_world, *hit);
            if (!pixel) {
                continue;
            }
            const std::optional<PatchStack> patches = extract_patches(frame.pyramid, pixel->x(), pixel->y());
            if (!patches) {
                continue;
            }
            VisualPatch patch;
            patch.position = *hit;
            patch.normal = normal;
            patch.patches = *patches;
            patch.reference_pose = world_from_camera;
            patch.reference_scale = state.photometric_gain;
            // Needs position and normal, so it comes after both are set.
            patch.view_score = viewScore(patch, c);
            patch.reference_time = time_s;
            map.insert(patch);
            ++result.patches_added;
        }
    }
}

// Replaces the reference image of patches that the current view scores higher by at least the
// margin. Position and normal stay as they were; only what describes the reference view changes.
void VisualMapStep::renewReferences(const CameraObservation& frame, const LioState& state, double time_s,
                                    VisualMap& map, VisualStepResult& result) const {
    const Eigen::Matrix4d world_from_camera = state_pose(state) * params.body_from_camera;
    const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
    const Eigen::Vector3d c = world_from_camera.topRightCorner<3, 1>();
    for (VisualPatch* patch : map.facing(c, params.visual_radius_m)) {
        const double score = viewScore(*patch, c);
        // A stored score of 0.5 with a margin of 0.25 needs at least 0.75. A patch added in this
        // same frame scores exactly its stored value, so a positive margin leaves it alone. The
        // negated form also skips a NaN score.
        if (!(score >= patch->view_score + params.view_score_margin)) {
            continue;
        }
        const std::optional<Eigen::Vector2d> pixel =
            project_world(frame.camera, camera_from_world, patch->position);
        if (!pixel) {
            continue;
        }
        const std::optional<PatchStack> patches = extract_patches(frame.pyramid, pixel->x(), pixel->y());
        if (!patches) {
            continue;
        }
        // Image, pose, gain, score and time belong to one frame and are replaced together, after
        // the last check that can fail, so a patch never mixes two views.
        patch->patches = *patches;
        patch->reference_pose = world_from_camera;
        patch->reference_scale = state.photometric_gain;
        patch->view_score = score;
        patch->reference_time = time_s;
        ++result.references_renewed;
    }
}

VisualStepResult VisualMapStep::process(const CameraObservation& frame, ErrorStateFilter& filter,
                                        VisualMap& map, const VoxelMap& geometry) const {
    VisualStepResult result;
    // update indexes the pyramid by every patch level, so a shorter pyramid ends the step here
    // with the filter and map untouched.
    if (frame.pyramid.size() < static_cast<std::size_t>(kPatchLevels)) {
        return result;
    }
    // Nanoseconds to seconds: 1500000000 becomes 1.5.
    const double time_s = static_cast<double>(frame.time) * 1e-9;
    const Eigen::Matrix4d world_from_camera = state_pose(filter.state) * params.body_from_camera;
    const Eigen::Vector3d c = world_from_camera.topRightCorner<3, 1>();
    std::vector<const VisualPatch*> kept = candidates(frame, world_from_camera, map, geometry, result);

    std::sort(kept.begin(), kept.end(), [&](const VisualPatch* a, const VisualPatch* b) {
        return (a->position - c).squaredNorm() < (b->position - c).squaredNorm();
    });
    // Built in the sorted order of `kept`, because the indices returned by the selection are used
    // on both lists. Neither may be reordered in between.
    std::vector<Eigen::Vector3d> positions;
    positions.reserve(kept.size());
    for (const VisualPatch* p : kept) {
        positions.push_back(p->position);
    }
    const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
    std::vector<const VisualPatch*> selected;
    std::vector<std::uint64_t> occupied;
    for (const std::uint64_t index :
         select_one_per_cell(positions, frame.camera, camera_from_world, cellPx())) {
        selected.push_back(kept[index]);
        if (const std::optional<Eigen::Vector2d> pixel =
                project_world(frame.camera, camera_from_world, positions[index])) {
            occupied.push_back(cell_key(*pixel, cellPx()));
        }
    }
    // addPatches looks the keys up by binary search, which needs them sorted.
    std::sort(occupied.begin(), occupied.end());

    // The correction comes first so that new and renewed patches are stored with the corrected
    // pose and gain. It is also the last reader of the `selected` pointers, before addPatches
    // inserts into the map they came from.
    update(frame, selected, filter, result);
    addPatches(frame, filter.state, time_s, occupied, map, geometry, result);
    renewReferences(frame, filter.state, time_s, map, result);
    return result;
}

}  // namespace zavrin::slam
