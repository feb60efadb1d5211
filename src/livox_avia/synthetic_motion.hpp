#pragma once

#include <cstdint>

namespace zavrin::livox_avia {

struct YawProfile {
    double angle_rad = 0.0;
    double rate_rad_s = 0.0;
    double acceleration_rad_s2 = 0.0;
};

// Yaw at motion time t (s): at rest until 0, then a smoothstep ramp of the rate from 0 to
// final_rate over ramp_s seconds, then a constant rate. The angle is the rate's integral and
// the acceleration its derivative, so the IMU stream matches the poses exactly.
YawProfile yaw_profile(double motion_time_s, double final_rate_rad_s, double ramp_s);

struct RigPose {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double yaw_rad = 0.0;
};

// The rig drives a circle of the given radius through the origin, tangent to the x axis at
// the start and turning left.
RigPose rig_pose_at(const YawProfile& yaw, double turn_radius_m, double sensor_height_m);

}  // namespace zavrin::livox_avia
