#include "ublox_f9p/receiver_port_search.hpp"
#include "ublox_f9p/ublox_receiver.hpp"

#include "domain/decoded_packet.hpp"
#include "domain/packet_decoder.hpp"
#include "support/fake_ublox_receiver.hpp"
#include "support/wait_until.hpp"
#include "ubx_test_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace zavrin::ublox_f9p {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::wait_until;

const std::filesystem::path kReplayLog =
    std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd" / "ublox-zed-f9p-rtk.log";

struct StateLog {
    std::mutex mutex;
    std::vector<ReceiverState> states;
    std::vector<ReceiverState> copy() {
        std::lock_guard lock(mutex);
        return states;
    }
};

ReceiverEnvironment environment_with(const std::vector<gnss::SerialPortInfo>& ports, StateLog& log) {
    ReceiverEnvironment environment;
    environment.list_ports = [ports] { return ports; };
    environment.on_state = [&log](ReceiverState state) {
        std::lock_guard lock(log.mutex);
        if (log.states.empty() || log.states.back() != state) log.states.push_back(state);
    };
    return environment;
}

class ReceiverOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kReplayLog)) << "no UBX log at " << kReplayLog;
    }
};

TEST_F(ReceiverOnPty, SearchesOpensConfiguresStreamsAndStopsQuickly) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, kReplayLog);
    ASSERT_EQ(fake.start(), "");
    StateLog states;
    const std::vector<gnss::SerialPortInfo> ports{
        {"/dev/ttyUSB-not-a-receiver", "usb-FTDI_FT232R_USB_UART-if00-port0", "USB\\VID_0403&PID_6001"},
        {fake.path(), "usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00", "USB\\VID_1546&PID_01A9"},
    };
    UbloxReceiver receiver(ReceiverConfig{"", 38400, 5, true, true}, environment_with(ports, states));
    receiver.start();

    ASSERT_TRUE(wait_until([&] { return receiver.counters().fixes >= 3; }, 8s)) << receiver.last_error();
    EXPECT_EQ(receiver.state(), ReceiverState::Streaming);
    EXPECT_TRUE(receiver.connected());
    EXPECT_EQ(receiver.port_name(), fake.path());
    EXPECT_EQ(receiver.port_description(), ports[1].friendly_name);
    EXPECT_EQ(states.copy(),
              (std::vector<ReceiverState>{ReceiverState::SearchingDevice, ReceiverState::Opening,
                                          ReceiverState::Configuring, ReceiverState::Streaming}));
    ASSERT_TRUE(wait_until([&] { return receiver.counters().configuration_accepted == 1; }));

    // The configuration frame reached the receiver whole: 74 bytes with the rate items.
    const auto received = fake.received();
    const auto expected = build_receiver_configuration(5, true);
    EXPECT_NE(std::search(received.begin(), received.end(), expected.begin(), expected.end()),
              received.end());

    // Fix packets decode back to the log's position (Sunnyvale area, RTK log of gpsd).
    int fix_packets = 0;
    while (auto packet = receiver.take_packet()) {
        const auto decoded = domain::decode_packet(packet->bytes, packet->host_time_ns);
        if (decoded && decoded->index() == domain::kDecodedGnssFixIndex) {
            const auto& reading = std::get<domain::GnssFixReading>(*decoded);
            ++fix_packets;
            EXPECT_TRUE(reading.fix.utc_valid);
            EXPECT_GT(reading.fix.latitude_deg, 20.0);
        }
    }
    EXPECT_GE(fix_packets, 3);
    const auto fix = receiver.latest_fix();
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->fix_type, 3);
    const auto counters = receiver.counters();
    EXPECT_EQ(counters.bad_checksums, 0u);
    EXPECT_GT(counters.ubx_messages, counters.fixes);

    // A stop ends the 200 ms read it is in; the bound leaves room for a loaded machine and still
    // catches a stop that waits for the 2 s retry pause or for ever.
    const auto before = Clock::now();
    receiver.stop();
    EXPECT_LT(Clock::now() - before, 1500ms);
    EXPECT_EQ(receiver.state(), ReceiverState::Idle);
}

