/*
 * Produces the harness's synthetic sensor data: an analytic path gives pose, velocity,
 * acceleration and body rates at a given time, and the simulator turns them into noisy IMU samples
 * and ray-cast point packets. Both streams read the same path function, so the IMU data agree with
 * the motion that displaces the points. Times stay in seconds from the course start until toNs
 * adds the clock origin. One random generator serves both streams and carries on from slice to
 * slice, so the noise repeats only when the same slices are requested in the same order.
 */
#include "course.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zavrin::lio_harness {
namespace {

Eigen::Vector4d as4(const Waypoint& w) {
    return Eigen::Vector4d(w.position.x(), w.position.y(), w.position.z(), w.yaw);
}

// Stretches the timetable so that the last waypoint falls on duration_s. With a last time of 60
// and a duration of 30 the scale is 0.5: the waypoint at 44 s moves to 22 s and speeds double. The
// list must not be empty, nor its last time zero.
std::vector<Waypoint> scaled(std::vector<Waypoint> waypoints, double duration_s) {
    const double scale = duration_s / waypoints.back().time;
    for (Waypoint& w : waypoints) {
        w.time *= scale;
    }
    return waypoints;
}

}  // namespace

Course::Course(std::vector<Waypoint> waypoints, double sway) : waypoints_(std::move(waypoints)), sway_(sway) {
    const std::size_t n = waypoints_.size();
    tangents_.assign(n, Eigen::Vector4d::Zero());
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // An interior tangent is the slope between the two neighbours. For neighbours with x = 2
        // at 2 s and x = 6.5 at 10 s it is 4.5 / 8 = 0.5625 m/s. Yaw is differenced as a plain
        // number, so headings must run on past pi; a jump back to 0 would spin the path backwards.
        tangents_[i] = (as4(waypoints_[i + 1]) - as4(waypoints_[i - 1])) /
                       (waypoints_[i + 1].time - waypoints_[i - 1].time);
    }
}

