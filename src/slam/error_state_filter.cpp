/*
 * Tracks a 25-component error-state Kalman filter that IMU samples drive forward and lidar or
 * visual observations correct. Prediction moves the state and covariance and copies both into the
 * prior. An update then calls an iterate method repeatedly, which moves the state while the prior
 * stays put, and ends with a commit, which computes the posterior covariance and makes the result
 * the next prior. Visual updates can additionally be weighted by the information saved from the
 * last successful lidar commit, so the order of the two sensors matters.
 */
#include "slam/error_state_filter.hpp"

#include "slam/skew.hpp"

#include <Eigen/Cholesky>

#include <cmath>

namespace zavrin::slam {
namespace {

Vector3d as_vector(const std::array<double, 3>& a) {
    return Vector3d(a[0], a[1], a[2]);
}

// P = (P + P^T) / 2 in place.
void symmetrise(Matrix25d& p) {
    // Visits the entries below the diagonal and writes each mean to both mirrored places. Rounding
    // would otherwise let the halves drift apart, while the Cholesky factorisation reads just one
    // of them.
    for (int j = 0; j < 25; ++j) {
        for (int i = j + 1; i < 25; ++i) {
            const double mean = 0.5 * (p(i, j) + p(j, i));
            p(i, j) = mean;
            p(j, i) = mean;
        }
    }
}

// Inverse of a symmetric matrix through a checked Cholesky factorisation.
bool invert_positive_definite(const Matrix25d& m, Matrix25d& inverse) {
    // Checked up front because the factorisation does not reliably report NaN input as a failure.
    if (!m.allFinite()) {
        return false;
    }
    const Eigen::LLT<Matrix25d> llt(m);
    if (llt.info() != Eigen::Success) {
        return false;
    }
    inverse = llt.solve(Matrix25d::Identity());
    // A nearly singular matrix can pass the factorisation and still overflow in the solve.
    return inverse.allFinite();
}

// Components whose prior variance is zero (to this bound) are known exactly, for instance an
// extrinsic the configuration declares as fixed. Their rows and columns are zero, which makes
// the prior singular; they are pinned instead: no step, and zero variance afterwards.
constexpr double kKnownVariance = 1e-18;

using ComponentMask = Eigen::Array<bool, 25, 1>;

// Looks at the diagonal alone. The bound of 1e-18 corresponds to a standard deviation of 1e-9 in
// the component's own unit.
ComponentMask known_components(const Matrix25d& covariance) {
    ComponentMask known;
    for (int i = 0; i < 25; ++i) {
        // A negative or NaN variance is not "known": it fails the factorisation as it should.
        known[i] = covariance(i, i) >= 0.0 && covariance(i, i) <= kKnownVariance;
    }
    return known;
}

// Replaces the known components' rows and columns by those of the identity (covariance) or by
// zeros (information, gradient), so that the normal equations give them a zero step.
void pin_known(const ComponentMask& known, Matrix25d& covariance, Matrix25d& information,
               Vector25d& gradient) {
    // After inversion a pinned component has prior information 1, no coupling to the others and no
    // observation. Its equation reduces to step = -d, so iterate must also zero d for the step to
    // vanish.
    for (int i = 0; i < 25; ++i) {
        if (!known[i]) {
            continue;
        }
        covariance.row(i).setZero();
        covariance.col(i).setZero();
        covariance(i, i) = 1.0;
        information.row(i).setZero();
        information.col(i).setZero();
        gradient[i] = 0.0;
    }
}

}  // namespace

// The smaller stamp is subtracted from the larger because unsigned subtraction would wrap: later =
// 5 and earlier = 8 give -3e-9 s, not a huge positive time.
double seconds_between(std::uint64_t later_ns, std::uint64_t earlier_ns) {
    if (later_ns >= earlier_ns) {
        return static_cast<double>(later_ns - earlier_ns) * 1e-9;
    }
    return -static_cast<double>(earlier_ns - later_ns) * 1e-9;
}

bool is_finite_sample(const domain::ImuSample& sample) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(sample.gyro[i]) || !std::isfinite(sample.accel[i])) {
            return false;
        }
    }
    return true;
}

// Integrates one sample over the time since the state's stamp, holding rate and acceleration
// constant. With dt zero or negative, the stamp is the one thing that changes.
LioState propagate_state(const LioState& x, const domain::ImuSample& m) {
    LioState y = x;
    y.time_ns = m.device_time_ns;
    const double dt = seconds_between(m.device_time_ns, x.time_ns);
    if (dt <= 0.0) {
        return y;
    }
    const Vector3d omega = as_vector(m.gyro) - x.gyro_bias;
    const Vector3d a = as_vector(m.accel) - x.accel_bias;
    y.rotation = x.rotation * so3_exp(omega * dt);
    // Renormalising stops rounding errors from building up over many samples; the guard avoids
    // dividing by a zero norm.
    if (y.rotation.squaredNorm() > 0.0) {
        y.rotation.normalize();
    }
    // Uses the rotation from the start of the step, which is also the one predict linearises
    // about. For a_world = 2 and dt = 0.01, velocity gains 0.02 and position 0.0001 beyond the
    // velocity term.
    const Vector3d a_world = x.rotation * a + x.gravity;
    y.position = x.position + x.velocity * dt + 0.5 * a_world * dt * dt;
    y.velocity = x.velocity + a_world * dt;
    return y;
}

