#pragma once

// UDP over POSIX sockets for the Livox driver: discovery, commands and the point and IMU
// streams. Failures come back as false or an empty result; wording is left to the caller.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::gnss {

// An IPv4 address exactly as it stands in a socket address (network byte order) and a port in
// host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// One received datagram: the sender (address in network byte order, port in host byte order)
// and the payload, never empty; and how many datagrams the socket refused, its buffer full, that
// were not told before: since the one it received before (on a system that does not tell, 0).
struct UdpDatagram {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t refused_before = 0;
};

// Builds a network-order address from its octets, first octet first.
std::uint32_t ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// The octets of a network-order address, first octet first.
std::array<std::uint8_t, 4> ipv4_octets(std::uint32_t address);

// An owned IPv4 datagram socket; invalid when it holds none. Closing on destruction.
class UdpSocket {
public:
    UdpSocket() = default;
    explicit UdpSocket(int descriptor) : descriptor_(descriptor) {}
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool valid() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    void close();
    // The socket's count of datagrams it refused, as told so far (by the datagrams received, or
    // taken with `udp_take_refused`); the count since then is what the next one tells.
    std::uint32_t refused_so_far() const { return refused_so_far_; }
    void set_refused_so_far(std::uint32_t count) { refused_so_far_ = count; }

private:
    int descriptor_ = -1;
    std::uint32_t refused_so_far_ = 0;
};

// AF_INET / SOCK_DGRAM / IPPROTO_UDP, asking the kernel to tell with each datagram how many the
// socket refused so far (Linux's SO_RXQ_OVFL); invalid when the socket call fails.
UdpSocket open_udp_socket();

// Binds to `port` on every local IPv4 address; no address-reuse option, so a port in use fails.
bool udp_bind(UdpSocket& socket, std::uint16_t port);

// SO_BROADCAST on or off.
bool udp_set_broadcast(UdpSocket& socket, bool on);

// Requests an SO_RCVBUF of `bytes` (false without a call when bytes <= 0), reads the size back
// and, once per process, reports a warning (`report_warning`) when the kernel granted less,
// naming the net.core.rmem_max setting to raise. A capped buffer still counts as success.
bool udp_set_receive_buffer(UdpSocket& socket, int bytes);

// The receive buffer the kernel granted, in payload bytes (Linux reports twice the usable size
// for its bookkeeping; this returns the usable part). Empty for an invalid socket.
std::optional<int> udp_receive_buffer_size(const UdpSocket& socket);

// Waits with poll() up to `timeout_ms` (0 polls without waiting) and receives one datagram of
// at most 65,536 bytes. Empty on time-out, error, a zero-length datagram or an invalid socket.
std::optional<UdpDatagram> udp_receive(UdpSocket& socket, int timeout_ms);

// The datagrams the socket refused that no datagram received has told yet (Linux SO_MEMINFO's
// drop counter), taken now: the next datagram tells only those refused after this call. Refusals
// after the last datagram a sender sent are told by nothing else, and are lost with the socket
// unless taken before it closes. 0 for an invalid socket or a system that does not tell.
std::uint32_t udp_take_refused(UdpSocket& socket);

// One sendto of the whole span; true only when every byte went out.
bool udp_send(UdpSocket& socket, const Ipv4Endpoint& destination, std::span<const std::uint8_t> bytes);

// The local IPv4 address (network byte order) the system routes through to reach
// `destination`. A UDP connect selects the route without sending anything.
std::optional<std::uint32_t> local_address_for_route_to(const Ipv4Endpoint& destination);

// One IPv4 network of this computer: an interface's address and netmask, both in network byte
// order, and the interface's name.
struct Ipv4Network {
    std::string interface;
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};
// The IPv4 networks of the interfaces that are up; empty when the system cannot tell.
std::vector<Ipv4Network> host_ipv4_networks();

void close_udp_socket(UdpSocket& socket);
bool udp_is_open(const UdpSocket& socket);

}  // namespace zavrin::gnss
