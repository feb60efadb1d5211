/*
 * Estimates one ENU pose, one ECEF velocity and six clock offsets per epoch in a single batch,
 * combining satellite measurements with the relative motion of the lio poses. solve() places the
 * map in an ENU frame at the first SPP position, fills a Variables store with start values, then
 * builds two factor lists: base factors, which stay in the fit, and measurement entries, which can
 * be rejected. It alternates solving and outlier flagging, then reduces the poses to one yaw and
 * translation with sigmas. Factors keep raw pointers into Variables, so its vectors must have
 * their final size before the first factor is built. The free functions at the end judge the
 * result and convert it to a Georeference.
 */
#include "gnss_raw/gnss_smoother.hpp"

#include "gnss_raw/gnss_factors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>

namespace zavrin::gnss {
namespace {

constexpr double kC = 299792458.0;
constexpr int kClockSlots = 6;
// The position in this table is the slot number, used both for the clock variables and as the
// index into SppSolution::clock_m. Slot 0 is the reference that the inter-system, drift and
// Doppler factors read, so reordering the table changes the model.
constexpr std::array<GnssSystem, kClockSlots> kSlotSystems{GnssSystem::Gps,     GnssSystem::Glonass,
                                                           GnssSystem::Galileo, GnssSystem::BeiDou,
                                                           GnssSystem::NavIC,   GnssSystem::Qzss};
constexpr int kMaxIterations = 100;
// Limit on the change between two successive clock steps, in seconds; 1e-5 s is about 2998 m of
// range.
constexpr double kClockJumpS = 1e-5;
constexpr double kMinIntervalS = 0.001;
constexpr double kMaxDopplerIntervalS = 5.0;

enum class MeasurementKind : std::int32_t { Pseudorange = 0, Doppler = 1, Tdcp = 2 };

// Returns nullopt for a system outside the table; callers then skip the measurement, since it has
// no clock variable to refer to.
std::optional<int> clock_slot(GnssSystem system) {
    const auto it = std::find(kSlotSystems.begin(), kSlotSystems.end(), system);
    if (it == kSlotSystems.end()) {
        return std::nullopt;
    }
    return static_cast<int>(it - kSlotSystems.begin());
}

// Slot 0 is stored as an absolute clock and the others as offsets from it, while the variables
// hold absolute clocks for each slot. With clock_m[0] = 100 and clock_m[2] = 5, slot 2 gives 105.
double spp_clock(const SppSolution& spp, int k) {
    return k == 0 ? spp.clock_m[0] : spp.clock_m[0] + spp.clock_m[k];
}

// The variance must be strictly positive because its square root becomes the sigma that residuals
// are divided by. A NaN in any tested field also makes this false.
bool is_usable_observation(const SatelliteObservation& o) {
    const auto& s = o.satellite_position;
    return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]) &&
           std::isfinite(o.pseudorange_m) && std::isfinite(o.pseudorange_variance_m2) &&
           o.pseudorange_variance_m2 > 0.0;
}

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Eigen::Vector3d vec(const Vec3& v) {
    return Eigen::Vector3d(v[0], v[1], v[2]);
}

// A factor together with the variables it reads, in its block order.
struct GraphFactor {
    // Owned here and not by the Ceres problem, so a GraphFactor has to outlive every problem built
    // from it.
    std::unique_ptr<GnssFactor> factor;
    // Null means a plain squared cost.
    std::unique_ptr<ceres::LossFunction> loss;
    // Points into Variables, so evaluating the factor sees the current estimate without any
    // copying.
    std::vector<double*> blocks;
};

// A measurement that can be rejected. sigma repeats the value given to the factor so that the
// unwhitened error can be normalised during outlier tests; once outlier is set, solve() does not
// clear it.
struct FactorEntry {
    MeasurementKind kind;
    GraphFactor graph;
    double sigma;
    bool outlier = false;
};

// Storage that Ceres updates in place. Resizing any of these vectors after factors exist would
// leave their block pointers dangling.
struct Variables {
    std::vector<std::array<double, kPoseBlockSize>> poses;
    std::vector<Eigen::Vector3d> velocities;
    std::vector<double> clocks;  // epoch-major, six slots per epoch

