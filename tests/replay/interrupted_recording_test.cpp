// A recording process killed a few seconds of capture time into its recording (SIGKILL, as a
// crash or a power cut ends it): the file it leaves is read by the stream reader and repaired, and
// both keep every packet but those of the last second at most, at the Avia's rate and at the
// synthetic rig's tenth of it, where 1 MiB of packets takes about 2.9 s to gather.

#include "livox_avia/synthetic_source.hpp"
#include "recording/recording_repair.hpp"
#include "replay/session_reader.hpp"
#include "replay_test_support.hpp"
#include "support/line_child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <chrono>
#include <cstdio>

namespace zavrin::replay {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t kMostLostNs = 1'000'000'000;

struct KillCase {
    const char* name;
    const char* rate;  // the recorder's arguments
    const char* seconds;
    livox_avia::SyntheticConfig config;
    std::uint64_t killed_at_ns;
};

// The packets the recorder was handed, made again here from the same deterministic rig.
std::vector<domain::RawPacket> packets_up_to(const livox_avia::SyntheticConfig& config,
                                             std::uint64_t last_ns) {
    livox_avia::SyntheticSource source(config);
    source.start();
    std::vector<domain::RawPacket> packets;
    while (auto packet = source.take_packet()) {
        if (packet->host_time_ns > last_ns) break;
        packets.push_back(std::move(*packet));
    }
    return packets;
}

// How many leading packets of `recorded` `kept` holds, packet for packet; -1 when it holds
// anything else.
long long matching_prefix(const std::vector<domain::RawPacket>& recorded,
                          const std::vector<domain::RawPacket>& kept) {
    if (kept.size() > recorded.size()) return -1;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].bytes != recorded[i].bytes || kept[i].host_time_ns != recorded[i].host_time_ns) return -1;
    }
    return static_cast<long long>(kept.size());
}

// Packets that lie at least the most a crash may lose before the last one recorded.
std::size_t packets_that_must_survive(const std::vector<domain::RawPacket>& recorded) {
    const std::uint64_t last = recorded.back().host_time_ns;
    std::size_t n = 0;
    while (n < recorded.size() && recorded[n].host_time_ns + kMostLostNs <= last) ++n;
    return n;
}

class InterruptedRecording : public ::testing::TestWithParam<KillCase> {};

TEST_P(InterruptedRecording, AKillLosesAtMostTheLastSecond) {
    TempDir dir;
    const fs::path session = dir / "zavrin-session-synthetic-1.mcap";
    const KillCase& c = GetParam();
    const std::vector<domain::RawPacket> recorded = packets_up_to(c.config, c.killed_at_ns);
    ASSERT_FALSE(recorded.empty());

    test::LineChildProcess recorder;
    ASSERT_EQ(recorder.start({ZAVRIN_INTERRUPTED_RECORDER, session.string(), c.rate, c.seconds}), "");
    const std::string line = recorder.read_line(std::chrono::minutes(2));
    recorder.stop(SIGKILL);
    char expected[96];
    std::snprintf(expected, sizeof expected, "recorded %zu packets up to %llu ns", recorded.size(),
                  static_cast<unsigned long long>(recorded.back().host_time_ns));
    ASSERT_EQ(line, expected);
    // Those of the first 2 s when killed at 3 s.
    const std::size_t must_survive = packets_that_must_survive(recorded);

    std::vector<domain::RawPacket> streamed;
    stream_all(session, [&](domain::RawPacket&& p) { streamed.push_back(std::move(p)); });
    const long long readable = matching_prefix(recorded, streamed);
    EXPECT_GE(readable, static_cast<long long>(must_survive))
        << "the stream reader kept " << streamed.size() << " packets, up to "
        << (streamed.empty() ? 0.0 : double(streamed.back().host_time_ns) * 1e-9) << " s";

    const fs::path repaired = dir / "repaired.mcap";
    const recording::RepairResult result = recording::repair_recording(session, repaired);
    ASSERT_TRUE(result.ok) << result.error;
    const SessionContents contents = read_session(repaired);
    EXPECT_EQ(contents.error, "");
    EXPECT_EQ(matching_prefix(recorded, contents.packets), readable) << "the repair keeps what can be read";
}

INSTANTIATE_TEST_SUITE_P(
    Kills, InterruptedRecording,
    ::testing::Values(KillCase{"avia_rate_at_3_s", "avia", "3", livox_avia::avia_rate_config(),
                               3'000'000'000},
                      KillCase{"tenth_of_avia_rate_at_3_s", "default", "3", {}, 3'000'000'000},
                      KillCase{"tenth_of_avia_rate_at_5_5_s", "default", "5.5", {}, 5'500'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::replay
