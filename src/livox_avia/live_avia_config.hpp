#pragma once

// The LiDAR driver's configuration, made from the operator's device settings.

#include "domain/device_settings.hpp"

#include <cstdint>
#include <string>

namespace zavrin::livox_avia {

struct LiveAviaConfig {
    std::uint16_t data_port = 57000;
    std::uint16_t imu_port = 57001;
    std::int32_t discovery_timeout_ms = 10000;
    std::string broadcast_code;  // trimmed; empty accepts any device
    Ipv4Octets host_ip{};
    bool host_ip_set = false;
    Ipv4Octets last_device_ip{};
    bool last_device_known = false;
    ReturnMode return_mode = ReturnMode::First;
    ScanPattern scan_pattern = ScanPattern::Flower;
};

// The device a previous LiDAR source was connected to.
struct DeviceEndpoint {
    Ipv4Octets address{};
    bool known = false;
};

// The driver configuration; the caller validates first.
LiveAviaConfig make_live_avia_config(const DeviceSettings& settings, const DeviceEndpoint& last_device);

}  // namespace zavrin::livox_avia
