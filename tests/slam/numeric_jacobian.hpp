#pragma once

#include "slam/lio_state.hpp"

#include <Eigen/Core>

namespace zavrin::slam::testing {

// Central-difference Jacobian of f with respect to the 25-dimensional error state, taken
// through boxplus, so every block (rotations, sphere, log gain) is perturbed the way the
// filter applies its steps. f maps a LioState to an M-vector.
template <int M, typename Function>
Eigen::Matrix<double, M, 25> numeric_jacobian(const LioState& x, Function f, double step = 1e-6) {
    Eigen::Matrix<double, M, 25> jacobian;
    for (int i = 0; i < 25; ++i) {
        Vector25d d = Vector25d::Zero();
        d[i] = step;
        LioState plus = x;
        boxplus(plus, d);
        LioState minus = x;
        boxplus(minus, -d);
        const Eigen::Matrix<double, M, 1> fp = f(plus);
        const Eigen::Matrix<double, M, 1> fm = f(minus);
        jacobian.col(i) = (fp - fm) / (2.0 * step);
    }
    return jacobian;
}

// A state away from every special case: tilted attitude and extrinsic, biases, gain.
inline LioState generic_state() {
    LioState x;
    x.rotation = so3_exp(Vector3d(0.3, -0.2, 0.9));
    x.velocity = Vector3d(1.0, -0.5, 0.2);
    x.position = Vector3d(10.0, -4.0, 1.5);
    x.gyro_bias = Vector3d(0.01, -0.02, 0.005);
    x.accel_bias = Vector3d(0.05, 0.02, -0.03);
    x.gravity = Vector3d(0.3, -0.2, -9.7).normalized() * domain::kGravityMps2;
    x.imu_from_lidar_rotation = so3_exp(Vector3d(-0.05, 0.1, 0.02));
    x.imu_from_lidar_translation = Vector3d(0.04, -0.02, 0.08);
    x.photometric_gain = 1.3;
    x.camera_time_offset = 0.002;
    x.time_ns = 1'700'000'000'000'000'000ULL;
    return x;
}

}  // namespace zavrin::slam::testing
