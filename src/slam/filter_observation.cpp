/*
 * Builds scalar measurement rows and condenses a list of them into the information matrix and
 * gradient that a Gauss-Newton step consumes. Two scores rate a list, one by the spread of its
 * directions, the other by its size and residuals. The damping of weak pose directions works in
 * place on sums that are already accumulated, so it has to run after them. The functions share no
 * mutable state; when an eigenvalue solve fails, the score is 0 or the sums stay as they were.
 */
#include "slam/filter_observation.hpp"

#include "slam/skew.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <array>
#include <cmath>

namespace zavrin::slam {
namespace {

// The pose entries are not contiguous in the error state: 3 to 5 lie between them, so a plain
// six-wide block would pick the wrong ones.
constexpr std::array<int, 6> kPoseIndices{0, 1, 2, 6, 7, 8};

}  // namespace

double huber_weight(double residual, double threshold) {
    const double magnitude = std::abs(residual);
    // A threshold of 2 and a residual of -8 give 2 / 8 = 0.25, which caps the row's pull on the
    // gradient at weight times threshold.
    if (threshold <= 0.0 || magnitude <= threshold) {
        return 1.0;
    }
    return threshold / magnitude;
}

void accumulate_normal_equations(ObservationList observations, double huber_threshold, Matrix25d& information,
                                 Vector25d& gradient) {
    // Rows are gathered, scaled by sqrt(e), into fixed blocks so that the rank updates run as
    // one blocked product per block instead of one outer product per row.
    constexpr int kBlock = 32;
    Eigen::Matrix<double, 25, kBlock> block;
    information.setZero();
    gradient.setZero();
    int filled = 0;
    auto flush = [&]() {
        // A partial block passes just its filled columns, because the others are unset or still
        // hold rows of an earlier flush.
        if (filled == kBlock) {
            information.selfadjointView<Eigen::Upper>().rankUpdate(block);
        } else if (filled > 0) {
            information.selfadjointView<Eigen::Upper>().rankUpdate(block.leftCols(filled));
        }
        filled = 0;
    };
    for (const FilterObservation& row : observations) {
        // The negated comparison also drops a NaN weight.
        if (!(row.weight > 0.0) || !std::isfinite(row.residual) || !row.jacobian.allFinite()) {
            continue;
        }
        const double e = row.weight * huber_weight(row.residual, huber_threshold);
        // An infinite weight passes the test above and is stopped here.
        if (!std::isfinite(e)) {
            continue;
        }
        gradient += (e * row.residual) * row.jacobian;
        // The product applies each column twice, so e = 4 scales the row by 2 and contributes 4 in
        // the sum.
        block.col(filled++) = std::sqrt(e) * row.jacobian;
        if (filled == kBlock) {
            flush();
        }
    }
    flush();
    // The rank updates wrote just the upper triangle; mirroring it gives callers a full symmetric
    // matrix.
    information.triangularView<Eigen::StrictlyLower>() = information.transpose();
}

FilterObservation make_point_to_plane_observation(const Vector3d& point_imu, const Eigen::Matrix3d& rotation,
                                                  const Vector3d& position, const Vector3d& plane_normal,
                                                  const Vector3d& plane_point,
                                                  const Eigen::Matrix3d& extrinsic_rotation,
                                                  const Vector3d& extrinsic_translation) {
    using namespace error_index;
    const Vector3d world = rotation * point_imu + position;
    // The extrinsic rotation error acts on the point as the LiDAR saw it, so the extrinsic is
    // undone first.
    const Vector3d point_lidar = extrinsic_rotation.transpose() * (point_imu - extrinsic_translation);
    const Eigen::RowVector3d n_r = plane_normal.transpose() * rotation;

    FilterObservation row;
    row.weight = 2500.0;
    row.residual = plane_normal.dot(world - plane_point);
    row.jacobian.segment<3>(kPosition) = plane_normal;
    // A small right rotation d moves R p by -R [p]x d, hence the minus sign here and in the
    // extrinsic row.
    row.jacobian.segment<3>(kRotation) = -(n_r * skew(point_imu)).transpose();
    row.jacobian.segment<3>(kExtrinsicRotation) = -(n_r * extrinsic_rotation * skew(point_lidar)).transpose();
    row.jacobian.segment<3>(kExtrinsicTranslation) = n_r.transpose();
    return row;
}

double translation_observability(ObservationList observations) {
    if (observations.empty()) {
        return 0.0;
    }
    Eigen::Matrix3d c = Eigen::Matrix3d::Zero();
    for (const FilterObservation& row : observations) {
        const Vector3d h = row.jacobian.head<3>();
        c += h * h.transpose();
    }
    c /= static_cast<double>(observations.size());
    if (!c.allFinite()) {
        return 0.0;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(c, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) {
        return 0.0;
    }
    // For unit normals the eigenvalues sum to 1 and the smallest, which Eigen puts first, is at
    // most 1/3. Normals split equally over three axes give 1, a single shared normal gives 0.
    return std::clamp(3.0 * solver.eigenvalues()[0], 0.0, 1.0);
}

double observation_confidence(ObservationList observations) {
    if (observations.empty()) {
        return 0.0;
    }
    const double n = static_cast<double>(observations.size());
    double sum_squares = 0.0;
    for (const FilterObservation& row : observations) {
        sum_squares += row.residual * row.residual;
    }
    const double rms = std::sqrt(sum_squares / n);
    const double ratio = rms / 25.0;
    // For example, 256 rows with an rms of 25 give 0.5 / 2 = 0.25.
    const double confidence = std::min(1.0, n / 512.0) / (1.0 + ratio * ratio);
    return std::isfinite(confidence) ? confidence : 0.0;
}

void weight_weak_directions(const Matrix25d& lidar_information, double alpha, double tau,
                            Matrix25d& information, Vector25d& gradient) {
    if (!(tau > 0.0)) {
        return;
    }
    Eigen::Matrix<double, 6, 6> s;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            const int a = kPoseIndices[i];
            const int b = kPoseIndices[j];
            s(i, j) = alpha * information(a, b) + lidar_information(a, b);
        }
    }
    // Without eval() the transpose would be read while s is being overwritten.
    s = (0.5 * (s + s.transpose())).eval();
    if (!s.allFinite()) {
        return;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> solver(s);
    if (solver.info() != Eigen::Success) {
        return;
    }
    Eigen::Matrix<double, 6, 1> m;
    Eigen::Matrix<double, 6, 1> root_m;
    for (int j = 0; j < 6; ++j) {
        // With tau = 2 an eigenvalue of 1 is scaled by 0.5 and one of 9 is capped at 1. Slightly
        // negative eigenvalues from rounding count as 0.
        m[j] = std::min(1.0, std::sqrt(std::max(0.0, solver.eigenvalues()[j])) / tau);
        root_m[j] = std::sqrt(m[j]);
    }
    const Eigen::Matrix<double, 6, 6>& v = solver.eigenvectors();
    // The information is multiplied from both sides and the gradient once, so the former takes the
    // square root of m and the latter m itself.
    const Eigen::Matrix<double, 6, 6> w_s = v * root_m.asDiagonal() * v.transpose();
    const Eigen::Matrix<double, 6, 6> w_m = v * m.asDiagonal() * v.transpose();

    Matrix25d t = Matrix25d::Identity();
    Eigen::Matrix<double, 6, 1> pose_gradient;
    for (int i = 0; i < 6; ++i) {
        pose_gradient[i] = gradient[kPoseIndices[i]];
        for (int j = 0; j < 6; ++j) {
            t(kPoseIndices[i], kPoseIndices[j]) = w_s(i, j);
        }
    }
    const Matrix25d weighted = t * information * t;
    information = 0.5 * (weighted + weighted.transpose());
    const Eigen::Matrix<double, 6, 1> new_pose_gradient = w_m * pose_gradient;
    for (int i = 0; i < 6; ++i) {
        gradient[kPoseIndices[i]] = new_pose_gradient[i];
    }
}

}  // namespace zavrin::slam
