/*
 * Feeds simulated sensor data to the LiDAR-inertial estimator, pairs each returned pose with the
 * true pose at the scan's time, and scores accuracy and computing cost. A run seeds the estimator
 * from the truth, pushes events through it slice by slice, destroys it, and only then closes the
 * CPU account and computes the errors. Wall and CPU time inside estimator calls are gathered
 * separately so that simulation can be taken out of the cost. A separate writer stores
 * trajectories as text.
 */
#include "harness_run.hpp"

#include "spatial/icp.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <memory>

namespace zavrin::lio_harness {

namespace {

// A failed reading gives 0. If the CPU clocks fail throughout, the work figure is 0 as well and
// the real-time factor rests on the estimator's wall time.
double cpu_seconds(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) {
        return 0.0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

slam::LioConfig harness_config(const SensorSetup& sensor) {
    slam::LioConfig config = slam::lio_config_from_rig(sensor.imu_from_lidar, Eigen::Matrix4d::Identity());
    return config;
}

HarnessOptions rig_options(double duration_s, int capture_profile) {
    HarnessOptions o;
    // The extrinsic must be set before harness_config reads it, so that simulator and estimator
    // share the same mounting.
    o.sensor.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04, 0.02, -0.05);
    o.config = harness_config(o.sensor);
    // Applied last, because assigning the config afterwards would discard the overrides.
    slam::apply_lio_profile_overrides(o.config, capture_profile);
    o.duration_s = duration_s;
    return o;
}

HarnessReport run_course(const Course& course, const World& world, const HarnessOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const double process_cpu_started = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_cpu_started = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    double thread_cpu_in_estimator = 0.0;
    HarnessReport report;
    SensorSimulator simulator(course, world, options.sensor);
    // Held by pointer so that the run can destroy it before the final CPU reading.
    auto owned_estimator = std::make_unique<slam::LioEstimator>(options.config);
    slam::LioEstimator& estimator = *owned_estimator;

    const Kinematics start = course.at(0.0);
    slam::LioState initial;
    initial.rotation = start.rotation;
    initial.position = start.position;
    // Not zero on a swaying course: the height bob is already moving at t = 0.
    initial.velocity = start.velocity;
    // A stationary initialisation measures the gyro bias as the mean rate at rest.
    initial.gyro_bias = options.sensor.gyro_bias;
    initial.time_ns = simulator.toNs(0.0);
    estimator.initialise(initial);

    const double origin_s = static_cast<double>(options.sensor.time_origin_ns) * 1e-9;
    auto record = [&](std::vector<slam::ScanResult>&& results) {
        for (slam::ScanResult& r : results) {
            ScanRecord s;
            // The origin is subtracted in integers before conversion, which keeps nanosecond
            // detail that a large absolute time could lose in a double. The difference is
            // unsigned, so a scan must not predate the origin.
            s.time_s = static_cast<double>(r.scan_time_ns - options.sensor.time_origin_ns) * 1e-9;
            s.status = r.status;
            s.outcome = r.outcome;
            s.registered = r.registered;
            s.correspondences = r.correspondences;
            s.mean_residual = r.mean_residual;
            s.observability = r.observability;
            s.iterations = r.iterations;
            s.map_updated = r.map_updated;
            s.segment = r.segment;
            s.pose = r.pose;
            // Truth is taken at the scan's own time, not at that of the event whose call returned
            // it, since either an IMU sample or a packet can yield results.
            const Kinematics truth = course.at(s.time_s);
            s.truth.topLeftCorner<3, 3>() = truth.rotation.toRotationMatrix();
            s.truth.topRightCorner<3, 1>() = truth.position;
            report.scans.push_back(s);
        }
    };
    (void)origin_s;
    using Clock = std::chrono::steady_clock;
    Clock::duration in_estimator{};
    // Wraps one estimator call and adds up its wall time and this thread's CPU time. Recording the
    // results happens after the clocks are read and is not charged to the estimator.
    const auto timed = [&](auto&& call) {
        const auto begin = Clock::now();
        const double cpu_begin = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        auto results = call();
        thread_cpu_in_estimator += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_begin;
        in_estimator += Clock::now() - begin;
        return results;
    };

    // The next t is the same sum as this slice's end, so slices meet without gap or overlap;
    // slice_s must be positive. Work done by before_slice is not counted in estimator_seconds.
    for (double t = 0.0; t < options.duration_s; t += options.slice_s) {
        if (options.before_slice) {
            options.before_slice(t, estimator);
        }
        for (SensorEvent& e : simulator.between(t, std::min(options.duration_s, t + options.slice_s))) {
            // A packet carries the time of its last firing, so the drop tests keep or withhold it
            // whole, even when it straddles the edge of an outage.
            const double event_s = static_cast<double>(e.time_ns - options.sensor.time_origin_ns) * 1e-9;
            if (options.drop_all && options.drop_all(event_s)) {
                continue;
            }
            if (e.is_imu) {
                // The initial state already stands at the course start, so the sample at exactly
                // that time is skipped and only later ones are fed.
                if (e.imu.device_time_ns > initial.time_ns) {
                    record(timed([&] { return estimator.addImu(e.imu); }));
                }
                continue;
            }
            if (options.drop_points && options.drop_points(event_s)) {
                continue;
            }
            record(timed([&] { return estimator.addScan(e.points); }));
        }
    }

    // The estimator's end joins its map-freeing thread, whose work belongs to the run.
    owned_estimator.reset();
    // What this thread spent outside the timed calls is mainly simulation. If the process used 50
    // s and this thread 30 s, 12 of them in the estimator, then 18 s are outside and 32 s remain
    // as work, including other threads. The floor at zero absorbs small mismatches between clock
    // readings.
    const double thread_cpu_outside =
        cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_cpu_started - thread_cpu_in_estimator;
    report.work_cpu_seconds =
        std::max(0.0, cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_started - thread_cpu_outside);

    for (const ScanRecord& s : report.scans) {
        if (s.status == slam::ScanStatus::NoImuCoverage || s.status == slam::ScanStatus::DroppedQueueFull) {
            ++report.unregistered;
            continue;
        }
        // The outcome indexes the five-entry array directly, so its values must stay below 5. A
        // scan can count both here and as unregistered; those skipped above have no outcome
        // counted.
        ++report.outcome_counts[static_cast<std::size_t>(s.outcome)];
        if (!s.registered) {
            ++report.unregistered;
        }
    }
    trajectory_error(report.scans, report.ate_rms, report.ate_rms_unaligned, report.ate_max);
    report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.estimator_seconds = std::chrono::duration<double>(in_estimator).count();
    report.course_seconds = options.duration_s;
    return report;
}

// Fits one rigid transform from estimate to truth with equal weights, then measures what remains.
// An estimate off by a constant 0.1 m scores 0 aligned and 0.1 unaligned. Unregistered scans count
// too, unless their status excludes them.
void trajectory_error(const std::vector<ScanRecord>& scans, double& aligned_rms, double& unaligned_rms,
                      double& aligned_max) {
    std::vector<Eigen::Vector3d> estimate;
    std::vector<Eigen::Vector3d> truth;
    for (const ScanRecord& s : scans) {
        if (s.status == slam::ScanStatus::NoImuCoverage || s.status == slam::ScanStatus::DroppedQueueFull) {
            continue;
        }
        estimate.push_back(s.pose.topRightCorner<3, 1>());
        truth.push_back(s.truth.topRightCorner<3, 1>());
    }
    aligned_rms = unaligned_rms = aligned_max = 0.0;
    // With nothing to compare, all three figures stay zero, so zero can also mean that no scan was
    // scored.
    if (estimate.empty()) {
        return;
    }
    const std::vector<double> weights(estimate.size(), 1.0);
    const slam::Isometry3d align = slam::fit_rigid_transform(estimate, truth, weights);
    double sum = 0.0;
    double sum_raw = 0.0;
    for (std::size_t i = 0; i < estimate.size(); ++i) {
        const double e = (align * estimate[i] - truth[i]).norm();
        sum += e * e;
        aligned_max = std::max(aligned_max, e);
        sum_raw += (estimate[i] - truth[i]).squaredNorm();
    }
    aligned_rms = std::sqrt(sum / static_cast<double>(estimate.size()));
    unaligned_rms = std::sqrt(sum_raw / static_cast<double>(estimate.size()));
}

bool write_tum(const std::filesystem::path& path, const std::vector<StampedPose>& poses, std::string& error) {
    // The temporary file sits beside the target, so the rename stays within one directory. A
    // failure leaves an existing target as it was, though the partial file may remain.
    std::filesystem::path temp = path;
    temp += ".partial";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) {
            error = "cannot create " + temp.string();
            return false;
        }
        out << std::fixed << std::setprecision(9);
        for (const StampedPose& p : poses) {
            const Eigen::Quaterniond q(Eigen::Matrix3d(p.pose.topLeftCorner<3, 3>()));
            out << p.time_s << ' ' << p.pose(0, 3) << ' ' << p.pose(1, 3) << ' ' << p.pose(2, 3) << ' '
                << q.x() << ' ' << q.y() << ' ' << q.z() << ' ' << q.w() << '\n';
        }
        // Flushing first brings errors in buffered output to light before the check. The enclosing
        // block then closes the stream ahead of the rename.
        out.flush();
        if (!out) {
            error = "cannot write " + temp.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot rename " + temp.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace zavrin::lio_harness
