// The memory "zavrin-desktop SESSION.mcap process" takes for recordings of 60, 240 and 600 s at a
// Livox Avia's rate (240,000 points/s in 2,500 point packets and 200 IMU packets a second): each
// session is processed by the "process" word's driver in a process of its own, which reports its
// peak resident memory over what it held before the session was opened (peak_mib), what it still
// held 5 s after "Processed" (held_5s_mib), the memory its processing was estimated to need
// (estimate_mib) and the processing's seconds (the iteration time). BM_ProcessMemoryRatio closes
// the run with the peaks of 240 and 600 s over that of 60 s. Each session opens with the capture
// configuration record a capture of the synthetic rig's furnished room writes in the indoor
// profile, so "process" maps it with the indoor voxels, as it does the session that capture makes.
// The sessions are made first, in the scratch folder, or in ZAVRIN_BENCH_SESSION_DIR, where they
// are kept from one run to the next.
// Built, never run by CI: about 2 GB of sessions and some minutes of processing.

#include "bridges/replay_session_bridge.hpp"
#include "shell/process_driver.hpp"

#include "bench_scratch_folder.hpp"
#include "capture/capture_session.hpp"
#include "fresh_process.hpp"
#include "mapping/capture_profile.hpp"
#include "platform/memory_info.hpp"
#include "rig/rig_calibration.hpp"
#include "support/avia_rate_session.hpp"
#include "support/process_status.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

fs::path session_folder() {
    if (const char* kept = std::getenv("ZAVRIN_BENCH_SESSION_DIR"); kept != nullptr && *kept != '\0') {
        fs::create_directories(kept);
        return kept;
    }
    return bench::scratch_folder();
}

// The capture configuration record of a capture in the indoor profile with the device set as the
// profile advises and the rig's default mounts.
recording::MetadataEntries indoor_capture_config() {
    const DeviceAdvice advice = capture_profile_device_advice(CaptureProfile::Indoor);
    capture::CaptureConfigValues values;
    values.profile = std::string(capture_profile_id(CaptureProfile::Indoor));
    values.return_mode = std::string(livox_avia::return_mode_id(advice.return_mode));
    values.scan_pattern = std::string(livox_avia::scan_pattern_id(advice.scan_pattern));
    const Eigen::Matrix4d m = RigLidar{}.imu_from_lidar.matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) values.imu_from_lidar[static_cast<std::size_t>(r * 3 + c)] = m(r, c);
        values.imu_from_lidar[static_cast<std::size_t>(9 + r)] = m(r, 3);
    }
    values.build_commit = "process-memory-bench";
    return capture::capture_config_entries(values);
}

// A recording of `seconds` of the Avia-rate rig in the indoor profile, made once. (The name
// differs from that of the sessions made without the record, which a kept folder may still hold.)
fs::path avia_rate_session(int seconds) {
    const fs::path path = session_folder() / ("avia-indoor-" + std::to_string(seconds) + "s.mcap");
    if (fs::exists(path)) return path;
    const fs::path partial = path.string() + ".partial";
    if (!test_support::record_avia_rate_session(partial, seconds, indoor_capture_config()))
        throw std::runtime_error("could not record " + partial.string());
    fs::rename(partial, path);
    return path;
}

void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// In the measuring process: the "process" run over the session, as the application makes it.
bench::Measured process_and_measure(const fs::path& session) {
    // Settings, logs and the rig file of a home of its own, as a first run on a fresh machine.
    const fs::path home = session.parent_path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    int argc = 1;
    char name[] = "zavrin-process-memory-bench";
    char* argv[] = {name, nullptr};
    platform::keep_little_freed_memory();
    QCoreApplication application(argc, argv);
    const fs::path exports = session.parent_path() / ("exports-" + session.stem().string());
    fs::remove_all(exports);

    bench::Measured measured;
    std::optional<int> code;
    auto bridge = std::make_unique<ReplaySessionBridge>();
    arm_process_driver(
        *bridge,
        [&] {
            return ProcessDestination{QString::fromStdString(exports.string()), QString()};
        },
        [&](int exit_code) { code = exit_code; });
    const std::uint64_t before = zavrin::testing::process_status_bytes("VmRSS:");
    if (!zavrin::testing::reset_peak_resident_memory()) return {{}, "this system keeps no resettable peak"};
    QElapsedTimer clock;
    clock.start();
    bridge->load(QString::fromStdString(session.string()));
    while (!code) run_events_for(20);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
    if (*code != kProcessedExitCode)
        return {{},
                "processing ended with code " + std::to_string(*code) + ": " +
                    bridge->processStatus().toStdString()};
    // A session mapped with another profile than its record names times another run.
    if (bridge->captureProfileName() != QStringLiteral("indoor"))
        return {{}, "mapped with the " + bridge->captureProfileName().toStdString() + " profile, not indoor"};
    run_events_for(5000);
    const std::uint64_t held = zavrin::testing::process_status_bytes("VmRSS:");
    measured.counters["time_s"] = seconds;
    measured.counters["peak_mib"] = static_cast<double>(peak - before) / kMiB;
    measured.counters["held_5s_mib"] = (static_cast<double>(held) - static_cast<double>(before)) / kMiB;
    measured.counters["estimate_mib"] = static_cast<double>(bridge->processingEstimateBytes()) / kMiB;
    measured.counters["before_mib"] = static_cast<double>(before) / kMiB;
    return measured;
}

std::map<int, double>& peaks() {
    static std::map<int, double> by_seconds;
    return by_seconds;
}

void BM_ProcessMemory(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const fs::path session = avia_rate_session(seconds);
    bench::report(state, [&] { return process_and_measure(session); });
    if (state.counters.count("peak_mib") != 0) peaks()[seconds] = state.counters["peak_mib"];
    state.counters["session_mib"] = static_cast<double>(fs::file_size(session)) / kMiB;
}
BENCHMARK(BM_ProcessMemory)
    ->Arg(60)
    ->Arg(240)
    ->Arg(600)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ProcessMemoryRatio(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(peaks().size());
    const auto& p = peaks();
    if (!p.count(60) || p.at(60) <= 0.0) {
        state.SkipWithError("no peak of the 60 s recording");
        return;
    }
    if (p.count(240)) state.counters["peak_240_over_60"] = p.at(240) / p.at(60);
    if (p.count(600)) state.counters["peak_600_over_60"] = p.at(600) / p.at(60);
}
BENCHMARK(BM_ProcessMemoryRatio)->Iterations(1);

}  // namespace
}  // namespace zavrin::desktop
