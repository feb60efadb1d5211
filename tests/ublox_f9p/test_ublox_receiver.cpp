#include "ublox_f9p/receiver_port_search.hpp"
#include "ublox_f9p/ublox_receiver.hpp"

#include "domain/decoded_packet.hpp"
#include "domain/packet_decoder.hpp"
#include "platform/host_clock.hpp"
#include "support/fake_ublox_receiver.hpp"
#include "support/wait_until.hpp"
#include "timed_receiver_stream.hpp"
#include "ubx_test_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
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

using testing_support::append_timed;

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

// How often `part` occurs in `whole`.
std::size_t occurrences(const std::vector<std::uint8_t>& whole, const std::vector<std::uint8_t>& part) {
    std::size_t count = 0;
    for (auto at = whole.begin();
         (at = std::search(at, whole.end(), part.begin(), part.end())) != whole.end(); at += part.size()) {
        ++count;
    }
    return count;
}

// A timed stream in a file of its own, removed with the fixture.
class TimedStream {
public:
    explicit TimedStream(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("zavrin-" + name + "-" + std::to_string(::getpid()) + ".timed")) {}
    ~TimedStream() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// No silence of the stream ends the connection in these tests: its counters describe it whole.
ReceiverEnvironment patient_environment(StateLog& states) {
    auto environment = environment_with({}, states);
    environment.max_empty_reads = 100000;
    return environment;
}

std::filesystem::path written_epochs(const TimedStream& stream, const std::string& epochs) {
    testing_support::write_epochs(stream.path(), epochs);
    return stream.path();
}

// The driver, configuring its receiver, against the stand-in playing `epochs` (see
// `write_epochs`). The stand-in plays them from the moment the configuration reaches it, so however
// late a loaded machine opens the port, no epoch is written before it is open.
class TimedRun {
public:
    TimedRun(const std::string& name, const std::string& epochs)
        : stream_(name), fake_(ZAVRIN_PYTHON3, written_epochs(stream_, epochs)) {}

    // Starts the stand-in with `extra` arguments, then the driver on its port; "" or why not.
    std::string start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"--timed", "--start-at-configuration"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (std::string failed = fake_.start(arguments); !failed.empty()) return failed;
        receiver_.emplace(ReceiverConfig{fake_.path(), 38400, 5, true, false}, patient_environment(states_));
        receiver_->start();
        return {};
    }
    UbloxReceiver& receiver() { return *receiver_; }
    const test::FakeReceiver& fake() const { return fake_; }
    std::vector<ReceiverState> states() { return states_.copy(); }

private:
    TimedStream stream_;
    test::FakeReceiver fake_;
    StateLog states_;
    std::optional<UbloxReceiver> receiver_;  // stopped before the stand-in goes
};

// Seen once the receiver handled the stream's last epoch, whose fix is the furthest north.
bool handled_epoch(const UbloxReceiver& receiver, std::size_t index) {
    const auto fix = receiver.latest_fix();
    return fix && std::abs(fix->latitude_deg - testing_support::epoch_latitude_deg(index)) < 5e-8;
}

struct RestartCase {
    const char* name;
    std::vector<std::string> restart_arguments;
    friend void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }
};

class RestartingReceiver : public ReceiverOnPty, public ::testing::WithParamInterface<RestartCase> {};

// A receiver behind a serial adapter browns out mid-stream and starts again with its defaults:
// NMEA only until it is configured again. Whether it says so with its start-up text or only by the
// UBX that stops, the driver writes the same configuration again on the open port and awaits its
// acknowledgement, once for the one restart, and the raw observations come back.
TEST_P(RestartingReceiver, IsConfiguredAgainAndItsRawObservationsComeBack) {
    const std::string epochs(14, 'R');
    TimedRun run("restarting-receiver", epochs);
    std::vector<std::string> restart{"--restart-at", "5.8"};
    restart.insert(restart.end(), GetParam().restart_arguments.begin(), GetParam().restart_arguments.end());
    ASSERT_EQ(run.start(restart), "");
    UbloxReceiver& receiver = run.receiver();

    // The stand-in sends UBX again only once it is configured again, and the stream's last epoch
    // comes after that.
    ASSERT_TRUE(wait_until([&] { return handled_epoch(receiver, epochs.size() - 1); }, 40s))
        << receiver.last_error();
    ASSERT_TRUE(wait_until([&] { return receiver.counters().raw_missing_since_ns == 0; }, 5s))
        << receiver.last_error();
    const ReceiverCounters counters = receiver.counters();
    EXPECT_EQ(counters.receiver_restarts, 1u);
    EXPECT_EQ(counters.raw_observation_gaps, 1u);
    EXPECT_EQ(counters.configuration_accepted, 1u);
    EXPECT_EQ(receiver.last_error(), "");
    EXPECT_EQ(occurrences(run.fake().received(), build_receiver_configuration(5, false)), 2u);
    // The port stayed open throughout.
    EXPECT_EQ(run.states(), (std::vector<ReceiverState>{ReceiverState::Opening, ReceiverState::Configuring,
                                                        ReceiverState::Streaming}));
}

