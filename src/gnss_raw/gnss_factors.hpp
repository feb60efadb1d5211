#pragma once

// The smoother's factors as Ceres cost functions with analytic Jacobians. Every factor computes
// its unwhitened error (predicted minus measured, metres or metres per second) and the Jacobians
// in tangent space; the Ceres interface whitens both and lifts pose Jacobians to the 7-value pose
// block (quaternion x y z w, translation), whose manifold maps the tangent through [I; 0].
// Factors are immutable after construction and may be evaluated from several threads.

#include "gnss_raw/measurement_geometry.hpp"
#include "gnss_raw/raw_measurements.hpp"

#include <ceres/ceres.h>
#include <Eigen/Core>

#include <vector>

namespace zavrin::gnss {

inline constexpr int kPoseBlockSize = 7;

Pose3 pose_from_block(const double* block);
void pose_to_block(const Pose3& pose, double* block);

// Retraction pose * Exp([w; v]) on the 7-value pose block.
class PoseManifold final : public ceres::Manifold {
public:
    int AmbientSize() const override { return kPoseBlockSize; }
    int TangentSize() const override { return 6; }
    bool Plus(const double* x, const double* delta, double* x_plus_delta) const override;
    bool PlusJacobian(const double* x, double* jacobian) const override;
    bool Minus(const double* y, const double* x, double* y_minus_x) const override;
    bool MinusJacobian(const double* x, double* jacobian) const override;
};

class GnssFactor : public ceres::CostFunction {
public:
    // Unwhitened error; when tangent_jacobians is given, one row-major (error x tangent) matrix
    // per parameter block.
    virtual void evaluate(const double* const* values, Eigen::VectorXd& error,
                          std::vector<Eigen::MatrixXd>* tangent_jacobians) const = 0;
    bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

    const Eigen::VectorXd& sigmas() const { return sigmas_; }
    const std::vector<int>& tangent_sizes() const { return tangent_sizes_; }

protected:
    GnssFactor(std::vector<int> block_sizes, Eigen::VectorXd sigmas);

private:
    Eigen::VectorXd sigmas_;
    std::vector<int> tangent_sizes_;
};

class PseudorangeFactorMetres final : public GnssFactor {
public:
    PseudorangeFactorMetres(double pseudorange_m, const Eigen::Vector3d& satellite_position,
                            const AntennaLeverArm& antenna, double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    double pseudorange_m_;
    Eigen::Vector3d satellite_position_;
    AntennaLeverArm antenna_;
};

class DopplerFactorMetres final : public GnssFactor {
public:
    DopplerFactorMetres(double range_rate_mps, const Eigen::Vector3d& satellite_position,
                        const Eigen::Vector3d& satellite_velocity, const Eigen::Vector3d& receiver_position,
                        double interval_s, double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    double range_rate_mps_;
    Eigen::Vector3d satellite_velocity_;
    double interval_s_;
    Eigen::Vector3d line_of_sight_;
    double sagnac_rate_mps_;
    Eigen::Vector3d sagnac_velocity_gain_;
};

class TdcpFactor final : public GnssFactor {
public:
    TdcpFactor(const TdcpMeasurement& measurement, const AntennaLeverArm& antenna, double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    Eigen::Vector3d satellite_position_prev_;
    Eigen::Vector3d satellite_position_cur_;
    double delta_range_m_;
    AntennaLeverArm antenna_;
};

class LioVelocityFactor final : public GnssFactor {
public:
    LioVelocityFactor(const Eigen::Vector3d& body_velocity, const Eigen::Matrix3d& earth_from_local_rotation,
                      double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    Eigen::Vector3d body_velocity_;
    Eigen::Matrix3d earth_from_local_rotation_;
};

class ClockDriftFactor final : public GnssFactor {
public:
    ClockDriftFactor(double interval_prev_s, double interval_s, double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    double interval_prev_s_;
    double interval_s_;
};

class InterSystemBiasFactor final : public GnssFactor {
public:
    explicit InterSystemBiasFactor(double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;
};

class PosePriorFactor final : public GnssFactor {
public:
    PosePriorFactor(const Pose3& prior, const Eigen::Matrix<double, 6, 1>& sigmas);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    Pose3 prior_;
};

class ScalarPriorFactor final : public GnssFactor {
public:
    ScalarPriorFactor(double prior, double sigma);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    double prior_;
};

// Relative pose of two epochs: rotation error Log(dR^T R0^T R1), translation error
// dR^T (R0^T (t1 - t0) - dt).
class PoseBetweenFactor final : public GnssFactor {
public:
    PoseBetweenFactor(const Pose3& measured, const Eigen::Matrix<double, 6, 1>& sigmas);
    void evaluate(const double* const* values, Eigen::VectorXd& error,
                  std::vector<Eigen::MatrixXd>* jacobians) const override;

private:
    Pose3 measured_;
};

}  // namespace zavrin::gnss