    // Epoch 2, slot 3 is element 2 * 6 + 3 = 15. Passing slot 0 gives the start of the epoch's six
    // values, which solve() uses to copy them in one go.
    double* clock(int slot, std::size_t epoch) { return &clocks[epoch * kClockSlots + slot]; }
};

// Unwhitened error at the present variable values, without the robust loss: the initial residual
// before solving, the fitted one afterwards.
double first_error(const GraphFactor& g) {
    Eigen::VectorXd error;
    g.factor->evaluate(g.blocks.data(), error, nullptr);
    return error[0];
}

// Flagged outliers are included, so the values before and after solving cover the same
// measurements. An even count yields the upper middle value: with four residuals, index 2 is the
// third smallest. Without pseudoranges the result is 0.
double median_abs_pseudorange_residual(const std::vector<FactorEntry>& entries) {
    std::vector<double> values;
    for (const FactorEntry& e : entries) {
        if (e.kind == MeasurementKind::Pseudorange) {
            values.push_back(std::abs(first_error(e.graph)));
        }
    }
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The problem of the base factors (those `keep_base` selects, all without it) and every measurement
// not flagged as an outlier.
std::unique_ptr<ceres::Problem> build_problem(const std::vector<GraphFactor>& base,
                                              const std::vector<FactorEntry>& entries, Variables& variables,
                                              ceres::Manifold* pose_manifold,
                                              const std::vector<bool>* keep_base = nullptr) {
    ceres::Problem::Options options;
    // Each pass builds a new problem from the same factors, losses and manifold. If Ceres took
    // ownership, destroying the first problem would free objects that the next one needs.
    options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    auto problem = std::make_unique<ceres::Problem>(options);
    // Poses are registered explicitly to attach the manifold; without it the solver would treat
    // the seven values as independent and the quaternion would drift off unit length. Clock and
    // velocity blocks are registered implicitly by AddResidualBlock.
    for (auto& pose : variables.poses) {
        problem->AddParameterBlock(pose.data(), kPoseBlockSize, pose_manifold);
    }
    auto add = [&](const GraphFactor& g) {
        problem->AddResidualBlock(g.factor.get(), g.loss.get(), g.blocks);
    };
    for (std::size_t f = 0; f < base.size(); ++f) {
        if (keep_base == nullptr || (*keep_base)[f]) {
            add(base[f]);
        }
    }
    for (const FactorEntry& e : entries) {
        if (!e.outlier) {
            add(e.graph);
        }
    }
    return problem;
}

// A huber_k of 0 means no robust loss. A negative or NaN value throws, and as solve() builds its
// factors outside its try blocks, that exception reaches the caller. The loss acts on whitened
// residuals, so huber_k is in units of sigma.
GraphFactor make(std::unique_ptr<GnssFactor> factor, std::vector<double*> blocks, double huber_k = 0.0) {
    GraphFactor g{std::move(factor), nullptr, std::move(blocks)};
    if (huber_k != 0.0) {
        if (!(huber_k > 0.0)) {
            throw std::invalid_argument("mEstimator Huber takes only positive double in constructor.");
        }
        g.loss = std::make_unique<ceres::HuberLoss>(huber_k);
    }
    return g;
}

// Flags epochs where the receiver clock step departs from the preceding step. For clocks 0, 1, 2,
// 1002 and 1003 microseconds the steps are 1, 1, 1000 and 1, so only index 3 is flagged. A steady
// drift raises no flag, and at least three consecutive epochs with SPP are needed to raise one.
std::vector<bool> clock_jump_flags(const std::vector<GnssSmootherEpoch>& epochs) {
    std::vector<bool> flags(epochs.size(), false);
    bool clock_valid = false;
    bool step_valid = false;
    double previous_clock = 0.0;
    double previous_step = 0.0;
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        if (!epochs[i].spp) {
            // A gap breaks the chain: a step across missing epochs is not comparable with a step
            // between neighbours.
            clock_valid = false;
            step_valid = false;
            continue;
        }
        const double clock = epochs[i].spp->clock_m[0] / kC;
        if (clock_valid) {
            const double step = clock - previous_clock;
            if (step_valid && std::abs(step - previous_step) > kClockJumpS) {
                flags[i] = true;
                // The jump itself must not become the baseline, or the normal step after it would
                // be flagged too. The next step is accepted unchecked as the new baseline.
                step_valid = false;
            } else {
                previous_step = step;
                step_valid = true;
            }
        }
        previous_clock = clock;
        clock_valid = true;
    }
    return flags;
}

}  // namespace

