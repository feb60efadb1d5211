// Ten minutes of live capture of the stand-in Avia at the sensor's fastest stream (7,500
// triple-return datagrams and 200 IMU readings a second) over the real capture bridge, while the
// window's thread is held busy for ten seconds of every fifteen, as a window starved of its cores
// is: every datagram that reached the host is in the session file, and the driver's ring never
// overflowed. It prints one "held window soak:" line with the datagrams the stand-in sent, those
// the host's sockets refused, those the file holds and those it lacks. ZAVRIN_SOAK_SECONDS
// shortens the capture (at least 30 s).

#include "device_silence_fixture.hpp"
#include "support/udp_receive_errors.hpp"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zavrin::desktop::test {
namespace {

using namespace std::chrono_literals;
using zavrin::testing::udp_receive_buffer_errors;

constexpr std::uint64_t kPointRate = 7500;
// The stand-in's clock steps this many nanoseconds a point datagram, from 0 at its first.
constexpr std::uint64_t kPointPeriodNs = 1'000'000'000 / kPointRate;
constexpr auto kHeld = 10s;
constexpr auto kLetGo = 5s;

int capture_seconds() {
    bool ok = false;
    const int seconds = qgetenv("ZAVRIN_SOAK_SECONDS").toInt(&ok);
    return ok && seconds >= 30 ? seconds : 600;
}

// The thread is busy and answers nothing, as behind a frame that takes seconds to draw.
void hold_busy(std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
    }
}

struct PointNumbers {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t held = 0;  // distinct numbers in the file
};

PointNumbers point_numbers(const replay::SessionContents& contents) {
    std::vector<std::uint64_t> numbers;
    for (const domain::RawPacket& packet : contents.packets) {
        if (packet.bytes.size() < 18 || packet.bytes[9] != 7) continue;
        std::uint64_t stamp = 0;
        for (std::size_t i = 0; i < 8; ++i)
            stamp |= static_cast<std::uint64_t>(packet.bytes[10 + i]) << (8 * i);
        numbers.push_back(stamp / kPointPeriodNs);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.empty()) return {};
    return {numbers.front(), numbers.back(), numbers.size()};
}

class HeldWindow : public DeviceSilence {};

TEST_F(HeldWindow, TenSecondsAtATimeCostTheRecordingNoDatagramThatReachedTheHost) {
    const int seconds = capture_seconds();
    const QString mode_before = capture_->deviceReturnMode();
    capture_->setDeviceReturnMode(QStringLiteral("triple"));
    start_capture({"--rate", std::to_string(kPointRate), "--imu-rate", "200", "--clock",
                   "--heartbeat-timeout", "3", "--duration", std::to_string(seconds + 300)},
                  1000);
    if (HasFatalFailure()) {
        capture_->setDeviceReturnMode(mode_before);
        return;  // no capture runs: ten minutes of it would tell nothing
    }
    const std::optional<std::uint64_t> refused_before = udp_receive_buffer_errors();
    const auto started = std::chrono::steady_clock::now();
    int holds = 0;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds)) {
        let_time_pass(kLetGo);
        hold_busy(kHeld);
        ++holds;
    }
    // The window comes round again and takes in what the pump's own thread moved meanwhile.
    let_time_pass(kLetGo);
    const qlonglong ring_dropped = capture_->liveQueueDroppedPackets();
    const qlonglong counted_lost = capture_->packetsDropped();
    const double clock = capture_->sessionSeconds();
    const replay::SessionContents contents = stop_and_read();
    const std::optional<std::uint64_t> refused_after = udp_receive_buffer_errors();
    capture_->setDeviceReturnMode(mode_before);

    const PointNumbers numbers = point_numbers(contents);
    const std::uint64_t sent = numbers.held == 0 ? 0 : numbers.last - numbers.first + 1;
    const std::uint64_t missing = sent - numbers.held;
    // Refusals of every socket of the host: of ours only they can be fewer.
    const std::uint64_t refused = refused_before && refused_after ? *refused_after - *refused_before : 0;
    std::printf(
        "held window soak: %.0f s of capture, the window held %d times for %lld s; point datagrams sent %llu "
        "(from the first to the last recorded), refused by the host's sockets at most %llu, in the file "
        "%llu, "
        "missing %llu; ring drops %lld, counted lost %lld\n",
        clock, holds, static_cast<long long>(std::chrono::seconds(kHeld).count()),
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(refused),
        static_cast<unsigned long long>(numbers.held), static_cast<unsigned long long>(missing),
        static_cast<long long>(ring_dropped), static_cast<long long>(counted_lost));
    EXPECT_GE(holds, 2);
    EXPECT_GT(sent, kPointRate * static_cast<std::uint64_t>(seconds) / 2)
        << "the stand-in did not keep its rate";
    EXPECT_EQ(ring_dropped, 0);
    EXPECT_LE(missing, refused) << "datagrams that reached the host are missing from the file";
}

}  // namespace
}  // namespace zavrin::desktop::test
