#include "slam/lio_odometry.hpp"

#include "slam/state_history.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zavrin::slam {
namespace {

constexpr std::uint64_t kMapPointsPerVoxel = 20;

std::uint64_t seconds_to_ns(double seconds) {
    if (!(seconds > 0.0)) {
        return 0;
    }
    if (!(seconds < 1.8e10)) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(seconds * 1e9);
}

Eigen::Quaterniond rotated(const Eigen::Matrix3d& r, const Eigen::Quaterniond& q) {
    Eigen::Quaterniond out(Eigen::Matrix3d(r * q.toRotationMatrix()));
    out.normalize();
    return out;
}

}  // namespace

std::size_t SurfaceKeyHash::operator()(const SurfaceKey& key) const noexcept {
    std::uint64_t h = hash_key_component(key.nx);
    h = fold_key_hash(h, hash_key_component(key.ny));
    h = fold_key_hash(h, hash_key_component(key.nz));
    h = fold_key_hash(h, hash_key_component(key.offset));
    return static_cast<std::size_t>(h);
}

LioOdometry::LioOdometry(const LioConfig& config)
    : params(config),
      map_insert_voxel_size(config.scan_voxel_size),
      filter(config),
      map(config.map_voxel_size, kMapPointsPerVoxel),
      assembly_(config.scan_period_ns, config.max_pending_scans) {}

void LioOdometry::addImu(const domain::ImuSample& sample) {
    const std::uint64_t last = filter.state.time_ns;
    if (last != 0) {
        if (sample.device_time_ns <= last) {
            return;
        }
        const double gap = static_cast<double>(sample.device_time_ns - last) * 1e-9;
        if (gap > params.imu_gap_limit) {
            const std::uint64_t half_limit = seconds_to_ns(params.imu_gap_limit * 0.5);
            const std::uint64_t bridged_to =
                sample.device_time_ns > half_limit ? sample.device_time_ns - half_limit : 0;
            if (gap >= params.reinit_arm_gap) {
                restartAcrossGap(bridged_to);
                reinit_deadline_ns = sample.device_time_ns + seconds_to_ns(params.reinit_window);
            } else {
                propagateTo(bridged_to);
            }
        }
    }
    if (!filter.predict(sample)) {
        return;  // a reading with a non-finite value is not a sample
    }
    last_gyro = Vector3d(sample.gyro[0], sample.gyro[1], sample.gyro[2]);
    holdWhileNoScanPlaces(sample.device_time_ns);
    appendHistories();
}

// The IMU alone carries the pose for a few seconds (a scan refused, a stream that paused), but
// beyond the time after which a new segment starts it tells nothing of where the rig is: a
// velocity off by centimetres a second, integrated over the minutes in which a mapper that is
// behind leaves points out or every scan fails, ran a still rig kilometres away, and every new
// segment was then started out there. Past that time the rig is held where it was, at rest, and
// turning only as the gyro says; the next scan is looked for there against the map.
void LioOdometry::holdWhileNoScanPlaces(std::uint64_t t) {
    if (last_map_update_ns == 0 || t <= last_map_update_ns + seconds_to_ns(params.new_segment_after)) {
        held_position.reset();
        return;
    }
    if (!held_position) {
        held_position = filter.state.position;
    }
    filter.state.position = *held_position;
    filter.state.velocity.setZero();
}

void LioOdometry::propagateTo(std::uint64_t t) {
    const std::uint64_t last = filter.state.time_ns;
    if (last == 0 || t <= last) {
        return;
    }
    imu_only_seconds += static_cast<double>(t - last) * 1e-9;
    domain::ImuSample m;
    m.device_time_ns = t;
    m.host_time_ns = 0;
    m.time_base = 2;
    const Vector3d rate = last_gyro.value_or(filter.state.gyro_bias);
    const Vector3d force = filter.state.rotation.toRotationMatrix().transpose() * (-filter.state.gravity) +
                           filter.state.accel_bias;
    for (int i = 0; i < 3; ++i) {
        m.gyro[i] = rate[i];
        m.accel[i] = force[i];
    }
    filter.predict(m);
    appendHistories();
}

