#include "capture/datagram_gaps.hpp"

#include "stamped_datagram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace zavrin::capture {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000 * kMs;
constexpr std::uint64_t kFirstStamp = 7 * kSec;
// The host's clock counts from 1970; the device's from when it was powered.
constexpr std::uint64_t kHostClockAtFirstStamp = 1'767'000'000'000'000'000;

using testing::DeviceStream;
using testing::stamped_packet;

// The Avia's streams at its own pace.
const DeviceStream kStreams[] = {
    {"Single", 2, 400'000}, {"Dual", 4, 200'000}, {"Triple", 7, 125'000}, {"Imu", 6, 5 * kMs}};

// How the host reads: as each datagram comes, each up to 5 ms late, or in bursts.
struct HostReads {
    const char* name;
    std::uint64_t burst_ns = 0;
    std::uint64_t late_up_to_ns = 0;
};
const HostReads kHostReads[] = {{"AtOnce"},
                                {"UpToFiveMillisecondsLate", 0, 5 * kMs},
                                {"InThirtyMillisecondBursts", 30 * kMs},
                                {"InHundredMillisecondBursts", 100 * kMs}};

// The same for the same datagram in every run.
std::uint64_t late_by(std::uint64_t sent_ns, std::uint64_t up_to_ns) {
    return up_to_ns == 0 ? 0 : (sent_ns / 1'000 * 2'654'435'761ull) % up_to_ns;
}

std::uint64_t read_at(const HostReads& host, std::uint64_t sent_ns) {
    const std::uint64_t read = sent_ns + late_by(sent_ns, host.late_up_to_ns);
    return host.burst_ns == 0 ? read : (read / host.burst_ns + 1) * host.burst_ns;
}

// Where 100 datagrams are lost against a setting of the device's clock: well before it, just
// before it, among the datagrams stamped by it (or just after it, when it lasts), or well after
// it is undone (or after it, when it lasts).
enum class LossAt { Nowhere, Before, At, Inside, After };

struct Scenario {
    double drift_ppm;        // how much faster the device's clock runs than the host's
    std::int64_t set_by_ns;  // ahead when positive
    std::size_t set_for;     // datagrams stamped by the setting; 0: for good
    LossAt loss;
};

struct Datagram {
    std::uint64_t stamp;
    std::uint64_t sent_ns;  // on the host's clock, since the first
};

// The stream around the setting, nothing lost; the losses are taken out after.
struct Made {
    std::vector<Datagram> datagrams;
    std::uint64_t lost = 0;
    bool lost_at_the_setting = false;
};

Made make(const DeviceStream& stream, const Scenario& scenario) {
    const std::size_t settle =
        std::max<std::size_t>(600, static_cast<std::size_t>(kSec / 2 / stream.step_ns));
    const std::size_t set_at = settle;
    const std::size_t set_until = scenario.set_for == 0 ? SIZE_MAX : set_at + scenario.set_for;
    // Away from the setting: further than the host's bursts reach.
    const std::size_t away =
        std::max<std::size_t>(400, static_cast<std::size_t>(3 * kSec / 10 / stream.step_ns));
    const std::size_t total = set_at + scenario.set_for + away + settle;
    Made made;
    std::vector<bool> lost(total, false);
    const auto lose = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count && i < total; ++i) lost[i] = true;
        made.lost += count;
    };
    switch (scenario.loss) {
    case LossAt::Nowhere:
        break;
    case LossAt::Before:
        lose(set_at - away, 100);
        break;
    case LossAt::At:
        lose(set_at - 100, 100);
        made.lost_at_the_setting = true;
        break;
    case LossAt::Inside:
        if (scenario.set_for == 0) {
            lose(set_at + 20, 100);
        } else {
            const std::size_t count = std::min<std::size_t>(100, scenario.set_for / 2);
            lose(set_at + (scenario.set_for - count) / 2, count);
        }
        break;
    case LossAt::After:
        lose(set_at + scenario.set_for + away - 100, 100);
        break;
    }
    for (std::size_t i = 0; i < total; ++i) {
        const std::uint64_t device_ns = i * stream.step_ns;
        std::uint64_t stamp = kFirstStamp + device_ns;
        if (i >= set_at && i < set_until) stamp += static_cast<std::uint64_t>(scenario.set_by_ns);
        const double sent = static_cast<double>(device_ns) / (1.0 + scenario.drift_ppm * 1e-6);
        if (!lost[i]) made.datagrams.push_back({stamp, static_cast<std::uint64_t>(sent)});
    }
    return made;
}

