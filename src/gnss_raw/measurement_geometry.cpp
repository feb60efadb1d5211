/*
 * Composes rigid poses, converts rotations to and from rotation vectors, and predicts the range
 * from a body pose to a satellite. antenna_position carries the lever arm into the target frame
 * and records its rotation in a scratch struct; geometric_range turns that position into a range
 * and a position gradient; range_pose_jacobian chains the gradient back to the pose. The scratch
 * must therefore come from antenna_position at the same pose before range_pose_jacobian reads it.
 */
#include "gnss_raw/measurement_geometry.hpp"

#include <cmath>

namespace zavrin::gnss {

Pose3 Pose3::compose(const Pose3& other) const {
    return {rotation * other.rotation, rotation * other.translation + translation};
}

Pose3 Pose3::inverse() const {
    const Eigen::Matrix3d rt = rotation.transpose();
    return {rt, -rt * translation};
}

Pose3 Pose3::retract(const Eigen::Matrix<double, 6, 1>& delta) const {
    return {rotation * rotation_exp(delta.head<3>()), translation + rotation * delta.tail<3>()};
}

Eigen::Matrix4d Pose3::matrix() const {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = rotation;
    m.topRightCorner<3, 1>() = translation;
    return m;
}

Pose3 Pose3::from_matrix(const Eigen::Matrix4d& m) {
    return {m.topLeftCorner<3, 3>(), m.topRightCorner<3, 1>()};
}

Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
    Eigen::Matrix3d s;
    s << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return s;
}

Eigen::Matrix3d rotation_exp(const Eigen::Vector3d& w) {
    const double angle = w.norm();
    if (angle < 1e-12) {
        // Dividing by a vanishing angle would give no usable axis, so the first-order form I + [w]
        // is returned instead.
        return Eigen::Matrix3d::Identity() + skew(w);
    }
    return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}

Eigen::Vector3d rotation_log(const Eigen::Matrix3d& r) {
    const Eigen::AngleAxisd aa(r);
    return aa.angle() * aa.axis();
}

Eigen::Matrix3d right_jacobian_inverse(const Eigen::Vector3d& phi) {
    const double theta = phi.norm();
    const Eigen::Matrix3d s = skew(phi);
    // The closed form below is a difference of two huge terms near zero and 0/0 at zero; its
    // coefficient c tends to 1/12, which is used here.
    if (theta < 1e-6) {
        return Eigen::Matrix3d::Identity() + 0.5 * s + s * s / 12.0;
    }
    const double c = 1.0 / (theta * theta) - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta));
    return Eigen::Matrix3d::Identity() + 0.5 * s + c * s * s;
}

double geometric_range(const Eigen::Vector3d& satellite, const Eigen::Vector3d& receiver,
                       Eigen::Vector3d& unit, Eigen::RowVector3d* jacobian) {
    const Eigen::Vector3d d = satellite - receiver;
    const double range = d.norm();
    // Earth rotation during signal flight, in metres: satellite y = 2.6e7 and receiver x = 6.4e6,
    // other coordinates zero, give about -40 m.
    const double sagnac = kEarthRotationRate * (satellite.x() * receiver.y() - satellite.y() * receiver.x()) /
                          kGnssSpeedOfLight;
    // Coincident points have no direction, so the unit vector and gradient become zero rather than
    // NaN.
    if (range < kDegenerateRange) {
        unit.setZero();
        if (jacobian) {
            jacobian->setZero();
        }
        return sagnac;
    }
    unit = d / range;
    if (jacobian) {
        constexpr double k = kEarthRotationRate / kGnssSpeedOfLight;
        *jacobian << -unit.x() - k * satellite.y(), -unit.y() + k * satellite.x(), -unit.z();
    }
    return range + sagnac;
}

Eigen::Vector3d AntennaLeverArm::antenna_position(const Pose3& pose,
                                                  AntennaPositionJacobians* scratch) const {
    Pose3 p = pose;
    if (earth_from_local_) {
        p = earth_from_local_->compose(pose);
        if (scratch) {
            // The composition's Jacobian with respect to its right argument is the identity in
            // this tangent convention.
            scratch->composition = Matrix6d::Identity();
        }
    }
    if (scratch) {
        scratch->rotation = p.rotation;
        scratch->transformed = earth_from_local_.has_value();
    }
    return p.rotation * lever_arm_ + p.translation;
}

Row6d AntennaLeverArm::range_pose_jacobian(const Eigen::RowVector3d& g,
                                           const AntennaPositionJacobians& scratch) const {
    Row6d h;
    // Turning the body by a small w moves the antenna by R [w] l = -R [l] w, hence the minus sign.
    h.head<3>() = g * (-scratch.rotation * skew(lever_arm_));
    h.tail<3>() = g * scratch.rotation;
    if (scratch.transformed) {
        h = h * scratch.composition;
    }
    return h;
}

}  // namespace zavrin::gnss
