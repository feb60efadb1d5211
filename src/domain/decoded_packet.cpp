/*
 * Turns a decoded IMU reading into the sample in double precision that the odometry filter takes.
 */
#include "domain/decoded_packet.hpp"

namespace zavrin::domain {

ImuSample to_imu_sample(const ImuReading& reading) {
    ImuSample sample;
    sample.device_time_ns = reading.device_time_ns;
    sample.host_time_ns = reading.host_time_ns;
    sample.time_base = reading.time_base;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        sample.gyro[axis] = static_cast<double>(reading.gyro[axis]);
        // Widened before the multiplication, so the product is computed in double: 1 g gives 9.81.
        sample.accel[axis] = static_cast<double>(reading.accel[axis]) * kGravityMps2;
    }
    return sample;
}

}  // namespace zavrin::domain
