#include "slam/state_history.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace zavrin::slam {
namespace {

// Slerp along the shorter arc, linear weights when the two are (nearly) the same rotation.
// The result is not renormalised. The angle between the ends is worked out once per pair, so
// that the many points stamped between two IMU states pay only for their own weights.
class RotationBlend {
public:
    RotationBlend(const Eigen::Quaterniond& a, Eigen::Quaterniond b) : a_(a) {
        double dot = a.coeffs().dot(b.coeffs());
        if (dot < 0.0) {
            b.coeffs() = -b.coeffs();
            dot = -dot;
        }
        b_ = b;
        spherical_ = dot < 0.9999999999999998;
        if (spherical_) {
            theta_ = std::acos(std::clamp(dot, -1.0, 1.0));
            sin_theta_ = std::sin(theta_);
        }
    }

    Eigen::Quaterniond at(double g) const {
        double wa = 1.0 - g;
        double wb = g;
        if (spherical_) {
            wa = std::sin((1.0 - g) * theta_) / sin_theta_;
            wb = std::sin(g * theta_) / sin_theta_;
        }
        Eigen::Quaterniond q;
        q.coeffs() = wa * a_.coeffs() + wb * b_.coeffs();
        return q;
    }

private:
    Eigen::Quaterniond a_;
    Eigen::Quaterniond b_;
    bool spherical_ = false;
    double theta_ = 0.0;
    double sin_theta_ = 1.0;
};

// The first record at or after t (as std::lower_bound finds it), trying the hint first: the
// points of a scan come in time order, so most fall in the segment the one before fell in.
std::size_t upper_index(std::span<const LioState> history, std::uint64_t t, std::size_t hint) {
    if (hint < history.size() && history[hint].time_ns >= t && (hint == 0 || history[hint - 1].time_ns < t)) {
        return hint;
    }
    const auto upper =
        std::lower_bound(history.begin(), history.end(), t,
                         [](const LioState& s, std::uint64_t time) { return s.time_ns < time; });
    return static_cast<std::size_t>(upper - history.begin());
}

double segment_fraction(const LioState& s0, const LioState& s1, std::uint64_t t) {
    const std::uint64_t span = s1.time_ns - s0.time_ns;
    return span == 0 ? 0.0 : static_cast<double>(t - s0.time_ns) / static_cast<double>(span);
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
    const double g = segment_fraction(s0, s1, t);

    // Everything the IMU does not move between two samples (biases, gravity, extrinsic, gain,
    // time offset) is carried over from the earlier record.
    LioState result = s0;
    result.rotation = RotationBlend(s0.rotation, s1.rotation).at(g);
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

namespace {

// Deskews points [begin, end) into out; false when a point lies outside the history. Points of
// one packet may share a time, so the last transform is reused while the time stays the same;
// the segment of history and its rotation blend are reused while the times stay between the
// same two records. Same figures as interpolate_state point by point, so blocks of a scan may
// run apart from each other.
bool deskew_block(std::span<const domain::DecodedPoint> points, std::span<const LioState> history,
                  const Eigen::Matrix4d& ref_from_world, const Eigen::Matrix4d& lidar_to_imu,
                  std::span<domain::DecodedPoint> out) {
    std::uint64_t cached_time = 0;
    Eigen::Matrix4d cached_transform = Eigen::Matrix4d::Identity();
    bool cached = false;
    std::size_t segment = history.size();  // upper record of the cached blend
    std::optional<RotationBlend> blend;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const domain::DecodedPoint& point = points[i];
        const std::uint64_t t = point.device_time_ns;
        if (!cached || t != cached_time) {
            if (t < history.front().time_ns || t > history.back().time_ns) {
                return false;
            }
            const std::size_t upper = upper_index(history, t, segment);
            LioState pose_at;
            if (history[upper].time_ns == t || upper == 0) {
                pose_at.rotation = history[upper].rotation;
                pose_at.position = history[upper].position;
            } else {
                const LioState& s0 = history[upper - 1];
                const LioState& s1 = history[upper];
                if (upper != segment || !blend) {
                    blend.emplace(s0.rotation, s1.rotation);
                    segment = upper;
                }
                const double g = segment_fraction(s0, s1, t);
                pose_at.rotation = blend->at(g);
                pose_at.position = s0.position + g * (s1.position - s0.position);
            }
            cached_transform = ref_from_world * state_pose(pose_at) * lidar_to_imu;
            cached_time = t;
            cached = true;
        }
        const Eigen::Vector4d p = cached_transform * Eigen::Vector4d(point.x, point.y, point.z, 1.0);
        domain::DecodedPoint& moved = out[i];
        moved = point;
        moved.x = static_cast<float>(p.x());
        moved.y = static_cast<float>(p.y());
        moved.z = static_cast<float>(p.z());
    }
    return true;
}

// Points per deskew task: large enough that a block reuses its blends, small enough that a
// scan at the Avia's rates splits over the cores.
constexpr std::size_t kDeskewBlock = 8192;

}  // namespace

std::optional<std::vector<domain::DecodedPoint>> deskew_scan(std::span<const domain::DecodedPoint> points,
                                                             std::span<const LioState> history,
                                                             std::uint64_t t_ref,
                                                             const Eigen::Matrix4d& lidar_to_imu) {
    const std::optional<LioState> reference = interpolate_state(history, t_ref);
    if (!reference) {
        return std::nullopt;
    }
    const Eigen::Matrix4d ref_from_world = rigid_inverse(state_pose(*reference));
    std::vector<domain::DecodedPoint> out(points.size());
    std::atomic<bool> outside{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), kDeskewBlock),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const std::size_t n = range.end() - range.begin();
                          if (!deskew_block(points.subspan(range.begin(), n), history, ref_from_world,
                                            lidar_to_imu, std::span(out).subspan(range.begin(), n))) {
                              outside = true;
                          }
                      });
    if (outside) {
        return std::nullopt;
    }
    return out;
}

}  // namespace zavrin::slam
