#pragma once

// The seam between the point-cloud viewport and whatever owns the points on screen. A scene
// controller implements it as its second base; the viewport finds it by a cross cast and never
// learns which controller it shows.
//
// Render space is the space of the store's points (drawn in single precision); source space is
// the space of the data as read or measured. Positions crossing here are render space unless a
// name says otherwise.

#include "scene/scene_point_store.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::desktop {

struct PickedPointDetail {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    float intensity = 0.0f;
    Eigen::Vector3f rgb = Eigen::Vector3f::Ones();  // each channel 0..1
    std::uint8_t classification = 0;
    std::uint8_t returnInfo = 0;  // low 4 bits return number, high 4 bits number of returns
    bool hasIntensity = false;
    bool hasRgb = false;
    bool hasClassification = false;
    bool hasReturn = false;
    // Distance within which the reported point is the nearest stored one along the ray; 0 when
    // the pick is exact or the provider does not say.
    double nearestWithin = 0.0;
};

// Which store a provider shows and how far it has changed.
struct SceneVersion {
    const ScenePointStore* store = nullptr;
    std::uint64_t revision = 0;
    bool operator==(const SceneVersion&) const = default;
};

class SceneProvider {
public:
    virtual ~SceneProvider() = default;

    // Called on the render thread while the GUI thread is blocked; valid for the provider's life.
    virtual ScenePointStore& scene_points() = 0;
    // The rest run on the GUI thread. A view draws again when this differs from what it last saw.
    virtual SceneVersion scene_version();
    // The direction has unit length.
    virtual std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                                      const Eigen::Vector3d& direction) = 0;
    // A provider that only picks positions answers with the position and no attributes.
    virtual std::optional<PickedPointDetail> pick_point_detail(const Eigen::Vector3d& origin,
                                                               const Eigen::Vector3d& direction);
    // Latin-1; may refer to the provider's own text, so callers copy it at once.
    virtual std::string_view units_label() const { return "m"; }
    virtual Eigen::Vector3d render_to_source(const Eigen::Vector3d& point) const { return point; }
    // One UTF-8 line saying where a source-space point lies on the earth; empty when unknown.
    virtual std::string location_text(const Eigen::Vector3d& /*source_point*/) const { return {}; }
    // The points of the store that the view's latest frame drew (the live scan not counted).
    virtual void frame_drawn(std::uint64_t /*points*/) {}
    // True where the live scan only draws points of the store again (a highlight of a
    // selection): the view then counts them once, as the store's.
    virtual bool live_scan_repeats_store() const { return false; }
    // Arrives with every camera change, many times a second while the camera glides.
    virtual void view_changed(const Eigen::Vector3d& /*eye*/, const Eigen::Matrix4d& /*view_projection*/,
                              double /*viewport_height_px*/, double /*vertical_fov_rad*/,
                              double /*ortho_height*/) {}
};

}  // namespace zavrin::desktop