// Copies only the settings that come from the configuration; the remaining options keep their
// defaults.
GnssSmootherOptions make_gnss_smoother_options(const GnssConfig& config) {
    GnssSmootherOptions options;
    options.lever_arm_body_m = config.lever_arm_body_m;
    options.loose_odometry = config.anchor_pose_graph;
    options.min_cn0_dbhz = config.tight_min_cn0;
    options.time_offset_s = config.tight_time_offset_s;
    return options;
}

// Closed-form least-squares fit of a rotation about z plus a translation that takes points a to
// points b, paired by index. Roll and pitch are taken as zero. Empty or unequal lists return the
// identity.
Eigen::Matrix4d initial_yaw_alignment(const std::vector<Eigen::Vector3d>& a,
                                      const std::vector<Eigen::Vector3d>& b, double min_spread_m) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    if (a.empty() || a.size() != b.size()) {
        return t;
    }
    Eigen::Vector3d mean_a = Eigen::Vector3d::Zero();
    Eigen::Vector3d mean_b = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= static_cast<double>(a.size());
    mean_b /= static_cast<double>(b.size());
    double x = 0.0, y = 0.0, spread = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Eigen::Vector2d g = (a[i] - mean_a).head<2>();
        const Eigen::Vector2d h = (b[i] - mean_b).head<2>();
        // x sums the dot products and y the cross products of the centred horizontal vectors, so
        // atan2(y, x) is the best common angle. A point at (10, 0) paired with (0, 10) adds 0 to x
        // and 100 to y, a yaw of 90 degrees.
        x += g.dot(h);
        y += g.x() * h.y() - g.y() * h.x();
        spread = std::max(spread, g.norm());
    }
    // When the a points lie too close together, position noise would dominate the angle, so yaw
    // stays 0 and only the translation is fitted.
    const double yaw = spread >= min_spread_m ? std::atan2(y, x) : 0.0;
    const Eigen::Matrix3d r = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    t.topLeftCorner<3, 3>() = r;
    // Maps the centroid of a onto the centroid of b, height included.
    t.topRightCorner<3, 1>() = mean_b - r * mean_a;
    return t;
}

GnssSmoother::GnssSmoother(const GnssSmootherOptions& options)
    : options_(options), epochs_(std::make_unique<std::vector<GnssSmootherEpoch>>()) {}

GnssSmoother::~GnssSmoother() = default;

// Epochs must arrive in time order: solve() links neighbours in this list, and its drift and
// Doppler factors require positive intervals between them.
void GnssSmoother::add_epoch(GnssSmootherEpoch epoch) {
    epochs_->push_back(std::move(epoch));
}

