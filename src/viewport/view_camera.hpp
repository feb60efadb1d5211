#pragma once

// The viewport's orbit camera around a target point, with a home view it glides to. Direct
// operations (orbit, pan) move the camera at once; zooms and framings move the home view and the
// glide follows with an exponential ease. World up is +Z; all positions are render space.

#include <Eigen/Geometry>

#include <optional>
#include <string>

namespace zavrin::desktop {

inline constexpr double kDefaultYaw = 0.6;
inline constexpr double kDefaultPitch = 0.46;
inline constexpr double kDefaultDistance = 25.0;
inline constexpr double kVerticalFovRad = 0.78539816339744830962;  // 45 degrees
inline constexpr double kTopViewYaw = -1.5707963;
inline constexpr double kTopViewPitch = 1.5607;

struct ClipDistances {
    float near_m = 0.0f;
    float far_m = 0.0f;
};

// Near and far planes for an orbit distance d.
ClipDistances clip_distances(double distance);
// The height a 45-degree vertical field of view covers at distance d.
double visible_height(double distance);
// Scene units one pixel covers at the target; 0 for a height of 0 or less.
double metres_per_pixel(double distance, double viewport_height_px);
// Distance step of the ground grid for an orbit distance.
double grid_step(double distance);

struct CameraPose {
    double yaw = kDefaultYaw;
    double pitch = kDefaultPitch;
    double distance = kDefaultDistance;
    Eigen::Vector3f target = Eigen::Vector3f::Zero();

    bool operator==(const CameraPose&) const = default;
};

Eigen::Vector3f camera_eye(const CameraPose& pose);
Eigen::Matrix4f look_at(const Eigen::Vector3f& eye, const Eigen::Vector3f& target);
// Perspective or orthographic projection of the pose for a viewport aspect (width / height).
Eigen::Matrix4f camera_projection(const CameraPose& pose, float aspect, bool orthographic);
Eigen::Matrix4f camera_view_projection(const CameraPose& pose, float aspect, bool orthographic);

struct ScreenRay {
    Eigen::Vector3d origin;
    Eigen::Vector3d direction;
};

// The picking ray through pixel (x, y) of a viewport; none without a positive size.
std::optional<ScreenRay> screen_ray(const CameraPose& pose, double x, double y, double width, double height,
                                    bool orthographic);

// The automation override "scale,yaw,pitch" applied at each framing. Anything other than three
// numbers, or a scale that is not finite and positive, or a non-finite angle, is no override.
struct AutoCamera {
    double scale = 1.0;
    double yaw = 0.0;
    double pitch = 0.0;
};
std::optional<AutoCamera> parse_auto_camera(const std::string& text);

struct FrameBounds {
    Eigen::Vector3f min = Eigen::Vector3f::Zero();
    Eigen::Vector3f max = Eigen::Vector3f::Zero();
};

// Home distance that fits a box: half its largest extent (at least 1) seen by a 45-degree view,
// with 35 per cent margin, clamped to 1..50000.
double fitted_distance(const FrameBounds& bounds);

class OrbitCamera {
public:
    OrbitCamera() = default;
    explicit OrbitCamera(std::optional<AutoCamera> auto_camera) : auto_camera_(auto_camera) {}

    const CameraPose& pose() const { return pose_; }
    const CameraPose& home() const { return home_; }
    bool userMoved() const { return user_moved_; }
    bool framedOnce() const { return framed_once_; }
    bool boundsValid() const { return bounds_valid_; }
    const FrameBounds& bounds() const { return bounds_; }

    void orbit(double dx_pixels, double dy_pixels);
    // Returns false (and moves nothing) while following; userMoved is set either way.
    bool pan(double dx_pixels, double dy_pixels, bool following);
    void zoom(double wheel_delta);
    void resetView();
    void viewTop();
    void frameBounds(const FrameBounds& bounds);
    // Bounds offered by the renderer: stored, and fitted unless the operator moved, the view follows
    // the sensor, a clip box is on or the view was framed by frameBounds: the renderer offers what
    // it holds so far, and a cloud framed by its owner would otherwise drift while it arrives.
    void offerSceneBounds(const FrameBounds& bounds, bool following, bool clipping);
    void setFollowTarget(const Eigen::Vector3f& position, bool following);

    bool settled() const;
    // One glide step after dt seconds (dt 0 snaps to the home view). Returns false when the
    // camera was already settled and nothing moved. The first step of a glide counts at most
    // 100 ms, however long the window was idle before it; every later step covers the time that
    // really passed, so a glide takes the same time whatever the frame rate: on a software
    // rasteriser drawing a few frames a second, a glide counted 100 ms a frame went on for
    // seconds, every frame of it drawn lean.
    bool glide(double dt_seconds);

    // The camera differs from the last one emitted; remembers it as emitted.
    bool takeChange();

private:
    void applyHomeView();

    std::optional<AutoCamera> auto_camera_;
    CameraPose pose_;
    CameraPose home_;
    CameraPose emitted_;
    FrameBounds bounds_;
    bool bounds_valid_ = false;
    bool user_moved_ = false;
    bool framed_once_ = false;
    bool framed_by_owner_ = false;
    bool gliding_ = false;  // the previous step moved the camera
};

}  // namespace zavrin::desktop
