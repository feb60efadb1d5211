// The Avia driver against a stand-in device (fake_avia.py) on the loopback network: the device
// answers on 127.0.0.2, the driver listens on this host's fixed Livox ports. Timings are
// shortened so the whole suite runs in seconds.

#include "livox_avia/live_avia_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/packet_decoder.hpp"
#include "fake_avia_process.hpp"
#include "livox_avia/live_avia_messages.hpp"
#include "livox_avia/live_trace.hpp"
#include "platform/host_clock.hpp"
#include "platform/udp_socket.hpp"
#include "support/held_process.hpp"
#include "support/wait_until.hpp"

namespace zavrin::livox_avia {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeAviaProcess;
using Clock = std::chrono::steady_clock;
using test_support::wait_until;
using Phase = LiveAviaSource::Phase;

constexpr std::uint64_t kForeignMark = 0xFFFFFFFFFFFFFFFFull;
const Ipv4Octets kDeviceAddress{127, 0, 0, 2};

LiveAviaTimings fast_timings() {
    LiveAviaTimings timings;
    timings.receive_wait_ms = 20;
    timings.probe_interval_ms = 50;
    timings.probe_interval_max_ms = 500;
    timings.broadcast_wait_ms = 50;
    timings.handshake_timeout_ms = 300;
    timings.command_timeout_ms = 150;
    timings.heartbeat_period_ms = 100;
    // Long enough that a stand-in held up on a loaded machine is not taken for a silent one.
    timings.silence_limit_ms = 1000;
    timings.stream_silence_ms = 1500;
    timings.reconnect_pause_ms = 100;
    return timings;
}

LiveAviaConfig base_config() {
    LiveAviaConfig config;
    config.discovery_timeout_ms = 2000;
    return config;
}

// Probes the stand-in's address, where it may not broadcast.
LiveAviaConfig probing_config() {
    LiveAviaConfig config = base_config();
    config.last_device_ip = kDeviceAddress;
    config.last_device_known = true;
    return config;
}

std::uint64_t packet_timestamp(const domain::RawPacket& packet) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | packet.bytes[10 + static_cast<std::size_t>(i)];
    }
    return value;
}

std::vector<domain::RawPacket> drain(LiveAviaSource& source) {
    std::vector<domain::RawPacket> packets;
    while (auto packet = source.take_packet()) {
        packets.push_back(std::move(*packet));
    }
    return packets;
}

std::string payload_of(const nlohmann::json& record) {
    return record["payload"].get<std::string>();
}

class LiveAviaDriver : public testing::Test {
protected:
    void start_fake(std::vector<std::string> arguments) {
        const std::string problem = fake_.start(arguments);
        ASSERT_EQ(problem, "");
    }

    // Waits for the phase, failing the test with the driver's failure text when it does not come.
    void expect_phase(LiveAviaSource& source, Phase phase, std::chrono::milliseconds timeout = 10000ms) {
        ASSERT_TRUE(wait_until([&] { return source.phase() == phase; }, timeout))
            << "phase " << static_cast<int>(source.phase()) << ", last error: " << source.last_error();
    }

    FakeAviaProcess fake_;
};

TEST_F(LiveAviaDriver, BroadcastFromAnyDeviceIsAcceptedAndItsDatagramsReachTheRing) {
    start_fake({"--code", "3WEDH7600101621"});
    LiveAviaSource source(base_config(), fast_timings());
    EXPECT_FALSE(source.is_synthetic());
    source.start();
    EXPECT_TRUE(source.running());
    expect_phase(source, Phase::Sampling);
    EXPECT_TRUE(source.connected());
    EXPECT_EQ(source.broadcast_code(), "3WEDH7600101621");
    EXPECT_TRUE(source.device_endpoint().known);
    EXPECT_EQ(source.device_endpoint().address, kDeviceAddress);

    std::vector<domain::RawPacket> packets;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& packet : drain(source)) {
                packets.push_back(std::move(packet));
            }
            return packets.size() >= 40;
        },
        3000ms));
    const std::uint64_t now = platform::host_now_ns();
    int points = 0;
    int imu = 0;
    for (const auto& packet : packets) {
        ASSERT_GE(packet.bytes.size(), 18u);
        EXPECT_LE(packet.host_time_ns, now);
        EXPECT_GT(packet.host_time_ns, now - 10'000'000'000ull);
        if (packet.bytes[9] == 2) {  // the first return, the configuration's default
            EXPECT_EQ(packet.bytes.size(), 18u + 96 * 14);
            ++points;
        } else if (packet.bytes[9] == 6) {
            EXPECT_EQ(packet.bytes.size(), 42u);
            ++imu;
        }
    }
    EXPECT_GT(points, 0);
    EXPECT_GT(imu, 0);
    EXPECT_EQ(source.dropped_packets(), 0u);
    EXPECT_EQ(source.last_error(), "");
}