TEST_F(ReceiverOnPty, RejectedConfigurationKeepsStreaming) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, kReplayLog);
    ASSERT_EQ(fake.start({"--nak"}), "");
    StateLog states;
    UbloxReceiver receiver(ReceiverConfig{fake.path(), 115200, 5, true, false}, environment_with({}, states));
    receiver.start();
    ASSERT_TRUE(wait_until([&] {
        return receiver.last_error() ==
               "The receiver rejected this app's message-rate request; reading its existing output instead.";
    }));
    ASSERT_TRUE(wait_until([&] { return receiver.counters().fixes >= 2; }));
    EXPECT_EQ(receiver.counters().configuration_accepted, 0u);
    EXPECT_EQ(states.copy().front(), ReceiverState::Opening);  // a configured port is not searched for
}

// Hands out one RTCM frame per read, a few times.
class OneFrameSource : public gnss::CorrectionSource {
public:
    std::vector<gnss::RtcmFrame> read() override {
        if (handed_ >= 3) return {};
        ++handed_;
        return {gnss::RtcmFrame{1005, {0xD3, 0x00, 0x02, 0x3E, 0xD0, 0xAA, 0xBB, 0xCC}}};
    }
    gnss::CorrectionStatus status() override { return {}; }

private:
    int handed_ = 0;
};

TEST_F(ReceiverOnPty, ForwardsCorrectionFramesWhole) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, kReplayLog);
    ASSERT_EQ(fake.start(), "");
    StateLog states;
    UbloxReceiver receiver(ReceiverConfig{fake.path(), 38400, 5, false, false}, environment_with({}, states));
    receiver.set_correction_source(std::make_shared<OneFrameSource>());
    receiver.start();
    ASSERT_TRUE(wait_until([&] { return receiver.counters().correction_frames_written == 3; }));
    EXPECT_EQ(receiver.counters().correction_bytes_written, 24u);
    EXPECT_TRUE(wait_until([&] {
        const auto received = fake.received();
        const std::vector<std::uint8_t> frame{0xD3, 0x00, 0x02, 0x3E, 0xD0, 0xAA, 0xBB, 0xCC};
        return std::search(received.begin(), received.end(), frame.begin(), frame.end()) != received.end();
    }));
    EXPECT_EQ(receiver.correction_status().text, "");
}

TEST_F(ReceiverOnPty, SilentReceiverIsRescanned) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, kReplayLog);
    ASSERT_EQ(fake.start({"--silent"}), "");
    StateLog states;
    auto environment = environment_with({}, states);
    environment.read_timeout_ms = 10;
    UbloxReceiver receiver(ReceiverConfig{fake.path(), 38400, 5, false, false}, environment);
    receiver.start();
    // The message is cleared again by the reopen that follows, so the path of states shows it.
    ASSERT_TRUE(wait_until([&] { return states.copy().size() >= 3; }));
    const auto seen = states.copy();
    EXPECT_EQ(seen[1], ReceiverState::Streaming);
    EXPECT_EQ(seen[2], ReceiverState::SearchingDevice);
}

TEST_F(ReceiverOnPty, UnpluggedReceiverIsReportedLostAtOnce) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, kReplayLog);
    ASSERT_EQ(fake.start(), "");
    StateLog states;
    auto environment = environment_with({}, states);
    environment.retry_wait_ms = 10000;  // long enough to read the message before a reopen replaces it
    UbloxReceiver receiver(ReceiverConfig{fake.path(), 38400, 5, false, false}, environment);
    receiver.start();
    ASSERT_TRUE(wait_until([&] { return receiver.counters().bytes_read > 0; }));

    fake.stop();
    const auto unplugged = Clock::now();
    ASSERT_TRUE(wait_until([&] { return receiver.state() == ReceiverState::Failed; }));
    EXPECT_LT(Clock::now() - unplugged, 5s);  // not after the 10 s retry pause
    const std::string message = receiver.last_error();
    EXPECT_EQ(message.rfind("Lost " + fake.path() + " (", 0), 0u) << message;
    EXPECT_NE(message.find("The receiver may have been unplugged"), std::string::npos) << message;
    const auto before = Clock::now();
    receiver.stop();
    EXPECT_LT(Clock::now() - before, 5s);  // the 10 s retry pause is cut short
}

