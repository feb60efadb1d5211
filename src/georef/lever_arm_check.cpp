/*
 * Estimates the antenna's horizontal lever arm from times when the sensor stood still at different
 * headings, and compares it with the configured one. check_lever_arm finds the still stretches,
 * moves them into ENU with the alignment, averages the fixes within each and passes them to a
 * weighted least-squares solve. The solve needs at least two stretches with clearly different
 * headings, so those checks come first and return early with a text saying what is lacking.
 * Results gather in one LeverArmCheck, which the solve both reads and fills.
 */
#include "georef/lever_arm_check.hpp"

#include <Eigen/Dense>

#include <cmath>
#include <iomanip>
#include <locale>
#include <numbers>
#include <sstream>

namespace zavrin::gnss {
namespace {

// The classic locale keeps a dot as the decimal mark whatever the global locale is.
std::string fixed6(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(6) << value;
    return out.str();
}

double wrap_angle(double a) {
    constexpr double pi = std::numbers::pi;
    // An infinite angle would keep the loops below running forever.
    if (!std::isfinite(a)) return a;
    while (a > pi) a -= 2.0 * pi;
    while (a < -pi) a += 2.0 * pi;
    return a;
}

double heading_of(const Eigen::Matrix4d& pose) {
    return std::atan2(pose(1, 0), pose(0, 0));
}

// The end index is exclusive and must exceed start. Headings are averaged as unit vectors because
// angles wrap: 179 and -179 degrees average to 180, not 0.
StaticStretch close_stretch(std::span<const TrajectorySample> samples, std::size_t start, std::size_t end) {
    StaticStretch s;
    s.start_s = samples[start].time_s;
    s.end_s = samples[end - 1].time_s;
    double sin_sum = 0.0, cos_sum = 0.0;
    for (std::size_t k = start; k < end; ++k) {
        s.position_m += samples[k].pose.topRightCorner<3, 1>();
        const double psi = heading_of(samples[k].pose);
        sin_sum += std::sin(psi);
        cos_sum += std::cos(psi);
    }
    s.position_m /= static_cast<double>(end - start);
    s.heading_rad = std::atan2(sin_sum, cos_sum);
    return s;
}

// Averages the stretch's fixes; false when it has none.
bool average_fixes(StaticStretch& s, std::span<const CheckFixRow> fixes, bool rtk_only) {
    double weight_sum = 0.0;
    Eigen::Vector3d weighted = Eigen::Vector3d::Zero();
    std::uint64_t count = 0;
    for (const CheckFixRow& f : fixes) {
        if (!f.usable || (rtk_only && !f.rtk) || f.time_s < s.start_s || f.time_s > s.end_s) continue;
        // The 1 mm floor keeps the weight finite when a sigma is zero.
        const double sigma = std::max(0.001, f.sigma_m);
        const double w = 1.0 / (sigma * sigma);
        weight_sum += w;
        weighted += w * f.enu_m;
        ++count;
    }
    if (count == 0) return false;
    // Inverse-variance mean: sigmas of 0.01 and 0.02 m weigh 10000 and 2500, for a combined sigma
    // of about 0.0089 m.
    s.fix_mean_m = weighted / weight_sum;
    s.fix_sigma_m = std::sqrt(1.0 / weight_sum);
    s.fix_count = count;
    return true;
}

// Takes the largest difference between two headings, measured the short way round, so the span
// cannot exceed 180: headings of 170 and -170 degrees are 20 apart.
double heading_span_deg(const std::vector<StaticStretch>& stretches) {
    double span = 0.0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        for (std::size_t j = i + 1; j < stretches.size(); ++j) {
            span = std::max(span, std::fabs(wrap_angle(stretches[i].heading_rad - stretches[j].heading_rad)));
        }
    }
    return span * 180.0 / std::numbers::pi;
}

// Fits fix minus body position = offset + R(heading) * lever arm, with the x and y of both as
// unknowns. The offset stays put as the sensor turns while the lever arm turns with it, which is
// what separates them. At headings 0 and 180 degrees, x differences of 0.30 and 0.10 m give an
// offset of 0.20 and a lever arm of 0.10. Equal headings would make the normal matrix singular,
// hence the span check before the call.
void solve(LeverArmCheck& check) {
    const std::size_t n = check.stretches.size();
    Eigen::MatrixXd a(2 * n, 4);
    Eigen::VectorXd b(2 * n), w(2 * n);
    for (std::size_t j = 0; j < n; ++j) {
        const StaticStretch& s = check.stretches[j];
        const double c = std::cos(s.heading_rad), sn = std::sin(s.heading_rad);
        a.row(2 * j) << 1.0, 0.0, c, -sn;
        a.row(2 * j + 1) << 0.0, 1.0, sn, c;
        const Eigen::Vector3d d = s.fix_mean_m - s.position_m;
        b(2 * j) = d.x();
        b(2 * j + 1) = d.y();
        w(2 * j) = w(2 * j + 1) = 1.0 / (s.fix_sigma_m * s.fix_sigma_m);
    }
    const Eigen::Matrix4d normal = a.transpose() * w.asDiagonal() * a;
    const Eigen::Matrix4d normal_inverse = normal.inverse();
    const Eigen::Vector4d x = normal_inverse * (a.transpose() * w.asDiagonal() * b);
    const Eigen::VectorXd r = b - a * x;
    const double weighted_sum = r.dot(w.asDiagonal() * r);
    // Two stretches give four equations for four unknowns, which leaves no residual to scale by,
    // so the fix sigmas stand alone. Four stretches leave 8 - 4 = 4 degrees of freedom.
    const double variance_factor = 2 * n > 4 ? weighted_sum / static_cast<double>(2 * n - 4) : 1.0;
    const Eigen::Matrix4d covariance = variance_factor * normal_inverse;

    check.translation_offset_m = {x(0), x(1)};
    check.estimated_lever_arm_m = {x(2), x(3)};
    check.estimated_sigma_m = {std::sqrt(std::max(0.0, covariance(2, 2))),
                               std::sqrt(std::max(0.0, covariance(3, 3)))};
    for (std::size_t j = 0; j < n; ++j) {
        check.stretches[j].residual_m = std::hypot(r(2 * j), r(2 * j + 1));
    }
    // Only x and y are compared, because turning about the vertical reveals nothing about antenna
    // height.
    check.horizontal_error_m = (check.estimated_lever_arm_m - check.configured_lever_arm_m.head<2>()).norm();
}

}  // namespace