struct ReturnModeCase {
    const char* name;
    ReturnMode mode;
    std::uint8_t data_type;
    std::size_t packet_size;
};

class LiveAviaReturnModes : public LiveAviaDriver, public testing::WithParamInterface<ReturnModeCase> {};

// The stand-in streams the datagrams of the mode the driver sets, so each mode runs at its own
// rate and size: 96 single returns, 48 points of two returns or 30 of three.
TEST_P(LiveAviaReturnModes, PointDatagramsAreOfTheKindTheReturnModeAsksFor) {
    const ReturnModeCase& c = GetParam();
    start_fake({"--scene"});
    LiveAviaConfig config = base_config();
    config.return_mode = c.mode;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    std::vector<domain::RawPacket> points;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& packet : drain(source)) {
                if (packet.bytes.size() >= 18 && packet.bytes[9] != 6) points.push_back(std::move(packet));
            }
            return points.size() >= 20;
        },
        5000ms));
    std::size_t echoes = 0;
    for (const auto& packet : points) {
        ASSERT_EQ(packet.bytes[9], c.data_type);
        ASSERT_EQ(packet.bytes.size(), c.packet_size);
        const std::optional<domain::DecodedPacket> decoded = domain::decode_packet(packet.bytes, 0);
        ASSERT_TRUE(decoded.has_value() && decoded->index() == domain::kDecodedPointsIndex);
        echoes += std::get<domain::kDecodedPointsIndex>(*decoded).size();
    }
    EXPECT_GT(echoes, 0u) << "the room's surfaces come back in every mode";
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveAviaReturnModes,
                         testing::Values(ReturnModeCase{"First", ReturnMode::First, 2, 18 + 96 * 14},
                                         ReturnModeCase{"Strongest", ReturnMode::Strongest, 2, 18 + 96 * 14},
                                         ReturnModeCase{"Dual", ReturnMode::Dual, 4, 18 + 48 * 2 * 14},
                                         ReturnModeCase{"Triple", ReturnMode::Triple, 7, 18 + 30 * 3 * 14}),
                         [](const testing::TestParamInfo<ReturnModeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LiveAviaDriver, HandshakeAnnouncesTheRoutedAddressAndTheConfiguredPorts) {
    start_fake({});
    LiveAviaConfig config = base_config();
    config.data_port = 57010;
    config.imu_port = 57011;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    const auto handshakes = fake_.commands(0, 1);
    ASSERT_EQ(handshakes.size(), 1u);
    // 127.0.0.1, data 57010 (0xDEB2), command 55000 (0xD6D8), IMU 57011 (0xDEB3); sequence 1.
    EXPECT_EQ(payload_of(handshakes[0]), "7f000001b2ded8d6b3de");
    EXPECT_EQ(handshakes[0]["seq"], 1);
    EXPECT_EQ(handshakes[0]["type"], 0);
}

TEST_F(LiveAviaDriver, ConfiguredHostAddressIsAnnouncedInsteadOfTheRoutedOne) {
    start_fake({});
    LiveAviaConfig config = base_config();
    config.host_ip = {127, 0, 0, 1};
    config.host_ip_set = true;
    bool route_asked = false;
    LiveAviaSource source(config, fast_timings(),
                          [&](const gnss::Ipv4Endpoint&) -> std::optional<std::uint32_t> {
                              route_asked = true;
                              return std::nullopt;
                          });
    source.start();
    expect_phase(source, Phase::Sampling);
    source.stop();
    EXPECT_FALSE(route_asked);
}

TEST_F(LiveAviaDriver, BroadcastCodeMatchesIgnoringCase) {
    start_fake({"--code", "abc123"});
    LiveAviaConfig config = base_config();
    config.broadcast_code = "ABC123";
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(source.broadcast_code(), "abc123");
}

TEST_F(LiveAviaDriver, LongerBroadcastCodeDoesNotMatchAndDiscoveryFails) {
    start_fake({"--code", "ABC1234"});
    LiveAviaConfig config = base_config();
    config.broadcast_code = "ABC123";
    config.discovery_timeout_ms = 500;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Failed);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(
        source.last_error(),
        "no Livox Avia broadcast received for device ABC123 within 500 ms; check LiDAR power, the Ethernet "
        "link, and the host IPv4 adapter configuration");
    EXPECT_EQ(source.broadcast_code(), "");
    EXPECT_FALSE(source.device_endpoint().known);
    EXPECT_TRUE(fake_.commands().empty());
    source.stop();
    EXPECT_EQ(source.phase(), Phase::Idle);
}

