// Drives the synthetic source through the capture pump (16 packets per 15 ms tick) for a given
// capture time, records every packet into a session file through the threaded recorder,
// decodes every packet and prints what the capture produced and where it was recorded.

#include "capture/capture_pump.hpp"
#include "capture_summary.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/environment.hpp"
#include "platform/host_clock.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"
#include "recording/session_naming.hpp"
#include "recording/threaded_recording_sink.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace {

constexpr double kPumpTickSeconds = 0.015;
constexpr double kDefaultSeconds = 5.0;
constexpr double kLongestSeconds = 3600.0;
constexpr std::uint64_t kMaxQueuedPackets = 8192;
constexpr std::uint64_t kMaxQueuedFrameBytes = 64ull << 20;

// Counts every packet offered to the recorder (which may drop it when its queue is full) and
// passes it on.
class SummarisingRecorder final : public zavrin::recording::RecordingSink {
public:
    SummarisingRecorder(zavrin::recording::RecordingSink& inner, zavrin::tools::CaptureSummary& summary)
        : inner_(inner), summary_(summary) {}

    bool ok() const override { return inner_.ok(); }
    bool write_packet(const zavrin::domain::RawPacket& packet) override {
        summary_.add(packet);
        return inner_.write_packet(packet);
    }
    bool close() override { return inner_.close(); }
    std::uint64_t dropped() const override { return inner_.dropped(); }
    bool out_of_space() const override { return inner_.out_of_space(); }
    std::string error_text() const override { return inner_.error_text(); }
    std::filesystem::path file_path() const override { return inner_.file_path(); }

private:
    zavrin::recording::RecordingSink& inner_;
    zavrin::tools::CaptureSummary& summary_;
};

void print_usage(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: zavrin-synthetic-capture [--seconds N] [--avia-rate] [--output DIR]\n"
        "Runs the synthetic LiDAR and IMU source for N seconds of capture time (default %.0f,\n"
        "at most %.0f), records every packet into a session file in DIR/sessions (default\n"
        "DIR: the current folder), decodes every packet and prints a summary. --avia-rate\n"
        "makes the source send at a Livox Avia's rate (240,000 points/s) instead of a tenth of it.\n",
        kDefaultSeconds, kLongestSeconds);
}

int run(int argc, char** argv) {
    double seconds = kDefaultSeconds;
    std::filesystem::path capture_directory = ".";
    bool avia_rate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            print_usage(stdout);
            return 0;
        }
        if (argument == "--seconds" && i + 1 < argc) {
            const auto value = zavrin::platform::parse_number_in_range(argv[++i], 0.0, kLongestSeconds);
            if (!value || *value <= 0.0) {
                std::fprintf(stderr, "--seconds needs a number above 0 and at most %.0f, not \"%s\"\n",
                             kLongestSeconds, argv[i]);
                return 2;
            }
            seconds = *value;
            continue;
        }
        if (argument == "--avia-rate") {
            avia_rate = true;
            continue;
        }
        if (argument == "--output" && i + 1 < argc) {
            capture_directory = argv[++i];
            continue;
        }
        std::fprintf(stderr, "unknown argument \"%s\"\n", argv[i]);
        print_usage(stderr);
        return 2;
    }

    std::error_code error;
    std::filesystem::create_directories(capture_directory / "sessions", error);
    if (error) {
        std::fprintf(stderr, "could not create %s: %s\n", (capture_directory / "sessions").c_str(),
                     error.message().c_str());
        return 1;
    }
    namespace recording = zavrin::recording;
    const auto path = recording::new_session_path(
        capture_directory, static_cast<std::int64_t>(zavrin::platform::host_now_ns()), "synthetic");
    recording::ThreadedRecordingSink sink(std::make_unique<recording::McapRecordingSink>(path),
                                          kMaxQueuedPackets, kMaxQueuedFrameBytes);
    if (!sink.ok()) {
        std::fprintf(stderr, "could not record: %s\n", sink.error_text().c_str());
        return 1;
    }
    sink.write_metadata(
        recording::kCaptureConfigRecordName,
        {{"profile", "indoor"}, {"device.return_mode", "first"}, {"device.scan_pattern", "flower"}});

    zavrin::livox_avia::SyntheticSource source(avia_rate ? zavrin::livox_avia::avia_rate_config()
                                                         : zavrin::livox_avia::SyntheticConfig{});
    source.start();
    zavrin::tools::CaptureSummary summary;
    SummarisingRecorder recorder(sink, summary);
    zavrin::capture::CapturePump pump(source);
    pump.set_recorder(&recorder);
    // seconds is checked to lie in (0, 3600], so the tick count is a small positive number.
    const auto planned_ticks = static_cast<std::uint64_t>(std::ceil(seconds / kPumpTickSeconds - 1e-9));
    // Only ticks that moved packets count: the one that finds the recorder out of space moves none.
    std::uint64_t ticks = 0;
    while (ticks < planned_ticks && !pump.tick().out_of_space) {
        ++ticks;
    }
    source.stop();
    const bool recorded = sink.close();
    std::fputs(summary.format(static_cast<double>(ticks) * kPumpTickSeconds, ticks).c_str(), stdout);
    if (ticks < planned_ticks) {
        std::printf("Stopped early, after %llu of %llu planned pump ticks (%.3f of %.3f s): %s\n",
                    static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(planned_ticks),
                    static_cast<double>(ticks) * kPumpTickSeconds,
                    static_cast<double>(planned_ticks) * kPumpTickSeconds, sink.error_text().c_str());
    }
    if (!recorded) {
        std::fprintf(stderr, "recording failed: %s\n", sink.error_text().c_str());
        return 1;
    }
    std::printf("session file:       %s (%llu packets dropped)\n", sink.file_path().c_str(),
                static_cast<unsigned long long>(sink.dropped()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "synthetic capture stopped: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "synthetic capture stopped: unknown error\n");
    }
    return 1;
}