// Counts the stream as the host reads it, with the IMU's own readings among the points, and
// stops: what the count holds then.
std::uint64_t counted(const DeviceStream& stream, const HostReads& host,
                      const std::vector<Datagram>& datagrams) {
    DatagramGaps gaps;
    std::uint64_t read_before = 0;
    std::uint64_t next_other_ns = 0;
    const bool imu = stream.data_type == 6;
    for (const Datagram& datagram : datagrams) {
        const std::uint64_t read = std::max(read_before, read_at(host, datagram.sent_ns));
        read_before = read;
        gaps.note(stamped_packet(stream.data_type, datagram.stamp, 0, kHostClockAtFirstStamp + read));
        while (next_other_ns <= datagram.sent_ns) {
            // Another stream, none of it missing, which must not disturb the count.
            gaps.note(stamped_packet(imu ? 2 : 6, kFirstStamp + next_other_ns, 0,
                                     kHostClockAtFirstStamp + std::max(read, read_at(host, next_other_ns))));
            next_other_ns += 5 * kMs;
        }
    }
    gaps.restart();
    return gaps.missing();
}

std::string describe(const DeviceStream& stream, const HostReads& host, const Scenario& scenario) {
    const char* losses[] = {"nothing lost", "100 lost before", "100 lost at", "lost inside",
                            "100 lost after"};
    return std::string(stream.name) + ", read " + host.name + ", drift " +
           std::to_string(scenario.drift_ppm) + " ppm, set by " +
           std::to_string(scenario.set_by_ns / static_cast<std::int64_t>(kMs)) + " ms " +
           (scenario.set_for == 0 ? std::string("for good") : "for " + std::to_string(scenario.set_for)) +
           ", " + losses[static_cast<int>(scenario.loss)];
}

// How far from the truth the count may stand: nowhere where the host reads each datagram as it
// comes; within two datagrams and 5 ms of the stream where it reads them up to 5 ms late; where it
// reads in bursts, a loss at a setting that lasts (or that comes back within a burst) within the
// burst, or not at all when it is shorter than that, and any other exactly.
void expect_counted(const DeviceStream& stream, const HostReads& host, const Scenario& scenario,
                    const Made& made, std::uint64_t count) {
    const double truth = static_cast<double>(made.lost);
    if (host.late_up_to_ns > 0) {
        EXPECT_NEAR(static_cast<double>(count), truth, 2.0 + 5.0 * kMs / static_cast<double>(stream.step_ns))
            << describe(stream, host, scenario);
    } else if (host.burst_ns > 0 && made.lost_at_the_setting &&
               (scenario.set_for == 0 || scenario.set_for * stream.step_ns <= host.burst_ns)) {
        const double burst = static_cast<double>(host.burst_ns / stream.step_ns);
        if (!(count == 0 && truth <= burst)) {
            EXPECT_NEAR(static_cast<double>(count), truth, burst + 2.0) << describe(stream, host, scenario);
        }
    } else {
        EXPECT_EQ(count, made.lost) << describe(stream, host, scenario);
    }
}

class DatagramGapsTable : public ::testing::TestWithParam<std::tuple<DeviceStream, HostReads>> {};

// A device clock that runs free drifts from the host's by tens of parts per million, and a time
// sync sets it ahead or back, for good or for a while; nothing but what was withheld is lost.
TEST_P(DatagramGapsTable, CountsWhatWasLostAcrossDriftAndSettingsOfTheDevicesClock) {
    const auto& [stream, host] = GetParam();
    const double drifts[] = {20.0, -20.0, 100.0, -100.0};
    const std::int64_t settings[] = {60 * static_cast<std::int64_t>(kMs),
                                     300 * static_cast<std::int64_t>(kMs),
                                     5 * static_cast<std::int64_t>(kSec)};
    const std::size_t durations[] = {0, 17, 100, 2'000, 7'500};
    const LossAt losses[] = {LossAt::Nowhere, LossAt::Before, LossAt::At, LossAt::Inside, LossAt::After};
    for (const double drift : drifts) {
        for (const std::int64_t by : settings) {
            for (const std::int64_t sign : {1, -1}) {
                for (const std::size_t set_for : durations) {
                    for (const LossAt loss : losses) {
                        const Scenario scenario{drift, sign * by, set_for, loss};
                        const Made made = make(stream, scenario);
                        expect_counted(stream, host, scenario, made, counted(stream, host, made.datagrams));
                    }
                }
            }
        }
    }
}

