#include "import/ros2_bag/imu_units.hpp"

#include "domain/decoded_packet.hpp"
#include "import/ros2_bag/ros2_messages.hpp"
#include "mcap/reader.hpp"

#include <cmath>

namespace zavrin::ros2_bag {

void detect_imu_accel_units(const std::filesystem::path& storage_file, const std::string& topic,
                            ImportResult& result) {
    mcap::Reader reader;
    if (!reader.open(storage_file).ok()) return;
    double sum = 0.0;
    int count = 0;
    // The reader has no way to stop early: once the sample is full, later messages are passed by.
    reader.read_messages(
        [&](const mcap::MessageView& view) {
            if (count >= kImuUnitSampleSize || view.channel.topic != topic) return;
            const ImuMessage imu = read_imu_message(view.message.data.data(), view.message.data.size());
            if (!imu.valid) return;
            const Vector3& a = imu.linear_acceleration;
            const double magnitude = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
            // A reading that is not a number says nothing about the unit.
            if (!std::isfinite(magnitude)) return;
            sum += magnitude;
            ++count;
        },
        [](const mcap::Status&) {});
    reader.close();
    if (count == 0) return;
    result.imu_accel_mean = sum / count;
    if (result.imu_accel_mean >= 0.5 && result.imu_accel_mean <= 2.0) {
        result.imu_accel_units = ImuAccelUnits::g;
    } else if (result.imu_accel_mean >= 4.905 && result.imu_accel_mean <= 19.62) {
        result.imu_accel_units = ImuAccelUnits::metres_per_s2;
    } else {
        result.imu_accel_units = ImuAccelUnits::unknown;
    }
}

double imu_scale_to_g(ImuAccelUnits units) {
    return units == ImuAccelUnits::g ? 1.0 : 1.0 / domain::kGravityMps2;
}

}  // namespace zavrin::ros2_bag
