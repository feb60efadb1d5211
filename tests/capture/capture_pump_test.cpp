#include "capture/capture_pump.hpp"

#include "stamped_datagram.hpp"

#include "domain/packet_format.hpp"
#include "domain/packet_ring.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/mapping_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace zavrin::capture {
namespace {

using domain::RawPacket;

RawPacket numbered_packet(std::uint64_t number, std::size_t size = 40) {
    return RawPacket{std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(number)), 1'000 + number};
}

// A source whose waiting packets, connection and ring drops the test sets.
class QueuedSource final : public domain::Source {
public:
    explicit QueuedSource(bool synthetic = false) : synthetic_(synthetic) {}

    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool running() const override { return running_; }
    bool connected() const override { return is_connected; }
    bool is_synthetic() const override { return synthetic_; }
    std::uint64_t dropped_packets() const override { return dropped; }
    std::optional<RawPacket> take_packet() override {
        if (waiting.empty()) {
            return std::nullopt;
        }
        RawPacket packet = std::move(waiting.front());
        waiting.pop_front();
        return packet;
    }

    void add(std::size_t count, std::size_t size = 40) {
        for (std::size_t i = 0; i < count; ++i) {
            waiting.push_back(numbered_packet(next_number_++, size));
        }
    }

    std::deque<RawPacket> waiting;
    bool is_connected = true;
    std::uint64_t dropped = 0;

private:
    const bool synthetic_;
    bool running_ = false;
    std::uint64_t next_number_ = 0;
};

// A recorder that keeps what it accepts, or refuses everything, and reports what it is told.
class ScriptedRecorder final : public recording::RecordingSink {
public:
    bool ok() const override { return true; }
    bool write_packet(const RawPacket& packet) override {
        ++offered;
        if (!accepts) {
            return false;
        }
        written.push_back(packet);
        return true;
    }
    bool close() override { return true; }
    std::uint64_t dropped() const override { return dropped_count; }
    bool out_of_space() const override {
        ++space_asked;
        return full;
    }

    bool accepts = true;
    bool full = false;
    std::uint64_t dropped_count = 0;
    std::uint64_t offered = 0;
    std::vector<RawPacket> written;
    // Asked by whichever thread moves packets, so the test can tell it came round.
    mutable std::atomic<std::uint64_t> space_asked{0};
};

// An unstarted worker keeps every packet it is handed in its queue, so the queue length is the
// number of packets that reached mapping.
class PumpTest : public ::testing::Test {
protected:
    std::uint64_t packets_at_mapping() const { return worker.status().queued_packets; }

    desktop::ScenePointStore store;
    desktop::MappingWorker worker{store, desktop::MappingConfig{}};
    ScriptedRecorder recorder;
};

struct SourceCase {
    const char* name;
    bool synthetic;
    bool connected;
    bool recording;
    bool recorder_accepts;
    std::size_t waiting;
    std::vector<std::size_t> moved_per_tick;
    std::uint64_t recorded;
};

class PumpSourceTick : public PumpTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(PumpSourceTick, MovesWhatTheGateAndTheLimitAllow) {
    const SourceCase& c = GetParam();
    QueuedSource source(c.synthetic);
    source.is_connected = c.connected;
    source.add(c.waiting, 50);
    recorder.accepts = c.recorder_accepts;
    // A clock that stands still: the tick's time never runs out, however slow the machine.
    CapturePump pump(source, &worker, PumpLimits{}, [] { return std::int64_t{0}; });
    if (c.recording) {
        pump.set_recorder(&recorder);
    }

    std::vector<std::size_t> moved;
    for (std::size_t tick = 0; tick < c.moved_per_tick.size(); ++tick) {
        moved.push_back(pump.tick().packets_moved);
    }

