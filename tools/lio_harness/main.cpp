// Runs the LiDAR-inertial estimator over a simulated course and writes the estimated and true
// trajectories in TUM format.
//
//   zavrin-lio-harness [--world rooms|ply FILE] [--seconds S] [--rate HZ] [--profile N] [--scans] [--out
//   PREFIX]
//
// The real-time factor it prints counts the odometry's work (the estimator calls, its parallel
// loops and the background freeing of replaced maps), not the simulator; `--rate 240000` is the
// Avia's first-return rate.

#include "harness_run.hpp"

#include "platform/usable_cpus.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zavrin::lio_harness;

// Parses the options, builds the chosen world, runs the estimator through it with run_course, then
// splits the scan records into an estimated and a true trajectory and writes one file for each.
// Returns 2 for a wrong argument, 1 when the PLY file cannot be read or a trajectory cannot be
// written, and 0 otherwise.
int main(int argc, char** argv) {
    std::string world_kind = "rooms";
    std::string ply_path;
    double seconds = 60.0;
    std::string prefix = "lio_harness";
    double point_rate = 40'000.0;
    int profile = 0;
    bool list_scans = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 < argc test, falls through to the
        // final branch and ends in the usage text.
        if (arg == "--world" && i + 1 < argc) {
            world_kind = argv[++i];
            if (world_kind == "ply" && i + 1 < argc) {
                ply_path = argv[++i];
            }
        } else if (arg == "--seconds" && i + 1 < argc) {
            // strtod gives 0 for text that is not a number, so "--seconds abc" becomes 0.0 and is
            // refused by the range check below.
            seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--rate" && i + 1 < argc) {
            point_rate = std::strtod(argv[++i], nullptr);
        } else if (arg == "--profile" && i + 1 < argc) {
            profile = std::atoi(argv[++i]);
        } else if (arg == "--scans") {
            list_scans = true;
        } else if (arg == "--out" && i + 1 < argc) {
            prefix = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--world rooms|ply FILE] [--seconds S] [--rate HZ] [--profile N] "
                         "[--scans] [--out PREFIX]\n",
                         argv[0]);
            return 2;
        }
    }
    // Written as a negated range so that NaN, which strtod accepts as "nan", is refused too: its
    // comparisons are all false, and the negation turns that into the error branch.
    if (!(point_rate >= 1000.0 && point_rate <= 1e6)) {
        std::fprintf(stderr, "--rate must lie in [1000, 1e6] points per second\n");
        return 2;
    }
    if (!(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "--seconds must lie in (0, 3600]\n");
        return 2;
    }

    // The odometry's parallel loops from the processors this run may use (taskset, CPU quota).
    const zavrin::platform::SharedPoolLimit shared_pool_limit;
    // The rate is set after rig_options has filled the options, so that the command line value is
    // the one that holds.
    HarnessOptions options = rig_options(seconds, profile);
    options.sensor.point_rate_hz = point_rate;

    HarnessReport report;
    // The world name is checked only here, after the numeric options, so a bad rate is reported
    // before an unknown world.
    if (world_kind == "ply") {
        std::string error;
        auto points = load_ply_points(ply_path, error);
        if (!points) {
            std::fprintf(stderr, "cannot read %s: %s\n", ply_path.c_str(), error.c_str());
            return 1;
        }
        // The points are moved into the world, which owns them from here on. A disc radius of 0.15
        // m gives grid cells of max(0.5, 0.45) = 0.5 m.
        const SurfelWorld world(std::move(*points), 0.15);
        report = run_course(street_course(std::min(seconds, 48.0)), world, options);
    } else if (world_kind == "rooms") {
        const BoxWorld world = room_and_corridor();
        // The course is built with a fixed 60.0 whatever --seconds says; the requested length
        // reaches this run through the options.
        report = run_course(room_and_corridor_course(60.0), world, options);
    } else {
        std::fprintf(stderr, "unknown world '%s'\n", world_kind.c_str());
        return 2;
    }

    std::vector<StampedPose> estimate;
    std::vector<StampedPose> truth;
    // Scans without IMU coverage or dropped from a full queue are left out of both lists together,
    // so row i of the estimate and row i of the truth carry the same time.
    for (const ScanRecord& s : report.scans) {
        if (s.status == zavrin::slam::ScanStatus::NoImuCoverage ||
            s.status == zavrin::slam::ScanStatus::DroppedQueueFull) {
            continue;
        }
        estimate.push_back({s.time_s, s.pose});
        truth.push_back({s.time_s, s.truth});
    }
    if (list_scans) {
        // One line per scan: time, outcome, status, update figures and the position error.
        for (const ScanRecord& s : report.scans) {
            // The difference of the two translation columns, with no alignment applied. This
            // listing also includes the scans left out of the trajectory files.
            const Eigen::Vector3d d = s.pose.topRightCorner<3, 1>() - s.truth.topRightCorner<3, 1>();
            std::printf(
                "%8.3f outcome %d status %d corr %6llu resid %.4f obs %.3f iter %llu map %d  err %+.3f %+.3f "
                "%+.3f\n",
                s.time_s, static_cast<int>(s.outcome), static_cast<int>(s.status),
                static_cast<unsigned long long>(s.correspondences), s.mean_residual, s.observability,
                static_cast<unsigned long long>(s.iterations), s.map_updated ? 1 : 0, d.x(), d.y(), d.z());
        }
    }
    std::string error;
    // The estimate is written first; if that fails, the truth file is not attempted.
    if (!write_tum(prefix + "_estimate.tum", estimate, error) ||
        !write_tum(prefix + "_truth.tum", truth, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The outcome counts are read by index, so their order must match the labels: 0 tracked, 1
    // inserted, 2 coasting, 3 relocalised, 4 new segment.
    std::printf(
        "scans %zu  ATE rms %.4f m (unaligned %.4f m, max %.4f m)  outcomes tracked %llu inserted %llu "
        "coasting %llu relocalised %llu new-segment %llu  wall %.1f s  estimator %.1f s  work cpu %.1f s  "
        "real-time factor %.2f (simulator not counted)\n",
        report.scans.size(), report.ate_rms, report.ate_rms_unaligned, report.ate_max,
        static_cast<unsigned long long>(report.outcome_counts[0]),
        static_cast<unsigned long long>(report.outcome_counts[1]),
        static_cast<unsigned long long>(report.outcome_counts[2]),
        static_cast<unsigned long long>(report.outcome_counts[3]),
        static_cast<unsigned long long>(report.outcome_counts[4]), report.wall_seconds,
        report.estimator_seconds, report.work_cpu_seconds, report.real_time_factor());
    return 0;
}