// Over a gap this long nothing tells how the rig moved: carrying the velocity across it would
// put the next scans metres from where they were taken, and each would then match the copy of
// the scene it was itself inserted as. Tracking starts over where the rig was left, at rest and
// with the covariance of a fresh start, so that a velocity loosened by the gap cannot run off
// along what the next scans constrain weakly. The next scan is then either found there against
// the map built so far, or it starts a new segment (placeAfterGap).
void LioOdometry::restartAcrossGap(std::uint64_t t) {
    const std::uint64_t last = filter.state.time_ns;
    if (last == 0 || t <= last) {
        return;
    }
    imu_only_seconds += static_cast<double>(t - last) * 1e-9;
    LioState held = filter.state;
    held.time_ns = t;
    held.velocity.setZero();
    filter.reset(held);
    gap_restart_pending = true;
    appendHistories();
}

void LioOdometry::appendHistories() {
    deskew_history.push_back(filter.state);
    trajectory_history.push_back(filter.state);
    boundHistories();
}

// Scans trim the histories when they register; this bound holds when none does (LiDAR silent,
// or every scan failing), keeping what the queued scans can still need.
void LioOdometry::boundHistories() {
    const std::uint64_t keep_ns = std::max<std::uint64_t>(
        1'000'000'000, (params.max_pending_scans + 2) * params.scan_period_ns + params.max_imu_lag_ns);
    const std::uint64_t now = filter.state.time_ns;
    if (now <= keep_ns || deskew_history.empty() || deskew_history.front().time_ns >= now - keep_ns) {
        return;
    }
    trimHistories(now - keep_ns);
}

void LioOdometry::trimHistories(std::uint64_t s) {
    auto older = [s](const LioState& state) { return state.time_ns < s; };
    // Both histories are time-ascending, so the records to drop form a prefix.
    deskew_history.erase(deskew_history.begin(),
                         std::find_if_not(deskew_history.begin(), deskew_history.end(), older));
    trajectory_history.erase(trajectory_history.begin(),
                             std::find_if_not(trajectory_history.begin(), trajectory_history.end(), older));
}

std::optional<LioState> LioOdometry::stateAt(std::uint64_t t) const {
    return interpolate_state(trajectory_history, t);
}

FilterSnapshot LioOdometry::saveFilter() const {
    return FilterSnapshot{filter.state, filter.prior_state, filter.covariance, filter.prior_covariance,
                          filter.lidar_information};
}

void LioOdometry::restoreFilter(const FilterSnapshot& snapshot) {
    filter.state = snapshot.state;
    filter.prior_state = snapshot.prior_state;
    filter.covariance = snapshot.covariance;
    filter.prior_covariance = snapshot.prior_covariance;
    filter.lidar_information = snapshot.lidar_information;
}

Eigen::Matrix4d LioOdometry::imuPose() const {
    return state_pose(filter.state);
}

double LioOdometry::covarianceEigenMeasure() const {
    const Eigen::Matrix3d block = filter.covariance.topLeftCorner<3, 3>();
    if (!block.allFinite()) {
        return 0.0;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(block, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) {
        return 0.0;
    }
    return std::sqrt(std::max(0.0, solver.eigenvalues()(2)));
}

Eigen::Matrix<double, 6, 6> LioOdometry::poseInformation() const {
    using namespace error_index;
    const Eigen::Matrix3d r = filter.state.rotation.toRotationMatrix();
    const Matrix25d& p = filter.covariance;
    Eigen::Matrix<double, 6, 6> c;
    c.topLeftCorner<3, 3>() = r.transpose() * p.block<3, 3>(kPosition, kPosition) * r;
    c.topRightCorner<3, 3>() = r.transpose() * p.block<3, 3>(kPosition, kRotation);
    c.bottomLeftCorner<3, 3>() = c.topRightCorner<3, 3>().transpose();
    c.bottomRightCorner<3, 3>() = p.block<3, 3>(kRotation, kRotation);
    c = (0.5 * (c + c.transpose())).eval();
    if (c.allFinite()) {
        const Eigen::LLT<Eigen::Matrix<double, 6, 6>> llt(c);
        if (llt.info() == Eigen::Success) {
            const Eigen::Matrix<double, 6, 6> inverse = llt.solve(Eigen::Matrix<double, 6, 6>::Identity());
            if (inverse.allFinite()) {
                return inverse;
            }
        }
    }
    Eigen::Matrix<double, 6, 6> fallback = Eigen::Matrix<double, 6, 6>::Identity();
    const double sigma = covarianceEigenMeasure();
    if (sigma > 1e-4) {
        for (int i = 0; i < 3; ++i) {
            fallback(i, i) = 1.0 / (sigma * sigma);
        }
    }
    return fallback;
}

void LioOdometry::applyLoopCorrection(const Eigen::Matrix4d& correction, VoxelMap rebuilt) {
    const Eigen::Matrix3d rc = correction.topLeftCorner<3, 3>();
    const Vector3d tc = correction.topRightCorner<3, 1>();
    LioState corrected = filter.state;
    corrected.rotation = rotated(rc, corrected.rotation);
    corrected.position = rc * corrected.position + tc;
    corrected.velocity = rc * corrected.velocity;
    corrected.gravity = rc * corrected.gravity;
    filter.reanchor(corrected, rc, 0.0, 0.0);
    for (std::vector<LioState>* history : {&deskew_history, &trajectory_history}) {
        for (LioState& record : *history) {
            record.rotation = rotated(rc, record.rotation);
            record.position = rc * record.position + tc;
            record.velocity = rc * record.velocity;
        }
    }
    VoxelMap old = std::move(map);
    map = std::move(rebuilt);
    if (!releaser_) {
        releaser_ = std::make_unique<MapReleaseThread>();
    }
    releaser_->release(std::move(old));
    crop_centre = corrected.position;
    last_insert_position = corrected.position;
}

void LioOdometry::drainReleasedMaps() {
    if (releaser_) {
        releaser_->drain();
    }
}

void LioOdometry::resetToState(const LioState& s) {
    LioState start = s;
    const Eigen::Matrix3d extrinsic = params.imu_from_lidar.topLeftCorner<3, 3>();
    start.imu_from_lidar_rotation = Eigen::Quaterniond(extrinsic).normalized();
    start.imu_from_lidar_translation = params.imu_from_lidar.topRightCorner<3, 1>();
    filter.reset(start);
    gap_restart_pending = false;
    deskew_history.clear();
    trajectory_history.clear();
    deskew_history.push_back(start);
    trajectory_history.push_back(start);
}

std::vector<Vector3d> transform_points(std::span<const Vector3d> points, const Eigen::Matrix4d& pose) {
    const Eigen::Matrix3d r = pose.topLeftCorner<3, 3>();
    const Vector3d t = pose.topRightCorner<3, 1>();
    std::vector<Vector3d> out;
    out.reserve(points.size());
    for (const Vector3d& p : points) {
        out.push_back(r * p + t);
    }
    return out;
}

double median_of(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

VoxelMap build_voxel_map(std::span<const Vector3d> points, double voxel_size, double cell,
                         const Vector3d& centre, double half) {
    VoxelMap out(voxel_size, kMapPointsPerVoxel);
    const double inv = cell > 0.0 ? 1.0 / cell : 0.0;
    constexpr std::int64_t kLimit = (std::int64_t{1} << 20) - 1;
    std::unordered_set<std::uint64_t> cells;
    for (const Vector3d& p : points) {
        const Vector3d o = p - centre;
        if (!o.allFinite()) {
            continue;
        }
        if (half > 0.0 && (std::abs(o.x()) > half || std::abs(o.y()) > half || std::abs(o.z()) > half)) {
            continue;
        }
        if (inv > 0.0) {
            const Vector3d scaled = (o * inv).array().floor();
            // Checked in floating point before any conversion to an integer.
            if (std::abs(scaled.x()) > kLimit || std::abs(scaled.y()) > kLimit ||
                std::abs(scaled.z()) > kLimit) {
                continue;
            }
            auto field = [](double v) {
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(v) + (1 << 20));
            };
            const std::uint64_t code =
                (field(scaled.x()) << 42) | (field(scaled.y()) << 21) | field(scaled.z());
            if (!cells.insert(code).second) {
                continue;
            }
        }
        out.insert(p);
    }
    return out;
}

}  // namespace zavrin::slam
