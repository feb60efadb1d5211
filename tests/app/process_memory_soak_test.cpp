// "process" over a long recording at the Avia's rate (ten minutes unless ZAVRIN_SOAK_SECONDS says
// otherwise), with the memory the run was judged to need before it began held against what it
// really took: a machine with the memory the run took is never refused, and the judgement does not
// grow with the recording. It prints one "process memory:" line. And two minutes under a limit on
// the process's memory below what holding them whole takes.

#include "support/qt_test_environment.hpp"

#include "platform/memory_info.hpp"
#include "process_run.hpp"
#include "replay/session_memory.hpp"
#include "replay_test_sessions.hpp"
#include "support/avia_rate_session.hpp"
#include "support/process_status.hpp"
#include "support/run_events_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace zavrin::desktop {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

int soak_seconds() {
    bool ok = false;
    const int seconds = qgetenv("ZAVRIN_SOAK_SECONDS").toInt(&ok);
    return ok && seconds > 0 ? seconds : 600;
}

TEST(ProcessMemory, TheEstimateNeverExceedsWhatALongRunTakes) {
    platform::keep_little_freed_memory();
    const int seconds = soak_seconds();
    const QString folder = test::make_test_folder(QStringLiteral("process-memory-soak"));
    const QString session = folder + "/long.mcap";
    ASSERT_TRUE(test_support::record_avia_rate_session(session.toStdString(), seconds));

    const std::uint64_t before = zavrin::testing::process_status_bytes("VmRSS:");
    ASSERT_TRUE(zavrin::testing::reset_peak_resident_memory()) << "no resettable peak here";
    ReplaySessionBridge bridge;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<int> codes =
        test::run_process(bridge, session, folder + "/exports", 60 * seconds * 1000);
    const double run_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(codes, std::vector<int>{kProcessedExitCode}) << bridge.processStatus().toStdString();
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:") - before;
    test_support::run_events_until([] { return false; }, 5000);
    const double held =
        static_cast<double>(zavrin::testing::process_status_bytes("VmRSS:")) - static_cast<double>(before);

    // What the run was judged to need less the floor it keeps free for the system.
    const std::uint64_t judged = bridge.processingEstimateBytes() - replay::kSessionLoadMemoryFloor;
    std::printf(
        "process memory: %d s at the Avia's rate in %.0f s; judged to need %.0f MiB (and %.0f MiB kept "
        "free), took a peak of %.0f MiB; held %+.0f MiB 5 s after \"Processed\"\n",
        seconds, run_s, static_cast<double>(judged) / kMiB,
        static_cast<double>(replay::kSessionLoadMemoryFloor) / kMiB, static_cast<double>(peak) / kMiB,
        held / kMiB);
    std::fflush(stdout);
    EXPECT_LE(judged, peak);
    // Given back: what the run held is let go once its sentence is said.
    EXPECT_LT(held, 64.0 * kMiB);
}

// The platform's memory ceiling, lifted again however the test ends.
struct MemoryCeiling {
    explicit MemoryCeiling(std::uint64_t bytes) { platform::set_memory_ceiling_for_test(bytes); }
    ~MemoryCeiling() { platform::set_memory_ceiling_for_test(std::nullopt); }
};

// Two minutes at the Avia's rate under a limit on the process's memory of 80 % of what holding
// them whole takes: long enough for what the map takes besides the stream to fit too, and for
// the map's writing, which keeps a floor free besides the map it judges, to be let through
// whatever size the loop closures leave the map (at 70 % it was refused now and then). They are
// processed within the limit, and what the run held is given back after it.
TEST(ProcessMemory, ALongSessionIsProcessedUnderALimitBelowItsWholeRead) {
    const QString folder = test::make_test_folder(QStringLiteral("process-under-a-limit"));
    const QString session = folder + "/long.mcap";
    ASSERT_TRUE(test_support::record_avia_rate_session(session.toStdString(), 120));
    const std::uint64_t whole = test::whole_read_bytes(session);

    const std::uint64_t before = zavrin::testing::process_status_bytes("VmRSS:");
    const bool peak_known = zavrin::testing::reset_peak_resident_memory();
    const std::uint64_t limit = before + whole / 10 * 8;
    const MemoryCeiling ceiling(limit);
    ASSERT_LT(platform::physical_memory()->available_bytes, whole);
    ReplaySessionBridge bridge;
    EXPECT_EQ(test::run_process(bridge, session, folder + "/exports", 600'000),
              std::vector<int>{kProcessedExitCode})
        << bridge.processStatus().toStdString();
    EXPECT_TRUE(bridge.processStatus().startsWith("Processed: map-local.laz, trajectory.tum, qa-report.html"))
        << bridge.processStatus().toStdString();
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
    if (peak_known) {
        EXPECT_LT(peak, limit) << "peak " << (peak - before) / 1048576 << " MiB over " << before / 1048576
                               << " MiB; whole read " << whole / 1048576 << " MiB";
    }
    EXPECT_FALSE(bridge.loaded());
    EXPECT_EQ(bridge.mappingPointCount(), 0);
    EXPECT_LT(zavrin::testing::process_status_bytes("VmRSS:"), before + (peak - before) / 2);
}

}  // namespace
}  // namespace zavrin::desktop