TEST_F(LiveAviaDriver, LastKnownDeviceIsProbedOnTheDoublingSchedule) {
    start_fake({"--no-broadcast", "--ignore-handshake"});
    LiveAviaConfig config = base_config();
    config.discovery_timeout_ms = 1000;
    config.last_device_ip = kDeviceAddress;
    config.last_device_known = true;
    LiveAviaSource source(config, fast_timings());
    const auto started = Clock::now();
    source.start();
    expect_phase(source, Phase::Failed);
    const auto failed_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_GE(failed_after.count(), 1000);
    EXPECT_EQ(source.discovery_retries(), 5u);
    EXPECT_EQ(
        source.last_error(),
        "no Livox Avia broadcast received within 1000 ms; check LiDAR power, the Ethernet link, and the host "
        "IPv4 adapter configuration");

    const auto probes = fake_.commands(0, 1);
    ASSERT_EQ(probes.size(), 5u);
    // Intervals 50, 100, 200, 400 ms (the defaults scaled by a tenth: 0.5, 1, 2, 4 s). A probe never
    // comes early; a busy machine may make it late, so the upper bound only catches a doubling
    // gone wrong.
    const double expected_gaps[] = {0.05, 0.1, 0.2, 0.4};
    for (std::size_t i = 1; i < probes.size(); ++i) {
        const double gap = probes[i]["t"].get<double>() - probes[i - 1]["t"].get<double>();
        EXPECT_GE(gap, expected_gaps[i - 1] - 0.01) << "probe " << i;
        EXPECT_LT(gap, 2 * expected_gaps[i - 1] + 0.1) << "probe " << i;
        EXPECT_EQ(probes[i]["seq"], static_cast<int>(i) + 1);
    }
    EXPECT_EQ(payload_of(probes[0]), "7f000001a8ded8d6a9de");
}

TEST_F(LiveAviaDriver, DirectProbeAnswerFindsTheDeviceWithoutABroadcastCode) {
    start_fake({"--no-broadcast"});
    LiveAviaSource source(probing_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(source.broadcast_code(), "");
    EXPECT_GE(source.discovery_retries(), 1u);
    EXPECT_EQ(source.device_endpoint().address, kDeviceAddress);
}

TEST_F(LiveAviaDriver, RejectedHandshakeFailsAtOnce) {
    start_fake({"--handshake-ret", "1"});
    // A refusal that sat out the handshake's timeout would stand out on any machine.
    LiveAviaTimings timings = fast_timings();
    timings.handshake_timeout_ms = 20000;
    LiveAviaSource source(base_config(), timings);
    source.start();
    ASSERT_TRUE(wait_until(
        [&] { return source.phase() == Phase::Handshaking || source.phase() == Phase::Failed; }, 10s));
    const auto handshaking_since = Clock::now();
    expect_phase(source, Phase::Failed);
    EXPECT_LT(Clock::now() - handshaking_since, 10s);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(source.last_error(), handshake_failure_text(20000));
    EXPECT_EQ(fake_.commands().size(), 1u) << "nothing further may be sent after a failure";
}

TEST_F(LiveAviaDriver, UnansweredHandshakeFailsAfterItsTimeout) {
    start_fake({"--ignore-handshake"});
    // Long enough that the phase is seen before it ends, and that seeing it late (a busy machine)
    // still leaves most of the timeout to measure.
    LiveAviaTimings timings = fast_timings();
    timings.handshake_timeout_ms = 3000;
    LiveAviaSource source(base_config(), timings);
    source.start();
    ASSERT_TRUE(wait_until([&] { return source.phase() == Phase::Handshaking; }, 10s));
    const auto handshaking_since = Clock::now();
    expect_phase(source, Phase::Failed);
    EXPECT_GE(Clock::now() - handshaking_since, 2000ms);
    EXPECT_EQ(source.last_error(), handshake_failure_text(3000));
}

TEST_F(LiveAviaDriver, MissingRouteToTheDeviceFailsWithoutNamingAnotherSystem) {
    start_fake({});
    LiveAviaSource source(
        base_config(), fast_timings(),
        [](const gnss::Ipv4Endpoint&) -> std::optional<std::uint32_t> { return std::nullopt; });
    source.start();
    expect_phase(source, Phase::Failed);
    EXPECT_EQ(
        source.last_error(),
        "the Avia was discovered, but there is no IPv4 route to it from this computer; check the Ethernet "
        "adapter subnet");
    EXPECT_TRUE(fake_.commands().empty());
}

TEST_F(LiveAviaDriver, ReturnModeAndImuRateAreSentBeforeSamplingStarts) {
    start_fake({});
    LiveAviaConfig config = base_config();
    config.return_mode = ReturnMode::Triple;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    ASSERT_TRUE(wait_until([&] { return !fake_.commands(0, 4).empty(); }, 10s));
    std::vector<std::string> order;
    for (const auto& command : fake_.commands()) {
        order.push_back(std::to_string(command["set"].get<int>()) + "/" +
                        std::to_string(command["id"].get<int>()) + ":" + payload_of(command));
    }
    const std::vector<std::string> expected_start{
        "0/1:7f000001a8ded8d6a9de", "1/6:03", "1/8:01", "0/2:", "0/12:010200", "0/4:01"};
    ASSERT_GE(order.size(), expected_start.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6), expected_start);
    // Every request of the attempt takes the next sequence number.
    const auto commands = fake_.commands();
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(commands[i]["seq"], static_cast<int>(i) + 1);
    }
}