// A switch between the device and the host repeats some datagrams and holds some back behind the
// next: a repeated or late datagram is no loss, and what was withheld still counts.
TEST_P(DatagramGapsTable, ARepeatedOrHeldBackDatagramIsNoLoss) {
    const auto& [stream, host] = GetParam();
    struct Case {
        std::size_t repeated_every;   // 0: none
        std::size_t held_back_every;  // behind the next; 0: none
        std::size_t withheld;         // from the 1,000th
    };
    const Case cases[] = {{7, 0, 0}, {0, 13, 0}, {7, 13, 0}, {7, 13, 1}, {7, 13, 100}};
    for (const Case& c : cases) {
        std::vector<Datagram> sent;
        for (std::size_t i = 0; i < 2'000; ++i) {
            if (i >= 1'000 && i < 1'000 + c.withheld) continue;
            sent.push_back({kFirstStamp + i * stream.step_ns, i * stream.step_ns});
        }
        std::vector<Datagram> arrived;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (c.held_back_every != 0 && i % c.held_back_every == 1 && i + 1 < sent.size()) {
                arrived.push_back({sent[i + 1].stamp, sent[i + 1].sent_ns});
                arrived.push_back({sent[i].stamp, sent[i + 1].sent_ns});
                ++i;
            } else {
                arrived.push_back(sent[i]);
            }
            if (c.repeated_every != 0 && i % c.repeated_every == 0) arrived.push_back(arrived.back());
        }
        EXPECT_EQ(counted(stream, host, arrived), c.withheld)
            << stream.name << ", read " << host.name << ", repeated every " << c.repeated_every
            << ", held back every " << c.held_back_every;
    }
}

// Settings a little larger or smaller than the host's bursts, and the host's thread held as the
// clock is set: no setting counts as a loss.
TEST(DatagramGapsBursts, NoSettingNearTheHostsBurstsCountsAsALoss) {
    struct Case {
        std::int64_t set_by_ms;
        std::size_t set_for;  // 0: for good
        std::uint64_t burst_ms;
    };
    const Case cases[] = {{55, 0, 30},      {60, 0, 100},   {70, 0, 200},   {120, 0, 100},    {55, 200, 30},
                          {60, 2'500, 100}, {70, 200, 200}, {-55, 200, 30}, {-70, 2'500, 200}};
    for (const DeviceStream& stream : kStreams) {
        for (const Case& c : cases) {
            const Scenario scenario{20.0, c.set_by_ms * static_cast<std::int64_t>(kMs), c.set_for,
                                    LossAt::Nowhere};
            const HostReads host{"InBursts", c.burst_ms * kMs};
            EXPECT_EQ(counted(stream, host, make(stream, scenario).datagrams), 0u)
                << describe(stream, host, scenario) << " in " << c.burst_ms << " ms bursts";
        }
    }
}

// The host's thread held 80 ms as the device's clock is set 0.1 s ahead: the backlog is read late
// at once, and nothing was lost.
TEST(DatagramGapsBursts, AThreadHeldAsTheClockIsSetIsNoLoss) {
    for (const DeviceStream& stream : kStreams) {
        const Scenario scenario{20.0, 100 * static_cast<std::int64_t>(kMs), 0, LossAt::Nowhere};
        std::vector<Datagram> datagrams = make(stream, scenario).datagrams;
        const std::size_t set_at =
            std::max<std::size_t>(600, static_cast<std::size_t>(kSec / 2 / stream.step_ns));
        const std::uint64_t released = datagrams[set_at].sent_ns + 80 * kMs;
        for (std::size_t i = set_at; i < datagrams.size() && datagrams[i].sent_ns < released; ++i) {
            datagrams[i].sent_ns = released;  // read when the thread goes on
        }
        EXPECT_EQ(counted(stream, HostReads{"AtOnce"}, datagrams), 0u) << stream.name;
    }
}

INSTANTIATE_TEST_SUITE_P(StreamsAndReads, DatagramGapsTable,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::ValuesIn(kHostReads)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace zavrin::capture