// Works on local variables and leaves the stored epochs untouched. result.ok is set only at the
// very end, so each early return leaves it at its default; with no SPP at all not even a message
// is set.
GnssSmootherResult GnssSmoother::solve() const {
    GnssSmootherResult result;
    const std::vector<GnssSmootherEpoch>& epochs = *epochs_;
    const std::size_t n = epochs.size();
    const auto first_spp =
        std::find_if(epochs.begin(), epochs.end(), [](const auto& e) { return e.spp.has_value(); });
    if (first_spp == epochs.end()) {
        return result;
    }
    for (const GnssSmootherEpoch& epoch : epochs) {
        // SPP positions feed the reference point and the start alignment, so one non-finite
        // position rejects the whole batch.
        if (epoch.spp && !finite(epoch.spp->position_ecef)) {
            result.message = "GNSS smoother received a non-finite SPP position";
            return result;
        }
        for (const SatelliteObservation& o : epoch.satellites.observations) {
            // Only counted here; the same test skips these observations when the factors are
            // built.
            result.unusable_observations += is_usable_observation(o) ? 0 : 1;
        }
    }

    // Reference point and the local east-north-up frame.
    const Eigen::Vector3d reference = vec(first_spp->spp->position_ecef);
    result.reference_ecef = first_spp->spp->position_ecef;
    result.reference_geodetic = ecef_to_geodetic(first_spp->spp->position_ecef);
    const auto e_values = ecef_to_enu_rotation(result.reference_geodetic[0], result.reference_geodetic[1]);
    // Eigen::Map reads a Matrix3d column by column, so e_values has to hold the rotation in
    // column-major order.
    const Eigen::Matrix3d enu_from_ecef = Eigen::Map<const Eigen::Matrix3d>(e_values.data());
    const Pose3 ecef_from_enu{enu_from_ecef.transpose(), reference};
    const Eigen::Vector3d lever_arm = vec(options_.lever_arm_body_m);
    const AntennaLeverArm antenna(lever_arm, ecef_from_enu);

    // Initial placement of the map in ENU from the SPP positions.
    std::vector<Eigen::Vector3d> map_points, enu_points;
    for (const GnssSmootherEpoch& epoch : epochs) {
        if (epoch.spp) {
            // SPP locates the antenna, not the body, so the lever arm is applied before the two
            // tracks are compared.
            map_points.push_back((epoch.lio_pose * lever_arm.homogeneous()).head<3>());
            enu_points.push_back(enu_from_ecef * (vec(epoch.spp->position_ecef) - reference));
        }
    }
    const Eigen::Matrix4d t0 = initial_yaw_alignment(map_points, enu_points, 5.0);
    const Eigen::Matrix3d r0 = t0.topLeftCorner<3, 3>();

    // All blocks get their final size here, before any factor takes a pointer to them.
    Variables variables;
    variables.poses.resize(n);
    variables.velocities.resize(n);
    variables.clocks.resize(n * kClockSlots);
    // Carries the latest SPP clocks across epochs without SPP. With SPP at epochs 2 and 5 only,
    // epochs 0 to 4 start from epoch 2 and the later ones from epoch 5.
    std::array<double, kClockSlots> clock_buffer{};
    for (int k = 0; k < kClockSlots; ++k) {
        clock_buffer[k] = spp_clock(*first_spp->spp, k);
    }
    for (std::size_t i = 0; i < n; ++i) {
        pose_to_block(Pose3::from_matrix(t0 * epochs[i].lio_pose), variables.poses[i].data());
        // Rotates the velocity from map to ENU and on to ECEF, the frame in which the velocity
        // variables live.
        variables.velocities[i] = enu_from_ecef.transpose() * (r0 * epochs[i].lio_velocity);
        if (epochs[i].spp) {
            for (int k = 0; k < kClockSlots; ++k) {
                clock_buffer[k] = spp_clock(*epochs[i].spp, k);
            }
        }
        std::copy(clock_buffer.begin(), clock_buffer.end(), variables.clock(0, i));
    }

    std::vector<GraphFactor> base;
    // The clock slot a base factor belongs to (priors and inter-system factors), else -1.
    std::vector<int> base_slot;
    // Keeps base and base_slot the same length and order; the covariance step indexes both with
    // one counter.
    auto add_base = [&](GraphFactor factor, int slot) {
        base.push_back(std::move(factor));
        base_slot.push_back(slot);
    };
    Eigen::Matrix<double, 6, 1> prior_sigmas;
    // Rotation comes first, then translation. Rotation about x and y is held to 0.01 rad, while 3
    // rad about z and 100 m in position leave yaw and location to the measurements.
    prior_sigmas << 0.01, 0.01, 3.0, 100.0, 100.0, 100.0;
    add_base(make(std::make_unique<PosePriorFactor>(pose_from_block(variables.poses[0].data()), prior_sigmas),
                  {variables.poses[0].data()}),
             -1);
    for (int k = 0; k < kClockSlots; ++k) {
        // The sigma equals 0.01 s times the speed of light. It is weak, but it anchors a slot that
        // no measurement reads, which would otherwise be free to shift as a whole.
        add_base(make(std::make_unique<ScalarPriorFactor>(*variables.clock(k, 0), 2997924.58),
                      {variables.clock(k, 0)}),
                 k);
    }

    const std::vector<bool> jumps = clock_jump_flags(epochs);
    // Requires i >= 1, as it reads the epoch before i.
    auto interval = [&](std::size_t i) {
        return seconds_between(epochs[i - 1].satellites.time, epochs[i].satellites.time);
    };
    for (std::size_t i = 1; i < n; ++i) {
        // The motion from epoch i - 1 to i in the earlier body frame, which does not depend on
        // where the map was placed.
        const Pose3 step = Pose3::from_matrix(epochs[i - 1].lio_pose)
                               .inverse()
                               .compose(Pose3::from_matrix(epochs[i].lio_pose));
        Eigen::Matrix<double, 6, 1> sigmas;
        // Loose odometry lets the translation sigma grow with the distance moved, so satellite
        // data can bend the track. Otherwise 1e-5 rad and 1e-4 m per step keep its shape nearly
        // rigid.
        if (options_.loose_odometry) {
            const double r = options_.odometry_rotation_sigma_rad;
            const double s =
                step.translation.norm() * options_.odometry_sigma_per_m + options_.odometry_sigma_base_m;
            sigmas << r, r, r, s, s, s;
        } else {
            sigmas << 1e-5, 1e-5, 1e-5, 1e-4, 1e-4, 1e-4;
        }
        add_base(make(std::make_unique<PoseBetweenFactor>(step, sigmas),
                      {variables.poses[i - 1].data(), variables.poses[i].data()}),
                 -1);
        const double dt = interval(i);
        // A zero or negative interval would make the sigma below zero or NaN, so 1 s stands in for
        // it. The sigma grows with the square root of time: 4 s gives twice the value of 1 s.
        const double d = dt > kMinIntervalS ? dt : 1.0;
        for (int k = 1; k < kClockSlots; ++k) {
            add_base(make(std::make_unique<InterSystemBiasFactor>(options_.inter_system_bias_sigma * kC *
                                                                  std::sqrt(d)),
                          {variables.clock(k, i - 1), variables.clock(k, i), variables.clock(0, i - 1),
                           variables.clock(0, i)}),
                     k);
        }
        // The drift factor compares the clock change over two successive intervals, so neither may
        // contain a jump. With epoch 5 flagged, the factors for i = 5 and i = 6 are left out and i
        // = 7 has one again.
        if (i >= 2 && !jumps[i] && !jumps[i - 1] && interval(i - 1) > kMinIntervalS && dt > kMinIntervalS) {
            add_base(make(std::make_unique<ClockDriftFactor>(interval(i - 1), dt,
                                                             std::sqrt(dt) * options_.clock_drift_sigma * kC),
                          {variables.clock(0, i - 2), variables.clock(0, i - 1), variables.clock(0, i)}),
                     -1);
        }
    }

    std::vector<FactorEntry> entries;
    // Slot 0 counts as observed from the start because the inter-system factors of the other slots
    // refer to it, even when no measurement uses it directly.
    std::array<bool, kClockSlots> observed_slots{true, false, false, false, false, false};
    for (std::size_t i = 0; i < n; ++i) {
        const GnssSmootherEpoch& epoch = epochs[i];
        // Antenna position at the start pose. The Doppler factors take it as a constant, so their
        // line of sight does not follow the pose during optimisation.
        const Eigen::Vector3d a_i = antenna.antenna_position(pose_from_block(variables.poses[i].data()));
        const double dt = i >= 1 ? interval(i) : 0.0;
        for (const SatelliteObservation& o : epoch.satellites.observations) {
            // A min_cn0_dbhz of 0 or less turns the signal strength filter off.
            const auto slot = clock_slot(o.system);
            if (!slot || !is_usable_observation(o) ||
                (options_.min_cn0_dbhz > 0.0 && o.cn0_dbhz < options_.min_cn0_dbhz)) {
                continue;
            }
            const double sigma = std::sqrt(o.pseudorange_variance_m2) * options_.pseudorange_sigma_scale;
            entries.push_back({MeasurementKind::Pseudorange,
                               make(std::make_unique<PseudorangeFactorMetres>(
                                        o.pseudorange_m, vec(o.satellite_position), antenna, sigma),
                                    {variables.poses[i].data(), variables.clock(*slot, i)}, options_.huber_k),
                               sigma});
            ++result.pseudoranges;
            observed_slots[*slot] = true;
            // Doppler uses the clock change since the previous epoch, hence the need for i >= 1,
            // no jump and an interval within the limits. It reads slot 0 for each system, unlike
            // the pseudorange, which reads the slot of its own system.
            if (options_.use_doppler && i >= 1 && !jumps[i] && o.range_rate && std::isfinite(*o.range_rate) &&
                finite(o.satellite_velocity) && o.wavelength_m > 0.0 && dt > kMinIntervalS &&
                dt < kMaxDopplerIntervalS) {
                entries.push_back(
                    {MeasurementKind::Doppler,
                     make(std::make_unique<DopplerFactorMetres>(*o.range_rate, vec(o.satellite_position),
                                                                vec(o.satellite_velocity), a_i, dt,
                                                                options_.doppler_sigma_mps),
                          {variables.velocities[i].data(), variables.clock(0, i - 1), variables.clock(0, i)},
                          options_.huber_k),
                     options_.doppler_sigma_mps});
                ++result.dopplers;
            }
        }
        // Ties the velocity variable to the pose through the body-frame velocity, so epochs
        // without a usable Doppler still have a determined velocity. With Doppler off, no factor
        // reads the velocities and they never enter the problem.
        if (options_.use_doppler) {
            const Eigen::Matrix3d r = epoch.lio_pose.topLeftCorner<3, 3>();
            add_base(make(std::make_unique<LioVelocityFactor>(r.transpose() * epoch.lio_velocity,
                                                              enu_from_ecef.transpose(),
                                                              options_.lio_velocity_sigma_mps),
                          {variables.poses[i].data(), variables.velocities[i].data()}),
                     -1);
        }
        if (options_.use_tdcp && i >= 1) {
            const auto& prev = epochs[i - 1].satellites;
            for (const TdcpMeasurement& m :
                 pair_tdcp_measurements(prev.time, prev.observations, epoch.satellites.time,
                                        epoch.satellites.observations, TdcpLimits{1.5, 1.0, 0.003})) {
                const auto slot = clock_slot(m.system);
                // Writing the variance test as a negated comparison also rejects NaN.
                if (!slot || !std::isfinite(m.delta_range_m) || !(m.variance_m2 > 0.0)) {
                    continue;
                }
                const double sigma = std::sqrt(m.variance_m2);
                entries.push_back({MeasurementKind::Tdcp,
                                   make(std::make_unique<TdcpFactor>(m, antenna, sigma),
                                        {variables.poses[i - 1].data(), variables.poses[i].data(),
                                         variables.clock(*slot, i - 1), variables.clock(*slot, i)},
                                        options_.huber_k),
                                   sigma});
                ++result.tdcps;
                observed_slots[*slot] = true;
            }
        }
    }

    result.epochs = n;
    // TDCP and Doppler constrain changes between epochs, not absolute position, so without a
    // pseudorange only the priors would locate the track.
    if (result.pseudoranges == 0) {
        result.message = "GNSS smoother has no usable pseudorange";
        return result;
    }

    // Has to run before the first pass, while the variables still hold their start values.
    result.median_residual_before_m = median_abs_pseudorange_residual(entries);

    // Shared by every problem below, including the one for the covariance, so it must live until
    // the end of the function.
    PoseManifold pose_manifold;
    ceres::Solver::Options solver;
    solver.minimizer_type = ceres::TRUST_REGION;
    solver.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    solver.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    solver.initial_trust_region_radius = 1e4;
    solver.max_trust_region_radius = 1e16;
    solver.min_trust_region_radius = 1e-32;
    solver.min_relative_decrease = 1e-3;
    solver.min_lm_diagonal = 1e-6;
    solver.max_lm_diagonal = 1e32;
    solver.max_num_iterations = kMaxIterations;
    solver.function_tolerance = 1e-6;
    solver.num_threads = 2;
    solver.logging_type = ceres::SILENT;
    solver.minimizer_progress_to_stdout = false;

    try {
        // Each pass starts from the previous estimate and leaves out everything flagged so far.
        // The loop ends once a pass flags nothing new or max_passes is reached; entries flagged in
        // the last permitted pass have shaped the estimate but are left out of the RMS values and
        // the covariance.
        for (int pass = 0; pass < options_.max_passes; ++pass) {
            auto problem = build_problem(base, entries, variables, &pose_manifold);
            ceres::Solver::Summary summary;
            ceres::Solve(solver, problem.get(), &summary);
            // Thrown so that a solver failure leaves through the same handler as an exception
            // raised by Ceres.
            if (summary.termination_type == ceres::FAILURE) {
                throw std::runtime_error(summary.message);
            }
            // Ceres records the initial evaluation as an iteration of its own, so 12 records mean
            // 11 steps. converged is overwritten by each pass and so describes the last one.
            const int iterations = static_cast<int>(summary.iterations.size()) - 1;
            result.iterations += std::max(iterations, 0);
            result.converged = iterations < kMaxIterations;
            ++result.passes;
            bool flagged = false;
            for (FactorEntry& e : entries) {
                // Compares the error in sigmas: 9 m with a sigma of 2 m counts as 4.5.
                if (!e.outlier && std::abs(first_error(e.graph) / e.sigma) > options_.outlier_sigmas) {
                    e.outlier = true;
                    flagged = true;
                }
            }
            if (!flagged) {
                break;
            }
        }
    } catch (const std::exception& error) {
        result.message = std::string("GNSS smoother optimization failed: ") + error.what();
        return result;
    }

    result.median_residual_after_m = median_abs_pseudorange_residual(entries);
    double pr_sum = 0.0, tdcp_sum = 0.0;
    std::uint64_t pr_count = 0, tdcp_count = 0;
    for (const FactorEntry& e : entries) {
        const double r = first_error(e.graph);
        switch (e.kind) {
        case MeasurementKind::Pseudorange:
            // One flag per accepted pseudorange, in epoch and observation order. Skipped
            // observations have no flag, so a reader must apply the same filters to match flags to
            // satellites.
            result.pseudorange_outlier_flags.push_back(e.outlier);
            if (e.outlier) {
                ++result.pseudorange_outliers;
            } else {
                pr_sum += r * r;
                ++pr_count;
            }
            break;
        case MeasurementKind::Doppler:
            result.doppler_outliers += e.outlier ? 1 : 0;
            break;
        case MeasurementKind::Tdcp:
            if (e.outlier) {
                ++result.tdcp_outliers;
            } else {
                tdcp_sum += r * r;
                ++tdcp_count;
            }
            break;
        }
    }
    result.pseudorange_rms_m = pr_count ? std::sqrt(pr_sum / pr_count) : 0.0;
    result.tdcp_rms_m = tdcp_count ? std::sqrt(tdcp_sum / tdcp_count) : 0.0;

    double x = 0.0, y = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const Pose3 p = pose_from_block(variables.poses[j].data());
        const Eigen::Vector3d a = antenna.antenna_position(p);
        result.antenna_track_ecef.push_back({a.x(), a.y(), a.z()});
        // The rotation from map to ENU that this epoch implies. Adding up matrix terms instead of
        // angles avoids wrap-around at 180 degrees: a pure yaw of 30 degrees adds 1.732 to x and
        // 1.0 to y, and atan2 returns 30 degrees.
        const Eigen::Matrix3d m = p.rotation * epochs[j].lio_pose.topLeftCorner<3, 3>().transpose();
        x += m(0, 0) + m(1, 1);
        y += m(1, 0) - m(0, 1);
    }
    result.yaw_rad = std::atan2(y, x);
    const Eigen::Matrix3d r_yaw =
        Eigen::AngleAxisd(result.yaw_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // With yaw now fixed, the mean of the per-epoch offsets is the least-squares translation. The
    // final transform carries no tilt.
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    for (std::size_t j = 0; j < n; ++j) {
        t += pose_from_block(variables.poses[j].data()).translation -
             r_yaw * epochs[j].lio_pose.topRightCorner<3, 1>();
    }
    t /= static_cast<double>(n);
    result.enu_from_map.setIdentity();
    result.enu_from_map.topLeftCorner<3, 3>() = r_yaw;
    result.enu_from_map.topRightCorner<3, 1>() = t;

    try {
        // A clock slot no measurement reads is free up to its prior along a long chain; it leaves
        // the pose marginal unchanged but makes the factorisation numerically rank deficient, so
        // the marginal is taken without it.
        std::vector<bool> keep(base.size());
        for (std::size_t f = 0; f < base.size(); ++f) {
            keep[f] = base_slot[f] < 0 || observed_slots[base_slot[f]];
        }
        auto problem = build_problem(base, entries, variables, &pose_manifold, &keep);
        ceres::Covariance::Options covariance_options;
        covariance_options.num_threads = 2;
        ceres::Covariance covariance(covariance_options);
        // The pose in the middle of the track represents the whole; for five epochs that is index
        // 2.
        double* middle = variables.poses[n / 2].data();
        const std::vector<std::pair<const double*, const double*>> blocks{{middle, middle}};
        if (covariance.Compute(blocks, problem.get())) {
            // Row-major because Ceres writes covariance blocks in that layout.
            Eigen::Matrix<double, 6, 6, Eigen::RowMajor> c;
            if (covariance.GetCovarianceBlockInTangentSpace(middle, middle, c.data())) {
                // Tangent order is rotation 0 to 2, then translation 3 to 5, both in body axes.
                // Index 2 is therefore rotation about body z, and 3 and 4 are the x and y
                // translation, whose variances are added.
                result.yaw_sigma_rad = std::sqrt(c(2, 2));
                result.horizontal_sigma_m = std::sqrt(c(3, 3) + c(4, 4));
            }
        }
    } catch (const std::exception&) {
        // A failed covariance costs only the sigmas; the estimate itself is still returned as ok.
        result.yaw_sigma_rad = 0.0;
        result.horizontal_sigma_m = 0.0;
    }
    result.ok = true;
    return result;
}

