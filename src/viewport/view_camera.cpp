/*
 * Turns an orbit pose (yaw, pitch, distance, target) into view and projection matrices, picking
 * rays and scale figures, and moves that pose over time. OrbitCamera holds two poses: pose_ is
 * what is drawn and home_ is where it is heading. Input and framing change home_, pose_ or both;
 * glide() then eases pose_ towards home_, and takeChange() tells whether the drawn pose differs
 * from the last one reported. The free functions keep no state and work from the pose they are
 * given.
 */
#include "viewport/view_camera.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace zavrin::desktop {

namespace {

// The projection and visible_height use the exact tangent, 0.41421356. The two differ by about
// 0.003 per cent.
constexpr double kTanHalfFovRounded = 0.4142;  // the drawn views and read-outs use this rounding
constexpr double kMinDistance = 1.0;
constexpr double kMaxDistance = 50000.0;

// A vector that is already of unit length comes back unchanged, and one shorter than 1e-5 becomes
// zero instead of being divided by almost nothing. Callers can therefore get a zero vector.
Eigen::Vector3f normalised(const Eigen::Vector3f& v) {
    const float length = v.norm();
    if (std::abs(length - 1.0f) <= 1e-5f) return v;
    if (length < 1e-5f) return Eigen::Vector3f::Zero();
    return v / length;
}

std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::istringstream in(text);
    // The classic locale keeps the point as decimal separator whatever the program's locale is.
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    // Requiring the end of the text refuses leftovers: "1.5x" and "1.5 " both fail, while leading
    // blanks are skipped by the stream.
    if (in.fail() || !in.eof()) return std::nullopt;
    return value;
}

}  // namespace

ClipDistances clip_distances(double distance) {
    // At distance 25 both lower limits hold, giving 0.05 and 4000. At distance 1000 the planes
    // follow the distance: 2 and 8000.
    return {static_cast<float>(std::clamp(0.002 * distance, 0.05, 50.0)),
            static_cast<float>(std::clamp(8.0 * distance, 4000.0, 400000.0))};
}

double visible_height(double distance) {
    return 2.0 * distance * std::tan(kVerticalFovRad / 2.0);
}

double metres_per_pixel(double distance, double viewport_height_px) {
    if (viewport_height_px <= 0.0) return 0.0;
    return 2.0 * distance * kTanHalfFovRounded / viewport_height_px;
}

// Picks the first of 1, 2, 5 or 10 times a power of ten that is at least distance / 25. Distance
// 100 gives x = 4, p = 1 and a step of 5; distance 200 gives x = 8 and a step of 10. Raising the
// distance to at least 1 keeps the logarithm finite.
double grid_step(double distance) {
    const double x = std::max(distance, 1.0) / 25.0;
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m >= x / p) return p * m;
    }
    return p * 10.0;
}

// Yaw turns about +Z starting from +X, and pitch is the elevation above the target's horizontal
// plane. The offset is computed in double and narrowed once at the end.
Eigen::Vector3f camera_eye(const CameraPose& pose) {
    const double cp = std::cos(pose.pitch);
    const Eigen::Vector3d offset(pose.distance * cp * std::cos(pose.yaw),
                                 pose.distance * cp * std::sin(pose.yaw),
                                 pose.distance * std::sin(pose.pitch));
    return pose.target + offset.cast<float>();
}

Eigen::Matrix4f look_at(const Eigen::Vector3f& eye, const Eigen::Vector3f& target) {
    const Eigen::Vector3f f = normalised(target - eye);
    // The cross product vanishes when looking straight along Z, leaving no sideways axis. The
    // orbit limit of 1.3 and the top view's 1.5607 both stay short of a right angle (1.5708), so
    // these views keep a usable one.
    const Eigen::Vector3f s = normalised(f.cross(Eigen::Vector3f::UnitZ()));
    const Eigen::Vector3f u = s.cross(f);
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    m.block<1, 3>(0, 0) = s.transpose();
    m.block<1, 3>(1, 0) = u.transpose();
    // The third row is the reversed viewing direction: the camera looks along its own -Z, which
    // both projections rely on.
    m.block<1, 3>(2, 0) = -f.transpose();
    m(0, 3) = -s.dot(eye);
    m(1, 3) = -u.dot(eye);
    m(2, 3) = f.dot(eye);
    return m;
}

