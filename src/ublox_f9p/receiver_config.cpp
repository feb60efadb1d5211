/*
 * Translates GNSS settings into the driver's own configuration and driver states into text; both
 * functions are stateless.
 */
#include "ublox_f9p/receiver_config.hpp"

namespace zavrin::ublox_f9p {
namespace {

// Clamps first, because a direct cast would turn -1 into 4294967295.
std::uint32_t non_negative(std::int32_t value) {
    return value > 0 ? static_cast<std::uint32_t>(value) : 0u;
}

}  // namespace

ReceiverConfig make_receiver_config(const gnss::GnssSettings& settings) {
    ReceiverConfig config;
    config.port = settings.port;
    config.baud_rate = non_negative(settings.baudRate);
    config.rate_hz = non_negative(settings.rateHz);
    config.configure_receiver = settings.configureReceiver;
    config.set_measurement_rate = settings.setMeasurementRate;
    return config;
}

const char* receiver_state_name(ReceiverState state) {
    // Without a default label, compilers can warn about a state left out here; a value outside the
    // enumeration falls through to "unknown".
    switch (state) {
    case ReceiverState::Idle:
        return "idle";
    case ReceiverState::SearchingDevice:
        return "searching";
    case ReceiverState::Opening:
        return "opening";
    case ReceiverState::Configuring:
        return "configuring";
    case ReceiverState::Streaming:
        return "streaming";
    case ReceiverState::Failed:
        return "failed";
    }
    return "unknown";
}

}  // namespace zavrin::ublox_f9p
