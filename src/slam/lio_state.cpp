/*
 * Adds a 25-entry error vector to a rig state and recovers that vector from two states. boxplus
 * and boxminus undo each other block by block: plain vectors add and subtract, rotations go
 * through so3_exp and so3_log, gravity through the sphere functions, and the gain through exp and
 * log. The pair agrees only while both sides perturb rotations on the right and take the gravity
 * basis at the reference state, so a change to one needs the matching change to the other.
 */
#include "slam/lio_state.hpp"

#include "slam/skew.hpp"

#include <cmath>
#include <limits>

namespace zavrin::slam {
namespace {

// A zero quaternion stays as it is, since dividing by its length would fill it with NaN.
void normalise_if_possible(Eigen::Quaterniond& q) {
    const double squared = q.squaredNorm();
    if (squared > 0.0) {
        q.coeffs() /= std::sqrt(squared);
    }
}

Vector3d normalised_if_possible(const Vector3d& v) {
    const double squared = v.squaredNorm();
    return squared > 0.0 ? Vector3d(v / std::sqrt(squared)) : v;
}

}  // namespace

Eigen::Quaterniond so3_exp(const Vector3d& rotation_vector) {
    const double theta = rotation_vector.norm();
    // Near zero the division by theta below loses its meaning (0 / 0 at exactly zero), so the
    // half-angle series takes over.
    if (theta < 1e-12) {
        // First order; the caller's normalisation makes it unit.
        const Vector3d half = rotation_vector / 2.0;
        return Eigen::Quaterniond(1.0, half.x(), half.y(), half.z());
    }
    const Vector3d axis_sin = std::sin(theta / 2.0) * rotation_vector / theta;
    return Eigen::Quaterniond(std::cos(theta / 2.0), axis_sin.x(), axis_sin.y(), axis_sin.z());
}

Vector3d so3_log(const Eigen::Quaterniond& q_in) {
    Eigen::Quaterniond q = q_in;
    normalise_if_possible(q);
    const Vector3d vec = q.vec();
    double n = vec.norm();
    // Squaring very small components underflows to zero; stableNorm scales first, so a tiny
    // rotation is not lost.
    if (n < std::numeric_limits<double>::epsilon()) {
        n = vec.stableNorm();
    }
    if (n == 0.0) {
        return Vector3d::Zero();
    }
    // q and -q are the same rotation. Taking |w| here and flipping the axis below picks the
    // shorter way round: w = -0.707, z = 0.707 is 270 degrees about z and comes out as -90 degrees
    // about z.
    const double angle = 2.0 * std::atan2(n, std::abs(q.w()));
    Vector3d axis = vec / n;
    if (q.w() < 0.0) {
        axis = -axis;
    }
    return angle * axis;
}

Eigen::Matrix<double, 3, 2> s2_tangent_basis(const Vector3d& x) {
    const Vector3d u = normalised_if_possible(x);
    const double ax = std::abs(u.x());
    const double ay = std::abs(u.y());
    const double az = std::abs(u.z());
    Vector3d h;
    // h is a coordinate axis on which u does not have its dominant component, so the cross product
    // below cannot vanish for a nonzero x. For gravity along -z, h is x, which gives b1 = -y and
    // b2 = -x.
    if (ax > ay) {
        h = az > ay ? Vector3d::UnitY() : Vector3d::UnitZ();
    } else {
        h = ay > az ? Vector3d::UnitZ() : Vector3d::UnitX();
    }
    const Vector3d b1 = normalised_if_possible(u.cross(h));
    const Vector3d b2 = u.cross(b1);
    Eigen::Matrix<double, 3, 2> basis;
    basis.col(0) = b1;
    basis.col(1) = b2;
    return basis;
}

Vector3d s2_boxplus(const Vector3d& x, const Eigen::Vector2d& d) {
    // The coordinates are rotation angles about b1 and b2, not shifts along them; w is
    // perpendicular to x, so x turns along a great circle.
    const Vector3d w = s2_tangent_basis(x) * d;
    const double phi = w.norm();
    if (phi < 1e-12) {
        return x + w.cross(x);
    }
    return Eigen::AngleAxisd(phi, w / phi) * x;
}

Eigen::Vector2d s2_boxminus(const Vector3d& x, const Vector3d& y) {
    const Vector3d xh = normalised_if_possible(x);
    const Vector3d yh = normalised_if_possible(y);
    const Vector3d c = yh.cross(xh);
    const double s = c.norm();
    if (s < 1e-12) {
        return Eigen::Vector2d::Zero();
    }
    // atan2 of sine and cosine stays accurate for small angles and also covers angles beyond 90
    // degrees.
    const double theta = std::atan2(s, yh.dot(xh));
    return s2_tangent_basis(y).transpose() * (theta * c / s);
}

void boxplus(LioState& x, const Vector25d& d) {
    using namespace error_index;
    x.position += d.segment<3>(kPosition);
    x.velocity += d.segment<3>(kVelocity);
    x.rotation = x.rotation * so3_exp(d.segment<3>(kRotation));
    normalise_if_possible(x.rotation);
    x.gyro_bias += d.segment<3>(kGyroBias);
    x.accel_bias += d.segment<3>(kAccelBias);
    x.gravity = s2_boxplus(x.gravity, d.segment<2>(kGravity));
    x.imu_from_lidar_rotation = x.imu_from_lidar_rotation * so3_exp(d.segment<3>(kExtrinsicRotation));
    normalise_if_possible(x.imu_from_lidar_rotation);
    x.imu_from_lidar_translation += d.segment<3>(kExtrinsicTranslation);
    // The error is in the logarithm of the gain, so no finite correction can turn a positive gain
    // negative.
    x.photometric_gain *= std::exp(d[kLogGain]);
    x.camera_time_offset += d[kTimeOffset];
}

Vector25d boxminus(const LioState& a, const LioState& b) {
    using namespace error_index;
    Vector25d d;
    d.segment<3>(kPosition) = a.position - b.position;
    d.segment<3>(kVelocity) = a.velocity - b.velocity;
    // The relative rotation is taken in b's body frame, matching the right multiplication in
    // boxplus.
    d.segment<3>(kRotation) = so3_log(b.rotation.conjugate() * a.rotation);
    d.segment<3>(kGyroBias) = a.gyro_bias - b.gyro_bias;
    d.segment<3>(kAccelBias) = a.accel_bias - b.accel_bias;
    d.segment<2>(kGravity) = s2_boxminus(a.gravity, b.gravity);
    d.segment<3>(kExtrinsicRotation) =
        so3_log(b.imu_from_lidar_rotation.conjugate() * a.imu_from_lidar_rotation);
    d.segment<3>(kExtrinsicTranslation) = a.imu_from_lidar_translation - b.imu_from_lidar_translation;
    d[kLogGain] = std::log(a.photometric_gain / b.photometric_gain);
    d[kTimeOffset] = a.camera_time_offset - b.camera_time_offset;
    return d;
}

Eigen::Matrix4d state_pose(const LioState& state) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = state.rotation.toRotationMatrix();
    pose.topRightCorner<3, 1>() = state.position;
    return pose;
}

}  // namespace zavrin::slam