// Records of the fake's timed stream: offset in ms, length, bytes.
void append_timed(std::ofstream& out, std::uint32_t offset_ms, const std::string& bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    out.write(reinterpret_cast<const char*>(&offset_ms), 4);
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A receiver that falls silent right after a sentence, before its line end: the sentence still
// counts once the port's stream ends.
TEST_F(ReceiverOnPty, LastSentenceWithoutLineEndCountsWhenTheStreamEnds) {
    const std::string early =
        testing_support::nmea_sentence("GNGGA,120000.00,4807.000,N,01131.000,E,1,08,0.9,545.4,M,47.0,M,,");
    const std::string last =
        testing_support::nmea_sentence("GNGGA,120003.00,4808.200,N,01131.000,E,1,08,0.9,545.4,M,47.0,M,,");
    const std::filesystem::path stream =
        std::filesystem::temp_directory_path() / ("zavrin-nmea-stream-" + std::to_string(::getpid()));
    {
        std::ofstream out(stream, std::ios::binary);
        // Three seconds of sentences leave the receiver time to open the port, even on a busy machine.
        for (std::uint32_t ms = 0; ms < 3000; ms += 50)
            append_timed(out, ms, early + "\r\n" + testing_support::pubx03_sentence() + "\r\n");
        append_timed(out, 3050, last);
    }
    const double now_s = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    test::FakeReceiver fake(ZAVRIN_PYTHON3, stream);
    ASSERT_EQ(fake.start({"--timed", "--start", std::to_string(now_s)}), "");
    StateLog states;
    auto environment = environment_with({}, states);
    environment.read_timeout_ms = 50;
    environment.max_empty_reads = 10;  // half a second of silence ends the stream
    UbloxReceiver receiver(ReceiverConfig{fake.path(), 38400, 5, false, false}, environment);
    receiver.start();
    // Fix packets outlive the reopening that follows the silence, which forgets the latest fix.
    std::vector<double> latitudes;
    const auto seen = [&](double degrees) {
        while (auto packet = receiver.take_packet()) {
            const auto decoded = domain::decode_packet(packet->bytes, packet->host_time_ns);
            if (decoded && decoded->index() == domain::kDecodedGnssFixIndex)
                latitudes.push_back(std::get<domain::GnssFixReading>(*decoded).fix.latitude_deg);
        }
        return std::any_of(latitudes.begin(), latitudes.end(),
                           [&](double latitude) { return std::abs(latitude - degrees) < 1e-7; });
    };
    EXPECT_TRUE(wait_until([&] { return seen(48.0 + 7.0 / 60.0); }, 8s)) << receiver.last_error();
    EXPECT_TRUE(wait_until([&] { return seen(48.0 + 8.2 / 60.0); }, 10s));
    receiver.stop();
    std::error_code ignored;
    std::filesystem::remove(stream, ignored);
}

TEST(UbloxReceiver, OpenFailureWaitsAndStopsPromptly) {
    StateLog states;
    auto environment = environment_with({}, states);
    environment.retry_wait_ms = 20000;  // a stop that sat out the pause would stand out on any machine
    UbloxReceiver receiver(ReceiverConfig{"/dev/zavrin-no-such-port", 38400, 5, true, false}, environment);
    receiver.start();
    ASSERT_TRUE(wait_until([&] { return receiver.state() == ReceiverState::Failed; }));
    EXPECT_FALSE(receiver.connected());
    EXPECT_EQ(receiver.last_error(),
              "Could not open /dev/zavrin-no-such-port. It may be held by another "
              "application, or the receiver may have been unplugged.");
    const auto before = Clock::now();
    receiver.stop();
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_EQ(receiver.correction_status().text, gnss::kStandaloneStatusText);
}

TEST(UbloxReceiver, NoCandidatePortIsReported) {
    StateLog states;
    UbloxReceiver receiver(ReceiverConfig{}, environment_with({{"/dev/ttyS0", "", ""}}, states));
    receiver.start();
    ASSERT_TRUE(
        wait_until([&] { return receiver.last_error() == "No u-blox receiver found on any serial port."; }));
    EXPECT_EQ(receiver.state(), ReceiverState::SearchingDevice);
}

TEST(ReceiverPortScore, Table) {
    struct Case {
        const char* friendly;
        const char* hardware;
        int score;
    };
    const Case cases[] = {
        {"u-blox GNSS receiver", "", 3},
        {"", "USB\\VID_1546&PID_01A9", 4},
        {"USB Serial Device", "USB\\VID_1546&PID_01A8", 2},
        {"u-blox ODIN-W2", "USB\\VID_1546&PID_01A9", 0},
        {"ublox thing", "", 1},
        {"FTDI", "USB\\VID_0403&PID_6001", 0},
        {"usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00", "USB\\VID_1546&PID_01A9", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(score_receiver_port({"/dev/ttyACM0", c.friendly, c.hardware}), c.score)
            << c.friendly << " " << c.hardware;
    }
}

}  // namespace
}  // namespace zavrin::ublox_f9p
