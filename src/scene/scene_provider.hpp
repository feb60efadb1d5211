#pragma once

// The one seam between the point-cloud viewport and whatever owns the points it shows. The
// viewport finds it by a cross cast of its session bridge and talks to it only through these
// operations. Positions are in render space (the coordinates of the points in the store);
// read-outs for the operator are mapped to source space with render_to_source.

#include "scene/scene_point_store.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::desktop {

struct PickedPointDetail {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    float intensity = 0.0f;
    std::array<float, 3> rgb{1.0f, 1.0f, 1.0f};
    std::uint8_t classification = 0;
    std::uint8_t returnInfo = 0;  // low 4 bits: return number; high 4 bits: number of returns
    bool hasIntensity = false;
    bool hasRgb = false;
    bool hasClassification = false;
    bool hasReturn = false;
    double nearestWithin = 0.0;
};

class SceneProvider {
public:
    virtual ~SceneProvider() = default;

    // Read by the renderer on its thread while the GUI thread is blocked; the store guards its
    // contents itself.
    virtual ScenePointStore& scene_points() = 0;
    // The point the ray (unit direction) hits; empty when it hits nothing.
    virtual std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                                      const Eigen::Vector3d& direction) = 0;
    // By default the plain pick with no attributes.
    virtual std::optional<PickedPointDetail> pick_point_detail(const Eigen::Vector3d& origin,
                                                               const Eigen::Vector3d& direction) {
        const std::optional<Eigen::Vector3d> hit = pick_point(origin, direction);
        if (!hit) {
            return std::nullopt;
        }
        PickedPointDetail detail;
        detail.position = *hit;
        return detail;
    }
    // Latin-1; callers copy it at once.
    virtual std::string_view units_label() const { return "m"; }
    virtual Eigen::Vector3d render_to_source(const Eigen::Vector3d& point) const { return point; }
    // UTF-8, one line; empty when the provider has nothing to say.
    virtual std::string location_text(const Eigen::Vector3d& /*source_point*/) const { return {}; }
    virtual void view_changed(const Eigen::Vector3d& /*eye*/, const Eigen::Matrix4d& /*view_projection*/,
                              double /*viewport_height_px*/, double /*vertical_fov_rad*/,
                              double /*ortho_height*/) {}

protected:
    SceneProvider() = default;
    SceneProvider(const SceneProvider&) = default;
    SceneProvider& operator=(const SceneProvider&) = default;
};

}  // namespace zavrin::desktop
