#include "slam/state_history.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::slam {
namespace {

// Slerp along the shorter arc, linear weights when the two are (nearly) the same rotation.
// The result is not renormalised.
Eigen::Quaterniond blend_rotation(const Eigen::Quaterniond& a, Eigen::Quaterniond b, double g) {
    double dot = a.coeffs().dot(b.coeffs());
    if (dot < 0.0) {
        b.coeffs() = -b.coeffs();
        dot = -dot;
    }
    double wa = 1.0 - g;
    double wb = g;
    if (dot < 0.9999999999999998) {
        const double theta = std::acos(std::clamp(dot, -1.0, 1.0));
        const double sin_theta = std::sin(theta);
        wa = std::sin((1.0 - g) * theta) / sin_theta;
        wb = std::sin(g * theta) / sin_theta;
    }
    Eigen::Quaterniond q;
    q.coeffs() = wa * a.coeffs() + wb * b.coeffs();
    return q;
}

}  // namespace

std::optional<LioState> interpolate_state(std::span<const LioState> history, std::uint64_t t) {
    if (history.empty() || t < history.front().time_ns || t > history.back().time_ns) {
        return std::nullopt;
    }
    const auto upper =
        std::lower_bound(history.begin(), history.end(), t,
                         [](const LioState& s, std::uint64_t time) { return s.time_ns < time; });
    if (upper->time_ns == t || upper == history.begin()) {
        return *upper;
    }
    const LioState& s0 = *(upper - 1);
    const LioState& s1 = *upper;
    const std::uint64_t span = s1.time_ns - s0.time_ns;
    const double g = span == 0 ? 0.0 : static_cast<double>(t - s0.time_ns) / static_cast<double>(span);

    // Everything the IMU does not move between two samples (biases, gravity, extrinsic, gain,
    // time offset) is carried over from the earlier record.
    LioState result = s0;
    result.rotation = blend_rotation(s0.rotation, s1.rotation, g);
    result.velocity = s0.velocity + g * (s1.velocity - s0.velocity);
    result.position = s0.position + g * (s1.position - s0.position);
    result.time_ns = t;
    return result;
}

Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& transform) {
    Eigen::Matrix4d inverse = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d rt = transform.topLeftCorner<3, 3>().transpose();
    inverse.topLeftCorner<3, 3>() = rt;
    inverse.topRightCorner<3, 1>() = -rt * transform.topRightCorner<3, 1>();
    return inverse;
}

std::optional<std::vector<domain::DecodedPoint>> deskew_scan(std::span<const domain::DecodedPoint> points,
                                                             std::span<const LioState> history,
                                                             std::uint64_t t_ref,
                                                             const Eigen::Matrix4d& lidar_to_imu) {
    const std::optional<LioState> reference = interpolate_state(history, t_ref);
    if (!reference) {
        return std::nullopt;
    }
    const Eigen::Matrix4d ref_from_world = rigid_inverse(state_pose(*reference));
    std::vector<domain::DecodedPoint> out;
    out.reserve(points.size());
    // Points of one packet share a time, so the last looked-up state is reused while the time
    // stays the same.
    std::uint64_t cached_time = 0;
    Eigen::Matrix4d cached_transform;
    bool cached = false;
    for (const domain::DecodedPoint& point : points) {
        if (!cached || point.device_time_ns != cached_time) {
            const std::optional<LioState> s = interpolate_state(history, point.device_time_ns);
            if (!s) {
                return std::nullopt;
            }
            cached_transform = ref_from_world * state_pose(*s) * lidar_to_imu;
            cached_time = point.device_time_ns;
            cached = true;
        }
        const Eigen::Vector4d p = cached_transform * Eigen::Vector4d(point.x, point.y, point.z, 1.0);
        domain::DecodedPoint moved = point;
        moved.x = static_cast<float>(p.x());
        moved.y = static_cast<float>(p.y());
        moved.z = static_cast<float>(p.z());
        out.push_back(moved);
    }
    return out;
}

}  // namespace zavrin::slam
