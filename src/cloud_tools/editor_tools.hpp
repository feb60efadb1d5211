#pragma once

// The editor's analysis tools without Qt: gathering the points inside the selection or crop,
// and the outlier, plane and cluster runs that turn their findings into edits.

#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/viewer_export.hpp"
#include "cloud_tools/euclidean_clusters.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"
#include "pointfiles/position_column.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace zavrin::desktop {

inline constexpr std::uint64_t tool_point_limit = 20'000'000;

// What a tool job takes from the editor when it starts; later edits do not reach it.
struct ToolJobInput {
    std::vector<CloudEdit> edits;
    CropBox crop;
    std::optional<CloudSelection> selection;
    const PositionColumn* resident_positions = nullptr;  // read in place; none for a streamed cloud
    // The resident cloud's classes, one per position, or empty when its file has none.
    const std::vector<std::uint8_t>* resident_classes = nullptr;
    std::filesystem::path source;
    // Leave out the points whose class, as the edits leave it, is a noise class.
    bool leave_out_noise = false;
};

// The LAS classes of noise: low (7) and high (18).
bool is_noise_class(std::uint8_t classification);

struct GatheredPoints {
    std::vector<Vec3d> positions;
    std::string message;  // why nothing was gathered; empty on success
    std::uint64_t noise_left_out = 0;
};

// The kept points inside the crop and the selection, in file order.
GatheredPoints gather_tool_points(const ToolJobInput& input, std::uint64_t limit = tool_point_limit);

struct OutlierOutcome {
    std::uint64_t checked = 0;
    std::uint64_t count = 0;
    std::vector<CloudEdit> edits;
    std::string label;
};

struct PlaneOutcome {
    PlaneFitResult fit;  // ok false: no plane; mask and counts cover every given point
    std::uint64_t point_count = 0;
};

struct ClusterFound {
    std::uint64_t index = 0;
    std::uint8_t classification = 0;
    ClusterSummary summary;
};

struct ClusterOutcome {
    std::vector<ClusterFound> clusters;
    std::vector<CloudEdit> edits;
    std::string label;
};

OutlierOutcome run_outlier_tool(std::span<const Vec3d> points, int k, double n_sigma, bool delete_them);
PlaneOutcome run_plane_tool(std::span<const Vec3d> points, double threshold_m);
ClusterOutcome run_cluster_tool(std::span<const Vec3d> points, double tolerance_m, int min_size,
                                int max_size);

// A Classify-as-ground edit over the 5 cm voxels of the plane's inliers; none without inliers.
std::optional<CloudEdit> plane_inliers_as_ground(const PlaneFitResult& fit, std::span<const Vec3d> points);

// One tool job: gathers the points, then runs the tool on them. A gathering refusal and a tool
// that throws both come back through `failure` with a sentence, so the operator learns why
// nothing changed.
template <typename Tool, typename Failure>
auto run_tool_job(const ToolJobInput& input, Tool&& tool, Failure&& failure)
    -> decltype(failure(std::string())) {
    try {
        GatheredPoints gathered = gather_tool_points(input);
        if (!gathered.message.empty()) return failure(gathered.message);
        if constexpr (std::is_invocable_v<Tool&, GatheredPoints&&>) {
            return tool(std::move(gathered));
        } else {
            return tool(std::move(gathered.positions));
        }
    } catch (const std::exception& e) {
        return failure(std::string("The tool stopped with an error: ") + e.what());
    } catch (...) {
        return failure(std::string("The tool stopped with an error"));
    }
}

// A selection made of voxels rather than a drawn region.
CloudSelection voxel_selection(double voxel_size, std::span<const Vec3d> points,
                               std::span<const std::uint8_t> mask = {});

}  // namespace zavrin::desktop