TEST_F(LiveAviaDriver, OldFirmwareRefusesThePatternWithoutReadOrWriteAndStreams) {
    start_fake({"--firmware", "11.5.0.0"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(source.scan_pattern_status(),
              "Scan pattern: repetitive (band) was requested but NOT applied -- Avia firmware 11.05.0000 "
              "found; scan "
              "pattern switching (configuration parameter key 0x0002) needs firmware 11.06.0000 or newer.");
    EXPECT_TRUE(fake_.commands(0, 0x0C).empty());
    EXPECT_TRUE(fake_.commands(0, 0x0B).empty());
}

TEST_F(LiveAviaDriver, PatternAlreadySetIsReadOnceAndNotWritten) {
    start_fake({"--pattern", "1"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(source.scan_pattern_status(),
              "Scan pattern: repetitive (band) confirmed by reading the device back; already set, no write "
              "needed.");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake_.commands(0, 0x0C).size(), 1u);
    EXPECT_TRUE(fake_.commands(0, 0x0B).empty());
    EXPECT_EQ(fake_.commands(0, 1).size(), 1u) << "no reconnect";
}

TEST_F(LiveAviaDriver, PatternWriteStopsSamplingReconnectsAndStreams) {
    start_fake({"--pattern", "0"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    EXPECT_TRUE(wait_until(
        [&] {
            return source.scan_pattern_status() ==
                   "Scan pattern: repetitive (band) applied and confirmed by reading the device back. "
                   "Reconnecting -- "
                   "the Avia stops streaming after a pattern change.";
        },
        3000ms));
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(source.scan_pattern_status(),
              "Scan pattern: repetitive (band) confirmed by reading the device back; already set, no write "
              "needed.");
    ASSERT_TRUE(wait_until([&] { return source.take_packet().has_value(); }, 10s));
    std::this_thread::sleep_for(1200ms);  // longer than the silence limit: data came, so no further reconnect
    EXPECT_EQ(source.phase(), Phase::Sampling);

    std::vector<std::string> order;
    for (const auto& command : fake_.commands()) {
        const int id = command["id"];
        if (command["set"] == 0 && id != 3) {
            order.push_back(std::to_string(id) + ":" + payload_of(command));
        }
    }
    const std::vector<std::string> expected{
        "1:7f000001a8ded8d6a9de", "2:", "12:010200", "11:0200010001", "12:010200", "4:00",
        "1:7f000001a8ded8d6a9de", "2:", "12:010200", "4:01"};
    EXPECT_EQ(order, expected);
}

TEST_F(LiveAviaDriver, SilenceAfterAPatternChangeReconnectsUntilTheAttemptsRunOut) {
    start_fake({"--pattern", "0", "--silent-after-pattern-change"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Failed, 30000ms);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(source.last_error(), reconnects_exhausted_failure_text(6));
    EXPECT_EQ(fake_.commands(0, 1).size(), 6u);
    EXPECT_EQ(fake_.commands(0, 0x0B).size(), 1u);
    const auto count_stops = [&] {
        int stops = 0;
        for (const auto& command : fake_.commands(0, 4)) {
            stops += payload_of(command) == "00" ? 1 : 0;
        }
        return stops;
    };
    // The stand-in device logs in its own process: the last stop, sent as the driver gives up,
    // may reach its log a moment after the failure shows.
    wait_until([&] { return count_stops() >= 6; }, 10s);
    EXPECT_EQ(count_stops(), 6) << "one after the write, one after each silent streaming attempt";
    EXPECT_TRUE(fake_.commands(0, 6).empty()) << "a reconnect does not disconnect";
}

// A device that takes the handshake and never streams is no device to record from, whether or not
// its scan pattern changed: the driver reconnects, and gives up after its attempts. Seen from this
// computer, not one of its datagrams arrived: their ports are named, as a firewall that drops them
// looks just so. (Silent after a pattern change, above, the device stopped by itself.)
TEST_F(LiveAviaDriver, ADeviceThatNeverStreamsIsReconnectedUntilTheAttemptsRunOut) {
    start_fake({"--rate", "0", "--imu-rate", "0"});
    const LiveAviaConfig config = base_config();
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Failed, 30000ms);
    EXPECT_EQ(source.last_error(), data_never_arrived_failure_text(6, config.data_port, config.imu_port));
    EXPECT_EQ(source.data_reach(), DataReach::NoneArrived);
    EXPECT_EQ(fake_.commands(0, 1).size(), 6u);
    EXPECT_FALSE(source.stream_silence().points) << "never streamed, so never lost";
}

// The packets' running numbers at the stand-in, of one data type, in ring order.
std::vector<std::uint64_t> numbers_of(const std::vector<domain::RawPacket>& packets, std::uint8_t data_type) {
    std::vector<std::uint64_t> numbers;
    for (const auto& packet : packets) {
        if (packet.bytes.size() >= 18 && packet.bytes[9] == data_type)
            numbers.push_back(packet_timestamp(packet));
    }
    return numbers;
}

// Takes the ring's packets into `packets` until it holds `count` point packets.
bool take_point_packets(LiveAviaSource& source, std::vector<domain::RawPacket>& packets, std::size_t count) {
    return wait_until(
        [&] {
            for (auto& packet : drain(source)) packets.push_back(std::move(packet));
            return numbers_of(packets, 2).size() >= count;
        },
        10s);
}

// A knocked cable: the point stream stops, the driver says the device is lost within its silence
// limit and looks for it again, for longer than a discovery may take and over more attempts than
// a device that never streamed gets; back in, the same source streams on and says so.
TEST_F(LiveAviaDriver, ADeviceLostMidStreamIsLookedForUntilItStreamsAgain) {
    start_fake({"--heartbeat-timeout", "0.5", "--duration", "60"});
    LiveAviaTimings timings = fast_timings();
    timings.max_attempts = 2;
    LiveAviaSource source(base_config(), timings);  // discovery gives up after 2 s
    source.start();
    expect_phase(source, Phase::Sampling);
    std::vector<domain::RawPacket> before;
    ASSERT_TRUE(take_point_packets(source, before, 50));
    EXPECT_EQ(source.stream_silence(), StreamSilence{});

    const std::uint64_t unplugged_at = platform::host_now_ns();
    ASSERT_TRUE(fake_.toggle_cable());
    ASSERT_TRUE(wait_until([&] { return source.stream_silence().points.has_value(); }, 10s));
    const std::uint64_t told_at = platform::host_now_ns();
    for (auto& packet : drain(source)) before.push_back(std::move(packet));
    const StreamSilence lost = source.stream_silence();
    ASSERT_TRUE(lost.points);
    // The silence counts from the last datagram before the cable came out.
    EXPECT_LE(*lost.points, told_at);
    EXPECT_GE(*lost.points + 500'000'000ull, unplugged_at);
    const auto last_point = std::find_if(
        before.rbegin(), before.rend(), [](const domain::RawPacket& packet) { return packet.bytes[9] == 2; });
    ASSERT_NE(last_point, before.rend());
    EXPECT_EQ(*lost.points, last_point->host_time_ns);
    EXPECT_GE(told_at - *lost.points, 1'400'000'000ull) << "told before its silence limit";
    EXPECT_FALSE(lost.imu) << "a lost device is told as lost, not as a silent IMU";
    ASSERT_TRUE(wait_until([&] { return source.phase() != Phase::Sampling; }, 5s));

    // Longer out than a discovery lasts, and than two attempts take.
    std::this_thread::sleep_for(5s);
    EXPECT_NE(source.phase(), Phase::Failed) << source.last_error();
    EXPECT_TRUE(source.running());
    EXPECT_TRUE(source.stream_silence().points);
    ASSERT_TRUE(fake_.toggle_cable());
    expect_phase(source, Phase::Sampling, 20000ms);
    std::vector<domain::RawPacket> after;
    ASSERT_TRUE(take_point_packets(source, after, 50));
    EXPECT_EQ(source.stream_silence(), StreamSilence{});
    // The stand-in's numbering ran on while it was away (200 a second, five seconds and more).
    const std::vector<std::uint64_t> first = numbers_of(before, 2);
    const std::vector<std::uint64_t> second = numbers_of(after, 2);
    EXPECT_GT(second.front(), first.back() + 1000);
    EXPECT_GT(after.front().host_time_ns, *lost.points + 5'000'000'000ull);
    EXPECT_EQ(source.last_error(), "");
}

// The computer does not run the driver (its process held) for longer than the device waits for a
// heartbeat: the device streams on until it drops the host, the socket refusing what its buffer
// cannot hold, and then sends nothing until it is connected anew. The silence counts from when the
// device sent its last datagram, refused ones too, not from when the driver read the backlog; it
// is told as the host's hold; and every datagram the device sent reached the ring or is told as
// refused, those refused after the last one read among them, though the socket that refused them
// is closed for the new connection.
TEST_F(LiveAviaDriver, AHostTheDeviceLetGoTellsItsHoldAndEveryDatagramTheSocketRefused) {
    constexpr int kRate = 7500;
    constexpr std::uint64_t kSent = 45'000;
    // Found by probing its address, not by its broadcast, the device is looked for again only once
    // the driver stopped listening for it (seconds): the silence it tells stays long enough to read.
    start_fake({"--clock", "--rate", std::to_string(kRate), "--imu-rate", "0", "--count",
                std::to_string(kSent), "--heartbeat-timeout", "2", "--no-broadcast", "--duration", "120"});
    LiveAviaSource source(probing_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    std::vector<domain::RawPacket> packets;
    // Over a second of stamps before the hold, for the driver to know the device's clock by.
    ASSERT_TRUE(take_point_packets(source, packets, kRate * 3 / 2));

    const std::uint64_t held_from = platform::host_now_ns();
    ASSERT_TRUE(test_support::hold_this_process_until_logged(fake_.log_path(), "connection_expired", 0.5));
    const std::uint64_t held_to = platform::host_now_ns();
    ASSERT_TRUE(fake_.logged_event("connection_expired")) << "the stand-in did not drop the silent host";

    ASSERT_TRUE(wait_until([&] { return source.stream_silence().points.has_value(); }, 10s));
    const StreamSilence lost = source.stream_silence();
    EXPECT_GT(*lost.points, held_from) << "the device streamed on into the hold";
    EXPECT_LT(*lost.points + 250'000'000ull, held_to) << "counted from the backlog read after the hold";
    EXPECT_GE(lost.points_host_held_ns, 2'300'000'000ull);
    EXPECT_LE(lost.points_host_held_ns, held_to - held_from + 100'000'000ull);

    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& packet : drain(source)) packets.push_back(std::move(packet));
            return fake_.logged_event("stream_complete") && source.waiting_packets() == 0 &&
                   !source.stream_silence().points;
        },
        30s));
    std::this_thread::sleep_for(200ms);
    for (auto& packet : drain(source)) packets.push_back(std::move(packet));
    ASSERT_GT(source.points_back_ns(), held_to);
    ASSERT_EQ(source.dropped_packets(), 0u);
    const std::uint64_t arrived = numbers_of(packets, 2).size();
    ASSERT_LT(arrived, kSent) << "the socket refused nothing in the hold: it proves nothing";
    std::uint64_t refused = 0;
    for (const domain::RawPacket& packet : packets) refused += packet.refused_before;
    EXPECT_EQ(refused, kSent - arrived);
}

struct ImuSilenceCase {
    const char* name;
    std::vector<std::string> fake_arguments;
    bool stop_it_while_streaming;  // else it never streams
};

class LiveAviaImuSilence : public LiveAviaDriver, public testing::WithParamInterface<ImuSilenceCase> {};

// An IMU that stops, or never starts, while the points flow is told, naming the IMU; the device
// stays connected and keeps streaming its points.
TEST_P(LiveAviaImuSilence, IsToldWhilePointsFlowOn) {
    const ImuSilenceCase& c = GetParam();
    start_fake(c.fake_arguments);
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    ASSERT_TRUE(wait_until([&] { return numbers_of(drain(source), 2).size() > 0; }, 10s));
    if (c.stop_it_while_streaming) {
        ASSERT_TRUE(wait_until([&] { return !numbers_of(drain(source), 6).empty(); }, 10s));
        EXPECT_FALSE(source.stream_silence().imu);
        ASSERT_TRUE(fake_.toggle_imu());
    }
    ASSERT_TRUE(wait_until([&] { return source.stream_silence().imu.has_value(); }, 10s));
    EXPECT_EQ(*source.stream_silence().imu == 0, !c.stop_it_while_streaming)
        << "the silence counts from the last reading, or from none";
    EXPECT_FALSE(source.stream_silence().points);
    EXPECT_EQ(source.phase(), Phase::Sampling);
    drain(source);
    std::size_t points_since = 0;
    ASSERT_TRUE(wait_until([&] { return (points_since += numbers_of(drain(source), 2).size()) > 20; }, 10s));
    EXPECT_EQ(fake_.commands(0, 1).size(), 1u) << "no reconnect for a silent IMU";
    if (c.stop_it_while_streaming) {
        ASSERT_TRUE(fake_.toggle_imu());
        ASSERT_TRUE(wait_until([&] { return !source.stream_silence().imu; }, 10s));
        EXPECT_FALSE(numbers_of(drain(source), 6).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(StreamsThatStop, LiveAviaImuSilence,
                         testing::Values(ImuSilenceCase{"StoppedAndStartedAgain", {}, true},
                                         ImuSilenceCase{"NeverStarted", {"--imu-rate", "0"}, false}),
                         [](const testing::TestParamInfo<ImuSilenceCase>& info) { return info.param.name; });

TEST_F(LiveAviaDriver, UnansweredDeviceInformationRefusesThePatternAndStreams) {
    start_fake({"--no-device-info"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(
        source.scan_pattern_status(),
        "Scan pattern: repetitive (band) was requested but NOT applied -- no response to Query Device "
        "Information within 150ms, so the firmware version could not be confirmed. Switching scan pattern on "
        "unverified firmware is refused rather than risked.");
}

TEST_F(LiveAviaDriver, RejectedPatternWriteIsReportedAndStreamingStarts) {
    start_fake({"--write-ret", "1"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(
        source.scan_pattern_status(),
        "Scan pattern: repetitive (band) was requested but NOT applied -- device rejected configuration "
        "parameter write: ret_code=1, error_param_key=0x0002, error_code=5");
    EXPECT_EQ(fake_.commands(0, 1).size(), 1u);
}

TEST_F(LiveAviaDriver, UnansweredPatternWriteIsReportedAndStreamingStarts) {
    start_fake({"--no-write-ack"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaSource source(config, fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    EXPECT_EQ(source.scan_pattern_status(), scan_pattern_write_unanswered_status(ScanPattern::Band, 150));
    EXPECT_EQ(source.scan_pattern_status(),
              "Scan pattern: repetitive (band) was requested but NOT applied -- no ACK to the "
              "configuration-parameter "
              "write within 150ms.");
}

TEST_F(LiveAviaDriver, HeartbeatsGoOutAtOnceAndThenOncePerPeriod) {
    start_fake({});
    LiveAviaSource source(base_config(), fast_timings());
    const auto started = Clock::now();
    source.start();
    expect_phase(source, Phase::Sampling);
    const bool eight_came = wait_until([&] { return fake_.commands(0, 3).size() >= 8; }, 10000ms);
    source.stop();
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const auto starts = fake_.commands(0, 4);
    const auto heartbeats = fake_.commands(0, 3);
    ASSERT_FALSE(starts.empty());
    ASSERT_TRUE(eight_came) << heartbeats.size() << " heartbeats in 10 s";
    // One at once, then never more than one per 100 ms period. The upper bounds catch the default
    // 1 s period or a heartbeat left out, with room for a busy machine.
    EXPECT_LE(heartbeats.size(), static_cast<std::size_t>(ran.count() / 100 + 2)) << ran.count() << " ms";
    EXPECT_LT(heartbeats[0]["t"].get<double>() - starts[0]["t"].get<double>(), 0.5);
    for (std::size_t i = 1; i < heartbeats.size(); ++i) {
        const double gap = heartbeats[i]["t"].get<double>() - heartbeats[i - 1]["t"].get<double>();
        EXPECT_GE(gap, 0.09) << "heartbeat " << i;
        EXPECT_LT(gap, 0.5) << "heartbeat " << i;
        EXPECT_EQ(payload_of(heartbeats[i]), "");
    }
}

TEST_F(LiveAviaDriver, DatagramsFromAForeignAddressAreDiscarded) {
    ::setenv("ZAVRIN_LIVE_TRACE", "1", 1);
    start_fake({"--foreign", "127.0.0.3", "--rate", "400"});
    testing::internal::CaptureStderr();
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    std::vector<domain::RawPacket> packets;
    wait_until(
        [&] {
            for (auto& packet : drain(source)) {
                packets.push_back(std::move(packet));
            }
            return packets.size() >= 300;
        },
        3000ms);
    source.stop();
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_GE(packets.size(), 300u);
    const bool trace_on = live_trace_enabled();
    for (const auto& packet : packets) {
        ASSERT_NE(packet_timestamp(packet), kForeignMark) << "a foreign datagram reached the ring";
    }
    // The foreign IMU datagrams carry warning bits; the device's own carry none.
    EXPECT_EQ(source.device_warnings(), "");
    if (!trace_on) {
        GTEST_SKIP()
            << "the trace switch was read before this test set ZAVRIN_LIVE_TRACE (run it on its own)";
    }
    EXPECT_NE(trace.find("[live_trace] point packet from an unexpected address, discarded"),
              std::string::npos);
    EXPECT_NE(trace.find("[live_trace] IMU packet from an unexpected address, discarded"), std::string::npos);
    const std::string status_line = "[live_trace] device status changed: raw=0 -> normal\n";
    EXPECT_NE(trace.find(status_line), std::string::npos);
    EXPECT_EQ(trace.find(status_line), trace.rfind(status_line)) << "identical status words trace nothing";
    EXPECT_NE(trace.find("[live_trace] device broadcast from = 127.0.0.2:65000"), std::string::npos);
}

TEST_F(LiveAviaDriver, DeviceStatusWarningsComeFromItsImuDatagrams) {
    start_fake({"--status-word", "1025"});  // temperature code 1 and the device bit
    LiveAviaSource source(base_config(), fast_timings());
    EXPECT_EQ(source.device_warnings(), "");
    source.start();
    expect_phase(source, Phase::Sampling);
    ASSERT_TRUE(wait_until([&] { return !source.device_warnings().empty(); }, 10s));
    EXPECT_EQ(source.device_warnings(), "temperature warning (code 1); device warning");
}

TEST_F(LiveAviaDriver, StopWhileSamplingSendsStopSamplingThenDisconnect) {
    start_fake({});
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    source.stop();
    EXPECT_EQ(source.phase(), Phase::Idle);
    EXPECT_FALSE(source.running());
    EXPECT_FALSE(source.connected());
    ASSERT_TRUE(wait_until([&] { return !fake_.commands(0, 6).empty(); }, 10s));
    const auto commands = fake_.commands();
    ASSERT_GE(commands.size(), 2u);
    const auto& last = commands[commands.size() - 1];
    const auto& before = commands[commands.size() - 2];
    EXPECT_EQ(before["id"], 4);
    EXPECT_EQ(payload_of(before), "00");
    EXPECT_EQ(last["id"], 6);
    EXPECT_EQ(last["set"], 0);
    EXPECT_EQ(payload_of(last), "");
    EXPECT_EQ(source.last_error(), "");
}

TEST_F(LiveAviaDriver, StopDuringDiscoveryEndsQuietlyWithoutAFailure) {
    start_fake({"--no-broadcast"});
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    std::this_thread::sleep_for(100ms);
    const auto stopping = Clock::now();
    source.stop();
    EXPECT_LT(Clock::now() - stopping, 1000ms);  // not after the 2 s discovery timeout
    EXPECT_EQ(source.phase(), Phase::Idle);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(source.last_error(), "");
}

TEST_F(LiveAviaDriver, StopCutsTheReconnectPauseShort) {
    start_fake({"--pattern", "0"});
    LiveAviaConfig config = base_config();
    config.scan_pattern = ScanPattern::Band;
    LiveAviaTimings timings = fast_timings();
    timings.reconnect_pause_ms = 20000;
    LiveAviaSource source(config, timings);
    source.start();
    ASSERT_TRUE(wait_until([&] { return !fake_.commands(0, 0x0B).empty(); }, 10s));
    ASSERT_TRUE(wait_until([&] { return source.phase() == Phase::AwaitingBroadcast; }, 10s));
    std::this_thread::sleep_for(50ms);
    const auto stopping = Clock::now();
    source.stop();
    EXPECT_LT(Clock::now() - stopping, 10s);  // the 20 s pause is cut short
    EXPECT_EQ(source.phase(), Phase::Idle);
    EXPECT_EQ(fake_.commands(0, 1).size(), 1u);
}

TEST_F(LiveAviaDriver, FullRingDropsTheNewestPacketsAndCountsThem) {
    // The ring holds over eight seconds of the fastest stream: nothing takes from it here.
    start_fake({"--rate", "9000"});
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Sampling);
    ASSERT_TRUE(wait_until([&] { return source.dropped_packets() > 100; }, 45s));
    EXPECT_EQ(source.phase(), Phase::Sampling);
    // The oldest packets were kept: the first point packet out of the ring is the stream's first.
    std::optional<domain::RawPacket> first;
    while ((first = source.take_packet()) && first->bytes[9] != 2) {
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(packet_timestamp(*first), 0u);
}

TEST_F(LiveAviaDriver, CommandPortInUseFailsTheStart) {
    gnss::UdpSocket blocker = gnss::open_udp_socket();
    ASSERT_TRUE(gnss::udp_bind(blocker, kHostCommandPort)) << "port 55000 is taken by another process";
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Failed);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(
        source.last_error(),
        "could not open Livox command socket on UDP port 55000; check for another Livox application or a "
        "blocked port");
}

TEST_F(LiveAviaDriver, DataPortInUseFailsAfterTheHandshake) {
    start_fake({});
    gnss::UdpSocket blocker = gnss::open_udp_socket();
    ASSERT_TRUE(gnss::udp_bind(blocker, 57001)) << "port 57001 is taken by another process";
    LiveAviaSource source(base_config(), fast_timings());
    source.start();
    expect_phase(source, Phase::Failed);
    EXPECT_EQ(
        source.last_error(),
        "could not bind the Avia data/IMU UDP ports 57000/57001; check for another ZAVRIN or Livox process "
        "using those ports");
    EXPECT_TRUE(fake_.commands(0, 4).empty()) << "sampling must not start";
}

TEST_F(LiveAviaDriver, DeletingARunningSourceThroughTheInterfaceJoinsItsThread) {
    start_fake({});
    std::unique_ptr<domain::Source> source = std::make_unique<LiveAviaSource>(base_config(), fast_timings());
    source->start();
    ASSERT_TRUE(wait_until([&] { return source->connected(); }, 10s));
    source.reset();
    ASSERT_TRUE(wait_until([&] { return !fake_.commands(0, 6).empty(); }, 10s));
}

}  // namespace
}  // namespace zavrin::livox_avia