ErrorStateFilter::ErrorStateFilter(const FilterParams& filter_params) : params(filter_params) {}

// Starts from a diagonal covariance, so no component is correlated with another at first. A
// variance of zero marks a component as known, and updates leave it alone until predict adds noise
// to it. Gravity and the extrinsics receive no such noise.
void ErrorStateFilter::reset(const LioState& s) {
    using namespace error_index;
    state = s;
    prior_state = s;
    covariance.setZero();
    auto set_block = [this](int first, int size, double variance) {
        for (int i = first; i < first + size; ++i) {
            covariance(i, i) = variance;
        }
    };
    set_block(kPosition, 3, params.initial_position_variance);
    set_block(kVelocity, 3, params.initial_velocity_variance);
    set_block(kRotation, 3, params.initial_rotation_variance);
    set_block(kGyroBias, 3, params.initial_gyro_bias_variance);
    set_block(kAccelBias, 3, params.initial_accel_bias_variance);
    set_block(kGravity, 2, params.initial_gravity_variance);
    set_block(kExtrinsicRotation, 3, params.initial_extrinsic_rotation_variance);
    set_block(kExtrinsicTranslation, 3, params.initial_extrinsic_translation_variance);
    set_block(kLogGain, 1, params.initial_log_gain_variance);
    set_block(kTimeOffset, 1, params.initial_time_offset_variance);
    prior_covariance = covariance;
}

