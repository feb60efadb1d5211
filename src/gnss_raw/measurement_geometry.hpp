#pragma once

// Geometry shared by the GNSS factors and the smoother: the receiver-to-satellite range with its
// Earth-rotation term, and the antenna lever arm that turns a body pose into the antenna's ECEF
// position. Pose Jacobians are 1x6 in tangent order: rotation first, then translation, for the
// update pose * Exp([w; v]) that moves the position by R v. Stateless; nothing is allocated.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>

namespace zavrin::gnss {

inline constexpr double kGnssSpeedOfLight = 299792458.0;
inline constexpr double kEarthRotationRate = 7.2921151467e-5;
inline constexpr double kDegenerateRange = 2.220446049250313e-16;

using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Row6d = Eigen::Matrix<double, 1, 6>;

struct Pose3 {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();

    Pose3 compose(const Pose3& other) const;
    Pose3 inverse() const;
    // pose * Exp([w; v]) with the translation moved by R v.
    Pose3 retract(const Eigen::Matrix<double, 6, 1>& delta) const;
    Eigen::Matrix4d matrix() const;
    static Pose3 from_matrix(const Eigen::Matrix4d& m);
};

Eigen::Matrix3d skew(const Eigen::Vector3d& v);
Eigen::Matrix3d rotation_exp(const Eigen::Vector3d& w);
Eigen::Vector3d rotation_log(const Eigen::Matrix3d& r);
// The inverse of the right Jacobian of SO(3) at phi.
Eigen::Matrix3d right_jacobian_inverse(const Eigen::Vector3d& phi);

double geometric_range(const Eigen::Vector3d& satellite, const Eigen::Vector3d& receiver,
                       Eigen::Vector3d& unit, Eigen::RowVector3d* jacobian = nullptr);

struct AntennaPositionJacobians {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Matrix6d composition = Matrix6d::Identity();
    bool transformed = false;
};

class AntennaLeverArm {
public:
    AntennaLeverArm() = default;
    explicit AntennaLeverArm(const Eigen::Vector3d& lever_arm) : lever_arm_(lever_arm) {}
    AntennaLeverArm(const Eigen::Vector3d& lever_arm, const Pose3& earth_from_local)
        : lever_arm_(lever_arm), earth_from_local_(earth_from_local) {}

    Eigen::Vector3d antenna_position(const Pose3& pose, AntennaPositionJacobians* scratch = nullptr) const;
    Row6d range_pose_jacobian(const Eigen::RowVector3d& position_jacobian,
                              const AntennaPositionJacobians& scratch) const;

    const Eigen::Vector3d& lever_arm() const { return lever_arm_; }

private:
    Eigen::Vector3d lever_arm_ = Eigen::Vector3d::Zero();
    std::optional<Pose3> earth_from_local_;
};

}  // namespace zavrin::gnss