Eigen::Matrix4f camera_projection(const CameraPose& pose, float aspect, bool orthographic) {
    const ClipDistances clip = clip_distances(pose.distance);
    Eigen::Matrix4f p = Eigen::Matrix4f::Zero();
    if (orthographic) {
        // The half height is taken at the target's distance, so objects at the target keep their
        // size when the projection is switched.
        const float h = static_cast<float>(visible_height(pose.distance) / 2.0);
        const float w = h * aspect;
        // The near plane lies as far behind the eye as the far plane lies in front, so the
        // orthographic view also draws what is behind the eye.
        const float n = -clip.far_m, f = clip.far_m;
        p(0, 0) = 1.0f / w;
        p(1, 1) = 1.0f / h;
        p(2, 2) = -2.0f / (f - n);
        p(2, 3) = -(f + n) / (f - n);
        p(3, 3) = 1.0f;
        return p;
    }
    const float t = 1.0f / static_cast<float>(std::tan(kVerticalFovRad / 2.0));
    const float n = clip.near_m, f = clip.far_m;
    p(0, 0) = t / aspect;
    p(1, 1) = t;
    p(2, 2) = -(f + n) / (f - n);
    p(2, 3) = -2.0f * f * n / (f - n);
    p(3, 2) = -1.0f;
    return p;
}

Eigen::Matrix4f camera_view_projection(const CameraPose& pose, float aspect, bool orthographic) {
    return camera_projection(pose, aspect, orthographic) * look_at(camera_eye(pose), pose.target);
}

std::optional<ScreenRay> screen_ray(const CameraPose& pose, double x, double y, double width, double height,
                                    bool orthographic) {
    // Written as negated comparisons so that NaN sizes are refused as well.
    if (!(width > 0.0) || !(height > 0.0)) return std::nullopt;
    const Eigen::Vector3f eye = camera_eye(pose);
    const Eigen::Vector3f fwd = normalised(pose.target - eye);
    const Eigen::Vector3f right = normalised(fwd.cross(Eigen::Vector3f::UnitZ()));
    const Eigen::Vector3f up = right.cross(fwd);
    // Maps the pixel to -1..1 with y pointing up. In an 800 by 600 view, (400, 300) gives (0, 0)
    // and (0, 0) gives (-1, 1).
    const double nx = 2.0 * x / width - 1.0;
    const double ny = 1.0 - 2.0 * y / height;
    const double aspect = width / height;
    ScreenRay ray;
    if (orthographic) {
        const double h = visible_height(pose.distance) / 2.0;
        // Orthographic rays run parallel, so the pixel moves the origin, not the direction. The
        // origin is set one orbit distance behind the eye, so that geometry drawn there lies ahead
        // of it.
        const Eigen::Vector3f origin = eye + right * static_cast<float>(nx * h * aspect) +
                                       up * static_cast<float>(ny * h) -
                                       fwd * static_cast<float>(pose.distance);
        ray.origin = origin.cast<double>();
        ray.direction = fwd.cast<double>();
    } else {
        const Eigen::Vector3f direction =
            normalised(fwd + right * static_cast<float>(nx * aspect * kTanHalfFovRounded) +
                       up * static_cast<float>(ny * kTanHalfFovRounded));
        ray.origin = eye.cast<double>();
        ray.direction = direction.cast<double>();
    }
    return ray;
}

std::optional<AutoCamera> parse_auto_camera(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Starting with one field makes the count the commas plus one. Empty fields are kept, so
    // "1,,0" has three and is then refused by parse_number.
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    if (fields.size() != 3) return std::nullopt;
    const auto scale = parse_number(fields[0]);
    const auto yaw = parse_number(fields[1]);
    const auto pitch = parse_number(fields[2]);
    if (!scale || !yaw || !pitch) return std::nullopt;
    if (!std::isfinite(*scale) || *scale <= 0.0 || !std::isfinite(*yaw) || !std::isfinite(*pitch)) {
        return std::nullopt;
    }
    return AutoCamera{*scale, *yaw, *pitch};
}

double fitted_distance(const FrameBounds& bounds) {
    const Eigen::Vector3f extent = bounds.max - bounds.min;
    const double s = std::max({static_cast<double>(extent.x()), static_cast<double>(extent.y()),
                               static_cast<double>(extent.z()), 1.0});
    // A box 10 units across gives 10 * 0.5 / 0.4142 * 1.35, about 16.3.
    return std::clamp(s * 0.5 / kTanHalfFovRounded * 1.35, kMinDistance, kMaxDistance);
}

void OrbitCamera::orbit(double dx_pixels, double dy_pixels) {
    user_moved_ = true;
    pose_.yaw -= dx_pixels * 0.006;
    pose_.pitch = std::clamp(pose_.pitch + dy_pixels * 0.005, 0.08, 1.3);
    // The angles are copied to the home view, otherwise the next glide would turn the camera back.
    // A drag also ends a turn still under way, since it starts from the drawn angles.
    home_.yaw = pose_.yaw;
    home_.pitch = pose_.pitch;
}

