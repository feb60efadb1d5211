// UDP helpers on the loopback network only.

#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::gnss {
namespace {

using Clock = std::chrono::steady_clock;

const std::uint32_t kLoopback = ipv4_address(127, 0, 0, 1);

// Binds to port 0 (the system picks a free one) and returns the port it got.
std::uint16_t bind_any_port(UdpSocket& socket) {
    // A fatal ASSERT returns without a value and so cannot stand in a function that returns a
    // port. A failed bind is recorded here and the caller carries on.
    EXPECT_TRUE(udp_bind(socket, 0));
    sockaddr_in local{};
    // getsockname reads this as the room available and overwrites it with the size used, so it
    // must be set before the call.
    socklen_t length = sizeof local;
    EXPECT_EQ(::getsockname(socket.descriptor(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    // The kernel stores the port in network byte order. Port 5000 is the bytes 13 88, which a
    // little-endian machine would read as 34835 without the conversion.
    return ntohs(local.sin_port);
}

// Cuts to whole milliseconds, so 119.9 ms counts as 119. The steady clock keeps changes of the
// wall clock out of the result.
long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(Ipv4Address, OctetsStandFirstOctetFirstAsInASocketAddress) {
    const std::uint32_t address = ipv4_address(192, 168, 1, 50);
    // inet_pton writes network byte order, so the comparison holds on any machine: the bytes are
    // C0 A8 01 32, which a little-endian one sees as 0x3201A8C0.
    in_addr expected{};
    ASSERT_EQ(::inet_pton(AF_INET, "192.168.1.50", &expected), 1);
    EXPECT_EQ(address, expected.s_addr);
    const auto octets = ipv4_octets(address);
    EXPECT_EQ(octets, (std::array<std::uint8_t, 4>{192, 168, 1, 50}));
}

TEST(UdpSocket, DatagramRoundTripCarriesSenderAddressPortAndBytes) {
    UdpSocket receiver = open_udp_socket();
    UdpSocket sender = open_udp_socket();
    ASSERT_TRUE(udp_is_open(receiver));
    const std::uint16_t receiver_port = bind_any_port(receiver);
    // The sender is bound as well, so that its port is known and can be compared with the one the
    // datagram reports.
    const std::uint16_t sender_port = bind_any_port(sender);

    // The zero inside the payload shows that the bytes are carried by count and not as text that
    // ends at a zero.
    const std::vector<std::uint8_t> bytes{0xAA, 0x01, 0x00, 0xFF};
    ASSERT_TRUE(udp_send(sender, {kLoopback, receiver_port}, bytes));
    const auto datagram = udp_receive(receiver, 1000);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->address, kLoopback);
    EXPECT_EQ(datagram->port, sender_port);
    EXPECT_EQ(datagram->bytes, bytes);
}

TEST(UdpSocket, LargestDatagramArrivesWhole) {
    UdpSocket receiver = open_udp_socket();
    UdpSocket sender = open_udp_socket();
    const std::uint16_t port = bind_any_port(receiver);
    // The largest UDP payload over IPv4: 65535 bytes less 20 for the IP header and 8 for the UDP
    // header.
    std::vector<std::uint8_t> bytes(65507);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the value modulo 256, so i = 37 gives 259 and is stored as 3. As 7 is
        // odd, the pattern repeats only after 256 bytes, and a cut or shifted copy would differ.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_TRUE(udp_send(sender, {kLoopback, port}, bytes));
    const auto datagram = udp_receive(receiver, 1000);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes, bytes);
}

TEST(UdpSocket, OversizedDatagramIsNotReportedAsSent) {
    UdpSocket sender = open_udp_socket();
    const std::vector<std::uint8_t> bytes(70000);
    // 70000 bytes exceed the 65507 a datagram can carry, so the send itself fails and no receiver
    // is needed on the port.
    EXPECT_FALSE(udp_send(sender, {kLoopback, 9}, bytes));
}

TEST(UdpSocket, ZeroLengthDatagramGivesNothing) {
    UdpSocket receiver = open_udp_socket();
    UdpSocket sender = open_udp_socket();
    const std::uint16_t port = bind_any_port(receiver);
    ASSERT_TRUE(udp_send(sender, {kLoopback, port}, {}));
    // An empty datagram is valid UDP and its send succeeds, yet the result here is the same empty
    // optional that a timeout gives. A caller cannot tell the two apart.
    EXPECT_FALSE(udp_receive(receiver, 200).has_value());
}

TEST(UdpSocket, ZeroWaitReturnsAtOnceAndAWaitLastsItsTime) {
    UdpSocket receiver = open_udp_socket();
    bind_any_port(receiver);
    // The upper bounds catch a wait that blocks far past its time, with room for a loaded machine.
    auto begun = Clock::now();
    EXPECT_FALSE(udp_receive(receiver, 0).has_value());
    EXPECT_LT(elapsed_ms(begun), 3000);

    begun = Clock::now();
    EXPECT_FALSE(udp_receive(receiver, 120).has_value());
    const auto waited = elapsed_ms(begun);
    // The 10 ms below the requested 120 allow for timer granularity and for the cut to whole
    // milliseconds.
    EXPECT_GE(waited, 110);
    EXPECT_LT(waited, 3000);
}

TEST(UdpSocket, PortInUseCannotBeBoundTwice) {
    UdpSocket first = open_udp_socket();
    const std::uint16_t port = bind_any_port(first);
    UdpSocket second = open_udp_socket();
    // The second bind names the port that the first socket still holds. Port 0 would prove
    // nothing, as the system would pick another free one.
    EXPECT_FALSE(udp_bind(second, port));
}

TEST(UdpSocket, ClosedSocketRefusesEveryOperation) {
    UdpSocket socket = open_udp_socket();
    close_udp_socket(socket);
    // Every helper has to report failure through its return value on a closed socket. These are
    // EXPECTs, so one wrong answer does not hide the others.
    EXPECT_FALSE(udp_is_open(socket));
    EXPECT_FALSE(udp_bind(socket, 0));
    EXPECT_FALSE(udp_set_broadcast(socket, true));
    EXPECT_FALSE(udp_set_receive_buffer(socket, 4096));
    EXPECT_FALSE(udp_receive_buffer_size(socket).has_value());
    EXPECT_FALSE(udp_receive(socket, 0).has_value());
    const std::vector<std::uint8_t> bytes{1};
    EXPECT_FALSE(udp_send(socket, {kLoopback, 9}, bytes));
}

TEST(UdpSocket, MovingHandsTheHandleOver) {
    UdpSocket original = open_udp_socket();
    // Noted before the move, because the source no longer holds it afterwards. Exactly one object
    // may own the number: two owners would close it twice, and the second close could hit an
    // unrelated file that has since received it.
    const int descriptor = original.descriptor();
    UdpSocket moved = std::move(original);
    EXPECT_FALSE(original.valid());
    EXPECT_EQ(moved.descriptor(), descriptor);
    UdpSocket assigned;
    // Move assignment is separate code from move construction, so the same handover is checked
    // again with an empty target.
    assigned = std::move(moved);
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(assigned.descriptor(), descriptor);
}

TEST(UdpSocket, BroadcastOptionCanBeSwitchedOnAndOff) {
    UdpSocket socket = open_udp_socket();
    EXPECT_TRUE(udp_set_broadcast(socket, true));
    int value = 0;
    socklen_t length = sizeof value;
    // Asks the kernel itself, so a helper that returned true without setting the option would be
    // caught.
    ASSERT_EQ(::getsockopt(socket.descriptor(), SOL_SOCKET, SO_BROADCAST, &value, &length), 0);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(udp_set_broadcast(socket, false));
    ASSERT_EQ(::getsockopt(socket.descriptor(), SOL_SOCKET, SO_BROADCAST, &value, &length), 0);
    EXPECT_EQ(value, 0);
}

TEST(UdpSocket, ReceiveBufferIsSetAndReadBack) {
    UdpSocket socket = open_udp_socket();
    const auto before = udp_receive_buffer_size(socket);
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(udp_set_receive_buffer(socket, 0));
    EXPECT_FALSE(udp_set_receive_buffer(socket, -5));
    // Refused sizes must leave the buffer as it was.
    EXPECT_EQ(udp_receive_buffer_size(socket), before);

    // Small enough for any kernel limit, so it must be granted in full.
    EXPECT_TRUE(udp_set_receive_buffer(socket, 64 * 1024));
    // Linux stores twice the requested size and getsockopt reports the doubled value, 131072 here.
    // Equality with 65536 therefore requires the helper to answer in the unit of the request.
    EXPECT_EQ(udp_receive_buffer_size(socket), 64 * 1024);
}

TEST(UdpSocket, ReceiveBufferCappedByTheKernelIsLoggedOnceNamingTheSetting) {
    UdpSocket socket = open_udp_socket();
    // Far beyond any default net.core.rmem_max, so the kernel caps it.
    const int huge = 1 << 30;
    testing::internal::CaptureStderr();
    // A capped request still counts as success; the log is where the shortfall shows. Both calls
    // lie inside the capture, so a repeated message would be seen.
    EXPECT_TRUE(udp_set_receive_buffer(socket, huge));
    EXPECT_TRUE(udp_set_receive_buffer(socket, huge));
    const std::string log = testing::internal::GetCapturedStderr();
    const auto granted = udp_receive_buffer_size(socket);
    ASSERT_TRUE(granted.has_value());
    if (*granted >= huge) {
        GTEST_SKIP() << "this kernel grants a 1 GiB receive buffer; nothing is capped";
    }
    EXPECT_NE(log.find("net.core.rmem_max"), std::string::npos) << log;
    // The first and last occurrence share a position only if the tag is not repeated.
    EXPECT_EQ(log.find("[udp]"), log.rfind("[udp]")) << "logged more than once: " << log;
}

// A receiver with a 4 KiB buffer, which fills while it does not read, and a sender of 1,000-byte
// datagrams to it.
struct SmallBufferPair {
    // Members are initialised in the order they are declared, and the later ones depend on it:
    // port binds the receiver and small shrinks its buffer, so receiver has to come first.
    UdpSocket receiver = open_udp_socket();
    std::uint16_t port = bind_any_port(receiver);
    UdpSocket sender = open_udp_socket();
    bool small = udp_set_receive_buffer(receiver, 4096);

    // Sends more than the buffer holds.
    static constexpr int kSent = 200;
    // 200 datagrams of 1,000 bytes are 200,000 bytes of payload against a request for 4,096. False
    // also means that the buffer could not be made small, in which case the refusal counts would
    // mean nothing.
    bool fill() { return small && send(kSent); }

    bool send(int count) {
        const std::vector<std::uint8_t> payload(1'000, 7);
        for (int i = 0; i < count; ++i) {
            // A datagram dropped at a full receiver does not fail the send, so true says nothing
            // about arrival.
            if (!udp_send(sender, {kLoopback, port}, payload)) return false;
        }
        return true;
    }
};

// A receiver that does not read while its small buffer fills: the datagram after those it
// refused tells how many they were, and one after it none.
TEST(UdpSocket, ADatagramTellsHowManyTheFullSocketRefusedBeforeIt) {
    SmallBufferPair pair;
    ASSERT_TRUE(pair.fill());
    UdpSocket& receiver = pair.receiver;
    constexpr int kSent = SmallBufferPair::kSent;
    int kept = 0;
    std::uint32_t refused = 0;
    // A wait of 0 drains what is queued and ends the loop at the first empty answer.
    while (const std::optional<UdpDatagram> datagram = udp_receive(receiver, 0)) {
        ++kept;
        refused += datagram->refused_before;
    }
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kSent) << "a 4 KiB buffer held every datagram";
    EXPECT_EQ(refused, 0u) << "those kept came before the refusals";
    // Draining has made room, so both of these fit. With 5 of 200 kept, the first must report 195
    // and the second 0, which shows that a count is not told twice.
    ASSERT_TRUE(pair.send(2));
    const std::optional<UdpDatagram> after = udp_receive(receiver, 1'000);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->refused_before, static_cast<std::uint32_t>(kSent - kept));
    const std::optional<UdpDatagram> next = udp_receive(receiver, 1'000);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->refused_before, 0u);
}

// A sender that stops once the full socket refused its last datagrams leaves no datagram to tell
// them: taken from the socket, they are counted once, by the take or by a datagram after it.
TEST(UdpSocket, RefusalsNoDatagramToldAreTakenFromTheSocketOnce) {
    SmallBufferPair pair;
    ASSERT_TRUE(pair.fill());
    constexpr int kSent = SmallBufferPair::kSent;
    int kept = 0;
    while (udp_receive(pair.receiver, 0)) {
        ++kept;
    }
    ASSERT_LT(kept, kSent) << "a 4 KiB buffer held every datagram";
    // With 5 of 200 kept, the first take returns 195, and the second returns 0 because the first
    // has settled the count.
    EXPECT_EQ(udp_take_refused(pair.receiver), static_cast<std::uint32_t>(kSent - kept));
    EXPECT_EQ(udp_take_refused(pair.receiver), 0u) << "taken twice";

    // A datagram queued before a take, and read after it, tells nothing the take told.
    ASSERT_TRUE(pair.send(kSent));
    // Taken while the kept datagrams are still queued, unlike the first round, where the queue was
    // drained before the take.
    const std::uint32_t refused_again = udp_take_refused(pair.receiver);
    EXPECT_GT(refused_again, 0u);
    std::uint32_t told_after = 0;
    int kept_again = 0;
    while (const std::optional<UdpDatagram> datagram = udp_receive(pair.receiver, 0)) {
        ++kept_again;
        told_after += datagram->refused_before;
    }
    EXPECT_EQ(told_after, 0u);
    // Each datagram sent was either read or counted by the take, so the two add up to 200 with
    // none lost or counted double.
    EXPECT_EQ(refused_again + static_cast<std::uint32_t>(kept_again), static_cast<std::uint32_t>(kSent));
    // A default-constructed socket has nothing to ask, and the answer is 0.
    UdpSocket none;
    EXPECT_EQ(udp_take_refused(none), 0u);
}

TEST(LocalAddressForRouteTo, LoopbackDeviceIsReachedFromTheLoopbackAddress) {
    const auto local = local_address_for_route_to({ipv4_address(127, 0, 0, 2), 65000});
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(ipv4_octets(*local)[0], 127);
}

}  // namespace
}  // namespace zavrin::gnss
