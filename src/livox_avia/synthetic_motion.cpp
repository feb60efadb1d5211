/*
 * Gives the rig's yaw and position in closed form from the time alone, so instants can be asked
 * for in any order.
 */
#include "livox_avia/synthetic_motion.hpp"

#include <cmath>

namespace zavrin::livox_avia {

YawProfile yaw_profile(double motion_time_s, double final_rate_rad_s, double ramp_s) {
    const double t = motion_time_s;
    const double w = final_rate_rad_s;
    const double ramp = ramp_s;
    if (t <= 0.0) {
        return {};
    }
    // Tested before the division by the ramp, so a ramp of 0 never divides. At the ramp's end both
    // branches give half of ramp times rate: 4 s to 0.25 rad/s is 0.5 rad.
    if (t >= ramp) {
        return {(t - ramp + 0.5 * ramp) * w, w, 0.0};
    }
    const double s = t / ramp;
    const double s2 = s * s;
    return {(s2 * s - 0.5 * s2 * s2) * w * ramp, (3.0 * s2 - 2.0 * s2 * s) * w,
            (6.0 * s - 6.0 * s2) * w / ramp};
}

RigPose rig_pose_at(const YawProfile& yaw, double turn_radius_m, double sensor_height_m) {
    const double a = yaw.angle_rad;
    return {turn_radius_m * std::sin(a), turn_radius_m * (1.0 - std::cos(a)), sensor_height_m, a};
}

}  // namespace zavrin::livox_avia
