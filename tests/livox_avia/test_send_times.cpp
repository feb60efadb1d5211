// When the device sent its last point datagram, told by the stamps of those the host read as they
// came, where a host held up read the last ones late or its socket refused them.

#include "livox_avia/send_times.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "domain/packet_encoder.hpp"

namespace zavrin::livox_avia {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1000 * kMs;
// The device's clock stands this far ahead of the host's; it sends a datagram each millisecond.
constexpr std::uint64_t kAhead = 5 * kSecond;
constexpr std::uint64_t kStart = 100 * kSecond;

std::vector<std::uint8_t> datagram(std::uint64_t stamp) {
    const domain::RawPoint point{};
    return domain::encode_point_packet({&point, 1}, stamp);
}

struct SendTimesCase {
    const char* name;
    std::uint64_t streamed_ms;  // read as they came, each up to 50 µs late
    std::uint64_t backlog;      // then sent, one a millisecond, while the host was held...
    std::uint64_t read_at_ms;   // ...and read at once then (after the start)
    std::uint64_t refused;      // then sent and refused by the full socket
    bool running_numbers;       // stamps that count datagrams rather than time
    bool clock_set_back;        // the device's clock set 10 s back before the last 500 ms read
    std::int64_t sent_last_ms;  // the answer after the start; -1: the last receive time
};

class SendTimesTest : public ::testing::TestWithParam<SendTimesCase> {};

TEST_P(SendTimesTest, TellWhenTheLastDatagramWasSent) {
    const SendTimesCase& c = GetParam();
    SendTimes times;
    EXPECT_EQ(times.last_sent_ns(0, kStart), 0u) << "nothing noted";
    std::uint64_t sent = kStart;
    std::uint64_t received = kStart;
    std::uint64_t number = 0;
    const auto stamp_of = [&](std::uint64_t at) {
        if (c.running_numbers) return number;
        const bool set_back = c.clock_set_back && at + 500 * kMs >= kStart + c.streamed_ms * kMs;
        return at + kAhead - (set_back ? 10 * kSecond : 0);
    };
    for (; sent < kStart + c.streamed_ms * kMs; sent += kMs, ++number) {
        received = sent + (number * 7919 % 50) * 1000;
        times.note(datagram(stamp_of(sent)), received);
    }
    for (std::uint64_t i = 0; i < c.backlog; ++i, sent += kMs, ++number) {
        received = kStart + c.read_at_ms * kMs + i * 1000;
        times.note(datagram(stamp_of(sent)), received);
    }
    const std::uint64_t now = received + kSecond;
    const std::uint64_t told = times.last_sent_ns(c.refused, now);
    if (c.sent_last_ms < 0) {
        EXPECT_EQ(told, received);
    } else {
        const std::uint64_t truth = kStart + static_cast<std::uint64_t>(c.sent_last_ms) * kMs;
        EXPECT_LE(told, truth + 100'000) << "later than it was sent";
        EXPECT_GE(told + 100'000, truth) << "earlier than it was sent";
    }
    times.restart();
    EXPECT_EQ(times.last_sent_ns(0, now), 0u) << "restarted";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SendTimesTest,
    ::testing::Values(SendTimesCase{"ReadAsTheyCame", 3000, 0, 0, 0, false, false, 2999},
                      SendTimesCase{"ABacklogReadLate", 3000, 400, 5000, 0, false, false, 3399},
                      SendTimesCase{"ABacklogAndThoseRefusedAfterIt", 3000, 400, 5000, 1200, false, false,
                                    4599},
                      SendTimesCase{"RefusedAfterTheLastReadAsItCame", 3000, 0, 0, 300, false, false, 3299},
                      SendTimesCase{"TooFewSecondsOfStampsToTell", 800, 400, 5000, 1200, false, false, -1},
                      SendTimesCase{"StampsThatCountDatagrams", 3000, 400, 5000, 1200, true, false, -1},
                      SendTimesCase{"AClockSetBackJustBefore", 3000, 400, 5000, 1200, false, true, -1}),
    [](const ::testing::TestParamInfo<SendTimesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zavrin::livox_avia