// Returns false for a non-finite sample and leaves the filter as it was. Otherwise state,
// covariance and both prior copies end up at the sample's time.
bool ErrorStateFilter::predict(const domain::ImuSample& sample) {
    using namespace error_index;
    if (!is_finite_sample(sample)) {
        return false;
    }
    const double dt = seconds_between(sample.device_time_ns, state.time_ns);
    // Computed early but stored last, because the transition blocks below need the rotation,
    // biases and gravity from before the step.
    const LioState next = propagate_state(state, sample);
    // No time has passed, so no uncertainty is added, but the prior must still follow the state.
    if (dt <= 0.0) {
        state = next;
        prior_state = next;
        prior_covariance = covariance;
        return true;
    }

    const Eigen::Matrix3d r = state.rotation.toRotationMatrix();
    const Vector3d omega = as_vector(sample.gyro) - state.gyro_bias;
    const Vector3d a = as_vector(sample.accel) - state.accel_bias;
    // Gravity has a two-component error, as its direction may vary but not its length; this 3 x 2
    // basis turns that error into a world vector.
    const Eigen::Matrix<double, 3, 2> basis = s2_tangent_basis(state.gravity);

    // The transition F differs from the identity only in the rows (and, transposed, the
    // columns) of position, velocity and rotation, so F P F^T is formed block by block.
    const Eigen::Matrix3d v_rot = -r * skew(a) * dt;                                  // F[v, theta]
    const Eigen::Matrix3d v_accel_bias = -r * dt;                                     // F[v, ba]
    const Eigen::Matrix<double, 3, 2> v_gravity = -skew(state.gravity) * basis * dt;  // F[v, g]
    const Eigen::Matrix3d rot_rot = Eigen::Matrix3d::Identity() - skew(omega) * dt;   // F[theta, theta]

    // T = F P changes only rows 0-8. P' = T F^T then changes only columns 0-8; below row 8
    // those columns are, by the symmetry of P, the transpose of T's rows right of column 8,
    // so only the top-left 9 x 9 block needs the column pass.
    Matrix25d& p = covariance;
    // A separate buffer is needed because the velocity rows read the old rotation rows and the
    // position rows read the old velocity rows. Writing into p directly would mix old and new
    // values.
    Eigen::Matrix<double, 9, 25> rows;
    rows.middleRows<3>(kPosition) = p.middleRows<3>(kPosition) + dt * p.middleRows<3>(kVelocity);
    rows.middleRows<3>(kVelocity).noalias() = p.middleRows<3>(kVelocity);
    rows.middleRows<3>(kVelocity).noalias() += v_rot * p.middleRows<3>(kRotation);
    rows.middleRows<3>(kVelocity).noalias() += v_accel_bias * p.middleRows<3>(kAccelBias);
    rows.middleRows<3>(kVelocity).noalias() += v_gravity * p.middleRows<2>(kGravity);
    rows.middleRows<3>(kRotation).noalias() = rot_rot * p.middleRows<3>(kRotation);
    // The bias is subtracted from the measured rate, so its error enters the rotation with a minus
    // sign.
    rows.middleRows<3>(kRotation) -= dt * p.middleRows<3>(kGyroBias);

    Eigen::Matrix<double, 9, 9> top;
    // The same transition applied to columns. With a velocity variance of 0.04, dt = 0.1 and
    // nothing else, the rows pass gives a position-velocity covariance of 0.004, and this line
    // then gives a position variance of 0.0004.
    top.middleCols<3>(kPosition) = rows.middleCols<3>(kPosition) + dt * rows.middleCols<3>(kVelocity);
    top.middleCols<3>(kVelocity).noalias() = rows.middleCols<3>(kVelocity);
    top.middleCols<3>(kVelocity).noalias() += rows.middleCols<3>(kRotation) * v_rot.transpose();
    top.middleCols<3>(kVelocity).noalias() += rows.middleCols<3>(kAccelBias) * v_accel_bias.transpose();
    top.middleCols<3>(kVelocity).noalias() += rows.middleCols<2>(kGravity) * v_gravity.transpose();
    top.middleCols<3>(kRotation).noalias() = rows.middleCols<3>(kRotation) * rot_rot.transpose();
    top.middleCols<3>(kRotation) -= dt * rows.middleCols<3>(kGyroBias);

    // The lower right 16 x 16 block is left alone, since the transition keeps those components
    // constant. Their noise is added afterwards.
    p.topLeftCorner<9, 9>() = top;
    p.topRightCorner<9, 16>() = rows.rightCols<16>();
    p.bottomLeftCorner<16, 9>() = rows.rightCols<16>().transpose();

    // dt G Q G^T: the accelerometer block is R (s^2 I) R^T.
    const double gyro_var = params.gyro_noise * params.gyro_noise * dt;
    const double accel_var = params.accel_noise * params.accel_noise * dt;
    p.block<3, 3>(kVelocity, kVelocity) += accel_var * (r * r.transpose());
    p.block<3, 3>(kRotation, kRotation).diagonal().array() += gyro_var;
    p.block<3, 3>(kGyroBias, kGyroBias).diagonal().array() +=
        params.gyro_bias_walk * params.gyro_bias_walk * dt;
    p.block<3, 3>(kAccelBias, kAccelBias).diagonal().array() +=
        params.accel_bias_walk * params.accel_bias_walk * dt;
    p(kLogGain, kLogGain) += params.log_gain_walk * params.log_gain_walk * dt;
    p(kTimeOffset, kTimeOffset) += params.time_offset_walk * params.time_offset_walk * dt;
    symmetrise(p);

    state = next;
    prior_state = next;
    prior_covariance = p;
    return true;
}

// Replaces the state and carries the covariance over to it. The matrix m acts on the position and
// velocity errors, including their correlations with the other components, but not on s, which is
// stored as given. The two extra arguments are variances and are added unsquared.
void ErrorStateFilter::reanchor(const LioState& s, const Eigen::Matrix3d& m, double position_variance,
                                double velocity_variance) {
    Matrix25d j = Matrix25d::Identity();
    j.block<3, 3>(error_index::kPosition, error_index::kPosition) = m;
    j.block<3, 3>(error_index::kVelocity, error_index::kVelocity) = m;
    Matrix25d p = j * covariance * j.transpose();
    p.block<3, 3>(error_index::kPosition, error_index::kPosition).diagonal().array() += position_variance;
    p.block<3, 3>(error_index::kVelocity, error_index::kVelocity).diagonal().array() += velocity_variance;
    symmetrise(p);
    covariance = p;
    state = s;
    prior_state = s;
    prior_covariance = p;
}

void ErrorStateFilter::visual_normal_equations(ObservationList observations, double huber_threshold,
                                               Matrix25d& information, Vector25d& gradient) const {
    // Shared by iterateVisual and commitVisual, so that the posterior rests on the same weighting
    // as the steps that led to it.
    accumulate_normal_equations(observations, huber_threshold, information, gradient);
    if (params.weak_direction_weighting) {
        weight_weak_directions(lidar_information, observation_confidence(observations),
                               params.weak_direction_threshold, information, gradient);
    }
}

