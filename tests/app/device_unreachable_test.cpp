// A Livox Avia the capture cannot record, over UDP from the stand-in: one that takes the
// connection while none of its data reach the computer (a firewall that drops the data ports), and
// one whose handshake is never answered, as a device on another network's is. The capture's state,
// its device health, the Stop and the Start refusal say which and why; nothing says complete.

#include "device_silence_fixture.hpp"

#include <QFile>

#include <arpa/inet.h>

#include <algorithm>
#include <ostream>

namespace zavrin::desktop::test {
namespace {

using namespace std::chrono_literals;

const QString kNoData = QStringLiteral(
    "the Livox Avia accepted the connection, but none of its data reached this computer on UDP ports 57000 "
    "(points) and 57001 (IMU): a firewall on this computer most likely drops them");

bool logged_containing(const std::vector<LogLine>& lines, const QString& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return line.rest.contains(part); });
}

gnss::Ipv4Network network(const char* interface, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                          std::uint32_t d, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return {interface, htonl((a << 24) | (b << 16) | (c << 8) | d), htonl(mask)};
}

struct NoDataCase {
    const char* name;
    // The capture runs until the driver has given the stream the time a device takes to start,
    // and the device's health tells it; or it stops before.
    bool until_told;
};

void PrintTo(const NoDataCase& c, std::ostream* out) {
    *out << c.name;
}

class DataNeverArrive : public DeviceSilence, public ::testing::WithParamInterface<NoDataCase> {};

TEST_P(DataNeverArrive, TheCaptureSaysTheDeviceTalksAndItsDataDoNotReachTheComputer) {
    ASSERT_EQ(fake_.start({"--no-data", "--duration", "120"}), "");
    capture_->useLiveAviaSource();
    ASSERT_TRUE(run_events_until([&] { return capture_->liveReady(); }, 60'000))
        << capture_->livePhaseLabel().toStdString();
    capture_->startCapture();
    ASSERT_TRUE(capture_->isCapturing());
    if (GetParam().until_told) {
        EXPECT_TRUE(run_events_until(
            [&] { return capture_->deviceHealthWord() == QStringLiteral("NO DATA"); }, 60'000))
            << capture_->deviceHealthWord().toStdString();
        EXPECT_EQ(capture_->deviceHealthNote(), kNoData.left(1).toUpper() + kNoData.mid(1));
    } else {
        let_time_pass(1500ms);
    }
    EXPECT_EQ(capture_->packetsRecorded(), 0);
    capture_->stopCapture();

    EXPECT_FALSE(capture_->isCapturing());
    EXPECT_EQ(capture_->statusText(), QStringLiteral("Nothing recorded: ") + kNoData);
    // The title and the replay strip name no session: none was written.
    EXPECT_FALSE(capture_->captureComplete());
    EXPECT_FALSE(QFile::exists(capture_->sessionPath()));
    EXPECT_EQ(capture_->deviceHealthWord(), QStringLiteral("NO DATA"));
    EXPECT_EQ(capture_->deviceHealthNote(), kNoData.left(1).toUpper() + kNoData.mid(1));
    const QString stop_sentence =
        QStringLiteral("Capture stopped with no sensor data; no empty session was saved: ") + kNoData;
    EXPECT_TRUE(run_events_until(
        [&] { return logged_containing(logged(QStringLiteral("WARN   ")), stop_sentence); }, 10'000))
        << "the Stop's sentence is not in the log at WARN";
    for (const LogLine& line : log_lines()) {
        EXPECT_FALSE(line.rest.contains(QStringLiteral("session finalized"))) << line.rest.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, DataNeverArrive,
                         ::testing::Values(NoDataCase{"once_told", true}, NoDataCase{"at_once", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NetworkCase {
    const char* name;
    std::vector<gnss::Ipv4Network> networks;  // the computer's, as the capture is told them
    const char* advice;                       // after the driver's reason; empty: none
};

void PrintTo(const NetworkCase& c, std::ostream* out) {
    *out << c.name;
}

class HandshakeUnanswered : public DeviceSilence, public ::testing::WithParamInterface<NetworkCase> {};

// The stand-in broadcasts and ignores the handshake, as a device on another network, whose answer
// takes the default route away from this computer, does. The computer's networks are given: the
// stand-in's loopback address lies on none of them, or on one.
TEST_P(HandshakeUnanswered, TheStartRefusalTellsTheDriversReasonAndTheAddressTheComputerNeeds) {
    const NetworkCase& c = GetParam();
    capture_ = std::make_unique<CaptureSessionBridge>(
        nullptr, std::make_unique<capture::StandardSourceFactory>(
                     std::function<bool()>{}, recording::McapSinkHooks{}, quick_reconnect_timings(),
                     [networks = c.networks] { return networks; }));
    capture_->setCaptureDirectory(QString::fromStdString(fresh_folder("unanswered-captures").string()));
    ASSERT_EQ(fake_.start({"--ignore-handshake", "--duration", "120"}), "");
    capture_->useLiveAviaSource();
    capture_->startCapture();
    ASSERT_TRUE(run_events_until(
        [&] { return capture_->startNotice().startsWith(QStringLiteral("Start Capture refused")); }, 60'000))
        << capture_->startNotice().toStdString();
    EXPECT_FALSE(capture_->isCapturing());
    // The phase reads as the driver's phase does, whatever the reason.
    EXPECT_EQ(capture_->livePhaseLabel(), QStringLiteral("Failed — no device found"));

    const QString reason =
        QStringLiteral(
            "Livox Avia 3WEDH7600101621 at 127.0.0.2: the Avia was discovered, but did not "
            "acknowledge the Livox handshake within 1000 ms; check the host IP, firewall, and device "
            "connection state") +
        QString::fromUtf8(c.advice);
    const QString refusal = QStringLiteral("Start Capture refused: source not ready -- ") + reason;
    EXPECT_EQ(capture_->startNotice(), refusal + QStringLiteral(". Then press Start Capture again"));
    EXPECT_TRUE(logged_containing(logged(QStringLiteral("WARN   ")), refusal));
    EXPECT_FALSE(logged_containing(log_lines(), QStringLiteral("No Livox Avia answered")));
}

INSTANTIATE_TEST_SUITE_P(
    Networks, HandshakeUnanswered,
    ::testing::Values(
        NetworkCase{"on_none",
                    {network("lo", 127, 0, 0, 1, 32), network("enp3s0", 192, 168, 0, 50, 24),
                     network("wlp2s0", 10, 20, 30, 40, 16)},
                    ". 127.0.0.2 is on none of this computer's networks (192.168.0.50/24 on enp3s0, "
                    "10.20.30.40/16 on wlp2s0): give the adapter the Avia is cabled to an address in "
                    "127.0.0.0/24, such as 127.0.0.50, netmask 255.255.255.0"},
        NetworkCase{"on_one", {network("lo", 127, 0, 0, 1, 8), network("enp3s0", 192, 168, 0, 50, 24)}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop::test