Kinematics Course::at(double t) const {
    t = std::clamp(t, waypoints_.front().time, waypoints_.back().time);
    std::size_t i = 0;
    // Finds the last waypoint not later than t, but stops early enough to keep i + 1 valid. With
    // waypoints at 0, 2, 6 and 10 s, t = 8 gives i = 2, h = 4 and s = 0.5, and t = 10 gives i = 2
    // with s = 1. This needs at least two waypoints with increasing times, since h is a divisor.
    while (i + 2 < waypoints_.size() && waypoints_[i + 1].time <= t) {
        ++i;
    }
    const double h = waypoints_[i + 1].time - waypoints_[i].time;
    const double s = std::clamp((t - waypoints_[i].time) / h, 0.0, 1.0);
    const Eigen::Vector4d p0 = as4(waypoints_[i]);
    const Eigen::Vector4d p1 = as4(waypoints_[i + 1]);
    // Tangents are per second while s runs from 0 to 1, hence the factor h here and the divisions
    // by h and h * h below. Position and velocity are continuous across waypoints; acceleration
    // can step.
    const Eigen::Vector4d m0 = tangents_[i] * h;
    const Eigen::Vector4d m1 = tangents_[i + 1] * h;
    const double s2 = s * s;
    const double s3 = s2 * s;
    const Eigen::Vector4d value =
        (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1;
    const Eigen::Vector4d rate =
        ((6 * s2 - 6 * s) * p0 + (3 * s2 - 4 * s + 1) * m0 + (-6 * s2 + 6 * s) * p1 + (3 * s2 - 2 * s) * m1) /
        h;
    const Eigen::Vector4d accel =
        ((12 * s - 6) * p0 + (6 * s - 4) * m0 + (-12 * s + 6) * p1 + (6 * s - 2) * m1) / (h * h);

    // Walking sway: a bob in height and a gentle roll and pitch.
    const double wz = 2.0 * std::numbers::pi * 1.8;
    const double wr = 2.0 * std::numbers::pi * 0.9;
    const double wp = 2.0 * std::numbers::pi * 0.7;
    const double az = 0.02 * sway_;
    const double ar = 0.025 * sway_;
    const double ap = 0.02 * sway_;

    Kinematics k;
    k.position = value.head<3>() + Eigen::Vector3d(0, 0, az * std::sin(wz * t));
    // The bob's exact derivatives are added, so velocity and acceleration stay consistent with
    // position. At t = 0 the bob is at its fastest: with sway 1 it contributes 0.02 * 2 pi * 1.8,
    // about 0.226 m/s upwards.
    k.velocity = rate.head<3>() + Eigen::Vector3d(0, 0, az * wz * std::cos(wz * t));
    k.acceleration = accel.head<3>() + Eigen::Vector3d(0, 0, -az * wz * wz * std::sin(wz * t));
    const double yaw = value[3];
    const double yaw_rate = rate[3];
    const double roll = ar * std::sin(wr * t);
    const double roll_rate = ar * wr * std::cos(wr * t);
    const double pitch = ap * std::sin(wp * t + 1.0);
    const double pitch_rate = ap * wp * std::cos(wp * t + 1.0);
    k.rotation = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                 Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                 Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
    // These formulas hold for the yaw, pitch, roll product above, and reordering it would need new
    // ones. At zero roll and pitch they reduce to (roll_rate, pitch_rate, yaw_rate).
    k.angular_velocity =
        Eigen::Vector3d(roll_rate - yaw_rate * std::sin(pitch),
                        pitch_rate * std::cos(roll) + yaw_rate * std::cos(pitch) * std::sin(roll),
                        -pitch_rate * std::sin(roll) + yaw_rate * std::cos(pitch) * std::cos(roll));
    return k;
}

// The heading climbs to 2 pi and stays there rather than returning to 0, because the course
// interpolates yaw without wrapping.
Course room_and_corridor_course(double duration_s) {
    const double pi = std::numbers::pi;
    std::vector<Waypoint> w = {
        {0, {2, 4, 1.3}, 0},        {2, {2, 4, 1.3}, 0},          {6, {4, 3.2, 1.3}, -0.2},
        {10, {6.5, 2.8, 1.3}, 0.3}, {14, {7.5, 4.2, 1.3}, 1.2},   {18, {6, 6.0, 1.3}, 2.4},
        {22, {3.5, 4.8, 1.3}, 3.4}, {26, {3, 3.6, 1.3}, 4.6},     {30, {6, 4, 1.3}, 2 * pi},
        {36, {9, 4, 1.3}, 2 * pi},  {44, {15, 4, 1.3}, 2 * pi},   {52, {21, 4, 1.3}, 2 * pi},
        {58, {26, 4, 1.3}, 2 * pi}, {60, {26.5, 4, 1.3}, 2 * pi},
    };
    return Course(scaled(std::move(w), duration_s), 1.0);
}

// The listed times end at 48 s, so a duration of 96 s doubles them. The heading turns from 0 to pi
// near x = 6 before the path runs back to x = -11.
Course street_course(double duration_s) {
    const double pi = std::numbers::pi;
    std::vector<Waypoint> w = {
        {0, {-15, 0, 0}, 0},   {2, {-15, 0, 0}, 0},     {10, {-8, 1, 0}, 0.1}, {18, {0, 0, 0}, -0.1},
        {24, {5, -0.5, 0}, 0}, {28, {6, 0, 0}, pi / 2}, {32, {6, 0, 0}, pi},   {40, {-2, 0.5, 0}, pi},
        {46, {-10, 0, 0}, pi}, {48, {-11, 0, 0}, pi},
    };
    return Course(scaled(std::move(w), duration_s), 1.0);
}

// The course and world are held by reference and must outlive the simulator; the setup is copied.
SensorSimulator::SensorSimulator(const Course& course, const World& world, const SensorSetup& setup)
    : course_(course), world_(world), setup_(setup), rng_(setup.seed) {}

// Rounds to the nearest nanosecond, so a product just below a whole number is not cut down by one.
std::uint64_t SensorSimulator::toNs(double t) const {
    return setup_.time_origin_ns + static_cast<std::uint64_t>(std::llround(t * 1e9));
}

Eigen::Vector3d SensorSimulator::beamDirection(std::uint64_t index, double t) const {
    // Two counter-rotating prisms at incommensurate rates draw a rosette that never repeats;
    // six beams sit side by side and fire in turn.
    const double two_pi = 2.0 * std::numbers::pi;
    const std::uint64_t beam = index % 6;
    const double a = two_pi * 9.7 * t;
    const double b = -two_pi * 9.7 * 1.6180339887 * t;
    const double amplitude = 0.33;
    // The prisms swing each angle by up to 0.66 rad and the beam offset adds up to 0.03 (beam 0
    // gets -0.03, beam 5 gets +0.03). The total of 0.69 rad stays well below pi / 2, where the
    // tangent would blow up.
    const double ax = amplitude * (std::cos(a) + std::cos(b)) + 0.012 * (static_cast<double>(beam) - 2.5);
    const double ay = amplitude * (std::sin(a) + std::sin(b)) + 0.004 * (static_cast<double>(beam) - 2.5);
    return Eigen::Vector3d(1.0, std::tan(ax), std::tan(ay)).normalized();
}

domain::DecodedPoint SensorSimulator::simulatePoint(std::uint64_t index, double t) {
    // The pose is taken at this point's own time, so points of one packet carry the distortion of
    // the motion between them. The ray is cast in world axes, but the result is expressed in the
    // LiDAR frame of that instant.
    const Kinematics k = course_.at(t);
    Eigen::Matrix4d world_from_body = Eigen::Matrix4d::Identity();
    world_from_body.topLeftCorner<3, 3>() = k.rotation.toRotationMatrix();
    world_from_body.topRightCorner<3, 1>() = k.position;
    const Eigen::Matrix4d world_from_lidar = world_from_body * setup_.imu_from_lidar;
    const Eigen::Vector3d dir_lidar = beamDirection(index, t);
    const Eigen::Vector3d origin = world_from_lidar.topRightCorner<3, 1>();
    const Eigen::Vector3d dir_world = world_from_lidar.topLeftCorner<3, 3>() * dir_lidar;
    domain::DecodedPoint p;
    p.device_time_ns = toNs(t);
    p.host_time_ns = p.device_time_ns;
    const std::optional<WorldHit> hit = world_.cast(origin, dir_world, setup_.max_range);
    if (!hit) {
        p.reflectivity = 0;
        p.x = p.y = p.z = 0.0f;  // no return
        return p;
    }
    // Noise acts along the beam only. A miss has already returned without drawing a number, so a
    // change in the world's geometry also shifts the noise of later samples.
    const double range = hit->range + setup_.range_noise * unit_(rng_);
    const Eigen::Vector3d q = dir_lidar * range;
    p.x = static_cast<float>(q.x());
    p.y = static_cast<float>(q.y());
    p.z = static_cast<float>(q.z());
    p.reflectivity = hit->reflectivity;
    return p;
}

std::vector<SensorEvent> SensorSimulator::between(double from_s, double to_s) {
    std::vector<SensorEvent> events;
    // IMU samples.
    const double imu_dt = 1.0 / setup_.imu_rate_hz;
    // A density times the square root of the rate gives the per-sample deviation: 0.0005 at 200 Hz
    // is about 0.0071 rad/s.
    const double gyro_sigma = setup_.gyro_noise_density * std::sqrt(setup_.imu_rate_hz);
    const double accel_sigma = setup_.accel_noise_density * std::sqrt(setup_.imu_rate_hz);
    // Samples sit on a grid counted from the course start, so adjoining slices share one
    // numbering: at 200 Hz a slice from 0.5 s begins at i = 100. The small tolerance stops a
    // quotient just above 100 from skipping to 101. from_s must not be negative, as the index is
    // unsigned.
    for (auto i = static_cast<std::uint64_t>(std::ceil(from_s / imu_dt - 1e-9));; ++i) {
        const double t = static_cast<double>(i) * imu_dt;
        if (t >= to_s) {
            break;
        }
        const Kinematics k = course_.at(t);
        // An accelerometer senses acceleration plus the reaction to gravity, turned into body
        // axes, so a level sensor at rest reads positive gravity on z.
        const Eigen::Vector3d force =
            k.rotation.conjugate() * (k.acceleration + Eigen::Vector3d(0, 0, domain::kGravityMps2)) +
            setup_.accel_bias;
        const Eigen::Vector3d rate = k.angular_velocity + setup_.gyro_bias;
        SensorEvent e;
        e.is_imu = true;
        e.time_ns = toNs(t);
        e.imu.device_time_ns = e.time_ns;
        e.imu.host_time_ns = e.time_ns;
        for (int a = 0; a < 3; ++a) {
            e.imu.gyro[a] = rate[a] + gyro_sigma * unit_(rng_);
            e.imu.accel[a] = force[a] + accel_sigma * unit_(rng_);
        }
        events.push_back(std::move(e));
    }
    // Point packets; a packet is delivered at the time of its last point.
    const double point_dt = 1.0 / setup_.point_rate_hz;
    const auto first = static_cast<std::uint64_t>(std::ceil(from_s / point_dt - 1e-9));
    const auto last = static_cast<std::uint64_t>(std::ceil(to_s / point_dt - 1e-9));
    // Packets are cut from the slice start, so the last may be short: 0.5 s at 40 kHz is 20000
    // points, or 208 packets of 96 and one of 32. points_per_packet must be above zero for the
    // loop to advance.
    for (std::uint64_t start = first; start < last; start += setup_.points_per_packet) {
        SensorEvent e;
        const std::uint64_t end = std::min<std::uint64_t>(last, start + setup_.points_per_packet);
        e.points.reserve(end - start);
        for (std::uint64_t i = start; i < end; ++i) {
            domain::DecodedPoint p = simulatePoint(i, static_cast<double>(i) * point_dt);
            if (p.reflectivity != 0 || p.x != 0.0f || p.y != 0.0f || p.z != 0.0f) {
                e.points.push_back(p);
            }
            // Set for misses too, so the packet's time is that of its last firing even if that
            // point was dropped. A packet of misses alone is not delivered.
            e.time_ns = toNs(static_cast<double>(i) * point_dt);
        }
        if (!e.points.empty()) {
            events.push_back(std::move(e));
        }
    }
    // Stable order keeps an IMU sample ahead of a packet with the same time, because the samples
    // were appended first.
    std::stable_sort(events.begin(), events.end(),
                     [](const SensorEvent& a, const SensorEvent& b) { return a.time_ns < b.time_ns; });
    return events;
}

}  // namespace zavrin::lio_harness
