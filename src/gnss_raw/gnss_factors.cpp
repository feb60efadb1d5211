/*
 * Supplies residuals and Jacobians for a Ceres least-squares problem over poses, velocities and
 * receiver clock biases. Each factor's evaluate computes an unweighted error and, on request, one
 * Jacobian per parameter block in tangent space; GnssFactor::Evaluate divides both by the sigmas
 * and lays them out for the solver. A pose is stored as seven numbers but moves in six, rotation
 * first and then translation. The Jacobians of PoseManifold and the columns Evaluate writes rely
 * on each other, so neither can be changed alone.
 */
#include "gnss_raw/gnss_factors.hpp"

#include <Eigen/Geometry>

namespace zavrin::gnss {
namespace {

constexpr double kEarthRotationOverLight = 2.4323877909897254e-13;

Eigen::VectorXd uniform_sigmas(int size, double sigma) {
    return Eigen::VectorXd::Constant(size, sigma);
}

Eigen::Vector3d vector_at(const double* values) {
    return Eigen::Vector3d(values[0], values[1], values[2]);
}

}  // namespace

Pose3 pose_from_block(const double* block) {
    // Eigen's constructor takes w first, while the block stores x, y, z, w. Normalising keeps the
    // matrix a rotation when the stored quaternion has drifted from unit length.
    const Eigen::Quaterniond q(block[3], block[0], block[1], block[2]);
    return {q.normalized().toRotationMatrix(), Eigen::Vector3d(block[4], block[5], block[6])};
}

// Undoes pose_from_block up to the quaternion's sign: q and -q are the same rotation, so blocks
// should be compared as poses, not number by number.
void pose_to_block(const Pose3& pose, double* block) {
    const Eigen::Quaterniond q(pose.rotation);
    block[0] = q.x();
    block[1] = q.y();
    block[2] = q.z();
    block[3] = q.w();
    block[4] = pose.translation.x();
    block[5] = pose.translation.y();
    block[6] = pose.translation.z();
}

bool PoseManifold::Plus(const double* x, const double* delta, double* x_plus_delta) const {
    const Eigen::Map<const Eigen::Matrix<double, 6, 1>> d(delta);
    pose_to_block(pose_from_block(x).retract(d), x_plus_delta);
    return true;
}

// Not the real derivative of the quaternion. GnssFactor already writes its pose Jacobians in the
// six tangent directions, and multiplying them by this identity over a zero row hands them on
// unchanged. A cost function with true quaternion derivatives would get wrong steps with this
// manifold.
bool PoseManifold::PlusJacobian(const double*, double* jacobian) const {
    Eigen::Map<Eigen::Matrix<double, 7, 6, Eigen::RowMajor>> j(jacobian);
    j.setZero();
    j.topRows<6>().setIdentity();
    return true;
}

bool PoseManifold::Minus(const double* y, const double* x, double* y_minus_x) const {
    const Pose3 a = pose_from_block(x);
    const Pose3 b = pose_from_block(y);
    Eigen::Map<Eigen::Matrix<double, 6, 1>> out(y_minus_x);
    out.head<3>() = rotation_log(a.rotation.transpose() * b.rotation);
    out.tail<3>() = a.rotation.transpose() * (b.translation - a.translation);
    return true;
}

bool PoseManifold::MinusJacobian(const double*, double* jacobian) const {
    Eigen::Map<Eigen::Matrix<double, 6, 7, Eigen::RowMajor>> j(jacobian);
    j.setZero();
    j.leftCols<6>().setIdentity();
    return true;
}

// The number of sigmas sets the number of residuals. A block counts as a pose by its size alone,
// so no other kind of block may have kPoseBlockSize values.
GnssFactor::GnssFactor(std::vector<int> block_sizes, Eigen::VectorXd sigmas) : sigmas_(std::move(sigmas)) {
    set_num_residuals(static_cast<int>(sigmas_.size()));
    for (const int size : block_sizes) {
        mutable_parameter_block_sizes()->push_back(size);
        tangent_sizes_.push_back(size == kPoseBlockSize ? 6 : size);
    }
}

// Errors and Jacobians are scaled by the same sigma, which must not be 0: an error of 3 m with a
// sigma of 2 m becomes a residual of 1.5. Ceres passes a null `jacobians` when it wants residuals
// only, and a null entry for a block held constant.
bool GnssFactor::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
    Eigen::VectorXd error;
    std::vector<Eigen::MatrixXd> tangent;
    evaluate(parameters, error, jacobians ? &tangent : nullptr);
    const int rows = num_residuals();
    for (int r = 0; r < rows; ++r) {
        residuals[r] = error[r] / sigmas_[r];
    }
    if (!jacobians) {
        return true;
    }
    const auto& sizes = parameter_block_sizes();
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        if (!jacobians[b]) {
            continue;
        }
        const int cols = sizes[b];
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // The seventh column of a pose block has no tangent direction; it is filled with 0
                // and dropped by the zero row of PlusJacobian.
                const double value = c < tangent_sizes_[b] ? tangent[b](r, c) : 0.0;
                jacobians[b][r * cols + c] = value / sigmas_[r];
            }
        }
    }
    return true;
}

