/*
 * Builds the user-facing sentences about a Livox Avia whose data does not arrive: a likely
 * firewall, the device's identity, or an adapter on the wrong network. Addresses are split into
 * octets for printing and packed into host order for mask comparison. No state is kept between
 * calls, so each result follows from the arguments.
 */
#include "capture/device_reach.hpp"

#include <bit>
#include <cctype>

namespace zavrin::capture {

namespace {

using Octets = std::array<std::uint8_t, 4>;

std::string dotted(const Octets& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) +
           "." + std::to_string(octets[3]);
}

// Host byte order, the first octet in the top byte, so masks compare and count as written.
std::uint32_t host_order(const Octets& octets) {
    // Each octet is widened before the shift; otherwise it would promote to signed int, and 192 <<
    // 24 does not fit there.
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
}

std::uint32_t host_order(std::uint32_t network_order) {
    return host_order(gnss::ipv4_octets(network_order));
}

bool is_loopback(std::uint32_t host_address) {
    return (host_address >> 24) == 127;
}

}  // namespace

std::string data_not_reaching_text(std::uint16_t data_port, std::uint16_t imu_port) {
    return "the Livox Avia accepted the connection, but none of its data reached this computer on UDP "
           "ports " +
           std::to_string(data_port) + " (points) and " + std::to_string(imu_port) +
           " (IMU): a firewall on this computer most likely drops them";
}

std::string device_identity_text(const std::string& broadcast_code,
                                 const livox_avia::DeviceEndpoint& device) {
    std::string text = "Livox Avia";
    if (!broadcast_code.empty()) text += " " + broadcast_code;
    if (device.known) text += " at " + dotted(device.address);
    return text;
}

// An empty result means there is nothing to report: the device's address is unknown, or one of the
// networks contains it.
std::string off_network_text(const livox_avia::DeviceEndpoint& device,
                             const std::vector<gnss::Ipv4Network>& networks) {
    if (!device.known) return {};
    const std::uint32_t target = host_order(device.address);
    std::string listed;
    for (const gnss::Ipv4Network& network : networks) {
        const std::uint32_t address = host_order(network.address);
        const std::uint32_t mask = host_order(network.netmask);
        if ((address & mask) == (target & mask)) return {};
        // Skipped only after the match above, so a device at a loopback address still counts as
        // reachable.
        if (is_loopback(address)) continue;
        listed += (listed.empty() ? "" : ", ") + dotted(gnss::ipv4_octets(network.address)) + "/" +
                  std::to_string(std::popcount(mask)) +
                  (network.interface.empty() ? std::string() : " on " + network.interface);
    }
    Octets subnet = device.address;
    subnet[3] = 0;
    Octets suggested = device.address;
    // Keeps the suggestion off the device's own address: a device ending in .50 yields .51.
    suggested[3] = device.address[3] == 50 ? 51 : 50;
    return dotted(device.address) + " is on none of this computer's networks (" +
           (listed.empty() ? std::string("it has none but loopback") : listed) +
           "): give the adapter the Avia is cabled to an address in " + dotted(subnet) + "/24, such as " +
           dotted(suggested) + ", netmask 255.255.255.0";
}

std::string capitalized(std::string text) {
    // toupper is undefined for negative values other than EOF, which a plain char may hold.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace zavrin::capture
