/*
 * Wraps IPv4 datagram sockets in free functions that work on a UdpSocket, the sole owner of its
 * descriptor. A socket is opened, given its options and bound, and then receives or sends; the
 * calls test valid() first and give failure back as a value. The kernel's running count of refused
 * datagrams comes in by two routes, as control data beside a received datagram and through
 * SO_MEMINFO, and both are measured against the one count kept in UdpSocket, so that a loss is
 * told once. Nothing locks that count, so receiving and taking refusals on one socket must not run
 * at the same time.
 */
#include "platform/udp_socket.hpp"

#include "platform/warnings.hpp"

#include <arpa/inet.h>
#ifdef __linux__
#include <linux/sock_diag.h>
#endif
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zavrin::gnss {

namespace {

// An IPv4 UDP payload is at most 65,507 bytes (65,535 less 20 of IP header and 8 of UDP header),
// so a datagram is not cut short by this size.
constexpr std::size_t kReceiveBufferBytes = 65536;

// Only the port is converted here: the address must already be in network byte order, as
// Ipv4Endpoint holds it.
sockaddr_in make_socket_address(std::uint32_t network_address, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = network_address;
    address.sin_port = htons(port);
    return address;
}

// The kernel keeps twice the requested size to cover its own bookkeeping and reports that.
int usable_receive_bytes(int reported) {
#ifdef __linux__
    // A request for 1,000,000 is kept as 2,000,000 and comes back from here as 1,000,000, so it
    // compares directly with the size asked for.
    return reported / 2;
#else
    return reported;
#endif
}

void log_receive_buffer_cap_once(int requested, int granted) {
    static std::atomic<bool> logged{false};
    // The exchange sets the flag and returns its old value in one step, so of two threads arriving
    // together just one warns. The flag is the process's, not the socket's.
    if (logged.exchange(true)) {
        return;
    }
    const std::string wanted = std::to_string(requested);
    platform::report_warning("[udp] the kernel capped a UDP receive buffer at " + std::to_string(granted) +
                             " bytes (" + wanted + " requested); raise net.core.rmem_max to at least " +
                             wanted + " (sysctl -w net.core.rmem_max=" + wanted + ") so bursts are not lost");
}

// The socket's count of refused datagrams as the kernel handed it with a datagram; it hands none
// while the count is 0.
std::uint32_t refused_count(const msghdr& message) {
#ifdef SO_RXQ_OVFL
    // The casts satisfy the macro's parameter types; the message is not modified.
    for (const cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(header))) {
        // cmsg_len counts the entry's header too, so it is compared with CMSG_LEN; a shorter entry
        // would not hold the four bytes copied below.
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL &&
            header->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            std::uint32_t count = 0;
            std::memcpy(&count, CMSG_DATA(header), sizeof count);
            return count;
        }
    }
#endif
    return 0;
}

// What a count read now adds to the one already told. The counts are the kernel's 32-bit counter
// and wrap; one taken from the socket before a datagram queued earlier is read stands ahead of
// that datagram's, which then adds nothing.
std::uint32_t refused_since(UdpSocket& socket, std::uint32_t count) {
    // The subtraction wraps modulo 2^32 and is read as signed, so the order survives a counter
    // wrap: with 4294967294 told, a count of 3 is 5 ahead. With 10 told by SO_MEMINFO and 7 on a
    // datagram queued earlier, it gives -3 and nothing is added.
    const auto ahead = static_cast<std::int32_t>(count - socket.refused_so_far());
    if (ahead <= 0) {
        return 0;
    }
    // The told count moves only forward here; going back to an older one would tell the same
    // refusals twice.
    socket.set_refused_so_far(count);
    return static_cast<std::uint32_t>(ahead);
}

}  // namespace

std::uint32_t ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t octets[4] = {a, b, c, d};
    std::uint32_t address = 0;
    std::memcpy(&address, octets, sizeof address);
    return address;
}

std::array<std::uint8_t, 4> ipv4_octets(std::uint32_t address) {
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &address, sizeof address);
    return octets;
}

UdpSocket::~UdpSocket() {
    close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : descriptor_(other.descriptor_), refused_so_far_(other.refused_so_far_) {
    // The source must give up the descriptor, or both destructors would close the same number, the
    // second time perhaps after it had been reused.
    other.descriptor_ = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // A self-move would otherwise close the socket it is meant to keep.
    if (this != &other) {
        close();
        descriptor_ = other.descriptor_;
        // The count belongs to the kernel socket behind the descriptor, so the two move together;
        // paired with another socket it would hide or invent losses.
        refused_so_far_ = other.refused_so_far_;
        other.descriptor_ = -1;
    }
    return *this;
}

void UdpSocket::close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        // Makes a second close(), or the destructor after it, do nothing.
        descriptor_ = -1;
    }
}

UdpSocket open_udp_socket() {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes.
    UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
#ifdef SO_RXQ_OVFL
    // A refused datagram never reaches the host: told, it counts as lost wherever it fell. A
    // kernel that cannot tell leaves the count at 0.
    const int on = 1;
    if (socket.valid()) {
        ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    }
#endif
    return socket;
}