bool OrbitCamera::pan(double dx_pixels, double dy_pixels, bool following) {
    user_moved_ = true;
    if (following) return false;
    // The step grows with distance: at 25, dragging 100 pixels shifts the target by 3.75 units.
    // Vertical drags move it along world Z, not along the screen's up axis.
    const double k = 0.0015 * pose_.distance;
    const Eigen::Vector3d right(-std::sin(pose_.yaw), std::cos(pose_.yaw), 0.0);
    const Eigen::Vector3f shift =
        (right * (-dx_pixels * k) + Eigen::Vector3d(0.0, 0.0, dy_pixels * k)).cast<float>();
    // Shifting both targets by the same amount leaves the rest of a running glide unchanged.
    pose_.target += shift;
    home_.target += shift;
    return true;
}

void OrbitCamera::zoom(double wheel_delta) {
    user_moved_ = true;
    // Scales the home distance, so quick wheel steps add up while the camera is still catching up.
    // A delta of 120 multiplies it by about 0.887.
    home_.distance = std::clamp(home_.distance * std::pow(0.999, wheel_delta), kMinDistance, kMaxDistance);
}

void OrbitCamera::resetView() {
    user_moved_ = false;
    // The default angles are set before applyHomeView, which may replace them with the automation
    // override.
    home_.yaw = kDefaultYaw;
    home_.pitch = kDefaultPitch;
    applyHomeView();
}

void OrbitCamera::viewTop() {
    user_moved_ = true;
    home_.yaw = kTopViewYaw;
    home_.pitch = kTopViewPitch;
}

void OrbitCamera::frameBounds(const FrameBounds& bounds) {
    bounds_ = bounds;
    bounds_valid_ = true;
    // Stays set from here on: later offers update the stored bounds without moving the view, and
    // resetView then fits the latest ones.
    framed_by_owner_ = true;
    applyHomeView();
}

void OrbitCamera::offerSceneBounds(const FrameBounds& bounds, bool following, bool clipping) {
    bounds_ = bounds;
    bounds_valid_ = true;
    if (!user_moved_ && !following && !clipping && !framed_by_owner_) applyHomeView();
}

void OrbitCamera::setFollowTarget(const Eigen::Vector3f& position, bool following) {
    if (following && position != home_.target) home_.target = position;
}

void OrbitCamera::applyHomeView() {
    // Returning here leaves framed_once_ unset, so the first real bounds still place the camera at
    // once.
    if (!bounds_valid_) {
        home_.target = Eigen::Vector3f::Zero();
        home_.distance = kDefaultDistance;
        return;
    }
    home_.target = (bounds_.min + bounds_.max) / 2.0f;
    home_.distance = fitted_distance(bounds_);
    if (auto_camera_) {
        home_.distance *= auto_camera_->scale;
        // The override writes angles and distance into both poses, so they apply without a glide.
        // After the first framing the target still glides.
        pose_.yaw = home_.yaw = auto_camera_->yaw;
        pose_.pitch = home_.pitch = auto_camera_->pitch;
        pose_.distance = home_.distance;
    }
    // The first framing jumps to its target and distance instead of gliding in from the default
    // pose.
    if (!framed_once_) {
        framed_once_ = true;
        pose_.target = home_.target;
        pose_.distance = home_.distance;
    }
}

bool OrbitCamera::settled() const {
    // Angles have a fixed tolerance; distance and target scale with the home distance, so at 25
    // they may be 0.0025 off.
    return std::abs(home_.yaw - pose_.yaw) <= 1e-4 && std::abs(home_.pitch - pose_.pitch) <= 1e-4 &&
           std::abs(home_.distance - pose_.distance) <= std::max(0.001, home_.distance) * 1e-4 &&
           static_cast<double>((home_.target - pose_.target).norm()) <= home_.distance * 1e-4;
}

bool OrbitCamera::glide(double dt_seconds) {
    if (settled()) {
        gliding_ = false;
        return false;
    }
    constexpr double kFirstStepS = 0.1;
    const double step = gliding_ ? dt_seconds : std::min(dt_seconds, kFirstStepS);
    gliding_ = true;
    // The remaining gap shrinks by a factor e every 0.08 s: a 16 ms step closes about 18 per cent,
    // and a capped first step of 0.1 s about 71. Two short steps cover as much as one of their
    // combined length.
    const double b = dt_seconds > 0.0 ? 1.0 - std::exp(-step / 0.08) : 1.0;
    pose_.yaw += (home_.yaw - pose_.yaw) * b;
    pose_.pitch += (home_.pitch - pose_.pitch) * b;
    // Distance is eased on a logarithmic scale so that zooming looks even: halfway from 10 to 1000
    // is 100. Both distances must be above zero.
    pose_.distance =
        std::exp(std::log(pose_.distance) + (std::log(home_.distance) - std::log(pose_.distance)) * b);
    pose_.target += (home_.target - pose_.target) * static_cast<float>(b);
    return true;
}

bool OrbitCamera::takeChange() {
    // Compares exactly, without settled()'s tolerance. emitted_ starts as the default pose, so a
    // camera that has not moved reports nothing.
    if (pose_ == emitted_) return false;
    emitted_ = pose_;
    return true;
}

}  // namespace zavrin::desktop
