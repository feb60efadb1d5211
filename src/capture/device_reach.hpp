#pragma once

// What the capture tells of a LiDAR it cannot record: one that took the connection and whose
// data never reach this computer, and one the driver gave up on, named by its code and address,
// with the address this computer needs when the device lies on none of its networks.

#include "livox_avia/live_avia_config.hpp"
#include "platform/udp_socket.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zavrin::capture {

// "the Livox Avia accepted the connection, but none of its data reached this computer on UDP
// ports 57000 (points) and 57001 (IMU): a firewall on this computer most likely drops them".
std::string data_not_reaching_text(std::uint16_t data_port, std::uint16_t imu_port);

// "Livox Avia 3WEDH7600101621 at 192.168.1.199", leaving out what the driver does not know.
std::string device_identity_text(const std::string& broadcast_code, const livox_avia::DeviceEndpoint& device);

// Empty when `device` lies on one of `networks`. Otherwise "192.168.1.199 is on none of this
// computer's networks (192.168.0.50/24 on eth0): give the adapter the Avia is cabled to an
// address in 192.168.1.0/24, such as 192.168.1.50, netmask 255.255.255.0"; loopback networks
// are not listed. The device's own netmask is not known: the Avia's factory network is a /24.
std::string off_network_text(const livox_avia::DeviceEndpoint& device,
                             const std::vector<gnss::Ipv4Network>& networks);

// The sentence's first letter in upper case.
std::string capitalized(std::string text);

}  // namespace zavrin::capture