// One Gauss-Newton step on the prior and observation costs together, returning the step length for
// a convergence test. Scalar example: prior variance 4 and observed information 0.75 towards the
// value 2 give gradient -1.5 at 0 and a step of 1.5 / (0.25 + 0.75) = 1.5. At 1.5 the two pulls
// cancel and the next step is 0.
std::optional<double> ErrorStateFilter::iterate(const Matrix25d& observed_information,
                                                const Vector25d& observed_gradient) {
    const ComponentMask known = known_components(prior_covariance);
    Matrix25d prior = prior_covariance;
    Matrix25d information = observed_information;
    Vector25d gradient = observed_gradient;
    pin_known(known, prior, information, gradient);
    Matrix25d prior_information;
    if (!invert_positive_definite(prior, prior_information)) {
        return std::nullopt;
    }
    // The offset already travelled from the prior. Without this term, repeated iterations would
    // forget the prior and drift to the observations alone.
    Vector25d d = boxminus(state, prior_state);
    for (int i = 0; i < 25; ++i) {
        if (known[i]) {
            d[i] = 0.0;
        }
    }
    const Matrix25d m = prior_information + information;
    const Vector25d rhs = -gradient - prior_information * d;
    if (!m.allFinite() || !rhs.allFinite()) {
        return std::nullopt;
    }
    const Eigen::LLT<Matrix25d> llt(m);
    if (llt.info() != Eigen::Success) {
        return std::nullopt;
    }
    const Vector25d delta = llt.solve(rhs);
    if (!delta.allFinite()) {
        return std::nullopt;
    }
    // The state changes only here, after the checks, so an empty result means it was not touched.
    boxplus(state, delta);
    return delta.norm();
}

std::optional<double> ErrorStateFilter::iterateLidar(ObservationList observations, double huber_threshold) {
    // No observations count as a converged step of length 0, distinct from the empty optional that
    // signals a numerical failure.
    if (observations.empty()) {
        return 0.0;
    }
    Matrix25d information;
    Vector25d gradient;
    accumulate_normal_equations(observations, huber_threshold, information, gradient);
    return iterate(information, gradient);
}

std::optional<double> ErrorStateFilter::iterateVisual(ObservationList observations, double huber_threshold) {
    if (observations.empty()) {
        return 0.0;
    }
    Matrix25d information;
    Vector25d gradient;
    visual_normal_equations(observations, huber_threshold, information, gradient);
    return iterate(information, gradient);
}

// Forms the posterior covariance as the inverse of prior plus observed information: variance 4 and
// information 0.75 give 1 / (0.25 + 0.75) = 1. The state itself is not moved, so the iterations
// must be done by now. On failure the covariance and prior keep their values.
bool ErrorStateFilter::commit(const Matrix25d& observed_information, bool inflate) {
    const ComponentMask known = known_components(prior_covariance);
    Matrix25d prior = prior_covariance;
    Matrix25d information = observed_information;
    Vector25d unused_gradient = Vector25d::Zero();
    pin_known(known, prior, information, unused_gradient);
    Matrix25d prior_information;
    if (!invert_positive_definite(prior, prior_information)) {
        return false;
    }
    Matrix25d posterior;
    if (!invert_positive_definite(prior_information + information, posterior)) {
        return false;
    }
    // Pinning gave these components a placeholder variance of 1. Restoring zero keeps them
    // recognised as known in the next update.
    for (int i = 0; i < 25; ++i) {
        if (known[i]) {
            posterior.row(i).setZero();
            posterior.col(i).setZero();
        }
    }
    if (inflate) {
        // These are standard deviations and are squared when added: 0.01 adds 1e-4 to the
        // variance. Zero or a negative value turns the inflation off.
        const double position = params.lidar_position_inflation;
        const double rotation = params.lidar_rotation_inflation;
        if (position > 0.0) {
            posterior.block<3, 3>(error_index::kPosition, error_index::kPosition).diagonal().array() +=
                position * position;
        }
        if (rotation > 0.0) {
            posterior.block<3, 3>(error_index::kRotation, error_index::kRotation).diagonal().array() +=
                rotation * rotation;
        }
    }
    symmetrise(posterior);
    covariance = posterior;
    // The corrected state becomes the prior, so a following update from another sensor builds on
    // this one instead of repeating it.
    prior_state = state;
    prior_covariance = posterior;
    return true;
}

bool ErrorStateFilter::commitLidar(ObservationList observations, double huber_threshold) {
    Matrix25d information;
    Vector25d gradient;
    accumulate_normal_equations(observations, huber_threshold, information, gradient);
    if (!commit(information, true)) {
        return false;
    }
    // Saved only after a successful commit. It is the observation information alone, without prior
    // or inflation, because commit works on its own copy.
    lidar_information = information;
    return true;
}

bool ErrorStateFilter::commitVisual(ObservationList observations, double huber_threshold) {
    Matrix25d information;
    Vector25d gradient;
    visual_normal_equations(observations, huber_threshold, information, gradient);
    // The visual posterior is not inflated, and the saved lidar information stays as it is.
    return commit(information, false);
}

}  // namespace zavrin::slam