PseudorangeFactorMetres::PseudorangeFactorMetres(double pseudorange_m,
                                                 const Eigen::Vector3d& satellite_position,
                                                 const AntennaLeverArm& antenna, double sigma)
    : GnssFactor({kPoseBlockSize, 1}, uniform_sigmas(1, sigma)),
      pseudorange_m_(pseudorange_m),
      satellite_position_(satellite_position),
      antenna_(antenna) {}

void PseudorangeFactorMetres::evaluate(const double* const* values, Eigen::VectorXd& error,
                                       std::vector<Eigen::MatrixXd>* jacobians) const {
    const Pose3 pose = pose_from_block(values[0]);
    AntennaPositionJacobians scratch;
    const Eigen::Vector3d antenna = antenna_.antenna_position(pose, jacobians ? &scratch : nullptr);
    Eigen::Vector3d unit;
    Eigen::RowVector3d g;
    const double range = geometric_range(satellite_position_, antenna, unit, jacobians ? &g : nullptr);
    error.resize(1);
    // The clock bias is in metres, so it adds to the range directly: 20000100 + 50 - 20000140 = 10
    // m.
    error[0] = range + values[1][0] - pseudorange_m_;
    if (jacobians) {
        jacobians->assign({antenna_.range_pose_jacobian(g, scratch), Eigen::MatrixXd::Ones(1, 1)});
    }
}

// The direction and the Earth-rotation terms are fixed here at the given receiver position, since
// position is not a parameter of this factor. A poor position therefore stays in the error however
// often the solver iterates.
DopplerFactorMetres::DopplerFactorMetres(double range_rate_mps, const Eigen::Vector3d& satellite_position,
                                         const Eigen::Vector3d& satellite_velocity,
                                         const Eigen::Vector3d& receiver_position, double interval_s,
                                         double sigma)
    : GnssFactor({3, 1, 1}, uniform_sigmas(1, sigma)),
      range_rate_mps_(range_rate_mps),
      satellite_velocity_(satellite_velocity),
      interval_s_(interval_s) {
    geometric_range(satellite_position, receiver_position, line_of_sight_);
    const Eigen::Vector3d& r = receiver_position;
    const Eigen::Vector3d& sv = satellite_velocity;
    // The rate of the Earth-rotation range term k * (sx * ry - sy * rx) is split in two: this part
    // comes from the satellite's velocity and is constant, while the gain below multiplies the
    // receiver velocity being estimated.
    sagnac_rate_mps_ = kEarthRotationOverLight * (r.y() * sv.x() - sv.y() * r.x());
    sagnac_velocity_gain_ = Eigen::Vector3d(-kEarthRotationOverLight * satellite_position.y(),
                                            kEarthRotationOverLight * satellite_position.x(), 0.0);
}

void DopplerFactorMetres::evaluate(const double* const* values, Eigen::VectorXd& error,
                                   std::vector<Eigen::MatrixXd>* jacobians) const {
    const Eigen::Vector3d v = vector_at(values[0]);
    const double b0 = values[1][0];
    const double b1 = values[2][0];
    // Range rate along the line of sight, clock drift and the two Earth-rotation parts; biases of
    // 100 and 100.5 m over 0.5 s add 1 m/s. interval_s_ must not be 0. The sum is linear in
    // velocity and biases, so the Jacobians do not depend on their values.
    const double predicted = line_of_sight_.dot(satellite_velocity_ - v) + (b1 - b0) / interval_s_ +
                             sagnac_rate_mps_ + sagnac_velocity_gain_.dot(v);
    error.resize(1);
    error[0] = predicted - range_rate_mps_;
    if (jacobians) {
        Eigen::MatrixXd jv = (sagnac_velocity_gain_ - line_of_sight_).transpose();
        jacobians->assign({jv, Eigen::MatrixXd::Constant(1, 1, -1.0 / interval_s_),
                           Eigen::MatrixXd::Constant(1, 1, 1.0 / interval_s_)});
    }
}