// Accepts up to half of the pseudoranges as outliers: 5 of 10 passes, 6 of 10 does not. Doubling
// the outlier count avoids the rounding of an integer division.
bool smoother_result_acceptable(const GnssSmootherResult& result) {
    return result.ok && result.converged && result.pseudoranges > 0 &&
           2 * result.pseudorange_outliers <= result.pseudoranges;
}

// Sets the status to Aligned without looking at result.ok, so callers need to check
// smoother_result_acceptable first. Latitude and longitude change from radians to degrees, and
// inliers carries the number of epochs, not of measurements.
Georeference georeference_from_smoother(const GnssSmootherResult& result) {
    Georeference g;
    g.origin_latitude_deg = result.reference_geodetic[0] * 180.0 / std::numbers::pi;
    g.origin_longitude_deg = result.reference_geodetic[1] * 180.0 / std::numbers::pi;
    g.origin_height_m = result.reference_geodetic[2];
    g.result.status = AlignmentStatus::Aligned;
    g.result.yaw_rad = result.yaw_rad;
    g.result.translation_m = result.enu_from_map.topRightCorner<3, 1>();
    g.result.inliers = result.epochs;
    g.result.rms_m = result.pseudorange_rms_m;
    return g;
}

}  // namespace zavrin::gnss