    const std::uint64_t total = std::accumulate(moved.begin(), moved.end(), std::uint64_t{0});
    EXPECT_EQ(moved, c.moved_per_tick);
    EXPECT_EQ(source.waiting.size(), c.waiting - total);
    EXPECT_EQ(pump.counters().packets_moved, total);
    EXPECT_EQ(packets_at_mapping(), total) << "every packet taken reaches mapping, recorded or not";
    EXPECT_EQ(recorder.offered, c.recording ? total : 0u) << "nothing goes to a recorder while not recording";
    EXPECT_EQ(recorder.written.size(), c.recorded);
    EXPECT_EQ(pump.counters().packets_recorded, c.recorded);
    EXPECT_EQ(pump.counters().bytes_recorded, c.recorded * 50);
    EXPECT_EQ(pump.counters().receiver_packets_recorded, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, PumpSourceTick,
    ::testing::Values(
        SourceCase{"LiveConnectedMapsOnly", false, true, false, true, 600, {600, 0}, 0},
        SourceCase{"LiveConnectedRecording", false, true, true, true, 600, {600, 0}, 600},
        SourceCase{"LiveNotYetConnectedWithoutCapture", false, false, false, true, 10, {0, 0}, 0},
        SourceCase{"LiveNotYetConnectedRecording", false, false, true, true, 10, {10, 0}, 10},
        SourceCase{"RecorderRefusingStillMaps", false, true, true, false, 5, {5}, 0},
        SourceCase{"SyntheticWithoutCapture", true, true, false, true, 40, {0, 0}, 0},
        SourceCase{"SyntheticRecordingSixteenPerTick", true, true, true, true, 40, {16, 16, 8, 0}, 40}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

struct ReceiverCase {
    const char* name;
    bool recording;
    bool source_connected;
};

class PumpReceiverTick : public PumpTest, public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(PumpReceiverTick, MovesSixtyFourPerTickInEveryState) {
    const ReceiverCase& c = GetParam();
    QueuedSource source;
    source.is_connected = c.source_connected;
    QueuedSource receiver;
    receiver.add(100, 30);
    CapturePump pump(source, &worker);
    pump.set_receiver(&receiver);
    if (c.recording) {
        pump.set_recorder(&recorder);
    }

    EXPECT_EQ(pump.tick().receiver_packets_moved, 64u);
    EXPECT_EQ(pump.tick().receiver_packets_moved, 36u);
    EXPECT_EQ(pump.tick().receiver_packets_moved, 0u);

    const std::uint64_t recorded = c.recording ? 100 : 0;
    EXPECT_EQ(packets_at_mapping(), 100u);
    EXPECT_EQ(pump.counters().receiver_packets_moved, 100u);
    EXPECT_EQ(pump.counters().receiver_packets_recorded, recorded);
    EXPECT_EQ(pump.counters().packets_recorded, recorded);
    EXPECT_EQ(pump.counters().bytes_recorded, recorded * 30);
    EXPECT_EQ(pump.counters().packets_moved, 0u);
}

INSTANTIATE_TEST_SUITE_P(States, PumpReceiverTick,
                         ::testing::Values(ReceiverCase{"Recording", true, true},
                                           ReceiverCase{"NoCapture", false, true},
                                           ReceiverCase{"NoCaptureSourceNotConnected", false, false}),
                         [](const ::testing::TestParamInfo<ReceiverCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PumpTest, FullDiskMovesNoSourcePacketsAndLetsGoOfTheRecorder) {
    QueuedSource source;
    source.add(10);
    QueuedSource receiver;
    receiver.add(3);
    CapturePump pump(source, &worker);
    pump.set_receiver(&receiver);
    pump.set_recorder(&recorder);
    recorder.full = true;

    const TickReport report = pump.tick();
    EXPECT_TRUE(report.out_of_space);
    EXPECT_EQ(report.packets_moved, 0u);
    EXPECT_EQ(source.waiting.size(), 10u);
    EXPECT_FALSE(pump.recording());
    EXPECT_EQ(report.receiver_packets_moved, 3u) << "the receiver step runs before the disk check";

    // The capture is over for the pump: the connected source now maps only.
    const std::uint64_t offered = recorder.offered;
    const TickReport next = pump.tick();
    EXPECT_FALSE(next.out_of_space);
    EXPECT_EQ(next.packets_moved, 10u);
    EXPECT_EQ(recorder.offered, offered);
    EXPECT_EQ(packets_at_mapping(), 13u);
}

struct LossCase {
    const char* name;
    std::uint64_t recorder_dropped;
    std::uint64_t source_dropped;
    bool reported;
};

class PumpLoss : public PumpTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(PumpLoss, FirstLossWhileRecordingIsReportedOnce) {
    const LossCase& c = GetParam();
    QueuedSource source;
    CapturePump pump(source, &worker);
    recorder.dropped_count = c.recorder_dropped;

    EXPECT_FALSE(pump.tick().loss_started) << "no loss is noted while nothing records";
    pump.set_recorder(&recorder);
    source.dropped = c.source_dropped;  // the ring overflows while recording
    const TickReport first = pump.tick();
    ASSERT_EQ(first.loss_started.has_value(), c.reported);
    if (c.reported) {
        EXPECT_EQ(first.loss_started->recorder_dropped, c.recorder_dropped);
        EXPECT_EQ(first.loss_started->source_dropped, c.source_dropped);
    }
    EXPECT_EQ(pump.packet_loss_noted(), c.reported);

    ++recorder.dropped_count;
    ++source.dropped;
    pump.set_recorder(nullptr);
    pump.set_recorder(&recorder);  // a pause and a resume do not repeat it
    EXPECT_EQ(pump.tick().loss_started.has_value(), !c.reported);
    EXPECT_FALSE(pump.tick().loss_started);
    EXPECT_TRUE(pump.packet_loss_noted());
}

INSTANTIATE_TEST_SUITE_P(Counts, PumpLoss,
                         ::testing::Values(LossCase{"RecorderDropped", 1, 0, true},
                                           LossCase{"SourceRingDropped", 0, 7, true},
                                           LossCase{"Both", 2, 3, true}, LossCase{"None", 0, 0, false}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

// A clock that moves on by a fixed step every time it is read.
struct SteppingClock {
    std::int64_t now = 0;
    std::int64_t step = 0;
    std::int64_t operator()() { return now += step; }
};

TEST_F(PumpTest, LivePacketsMoveUntilTheTicksTimeIsSpentAndTheRestWaits) {
    QueuedSource source;
    source.add(1000);
    PumpLimits limits;
    limits.live_budget_ns = 1'000'000;
    // The clock is read before the first packet and after every 16: 250 µs a read leaves room
    // for four reads of sixteen packets.
    CapturePump pump(source, &worker, limits, SteppingClock{0, 250'000});
    pump.set_recorder(&recorder);

    EXPECT_EQ(pump.tick().packets_moved, 64u);
    EXPECT_EQ(source.waiting.size(), 1000u - 64u);
    EXPECT_EQ(recorder.written.size(), 64u);
    EXPECT_EQ(recorder.written.front().host_time_ns, 1'000u) << "the oldest packets move first";
}

using testing::DeviceStream;
using testing::stamped_packet;

// One datagram of a stream: the stamp it carries, when the device sent it on its own clock as it
// ran before anything was done to it, how much later than that the host read it, how many before
// it the host's socket refused, and whether the recording starts (or resumes) just before the
// host reads it.
struct Sent {
    std::uint64_t stamp;
    std::uint64_t sent_ns;
    std::uint64_t read_late_ns = 0;
    std::uint32_t refused_before = 0;
    bool recording_begins = false;
};

// Where a case begins to record: with the first datagram, or where one is marked, the recording
// started or paused and resumed there.
enum class RecordingBegins { AtTheFirst, StartedAtTheMark, ResumedAtTheMark };

// What the device did to its stamps while it sent 400 datagrams of a stream (or more, where a
// case goes on), and what it lost: `lost` datagrams, and `lost_seconds` of the stream besides.
struct StampCase {
    const char* name;
    std::function<void(std::vector<Sent>& stamps, std::uint64_t step)> alter;
    std::uint64_t lost;
    double lost_seconds = 0.0;
    RecordingBegins begins = RecordingBegins::AtTheFirst;
};

constexpr std::uint64_t kFirstStamp = 7'000'000'000;
constexpr std::uint64_t kMs = 1'000'000;

// The datagrams of a stream at `step` that span `seconds`.
std::size_t datagrams_in(double seconds, std::uint64_t step) {
    return static_cast<std::size_t>(std::llround(seconds * 1e9 / static_cast<double>(step)));
}

void leave_out(std::vector<Sent>& stamps, std::size_t from, std::size_t count) {
    stamps.erase(stamps.begin() + static_cast<std::ptrdiff_t>(from),
                 stamps.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Of the `count` datagrams from `from` on, all but the first of every `every` are lost.
void keep_one_of_every(std::vector<Sent>& stamps, std::size_t every, std::size_t from, std::size_t count) {
    std::vector<Sent> kept(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(from));
    for (std::size_t i = from; i < stamps.size(); ++i) {
        if (i >= from + count || (i - from) % every == 0) {
            kept.push_back(stamps[i]);
        }
    }
    stamps = std::move(kept);
}

// The `count` stamps from `from` on are set `ahead_ns` ahead; the stamps after them are not.
void stamps_ahead(std::vector<Sent>& stamps, std::size_t from, std::size_t count, std::uint64_t ahead_ns) {
    for (std::size_t i = from; i < from + count; ++i) {
        stamps[i].stamp += ahead_ns;
    }
}

void stamps_behind(std::vector<Sent>& stamps, std::size_t from, std::size_t count, std::uint64_t behind_ns) {
    for (std::size_t i = from; i < from + count; ++i) {
        stamps[i].stamp -= behind_ns;
    }
}

// `count` datagrams more, stamped `ahead_ns` ahead of the one at `after` and a step apart, sent
// right after it: the stream goes on from its own place after them.
void extra_ahead(std::vector<Sent>& stamps, std::size_t after, std::size_t count, std::uint64_t ahead_ns,
                 std::uint64_t step) {
    std::vector<Sent> extra;
    for (std::size_t i = 0; i < count; ++i) {
        extra.push_back({stamps[after].stamp + ahead_ns + i * step, stamps[after].sent_ns});
    }
    stamps.insert(stamps.begin() + static_cast<std::ptrdiff_t>(after + 1), extra.begin(), extra.end());
}

// The stream goes on at its step until it holds `total` datagrams.
void go_on_to(std::vector<Sent>& stamps, std::size_t total, std::uint64_t step) {
    while (stamps.size() < total) {
        stamps.push_back({stamps.back().stamp + step, stamps.back().sent_ns + step});
    }
}

// The host's thread was held from when the device sent datagram `from` until it sent datagram
// `from + held`: the socket kept the first `kept` of them, which the host read when the thread
// went on, and refused the rest, as it tells with the datagram after them.
void held_past_the_socket(std::vector<Sent>& stamps, std::size_t from, std::size_t held, std::size_t kept) {
    const std::uint64_t read_at = stamps[from + held].sent_ns;
    for (std::size_t i = from; i < from + kept; ++i) {
        stamps[i].read_late_ns = read_at - stamps[i].sent_ns;
    }
    stamps[from + held].refused_before = static_cast<std::uint32_t>(held - kept);
    leave_out(stamps, from + kept, held - kept);
}

// The thread held for a second from datagram 300, the socket keeping its first 0.3 s.
void held_a_second_keeping_three_tenths(std::vector<Sent>& stamps, std::uint64_t step) {
    const std::size_t held = datagrams_in(1.0, step);
    go_on_to(stamps, 800 + held, step);
    held_past_the_socket(stamps, 300, held, datagrams_in(0.3, step));
}

// The recording begins 50 ms into a hold that began at datagram 300.
void recording_begins_in_the_hold(std::vector<Sent>& stamps) {
    stamps[300].recording_begins = true;
}

constexpr std::uint64_t kSec = 1'000'000'000;

const StampCase kStampCases[] = {
    {"OnTime", [](auto&, auto) {}, 0},
    {"SomeLeftOut",
     [](auto& stamps, auto) {
         leave_out(stamps, 300, 3);
         leave_out(stamps, 120, 1);
     },
     4},
    {"JitterOfATenthOfAStep",
     [](auto& stamps, auto step) {
         for (std::size_t i = 1; i < stamps.size(); i += 2) {
             stamps[i].stamp += step / 10;
         }
         leave_out(stamps, 200, 2);
     },
     2},
    {"ClockSetBackBySixTenthsOfAMillisecond",
     [](auto& stamps, auto) {
         for (std::size_t i = 100; i < stamps.size(); ++i) {
             stamps[i].stamp -= 6 * kMs / 10;
         }
         leave_out(stamps, 250, 1);
     },
     1},
    {"OneStampedANanosecondAfterTheOneBefore",
     [](auto& stamps, auto) {
         stamps[100].stamp = stamps[99].stamp + 1;
         leave_out(stamps, 250, 1);
     },
     1},
    {"OneStampedFiveSecondsAhead",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 1, 5'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    {"OneStampedFiveSecondsBack",
     [](auto& stamps, auto) {
         stamps[100].stamp -= 5'000 * kMs;
         leave_out(stamps, 250, 2);
     },
     2},
    {"OddStampsBeforeTheStepIsKnown",
     [](auto& stamps, auto step) {
         stamps[1].stamp = stamps[0].stamp + 1;
         stamps[3].stamp += step / 2;
         leave_out(stamps, 250, 1);
     },
     1},
    {"ClockSetFarAhead",
     [](auto& stamps, auto) { stamps_ahead(stamps, 100, stamps.size() - 100, 20'000 * kMs); }, 0},
    {"ClockSetFarBack",
     [](auto& stamps, auto) {
         stamps_behind(stamps, 100, stamps.size() - 100, 6'000 * kMs);
         leave_out(stamps, 300, 1);
     },
     1},
    // No step is shorter than the device's period, so stamps closer than that teach none.
    {"FirstStampsANanosecondApart",
     [](auto& stamps, auto) {
         for (std::size_t i = 1; i < 8; ++i) {
             stamps[i].stamp = stamps[0].stamp + i;
         }
         leave_out(stamps, 250, 1);
     },
     1},
    {"FirstStampsAMicrosecondApart",
     [](auto& stamps, auto) {
         for (std::size_t i = 1; i < 8; ++i) {
             stamps[i].stamp = stamps[0].stamp + i * 1'000;
         }
         leave_out(stamps, 250, 1);
     },
     1},
    // A clock stuck for a hundred datagrams, counting a nanosecond a datagram (as the stand-in's
    // running numbers do), then back on time: those datagrams were sent all the same.
    {"AClockStuckForAHundredDatagrams",
     [](auto& stamps, auto) {
         for (std::size_t i = 100; i < 200; ++i) {
             stamps[i].stamp = stamps[99].stamp + (i - 99);
         }
         leave_out(stamps, 300, 1);
     },
     1},
    // A loss that lasts is counted for as long as it lasts: it never becomes the step.
    {"EveryOtherOfEightHundredLost",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 1'200, step);
         keep_one_of_every(stamps, 2, 200, 800);
     },
     400},
    // Two seconds of IMU readings.
    {"EveryOtherOfFourHundredLost",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         keep_one_of_every(stamps, 2, 200, 400);
     },
     200},
    {"ThreeOfEveryFourLostInBursts",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         keep_one_of_every(stamps, 4, 200, 400);
     },
     300},
    // A clock set ahead for a few datagrams and back again: the datagrams ahead were sent into
    // the places they left, and a gap they went on from was no loss.
    {"TwoStampedFiveSecondsAhead",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 2, 5'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    {"FiveStampedFiveSecondsAhead",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 5, 5'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    {"TwoStampedASecondAhead",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 2, 1'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    {"TwoStampedASecondAheadWithTwoLostAmongThem",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 4, 1'000 * kMs);
         leave_out(stamps, 101, 2);
     },
     2},
    // Lost before the stream has kept its step for long: counted once it has.
    {"SomeLeftOutSoonAfterTheStart", [](auto& stamps, auto) { leave_out(stamps, 20, 3); }, 3},
    // A hole is a loss however long, once the stream goes on from it.
    {"TwoHundredWithheld",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         leave_out(stamps, 300, 200);
     },
     200},
    // The first advances half the stream's pace (a start of odd stamps): its own pace, kept
    // from then on, is the step, and nothing is lost but what was.
    {"FirstFiveAdvancesHalfTheStep",
     [](auto& stamps, auto step) {
         for (std::size_t i = 1; i < stamps.size(); ++i) {
             stamps[i].stamp =
                 stamps[0].stamp + std::min<std::uint64_t>(i, 5) * step / 2 + (i > 5 ? (i - 5) * step : 0);
         }
         go_on_to(stamps, 1'200, step);
         leave_out(stamps, 900, 1);
     },
     1},
    // Datagrams that swap places on the way both arrive: neither is lost.
    {"TwoSwappedOnTheWay",
     [](auto& stamps, auto) {
         std::swap(stamps[150], stamps[151]);
         leave_out(stamps, 250, 1);
     },
     1},
    // A loss that lasts from early in the stream, then ends: the stream's own pace returns.
    {"EveryOtherLostFromTheThirtiethForFourHundred",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         keep_one_of_every(stamps, 2, 30, 400);
     },
     200},
    {"ThreeOfEveryFourLostFromTheThirtiethForFourHundred",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         keep_one_of_every(stamps, 4, 30, 400);
     },
     300},
    // Recordings too short for the step to be trusted: what they lost is lost all the same (a
    // quarter of a second of IMU readings is fifty).
    {"TenLostAtTheTwentiethOfSixty",
     [](auto& stamps, auto) {
         stamps.resize(60);
         leave_out(stamps, 20, 10);
     },
     10},
    {"FiveLostOfFifty",
     [](auto& stamps, auto) {
         stamps.resize(50);
         leave_out(stamps, 20, 5);
     },
     5},
    // A hole on the wire: the host's clock goes on with the stamps.
    {"AHoleOfASecondAndAHalf",
     [](auto& stamps, auto step) {
         const std::size_t hole = datagrams_in(1.5, step);
         go_on_to(stamps, 400 + hole, step);
         leave_out(stamps, 300, hole);
     },
     0, 1.5},
};

// What the host's receive times tell that the stamps alone cannot.
const StampCase kHostTimedCases[] = {
    // A device clock set ahead (a time sync) for a while and back again, or for good: the
    // datagrams stamped ahead were sent into the places they seem to leave.
    {"SeventeenStampedFiveSecondsAhead",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 17, 5'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    {"SevenThousandFiveHundredStampedFiveSecondsAhead",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 8'000, step);
         stamps_ahead(stamps, 100, 7'500, 5'000 * kMs);
         leave_out(stamps, 7'800, 3);
     },
     3},
    {"ClockSetFiveSecondsAheadForGood",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, stamps.size() - 100, 5'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    {"SeventeenStampedFiveSecondsBack",
     [](auto& stamps, auto) {
         stamps_behind(stamps, 100, 17, 5'000 * kMs);
         leave_out(stamps, 250, 2);
     },
     2},
    // Datagrams more, stamped ahead, among those on time: the stream goes on from its own place.
    {"TwoMoreStampedFiveSecondsAhead",
     [](auto& stamps, auto step) {
         extra_ahead(stamps, 100, 2, 5'000 * kMs, step);
         leave_out(stamps, 250, 2);
     },
     2},
    {"FiveMoreStampedFiveSecondsAhead",
     [](auto& stamps, auto step) {
         extra_ahead(stamps, 100, 5, 5'000 * kMs, step);
         leave_out(stamps, 250, 2);
     },
     2},
    // The host's thread held up past what its socket holds: the datagrams the socket kept are read
    // late, together with those after the hole, so the host's clock hardly moves across it.
    {"RefusedByTheSocketWhileTheHostsThreadWasHeld",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         held_past_the_socket(stamps, 300, 300, 100);
     },
     200},
    // A clock that ran free, set again by tenths of a second: the host's clock did not move with
    // the stamps, so nothing was lost.
    {"SeventeenStampedFourTenthsAhead",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, 17, 4 * kSec / 10);
         leave_out(stamps, 250, 2);
     },
     2},
    {"AHundredStampedThreeTenthsAhead",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800, step);
         stamps_ahead(stamps, 100, 100, 3 * kSec / 10);
         leave_out(stamps, 600, 2);
     },
     2},
    {"ClockSetThreeTenthsBackForGood",
     [](auto& stamps, auto) {
         stamps_behind(stamps, 100, stamps.size() - 100, 3 * kSec / 10);
         leave_out(stamps, 250, 2);
     },
     2},
    {"ClockSetFourTenthsAheadForGood",
     [](auto& stamps, auto) {
         stamps_ahead(stamps, 100, stamps.size() - 100, 4 * kSec / 10);
         leave_out(stamps, 250, 2);
     },
     2},
    {"AThousandStampedTwoTenthsAhead",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 1'400, step);
         stamps_ahead(stamps, 100, 1'000, 2 * kSec / 10);
         leave_out(stamps, 1'300, 2);
     },
     2},
    {"OneSecondStampedThreeTenthsAhead",
     [](auto& stamps, auto step) {
         const std::size_t second = datagrams_in(1.0, step);
         go_on_to(stamps, 400 + second, step);
         stamps_ahead(stamps, 100, second, 3 * kSec / 10);
         leave_out(stamps, 300 + second, 2);
     },
     2},
    // A loss where the clock is set: what the host's clock says went by across the setting.
    {"AHundredLostThenSeventeenStampedFiveSecondsAhead",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 600, step);
         stamps_ahead(stamps, 200, 17, 5 * kSec);
         leave_out(stamps, 100, 100);
     },
     100},
    {"AHundredLostAsTheClockComesBackFromTwoThousandStampedFiveSecondsAhead",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 2'600, step);
         stamps_ahead(stamps, 100, 2'000, 5 * kSec);
         leave_out(stamps, 2'100, 100);
     },
     100},
    // Set for good after a stretch longer than the host's bursts, which the host's clock before
    // the setting is measured over.
    {"AHundredLostAsTheClockIsSetFiveSecondsAheadForGood",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 1'500, step);
         stamps_ahead(stamps, 1'000, stamps.size() - 1'000, 5 * kSec);
         leave_out(stamps, 900, 100);
     },
     100},
    {"AHundredLostAsTheClockIsSetAheadForSixtyWithTwoLostAmongThem",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 1'500, step);
         stamps_ahead(stamps, 1'000, 60, 5 * kSec);
         leave_out(stamps, 1'020, 2);
         leave_out(stamps, 900, 100);
     },
     102},
    // A device clock 200 millionths slow against the host's for ten seconds: what the host's
    // clock said of it ten seconds ago is 2 ms off.
    {"AHundredLostAsTheClockIsSetAheadForGoodAfterTenSecondsOfDrift",
     [](auto& stamps, auto step) {
         const std::size_t ten_seconds = datagrams_in(10.0, step);
         go_on_to(stamps, ten_seconds + 500, step);
         for (Sent& sent : stamps) {
             sent.stamp -= (sent.stamp - kFirstStamp) / 5'000;
         }
         stamps_ahead(stamps, ten_seconds, 500, 5 * kSec);
         leave_out(stamps, ten_seconds - 100, 100);
     },
     100},
    // The thread held as the clock is set: the socket's refusals and the host's clock across the
    // setting tell the loss; a backlog read late is no setting.
    {"ClockSetTwoSecondsBackAsTheThreadIsHeld",
     [](auto& stamps, auto step) {
         go_on_to(stamps, 800 + datagrams_in(1.0, step), step);
         stamps_behind(stamps, 300, stamps.size() - 300, 2 * kSec);
         held_a_second_keeping_three_tenths(stamps, step);
     },
     0, 0.7},
    {"ClockSetASecondAheadAsTheThreadIsHeldSevenTenthsAndTheSocketKeepsThemAll",
     [](auto& stamps, auto step) {
         const std::size_t held = datagrams_in(0.7, step);
         go_on_to(stamps, 800 + held, step);
         stamps_ahead(stamps, 300, stamps.size() - 300, kSec);
         held_past_the_socket(stamps, 300, held, held);
     },
     0},
    {"ClockSetFiveSecondsAheadAsTheThreadIsHeldFourSecondsEightTenths",
     [](auto& stamps, auto step) {
         const std::size_t held = datagrams_in(4.8, step);
         go_on_to(stamps, 800 + held, step);
         stamps_ahead(stamps, 300, stamps.size() - 300, 5 * kSec);
         held_past_the_socket(stamps, 300, held, held);
     },
     0},
    // The recording starts, or resumes, 50 ms into a hold of a second: what the host's clock says
    // of the device's carries over, and the socket's refusals count where they fell.
    {"RecordingStartedInAHoldPastTheSocket",
     [](auto& stamps, auto step) {
         held_a_second_keeping_three_tenths(stamps, step);
         recording_begins_in_the_hold(stamps);
     },
     0, 0.7, RecordingBegins::StartedAtTheMark},
    {"RecordingResumedInAHoldPastTheSocket",
     [](auto& stamps, auto step) {
         held_a_second_keeping_three_tenths(stamps, step);
         recording_begins_in_the_hold(stamps);
     },
     0, 0.7, RecordingBegins::ResumedAtTheMark},
};

// How the host received the datagrams: not at all (no receive times, as in a file made without
// them), each the moment it came, in bursts, as a thread that wakes every 20 or 30 ms reads what
// waited for it, or each up to 5 ms late. Where the host's timing is not exact, what it tells
// across a setting of the device's clock is right within two datagrams and 5 ms of the stream.
struct HostReceipt {
    const char* name;
    bool stamps_receive_time;
    std::uint64_t burst_ns;
    std::uint64_t late_up_to_ns = 0;
    bool exact = true;
};

constexpr HostReceipt kStampsOnly{"StampsOnly", false, 0};
const HostReceipt kHostReceipts[] = {{"ReceivedAtOnce", true, 0}, {"ReceivedInBursts", true, 20 * kMs}};
const HostReceipt kLooseHostReceipts[] = {{"ReceivedAtOnce", true, 0},
                                          {"ReceivedInBursts", true, 20 * kMs},
                                          {"ReceivedEveryThirtyMilliseconds", true, 30 * kMs, 0, false},
                                          {"ReadUpToFiveMillisecondsLate", true, 0, 5 * kMs, false}};
// The host's clock counts from 1970; the device's from when it was powered.
constexpr std::uint64_t kHostClockAtFirstStamp = 1'767'000'000'000'000'000;

// How late the host read a datagram sent at `sent_ns`, of those up to `up_to_ns` late: the same
// for the same datagram in every run.
std::uint64_t read_late_by(std::uint64_t sent_ns, std::uint64_t up_to_ns) {
    return up_to_ns == 0 ? 0 : (sent_ns / 1'000 * 2'654'435'761ull) % up_to_ns;
}

std::uint64_t host_time(const HostReceipt& receipt, std::uint64_t sent_ns, std::uint64_t read_late_ns = 0) {
    if (!receipt.stamps_receive_time) {
        return 0;
    }
    const std::uint64_t read =
        sent_ns - kFirstStamp + std::max(read_late_ns, read_late_by(sent_ns, receipt.late_up_to_ns));
    const std::uint64_t burst = receipt.burst_ns;
    return kHostClockAtFirstStamp + (burst == 0 ? read : (read / burst + 1) * burst);
}

// The Avia's point datagrams in each return mode, at its own pace and a little slower, its
// 200 Hz IMU readings, and a stream slow enough that the clock set back by 0.6 ms still advances.
const DeviceStream kDeviceStreams[] = {
    {"SingleReturn", 2, 416'666},
    {"SingleReturnAtTheDevicesPace", 2, 400'000},
    {"SingleReturnAtAThousandASecond", 2, kMs},
    {"DualReturn", 4, 208'333},
    {"TripleReturn", 7, 138'888},
    {"TripleReturnAtTheDevicesPace", 7, 125'000},
    {"Imu", 6, 5 * kMs},
};

class PumpGaps : public PumpTest,
                 public ::testing::WithParamInterface<std::tuple<StampCase, DeviceStream, HostReceipt>> {};

TEST_P(PumpGaps, OnlyWhatTheDeviceSentAndNeverArrivedIsLost) {
    const auto& [stamp_case, stream, receipt] = GetParam();
    std::vector<Sent> stamps(400);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        stamps[i].stamp = kFirstStamp + i * stream.step_ns;
        stamps[i].sent_ns = stamps[i].stamp;
    }
    stamp_case.alter(stamps, stream.step_ns);
    QueuedSource source;
    CapturePump pump(source, &worker);
    std::optional<PacketLoss> loss_started;
    const auto take_all = [&] {
        while (!source.waiting.empty()) {
            const TickReport report = pump.tick();
            if (report.loss_started) {
                loss_started = report.loss_started;
            }
        }
    };
    if (stamp_case.begins != RecordingBegins::StartedAtTheMark) {
        pump.set_recorder(&recorder);
    }
    std::uint64_t read_before = 0;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i].recording_begins) {
            take_all();
            pump.set_recorder(nullptr);
            pump.set_recorder(&recorder);
        }
        // The host reads in the order datagrams came.
        const std::uint64_t read =
            std::max(read_before, host_time(receipt, stamps[i].sent_ns, stamps[i].read_late_ns));
        read_before = read;
        RawPacket packet = stamped_packet(stream.data_type, stamps[i].stamp, 0, read);
        packet.refused_before = stamps[i].refused_before;
        source.waiting.push_back(std::move(packet));
        if (i % 8 == 0) {
            // Another stream in between, none of it missing, which must not disturb the count.
            const std::uint8_t other = stream.data_type == 6 ? 2 : 6;
            const std::uint64_t other_stamp = kFirstStamp + (i / 8) * 5 * kMs;
            source.waiting.push_back(stamped_packet(other, other_stamp, 0, host_time(receipt, other_stamp)));
        }
    }
    take_all();
    ASSERT_EQ(loss_started.has_value(), pump.datagrams_lost() > 0);
    pump.set_recorder(nullptr);  // the recording ends
    const std::uint64_t lost = stamp_case.lost + datagrams_in(stamp_case.lost_seconds, stream.step_ns);
    if (receipt.exact) {
        EXPECT_EQ(pump.datagrams_lost(), lost);
    } else {
        EXPECT_NEAR(static_cast<double>(pump.datagrams_lost()), static_cast<double>(lost),
                    2.0 + static_cast<double>(datagrams_in(0.005, stream.step_ns)));
    }
}

std::string stamp_case_name(
    const ::testing::TestParamInfo<std::tuple<StampCase, DeviceStream, HostReceipt>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Stamps, PumpGaps,
                         ::testing::Combine(::testing::ValuesIn(kStampCases),
                                            ::testing::ValuesIn(kDeviceStreams),
                                            ::testing::Values(kStampsOnly)),
                         stamp_case_name);

INSTANTIATE_TEST_SUITE_P(StampsAndReceiveTimes, PumpGaps,
                         ::testing::Combine(::testing::ValuesIn(kStampCases),
                                            ::testing::ValuesIn(kDeviceStreams),
                                            ::testing::ValuesIn(kHostReceipts)),
                         [](const auto& info) {
                             return stamp_case_name(info) + "_" + std::get<2>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(ReceiveTimes, PumpGaps,
                         ::testing::Combine(::testing::ValuesIn(kHostTimedCases),
                                            ::testing::ValuesIn(kDeviceStreams),
                                            ::testing::ValuesIn(kLooseHostReceipts)),
                         [](const auto& info) {
                             return stamp_case_name(info) + "_" + std::get<2>(info.param).name;
                         });

struct ModeChange {
    const char* name;
    DeviceStream first;
    DeviceStream second;
};

class PumpModeChange : public PumpTest, public ::testing::WithParamInterface<ModeChange> {};

// A second in one return mode, two in another, one in the first again, the IMU throughout, on
// the device's one clock: each stretch counts what it lost, and the time spent in the other mode
// is no loss of either.
TEST_P(PumpModeChange, EachStretchCountsOnlyWhatItLost) {
    const ModeChange& c = GetParam();
    struct Sent {
        std::uint64_t stamp;
        std::uint8_t data_type;
    };
    std::vector<Sent> sent;
    const auto stretch = [&sent](const DeviceStream& stream, std::uint64_t from_ms, std::uint64_t to_ms,
                                 std::vector<std::size_t> lost) {
        std::size_t number = 0;
        for (std::uint64_t stamp = kFirstStamp + from_ms * kMs; stamp < kFirstStamp + to_ms * kMs;
             stamp += stream.step_ns, ++number) {
            if (std::find(lost.begin(), lost.end(), number) == lost.end()) {
                sent.push_back({stamp, stream.data_type});
            }
        }
    };
    stretch(c.first, 0, 1'000, {100, 101});
    stretch(c.second, 1'000, 3'000, {500, 900, 901});
    stretch(c.first, 3'000, 4'000, {50});
    stretch({"Imu", 6, 5 * kMs}, 0, 4'000, {});
    std::stable_sort(sent.begin(), sent.end(),
                     [](const Sent& a, const Sent& b) { return a.stamp < b.stamp; });
    QueuedSource source;
    for (const Sent& datagram : sent) {
        source.waiting.push_back(stamped_packet(datagram.data_type, datagram.stamp));
    }
    CapturePump pump(source, &worker);
    pump.set_recorder(&recorder);
    while (!source.waiting.empty()) {
        pump.tick();
    }
    EXPECT_EQ(pump.datagrams_lost(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PumpModeChange,
    ::testing::Values(ModeChange{"SingleThenTriple", {"Single", 2, 400'000}, {"Triple", 7, 125'000}},
                      ModeChange{"DualThenSingle", {"Dual", 4, 200'000}, {"Single", 2, 400'000}},
                      ModeChange{"TripleThenDual", {"Triple", 7, 133'333}, {"Dual", 4, 200'000}}),
    [](const ::testing::TestParamInfo<ModeChange>& info) { return std::string(info.param.name); });

// Datagrams lost just before the recording ends, with only a few after them, were lost from it.
TEST_F(PumpTest, AGapNearTheEndOfTheRecordingCountsWhenItEnds) {
    QueuedSource source;
    for (std::uint64_t i = 0; i < 400; ++i) {
        if (i != 396 && i != 397) {
            source.waiting.push_back(stamped_packet(2, kFirstStamp + i * 400'000));
        }
    }
    CapturePump pump(source, &worker);
    pump.set_recorder(&recorder);
    while (!source.waiting.empty()) {
        pump.tick();
    }
    pump.set_recorder(nullptr);
    EXPECT_EQ(pump.datagrams_lost(), 2u);
}

TEST_F(PumpTest, WhatTheDeviceSentWhileNothingRecordedIsNoLoss) {
    QueuedSource source;
    const auto send = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t stamp = from; stamp < to; ++stamp) {
            source.waiting.push_back(stamped_packet(7, stamp));
        }
    };
    send(1, 11);
    CapturePump pump(source, &worker);
    pump.set_recorder(&recorder);
    pump.tick();
    pump.set_recorder(nullptr);  // paused: the device goes on
    send(11, 21);
    pump.tick();
    source.dropped = 9;  // the ring overflowed while paused
    pump.set_recorder(&recorder);
    send(40, 50);
    pump.tick();
    EXPECT_EQ(pump.datagrams_lost(), 0u);
    source.dropped = 11;  // two refused while recording, the last ones, with nothing after them
    EXPECT_EQ(pump.datagrams_lost(), 2u);
}

// Four seconds of the device's single-return stream (2,500 datagrams a second) and its IMU (200 a
// second), and what became of one stretch of it: the stand-in never sent its points, the driver's
// ring refused all of it, or the recorder refused all of it.
struct LossStretch {
    enum class Cause { NeverSent, RingDropped, RecorderDropped };
    Cause cause;
    std::uint64_t from_ns;
    std::uint64_t to_ns;
};

struct RecordingLossCase {
    const char* name;
    std::vector<LossStretch> stretches;
    recording::RecordingLoss expected;
};

class PumpRecordingLoss : public PumpTest, public ::testing::WithParamInterface<RecordingLossCase> {};

TEST_P(PumpRecordingLoss, EachDatagramTheFileLacksCountsUnderOneCauseWithItsSeconds) {
    const RecordingLossCase& c = GetParam();
    constexpr std::uint64_t kPointStepNs = 400'000;
    constexpr std::uint64_t kImuStepNs = 5'000'000;
    constexpr std::uint64_t kFirstNs = 1'000'000'000;
    QueuedSource source;
    CapturePump pump(source, &worker);
    pump.set_recorder(&recorder);
    const auto stretch_of = [&c](std::uint64_t offset) -> const LossStretch* {
        for (const LossStretch& stretch : c.stretches) {
            if (offset >= stretch.from_ns && offset < stretch.to_ns) return &stretch;
        }
        return nullptr;
    };
    std::uint64_t recorder_refused = 0;
    std::uint64_t next_point = 0;
    std::uint64_t next_imu = 0;
    while (next_point < 4'000'000'000 || next_imu < 4'000'000'000) {
        const bool imu = next_imu <= next_point;
        const std::uint64_t offset = imu ? next_imu : next_point;
        (imu ? next_imu : next_point) += imu ? kImuStepNs : kPointStepNs;
        const LossStretch* stretch = stretch_of(offset);
        const auto cause = stretch ? stretch->cause : LossStretch::Cause::RecorderDropped;
        if (stretch && cause == LossStretch::Cause::NeverSent && !imu) continue;  // its points only
        if (stretch && cause == LossStretch::Cause::RingDropped) {
            ++source.dropped;
            continue;
        }
        // The recorder refuses what comes in its stretch and takes the rest.
        recorder.accepts = !(stretch && cause == LossStretch::Cause::RecorderDropped);
        if (!recorder.accepts) ++recorder_refused;
        source.waiting.push_back(stamped_packet(imu ? 6 : 2, kFirstNs + offset));
        while (!source.waiting.empty()) pump.tick();
    }
    recorder.dropped_count = recorder_refused;

    const recording::RecordingLoss loss = pump.recording_loss(recorder.dropped_count);
    EXPECT_EQ(loss.never_arrived, c.expected.never_arrived);
    EXPECT_EQ(loss.ring_dropped, c.expected.ring_dropped);
    EXPECT_EQ(loss.recorder_dropped, c.expected.recorder_dropped);
    EXPECT_NEAR(loss.never_arrived_seconds, c.expected.never_arrived_seconds, 0.01);
    EXPECT_NEAR(loss.ring_dropped_seconds, c.expected.ring_dropped_seconds, 0.01);
    EXPECT_NEAR(loss.recorder_dropped_seconds, c.expected.recorder_dropped_seconds, 0.01);
    EXPECT_EQ(loss.datagrams(), pump.datagrams_lost() + recorder.dropped_count)
        << "the same datagrams the loss read-outs count, none twice";
}

using Cause = LossStretch::Cause;

INSTANTIATE_TEST_SUITE_P(Causes, PumpRecordingLoss,
                         ::testing::Values(RecordingLossCase{"NothingLost", {}, {}},
                                           RecordingLossCase{"AStandInWithholdsOneSecondOfPoints",
                                                             {{Cause::NeverSent, 1 * kSec, 2 * kSec}},
                                                             {2'500, 0, 0, 1.0, 0.0, 0.0, 0, 0.0}},
                                           RecordingLossCase{"TheRingDropsOneSecond",
                                                             {{Cause::RingDropped, 1 * kSec, 2 * kSec}},
                                                             {0, 2'700, 0, 0.0, 1.0, 0.0, 0, 0.0}},
                                           RecordingLossCase{"TheRecorderDropsOneSecond",
                                                             {{Cause::RecorderDropped, 1 * kSec, 2 * kSec}},
                                                             {0, 0, 2'700, 0.0, 0.0, 1.0, 0, 0.0}},
                                           RecordingLossCase{
                                               "AllThreeEachOnce",
                                               {{Cause::NeverSent, kSec, 3 * kSec / 2},
                                                {Cause::RingDropped, 2 * kSec, 5 * kSec / 2},
                                                {Cause::RecorderDropped, 3 * kSec, 7 * kSec / 2}},
                                               {1'250, 1'350, 1'350, 0.5, 0.5, 0.5, 0, 0.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver's ring of 1,000 datagrams and the device's single-return stream, each datagram
// received at once and numbered by its receive time; the test sends into it as the device would
// while the thread that ticks is away, and may set the device's clock ahead.
class StampedRing final : public domain::Source {
public:
    static constexpr std::uint64_t kStepNs = 400'000;

    void start() override {}
    void stop() override {}
    bool running() const override { return true; }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return false; }
    std::uint64_t dropped_packets() const override { return ring_.dropped(); }
    std::uint64_t waiting_packets() const override { return ring_.waiting(); }
    std::optional<RawPacket> take_packet() override { return ring_.pop(); }

    // The device sends its next `count` datagrams; the network loses them, or the ring takes
    // each that it has room for.
    void send(std::uint64_t count, bool lost_on_the_way, bool recording) {
        for (std::uint64_t i = 0; i < count; ++i, ++next_) {
            if (recording) sent_while_recording.push_back(next_);
            if (!lost_on_the_way) {
                const auto drifted =
                    static_cast<std::uint64_t>(static_cast<double>(next_ * kStepNs) * drift_ppm * 1e-6);
                RawPacket packet = stamped_packet(2, kFirstStamp + clock_ahead_ns + next_ * kStepNs + drifted,
                                                  0, kHostClockAtFirstStamp + next_ * kStepNs);
                packet.refused_before = std::exchange(refused_, 0);
                ring_.push(std::move(packet));
            }
        }
    }
    static std::uint64_t number_of(const RawPacket& packet) {
        return (packet.host_time_ns - kHostClockAtFirstStamp) / kStepNs;
    }

    // The host's socket refuses the device's next `count` datagrams, as it tells with the one after.
    void refuse(std::uint64_t count, bool recording) {
        for (std::uint64_t i = 0; i < count; ++i, ++next_) {
            if (recording) sent_while_recording.push_back(next_);
        }
        refused_ += static_cast<std::uint32_t>(count);
    }

    std::vector<std::uint64_t> sent_while_recording;
    std::uint64_t clock_ahead_ns = 0;
    double drift_ppm = 0.0;  // how much faster the device's clock runs than the host's

private:
    std::uint32_t refused_ = 0;
    domain::PacketRing<1001> ring_;
    std::uint64_t next_ = 0;
};

// One thing that happens to the capture: the device sends, the network loses, the pump ticks
// until the ring is empty, the recording starts, pauses, resumes or stops, or its disk fills and
// the next tick lets go of the recorder.
struct CaptureStep {
    enum class Kind {
        Send,
        Lose,
        Refuse,
        TickUntilEmpty,
        SendTickingAsItCame,
        Record,
        Pause,
        DiskFills,
        ClockSetSecondsAhead,
        ClockSetMillisecondsAhead
    };
    Kind kind;
    std::uint64_t count = 0;
};

struct RingLossCase {
    const char* name;
    std::vector<CaptureStep> steps;
    std::uint64_t never_arrived;
    std::uint64_t ring_dropped;
    std::uint64_t left_in_ring;
    double drift_ppm = 0.0;
};

class PumpRingLoss : public PumpTest, public ::testing::WithParamInterface<RingLossCase> {};

// Driven by ticks alone, as behind a window held busy: each datagram the device sent while
// recording and the file lacks is told under one cause, and the causes add up to what the file
// lacks, wherever the ring overflowed; what it holds at a stop or a pause is recorded, and only a
// full disk leaves it there.
TEST_P(PumpRingLoss, TheCausesAddUpToWhatTheFileLacks) {
    const RingLossCase& c = GetParam();
    using Kind = CaptureStep::Kind;
    StampedRing ring;
    ring.drift_ppm = c.drift_ppm;
    // A clock that stands still: every tick takes all that waits.
    CapturePump pump(ring, &worker, PumpLimits{}, [] { return std::int64_t{0}; });
    for (const CaptureStep& step : c.steps) {
        switch (step.kind) {
        case Kind::Send:
        case Kind::Lose:
            ring.send(step.count, step.kind == Kind::Lose, pump.recording());
            break;
        case Kind::Refuse:
            ring.refuse(step.count, pump.recording());
            break;
        case Kind::TickUntilEmpty:
            while (ring.waiting_packets() > 0) pump.tick();
            break;
        case Kind::SendTickingAsItCame:
            for (std::uint64_t sent = 0; sent < step.count; sent += 100) {
                ring.send(std::min<std::uint64_t>(100, step.count - sent), false, pump.recording());
                while (ring.waiting_packets() > 0) pump.tick();
            }
            break;
        case Kind::Record:
            pump.set_recorder(&recorder);
            break;
        case Kind::Pause:
            pump.set_recorder(nullptr);
            break;
        case Kind::DiskFills:
            recorder.full = true;
            ASSERT_TRUE(pump.tick().out_of_space);
            break;
        case Kind::ClockSetSecondsAhead:
            ring.clock_ahead_ns += step.count * 1'000'000'000;
            break;
        case Kind::ClockSetMillisecondsAhead:
            ring.clock_ahead_ns += step.count * 1'000'000;
            break;
        }
    }
    ASSERT_FALSE(pump.recording()) << "a case ends with the stop";

    const recording::RecordingLoss loss = pump.recording_loss(0);
    EXPECT_EQ(loss.never_arrived, c.never_arrived);
    EXPECT_EQ(loss.ring_dropped, c.ring_dropped);
    EXPECT_EQ(loss.left_in_ring, c.left_in_ring);
    EXPECT_EQ(loss.recorder_dropped, 0u);
    std::vector<std::uint64_t> in_file;
    for (const RawPacket& packet : recorder.written) in_file.push_back(StampedRing::number_of(packet));
    std::sort(in_file.begin(), in_file.end());
    const auto lacked = std::count_if(ring.sent_while_recording.begin(), ring.sent_while_recording.end(),
                                      [&in_file](std::uint64_t number) {
                                          return !std::binary_search(in_file.begin(), in_file.end(), number);
                                      });
    EXPECT_EQ(loss.datagrams(), static_cast<std::uint64_t>(lacked)) << "what the file lacks";
    EXPECT_EQ(pump.datagrams_lost(), loss.datagrams()) << "the loss read-outs count the same";
    EXPECT_EQ(total_of(pump.loss_so_far()), loss.datagrams());
    if (loss.left_in_ring > 0) {
        EXPECT_NEAR(loss.left_in_ring_seconds, static_cast<double>(c.left_in_ring) * 0.0004, 0.01);
    }
}

using Step = CaptureStep;
using StepKind = CaptureStep::Kind;
constexpr Step kRecord{StepKind::Record};
constexpr Step kPauseOrStop{StepKind::Pause};
constexpr Step kTick{StepKind::TickUntilEmpty};
constexpr Step sends(std::uint64_t count) {
    return {StepKind::Send, count};
}
constexpr Step loses(std::uint64_t count) {
    return {StepKind::Lose, count};
}
constexpr Step kClockSetFiveSecondsAhead{StepKind::ClockSetSecondsAhead, 5};
constexpr Step refuses(std::uint64_t count) {
    return {StepKind::Refuse, count};
}
// The device's next `seconds` of datagrams, each taken as it came.
constexpr Step sends_as_it_came_for(std::uint64_t seconds) {
    return {StepKind::SendTickingAsItCame, seconds * 2'500};
}

INSTANTIATE_TEST_SUITE_P(
    Rings, PumpRingLoss,
    ::testing::Values(
        // The file lacks the 100 and the 150 the full ring refused; the 1,000 it held are recorded
        // at the stop.
        RingLossCase{"LostMidCaptureThenTheRingOverflowsJustBeforeTheStop",
                     {kRecord, sends(500), kTick, loses(100), sends(500), kTick, sends(1'150), kPauseOrStop},
                     100,
                     150,
                     0},
        // The backlog of the pause is recorded after the resume; the 300 the ring refused behind it
        // were sent while paused, and only the one the network lost afterwards is missing.
        RingLossCase{"TheRingOverflowsWhilePausedAndItsBacklogIsTakenAfterTheResume",
                     {kRecord, sends(500), kTick, kPauseOrStop, sends(1'300), kRecord, kTick, sends(200),
                      loses(1), sends(300), kTick, kPauseOrStop},
                     1,
                     0,
                     0},
        RingLossCase{"WhatTheRingHeldAtThePauseIsRecorded",
                     {kRecord, sends(500), kTick, sends(400), kPauseOrStop, kTick, kRecord, sends(300), kTick,
                      kPauseOrStop},
                     0,
                     0,
                     0},
        // The full recorder takes nothing more; what waited goes to the live map only.
        RingLossCase{"TheDiskFillsWhileTheRingHoldsWhatCame",
                     {kRecord, sends(500), kTick, sends(300), {StepKind::DiskFills}, kTick},
                     0,
                     0,
                     300},
        RingLossCase{"TheRingOverflowsWhileRecordingAndTheStreamGoesOn",
                     {kRecord, sends(500), kTick, sends(1'200), kTick, sends(500), kTick, kPauseOrStop},
                     0,
                     200,
                     0},
        // The ticks held 12 s: the ring's drops span more than a setting of the clock may, and a
        // loss on the wire after them is none of theirs.
        RingLossCase{"TheTicksHeldTwelveSecondsThenAHundredLostOnTheWire",
                     {kRecord, sends(500), kTick, sends(30'000), kTick, sends(500), loses(100), sends(500),
                      kTick, kPauseOrStop},
                     100,
                     29'000,
                     0},
        RingLossCase{"TheRingDropsAsTheClockIsSetAheadThenAHundredLostOnTheWire",
                     {kRecord, sends(500), kTick, sends(1'250), kClockSetFiveSecondsAhead, sends(250), kTick,
                      sends(500), loses(100), sends(500), kTick, kPauseOrStop},
                     100,
                     500,
                     0},
        RingLossCase{"AHundredLostOnTheWireAsTheClockIsSetAhead",
                     {kRecord, sends(500), kTick, loses(100), kClockSetFiveSecondsAhead, sends(500), kTick,
                      kPauseOrStop},
                     100,
                     0,
                     0},
        // A device clock that runs free drifts from the host's, 20 millionths fast or 100 slow (for
        // ten minutes), and the stop comes a minute after the setting.
        RingLossCase{"TheRingDropsAsTheClockOfADeviceTwentyMillionthsFastIsSetAhead",
                     {kRecord, sends_as_it_came_for(10), sends(1'250), kClockSetFiveSecondsAhead, sends(250),
                      kTick, sends_as_it_came_for(60), kPauseOrStop},
                     0,
                     500,
                     0,
                     20.0},
        RingLossCase{"TheSocketRefusesAsTheClockOfADeviceTwentyMillionthsFastIsSetAhead",
                     {kRecord, sends_as_it_came_for(10), refuses(300), kClockSetFiveSecondsAhead, sends(500),
                      kTick, sends_as_it_came_for(60), kPauseOrStop},
                     300,
                     0,
                     0,
                     20.0},
        RingLossCase{"TheClockOfADeviceAHundredMillionthsSlowIsSetSixtyMillisecondsAhead",
                     {kRecord,
                      sends_as_it_came_for(600),
                      {StepKind::ClockSetMillisecondsAhead, 60},
                      sends_as_it_came_for(60),
                      kPauseOrStop},
                     0,
                     0,
                     0,
                     -100.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PumpTest, SyntheticSourceGivesItsTimelineSixteenPacketsPerTick) {
    livox_avia::SyntheticSource source;
    source.start();
    livox_avia::SyntheticSource reference;
    reference.start();
    CapturePump pump(source, &worker);
    pump.set_recorder(&recorder);

    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(pump.tick().packets_moved, 16u);
    }
    ASSERT_EQ(recorder.written.size(), 48u);
    for (const RawPacket& packet : recorder.written) {
        const std::optional<RawPacket> expected = reference.take_packet();
        ASSERT_TRUE(expected);
        EXPECT_EQ(packet.bytes, expected->bytes);
        EXPECT_EQ(packet.host_time_ns, expected->host_time_ns);
    }
    EXPECT_EQ(packets_at_mapping(), 48u);
}

// A LiDAR driver's ring, which the test's thread fills as the driver's thread would.
// Point returns and IMU readings handed on are what reached the recording while one records, and
// what reached the mapper while none does: the health timeline's streams follow them, not the
// mapper, which may be far behind on a busy machine.
struct HandedOnCase {
    const char* name;
    bool recording;
    bool recorder_accepts;
    std::uint64_t point_returns;
    std::uint64_t imu_readings;
};

class PumpHandedOn : public PumpTest, public ::testing::WithParamInterface<HandedOnCase> {};

TEST_P(PumpHandedOn, CountsWhatReachedTheRecordingOrTheMapper) {
    const HandedOnCase& c = GetParam();
    QueuedSource source;
    CapturePump pump(source, &worker, PumpLimits{}, [] { return std::int64_t{0}; });
    recorder.accepts = c.recorder_accepts;
    if (c.recording) {
        pump.set_recorder(&recorder);
    }
    for (std::uint64_t i = 0; i < 10; ++i) {
        domain::RawPacket points = stamped_packet(2, kFirstStamp + i * kMs);
        points.bytes.resize(domain::kPacketHeaderSize + 96 * domain::kPointReturnSize);
        source.waiting.push_back(std::move(points));
        domain::RawPacket imu = stamped_packet(6, kFirstStamp + i * kMs);
        imu.bytes.resize(domain::kImuPacketSize);
        source.waiting.push_back(std::move(imu));
    }
    // Not a stream's datagram: a reading of neither kind.
    source.waiting.push_back(numbered_packet(1, 4));
    while (!source.waiting.empty()) pump.tick();

    EXPECT_EQ(pump.counters().point_returns_handed_on, c.point_returns);
    EXPECT_EQ(pump.counters().imu_readings_handed_on, c.imu_readings);
    EXPECT_EQ(packets_at_mapping(), 21u) << "the mapper has every packet, whatever the recorder did";
}

INSTANTIATE_TEST_SUITE_P(Recorders, PumpHandedOn,
                         ::testing::Values(HandedOnCase{"NothingRecords", false, true, 960, 10},
                                           HandedOnCase{"TheRecorderTakesAll", true, true, 960, 10},
                                           HandedOnCase{"TheRecorderDropsAll", true, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class RingSource final : public domain::Source {
public:
    void start() override {}
    void stop() override {}
    bool running() const override { return true; }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return false; }
    std::uint64_t dropped_packets() const override { return ring_.dropped(); }
    std::optional<RawPacket> take_packet() override { return ring_.pop(); }

    void arrive(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t number = first; number < first + count; ++number) {
            ring_.push(numbered_packet(number));
        }
    }

private:
    domain::PacketRing<1025> ring_;
};

// Polls, as the window's read-outs would, until the condition holds or a generous deadline passes.
template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// No tick comes while eight times what the ring holds arrives, as behind a window busy for
// seconds: the pump's own thread takes it all, in order, to the recorder and to mapping, and the
// next tick reports what moved.
TEST_F(PumpTest, OnItsOwnThreadEveryPacketMovesWhileNoTickComes) {
    RingSource source;
    CapturePump pump(source, &worker);
    pump.move_source_packets_on_own_thread();
    pump.set_recorder(&recorder);
    constexpr std::uint64_t kBatch = 512;
    constexpr std::uint64_t kTotal = 16 * kBatch;
    for (std::uint64_t sent = 0; sent < kTotal; sent += kBatch) {
        source.arrive(sent, kBatch);
        ASSERT_TRUE(wait_until([&] { return pump.counters().packets_moved == sent + kBatch; }))
            << pump.counters().packets_moved << " of " << sent + kBatch << " moved";
    }
    pump.set_recorder(nullptr);

    EXPECT_EQ(source.dropped_packets(), 0u);
    ASSERT_EQ(recorder.written.size(), kTotal);
    for (std::uint64_t i = 0; i < kTotal; ++i) {
        ASSERT_EQ(recorder.written[i].host_time_ns, 1'000 + i) << "in the order they arrived";
    }
    EXPECT_EQ(pump.counters().packets_recorded, kTotal);
    EXPECT_EQ(packets_at_mapping(), kTotal);
    EXPECT_EQ(pump.tick().packets_moved, kTotal);
    EXPECT_EQ(pump.tick().packets_moved, 0u);
}

// A recorder out of space takes nothing more from the pump's own thread: the tick lets go of it,
// as the capture stops, and only then do the waiting packets move, to mapping alone.
TEST_F(PumpTest, OnItsOwnThreadNothingGoesToAFullRecorder) {
    RingSource source;
    recorder.full = true;
    CapturePump pump(source, &worker);
    pump.move_source_packets_on_own_thread();
    pump.set_recorder(&recorder);
    source.arrive(0, 10);
    const std::uint64_t asked = recorder.space_asked;
    // The pump's thread comes round twice while the packets wait.
    ASSERT_TRUE(wait_until([&] { return recorder.space_asked >= asked + 2; }));

    EXPECT_TRUE(pump.tick().out_of_space);
    EXPECT_FALSE(pump.recording());
    ASSERT_TRUE(wait_until([&] { return packets_at_mapping() == 10; }));
    EXPECT_EQ(recorder.offered, 0u);
    EXPECT_EQ(pump.counters().packets_recorded, 0u);
}

}  // namespace
}  // namespace zavrin::capture