bool udp_bind(UdpSocket& socket, std::uint16_t port) {
    if (!socket.valid()) {
        return false;
    }
    const sockaddr_in address = make_socket_address(htonl(INADDR_ANY), port);
    return ::bind(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool udp_set_broadcast(UdpSocket& socket, bool on) {
    if (!socket.valid()) {
        return false;
    }
    const int value = on ? 1 : 0;
    return ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}

bool udp_set_receive_buffer(UdpSocket& socket, int bytes) {
    if (!socket.valid() || bytes <= 0) {
        return false;
    }
    if (::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        return false;
    }
    // setsockopt succeeds even when the kernel caps the request, so only reading the size back
    // shows it. If that read fails, the result is still true and no warning is given.
    const std::optional<int> granted = udp_receive_buffer_size(socket);
    if (granted && *granted < bytes) {
        log_receive_buffer_cap_once(bytes, *granted);
    }
    return true;
}

std::optional<int> udp_receive_buffer_size(const UdpSocket& socket) {
    if (!socket.valid()) {
        return std::nullopt;
    }
    int reported = 0;
    socklen_t length = sizeof reported;
    if (::getsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVBUF, &reported, &length) != 0) {
        return std::nullopt;
    }
    return usable_receive_bytes(reported);
}

std::optional<UdpDatagram> udp_receive(UdpSocket& socket, int timeout_ms) {
    if (!socket.valid()) {
        return std::nullopt;
    }
    pollfd waiting{socket.descriptor(), POLLIN, 0};
    // A negative time-out would make poll() wait without end, so it is turned into 0. An
    // interrupted wait is not resumed, so an empty result can come before the time is up.
    const int ready = ::poll(&waiting, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready <= 0 || (waiting.revents & POLLIN) == 0) {
        return std::nullopt;
    }
    // One buffer per thread: the streaming loop receives thousands of datagrams a second.
    thread_local std::uint8_t buffer[kReceiveBufferBytes];
    sockaddr_in sender{};
    iovec payload{buffer, sizeof buffer};
    // Room for the one control entry requested, the 32-bit refused count, aligned as a cmsghdr
    // because the CMSG macros read the header in place.
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A datagram poll() announced can be gone by now, as when Linux drops it for a bad checksum;
    // MSG_DONTWAIT then returns at once where a blocking read would outlast the time-out.
    const ssize_t received = ::recvmsg(socket.descriptor(), &message, MSG_DONTWAIT);
    // Leaving here does not touch the told count, so refusals reported with a zero-length datagram
    // are told by the next one that carries a payload.
    if (received <= 0 || sender.sin_family != AF_INET) {
        return std::nullopt;
    }
    UdpDatagram datagram;
    datagram.address = sender.sin_addr.s_addr;
    datagram.port = ntohs(sender.sin_port);
    // Copied out because the next receive on this thread overwrites the buffer.
    datagram.bytes.assign(buffer, buffer + received);
    datagram.refused_before = refused_since(socket, refused_count(message));
    return datagram;
}

std::uint32_t udp_take_refused(UdpSocket& socket) {
#if defined(__linux__) && defined(SO_MEMINFO)
    if (!socket.valid()) {
        return 0;
    }
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    // The kernel writes back how much it filled. A kernel with fewer counters may stop short of
    // the drop counter, whose entry would then be just the initial zero.
    if (::getsockopt(socket.descriptor(), SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
        return 0;
    }
    return refused_since(socket, memory[SK_MEMINFO_DROPS]);
#else
    (void)socket;
    return 0;
#endif
}

bool udp_send(UdpSocket& socket, const Ipv4Endpoint& destination, std::span<const std::uint8_t> bytes) {
    if (!socket.valid()) {
        return false;
    }
    const sockaddr_in address = make_socket_address(destination.address, destination.port);
    const ssize_t sent = ::sendto(socket.descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The sign is tested first, since -1 cast to size_t would be a huge number.
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

std::optional<std::uint32_t> local_address_for_route_to(const Ipv4Endpoint& destination) {
    UdpSocket probe = open_udp_socket();
    if (!probe.valid()) {
        return std::nullopt;
    }
    const sockaddr_in target = make_socket_address(destination.address, destination.port);
    // Fails when no route leads to the destination. The probe is closed on each return path by its
    // destructor.
    if (::connect(probe.descriptor(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return std::nullopt;
    }
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(probe.descriptor(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        local.sin_family != AF_INET) {
        return std::nullopt;
    }
    return local.sin_addr.s_addr;
}

std::vector<Ipv4Network> host_ipv4_networks() {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return {};
    }
    std::vector<Ipv4Network> networks;
    // An interface with several IPv4 addresses has one entry for each, and so gives several
    // networks of the same name.
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null tests must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        Ipv4Network network;
        // The name is copied into the string, because freeifaddrs below releases the whole list.
        network.interface = entry->ifa_name != nullptr ? entry->ifa_name : "";
        network.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        network.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        networks.push_back(std::move(network));
    }
    ::freeifaddrs(interfaces);
    return networks;
}

void close_udp_socket(UdpSocket& socket) {
    socket.close();
}

bool udp_is_open(const UdpSocket& socket) {
    return socket.valid();
}

}  // namespace zavrin::gnss