std::vector<StaticStretch> find_static_stretches(std::span<const TrajectorySample> samples,
                                                 const LeverArmCheckLimits& limits) {
    std::vector<StaticStretch> stretches;
    if (samples.size() < 2) return stretches;
    bool open = false;
    std::size_t start = 0;
    // The end index is exclusive. Stretches that are too short are discarded, and a call with none
    // open does nothing, so the last call after the loop needs no test.
    const auto close_at = [&](std::size_t end) {
        if (open && samples[end - 1].time_s - samples[start].time_s >= limits.min_duration_s) {
            stretches.push_back(close_stretch(samples, start, end));
        }
        open = false;
    };
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double dt = samples[i].time_s - samples[i - 1].time_s;
        const double distance =
            (samples[i].pose.topRightCorner<3, 1>() - samples[i - 1].pose.topRightCorner<3, 1>()).norm();
        const double speed = dt > 1e-9 ? distance / dt : 0.0;
        if (speed <= limits.max_speed_mps) {
            if (!open) {
                open = true;
                // Speed belongs to the step between two samples, so the stretch begins at the
                // earlier one.
                start = i - 1;
            }
        } else {
            close_at(i);
        }
    }
    close_at(samples.size());
    return stretches;
}

LeverArmCheck check_lever_arm(std::span<const TrajectorySample> samples, std::span<const CheckFixRow> fixes,
                              const GeoreferenceResult& alignment,
                              const Eigen::Vector3d& configured_lever_arm_m,
                              const LeverArmCheckLimits& limits) {
    LeverArmCheck check;
    check.configured_lever_arm_m = configured_lever_arm_m;
    if (alignment.status != AlignmentStatus::Aligned) {
        check.text =
            "No valid georeference alignment: the map->ENU yaw is required to rotate the trajectory "
            "into the same frame as the GNSS fixes.";
        return check;
    }
    const Eigen::Matrix4d t = alignment.transform();
    for (const CheckFixRow& f : fixes) {
        // A single usable RTK fix anywhere limits the averaging to RTK fixes, so stretches holding
        // only other fixes drop out.
        check.rtk_only = check.rtk_only || (f.usable && f.rtk);
    }
    for (StaticStretch s : find_static_stretches(samples, limits)) {
        // The fixes are in ENU, so the position and the heading must both be brought there before
        // they are compared.
        s.position_m = (t * s.position_m.homogeneous()).head<3>();
        s.heading_rad = wrap_angle(alignment.yaw_rad + s.heading_rad);
        if (average_fixes(s, fixes, check.rtk_only)) check.stretches.push_back(s);
    }
    const std::size_t n = check.stretches.size();
    if (n < 2) {
        check.text = "Only " + std::to_string(n) + " static stretch(es) with GNSS fixes (need speed < " +
                     fixed6(limits.max_speed_mps) + " m/s for >= " + fixed6(limits.min_duration_s) +
                     " s). Operator: stop and hold a heading for 30 s, turn 180 deg, hold 30 s more (four "
                     "headings 90 deg apart is better than two).";
        return check;
    }
    check.heading_span_deg = heading_span_deg(check.stretches);
    if (!(check.heading_span_deg > limits.min_heading_span_deg)) {
        check.status = LeverArmCheckStatus::HeadingsTooClose;
        check.text = "Headings only span " + fixed6(check.heading_span_deg) + " deg (need > " +
                     fixed6(limits.min_heading_span_deg) +
                     " deg): a lever-arm error is not distinguishable from a georeference translation error "
                     "at similar headings. Operator: repeat the static-heading procedure with a bigger turn "
                     "(ideally 180 deg).";
        return check;
    }
    solve(check);
    check.status = LeverArmCheckStatus::Solved;
    check.text = "Solved from " + std::to_string(n) + " static stretches spanning " +
                 fixed6(check.heading_span_deg) + " deg of heading, using " +
                 (check.rtk_only ? "RTK fixed/float fixes only."
                                 : "all accepted fixes (no RTK fixed/float in this session).");
    return check;
}

}  // namespace zavrin::gnss