INSTANTIATE_TEST_SUITE_P(Restarts, RestartingReceiver,
                         ::testing::Values(RestartCase{"WithItsStartUpText", {}},
                                           RestartCase{"WithoutItsStartUpText", {"--no-boot-text"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver that streams its own mixed UBX and NMEA output (a ZED-F9P's log) and never restarts
// is configured once, at the open, and its raw observations are never told to have stopped.
TEST_F(ReceiverOnPty, AReceiverThatNeverRestartsIsConfiguredOnce) {
    const std::filesystem::path mixed =
        std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd" / "ublox-zed-f9p_hpg1.11.log";
    test::FakeReceiver fake(ZAVRIN_PYTHON3, mixed);
    ASSERT_EQ(fake.start(), "");
    StateLog states;
    UbloxReceiver receiver(ReceiverConfig{fake.path(), 38400, 5, true, false}, patient_environment(states));
    receiver.start();
    // Over a hundred epochs of raw observations and of GGA sentences.
    ASSERT_TRUE(wait_until(
        [&] {
            const ReceiverCounters c = receiver.counters();
            return c.rawx_messages > 100 && c.nmea_sentences > 400;
        },
        40s))
        << receiver.last_error();
    const ReceiverCounters counters = receiver.counters();
    EXPECT_EQ(counters.configuration_accepted, 1u);
    EXPECT_EQ(counters.receiver_restarts, 0u);
    EXPECT_EQ(counters.raw_observation_gaps, 0u);
    EXPECT_EQ(occurrences(fake.received(), build_receiver_configuration(5, false)), 1u);
    receiver.stop();
}

struct RawStopCase {
    const char* name;
    const char* epochs;  // 'R': NAV-PVT, RXM-RAWX and GGA; '-': NAV-PVT and GGA
    bool told;
    friend void PrintTo(const RawStopCase& c, std::ostream* out) { *out << c.name; }
};

class RawObservationsStop : public ReceiverOnPty, public ::testing::WithParamInterface<RawStopCase> {};

// Raw observations that stop while the fixes go on are told within five epochs: the stream ends
// five epochs after its last RXM-RAWX, so a driver that waits longer never tells. One or two
// epochs without are no stop.
TEST_P(RawObservationsStop, IsToldWithinFiveEpochs) {
    const std::string epochs = GetParam().epochs;
    TimedRun run("raw-observations-stop", epochs);
    ASSERT_EQ(run.start(), "");
    UbloxReceiver& receiver = run.receiver();
    ASSERT_TRUE(wait_until([&] { return handled_epoch(receiver, epochs.size() - 1); }, 40s))
        << receiver.last_error();
    const ReceiverCounters counters = receiver.counters();
    EXPECT_EQ(counters.rawx_messages,
              static_cast<std::uint64_t>(std::count(epochs.begin(), epochs.end(), 'R')));
    EXPECT_EQ(counters.receiver_restarts, 0u);
    if (!GetParam().told) {
        EXPECT_EQ(counters.raw_observation_gaps, 0u);
        EXPECT_EQ(counters.raw_missing_since_ns, 0u);
        EXPECT_EQ(receiver.last_error(), "");
        return;
    }
    EXPECT_EQ(counters.raw_observation_gaps, 1u);
    EXPECT_NE(counters.raw_missing_since_ns, 0u);
    EXPECT_EQ(receiver.last_error(), "No raw observations (RXM-RAWX) from " + run.fake().path() + " since " +
                                         platform::local_clock_text(counters.raw_missing_since_ns) +
                                         ", while the receiver is still heard.");
    EXPECT_EQ(receiver.state(), ReceiverState::Streaming);
}

INSTANTIATE_TEST_SUITE_P(Epochs, RawObservationsStop,
                         ::testing::Values(RawStopCase{"StoppedForFiveEpochs", "RRRRRR-----", true},
                                           RawStopCase{"OneEpochWithout", "RRRRRR-RRRR", false},
                                           RawStopCase{"TwoEpochsWithout", "RRRRR--RRRR", false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