TdcpFactor::TdcpFactor(const TdcpMeasurement& measurement, const AntennaLeverArm& antenna, double sigma)
    : GnssFactor({kPoseBlockSize, kPoseBlockSize, 1, 1}, uniform_sigmas(1, sigma)),
      satellite_position_prev_(Eigen::Vector3d::Map(measurement.satellite_position_prev.data())),
      satellite_position_cur_(Eigen::Vector3d::Map(measurement.satellite_position_cur.data())),
      delta_range_m_(measurement.delta_range_m),
      antenna_(antenna) {}

void TdcpFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                          std::vector<Eigen::MatrixXd>* jacobians) const {
    AntennaPositionJacobians s0, s1;
    const Eigen::Vector3d a0 =
        antenna_.antenna_position(pose_from_block(values[0]), jacobians ? &s0 : nullptr);
    const Eigen::Vector3d a1 =
        antenna_.antenna_position(pose_from_block(values[1]), jacobians ? &s1 : nullptr);
    Eigen::Vector3d u0, u1;
    Eigen::RowVector3d g0, g1;
    const double r0 = geometric_range(satellite_position_prev_, a0, u0, jacobians ? &g0 : nullptr);
    const double r1 = geometric_range(satellite_position_cur_, a1, u1, jacobians ? &g1 : nullptr);
    error.resize(1);
    // Compares the change of range plus clock bias between two epochs with the measured change, so
    // an offset equal at both epochs drops out and needs no block. Ranges 1000 and 1004, biases 10
    // and 11 and a measured 5 give 1 + 4 - 5 = 0.
    error[0] = (values[3][0] - values[2][0]) + (r1 - r0) - delta_range_m_;
    if (jacobians) {
        jacobians->assign({-antenna_.range_pose_jacobian(g0, s0), antenna_.range_pose_jacobian(g1, s1),
                           Eigen::MatrixXd::Constant(1, 1, -1.0), Eigen::MatrixXd::Ones(1, 1)});
    }
}

LioVelocityFactor::LioVelocityFactor(const Eigen::Vector3d& body_velocity,
                                     const Eigen::Matrix3d& earth_from_local_rotation, double sigma)
    : GnssFactor({kPoseBlockSize, 3}, uniform_sigmas(3, sigma)),
      body_velocity_(body_velocity),
      earth_from_local_rotation_(earth_from_local_rotation) {}

void LioVelocityFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                                 std::vector<Eigen::MatrixXd>* jacobians) const {
    const Pose3 pose = pose_from_block(values[0]);
    const Eigen::Matrix3d re_rx = earth_from_local_rotation_ * pose.rotation;
    error = vector_at(values[1]) - re_rx * body_velocity_;
    if (jacobians) {
        Eigen::MatrixXd jx = Eigen::MatrixXd::Zero(3, 6);
        // A small body rotation w adds re_rx * (w x v) = -re_rx * skew(v) * w to the rotated
        // velocity, and the subtraction in the error makes it positive. The translation columns
        // stay 0 because position plays no part.
        jx.leftCols<3>() = re_rx * skew(body_velocity_);
        jacobians->assign({jx, Eigen::MatrixXd::Identity(3, 3)});
    }
}

ClockDriftFactor::ClockDriftFactor(double interval_prev_s, double interval_s, double sigma)
    : GnssFactor({1, 1, 1}, uniform_sigmas(1, sigma)),
      interval_prev_s_(interval_prev_s),
      interval_s_(interval_s) {}

void ClockDriftFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                                std::vector<Eigen::MatrixXd>* jacobians) const {
    const double b0 = values[0][0];
    const double b1 = values[1][0];
    const double b2 = values[2][0];
    error.resize(1);
    // The change of clock drift between two intervals, which may differ in length but must not be
    // 0: biases 0, 2 and 5 m one second apart give 3 - 2 = 1 m/s. The middle bias is in both
    // slopes, hence its two-term derivative.
    error[0] = (b2 - b1) / interval_s_ - (b1 - b0) / interval_prev_s_;
    if (jacobians) {
        jacobians->assign({Eigen::MatrixXd::Constant(1, 1, 1.0 / interval_prev_s_),
                           Eigen::MatrixXd::Constant(1, 1, -1.0 / interval_s_ - 1.0 / interval_prev_s_),
                           Eigen::MatrixXd::Constant(1, 1, 1.0 / interval_s_)});
    }
}

InterSystemBiasFactor::InterSystemBiasFactor(double sigma)
    : GnssFactor({1, 1, 1, 1}, uniform_sigmas(1, sigma)) {}

void InterSystemBiasFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                                     std::vector<Eigen::MatrixXd>* jacobians) const {
    error.resize(1);
    // Zero while block 1 minus block 3 equals block 0 minus block 2: values 10, 12, 4 and 6 give 6
    // - 6 = 0. A shift common to blocks 0 and 1, or to 2 and 3, cancels.
    error[0] = (values[1][0] - values[3][0]) - (values[0][0] - values[2][0]);
    if (jacobians) {
        jacobians->assign({Eigen::MatrixXd::Constant(1, 1, -1.0), Eigen::MatrixXd::Ones(1, 1),
                           Eigen::MatrixXd::Ones(1, 1), Eigen::MatrixXd::Constant(1, 1, -1.0)});
    }
}

PosePriorFactor::PosePriorFactor(const Pose3& prior, const Eigen::Matrix<double, 6, 1>& sigmas)
    : GnssFactor({kPoseBlockSize}, sigmas), prior_(prior) {}

void PosePriorFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                               std::vector<Eigen::MatrixXd>* jacobians) const {
    const Pose3 pose = pose_from_block(values[0]);
    const Eigen::Matrix3d prior_t = prior_.rotation.transpose();
    const Eigen::Vector3d rotation_error = rotation_log(prior_t * pose.rotation);
    error.resize(6);
    error.head<3>() = rotation_error;
    error.tail<3>() = prior_t * (pose.translation - prior_.translation);
    if (jacobians) {
        Eigen::MatrixXd j = Eigen::MatrixXd::Zero(6, 6);
        // The rotation step is applied on the right, so the derivative of the logarithm is the
        // inverse right Jacobian at the current error. The translation step is taken in the pose's
        // own frame, which is why the block below turns it by the pose and then into the prior's
        // frame.
        j.topLeftCorner<3, 3>() = right_jacobian_inverse(rotation_error);
        j.bottomRightCorner<3, 3>() = prior_t * pose.rotation;
        jacobians->assign({j});
    }
}

ScalarPriorFactor::ScalarPriorFactor(double prior, double sigma)
    : GnssFactor({1}, uniform_sigmas(1, sigma)), prior_(prior) {}

void ScalarPriorFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                                 std::vector<Eigen::MatrixXd>* jacobians) const {
    error.resize(1);
    error[0] = values[0][0] - prior_;
    if (jacobians) {
        jacobians->assign({Eigen::MatrixXd::Ones(1, 1)});
    }
}

PoseBetweenFactor::PoseBetweenFactor(const Pose3& measured, const Eigen::Matrix<double, 6, 1>& sigmas)
    : GnssFactor({kPoseBlockSize, kPoseBlockSize}, sigmas), measured_(measured) {}

void PoseBetweenFactor::evaluate(const double* const* values, Eigen::VectorXd& error,
                                 std::vector<Eigen::MatrixXd>* jacobians) const {
    const Pose3 p0 = pose_from_block(values[0]);
    const Pose3 p1 = pose_from_block(values[1]);
    const Eigen::Matrix3d dr_t = measured_.rotation.transpose();
    const Eigen::Matrix3d relative = p0.rotation.transpose() * p1.rotation;
    const Eigen::Vector3d rotation_error = rotation_log(dr_t * relative);
    const Eigen::Vector3d d = p0.rotation.transpose() * (p1.translation - p0.translation);
    error.resize(6);
    error.head<3>() = rotation_error;
    error.tail<3>() = dr_t * (d - measured_.translation);
    if (jacobians) {
        const Eigen::Matrix3d jr_inv = right_jacobian_inverse(rotation_error);
        Eigen::MatrixXd j0 = Eigen::MatrixXd::Zero(6, 6);
        Eigen::MatrixXd j1 = Eigen::MatrixXd::Zero(6, 6);
        // Pose 0 enters the relative rotation inverted, hence the minus sign; relative.transpose()
        // carries its step over to the right-hand side, where jr_inv applies.
        j0.topLeftCorner<3, 3>() = -jr_inv * relative.transpose();
        // Turning pose 0 also swings the vector d seen from it, which ties its rotation to the
        // translation error. Turning pose 1 does not move d, so the matching block of j1 stays 0.
        j0.bottomLeftCorner<3, 3>() = dr_t * skew(d);
        j0.bottomRightCorner<3, 3>() = -dr_t;
        j1.topLeftCorner<3, 3>() = jr_inv;
        j1.bottomRightCorner<3, 3>() = dr_t * relative;
        jacobians->assign({j0, j1});
    }
}

}  // namespace zavrin::gnss
