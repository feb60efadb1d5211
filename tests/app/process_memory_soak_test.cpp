// "process" over a long recording at the Avia's rate (ten minutes unless ZAVRIN_SOAK_SECONDS says
// otherwise), with the memory the run was judged to need before it began held against what it
// really took: a machine with the memory the run took is never refused, and the judgement does not
// grow with the recording. It prints one "process memory:" line.

#include "support/qt_test_environment.hpp"

#include "platform/memory_info.hpp"
#include "process_run.hpp"
#include "replay/session_memory.hpp"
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

}  // namespace
}  // namespace zavrin::desktop
