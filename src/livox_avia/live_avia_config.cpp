#include "livox_avia/live_avia_config.hpp"

namespace zavrin::livox_avia {

LiveAviaConfig make_live_avia_config(const DeviceSettings& settings, const DeviceEndpoint& last_device) {
    LiveAviaConfig config;
    config.data_port = settings.data_port;
    config.imu_port = settings.imu_port;
    config.discovery_timeout_ms = settings.discovery_timeout_ms;
    config.broadcast_code = trim_spaces(settings.broadcast_code);
    if (const auto host_ip = parse_dotted_quad(settings.host_ip_text)) {
        config.host_ip = *host_ip;
        config.host_ip_set = true;
    }
    config.return_mode = settings.return_mode;
    config.scan_pattern = settings.scan_pattern;
    config.last_device_ip = last_device.address;
    config.last_device_known = last_device.known;
    return config;
}

}  // namespace zavrin::livox_avia
