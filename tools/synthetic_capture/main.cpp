// Drives the synthetic source through the capture pump for a given time of sensor time, each
// 15 ms tick moving the packets of 15 ms of it at whatever rate the source sends, records every
// packet into a session file through the threaded recorder, decodes every packet and prints
// what the capture produced and where it was recorded.

#include "capture/capture_pump.hpp"
#include "capture/capture_sources.hpp"
#include "capture_summary.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/environment.hpp"
#include "platform/host_clock.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"
#include "recording/session_naming.hpp"
#include "recording/threaded_recording_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

constexpr double kPumpTickSeconds = 0.015;
constexpr double kDefaultSeconds = 5.0;
constexpr double kLongestSeconds = 3600.0;
// Exit status of a capture that the volume cut short; its session holds what was recorded.
constexpr int kStoppedEarlyStatus = 3;

// The synthetic source as a sensor sends it: packets only up to the sensor time reached so far.
// The synthetic source makes its next packet whenever asked; held to the time reached, each tick
// moves what the sensor sends in a tick, whatever its rate.
class SensorPacedSource final : public zavrin::domain::Source {
public:
    explicit SensorPacedSource(zavrin::livox_avia::SyntheticSource& inner) : inner_(inner) {}

    // Packets stamped before `time_ns` may be taken from now on.
    void reach(std::uint64_t time_ns) { reached_ns_ = time_ns; }

    void start() override { inner_.start(); }
    void stop() override { inner_.stop(); }
    bool running() const override { return inner_.running(); }
    bool connected() const override { return inner_.connected(); }
    bool is_synthetic() const override { return true; }
    std::optional<zavrin::domain::RawPacket> take_packet() override {
        if (!next_) next_ = inner_.take_packet();
        if (!next_ || next_->host_time_ns >= reached_ns_) return std::nullopt;
        return std::exchange(next_, std::nullopt);
    }
    std::uint64_t dropped_packets() const override { return inner_.dropped_packets(); }
    std::uint64_t waiting_packets() const override { return inner_.waiting_packets(); }

private:
    zavrin::livox_avia::SyntheticSource& inner_;
    std::optional<zavrin::domain::RawPacket> next_;
    std::uint64_t reached_ns_ = 0;
};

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
    std::fprintf(out,
                 "Usage: zavrin-synthetic-capture [--seconds N] [--avia-rate] [--output DIR]\n"
                 "Runs the synthetic LiDAR and IMU source for N seconds of sensor time (default %.0f,\n"
                 "at most %.0f), records every packet into a session file in DIR/sessions (default\n"
                 "DIR: the current folder), decodes every packet and prints a summary. --avia-rate\n"
                 "makes the source send at a Livox Avia's rate (240,000 points/s) instead of a tenth of it.\n"
                 "Exit status: 0 when the capture ran its N seconds; %d when the volume filled and the\n"
                 "capture stopped early (the session file keeps what was recorded until then); 1 when\n"
                 "nothing could be recorded or the recording failed otherwise; 2 for a wrong argument.\n",
                 kDefaultSeconds, kLongestSeconds, kStoppedEarlyStatus);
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
                                          zavrin::capture::kRecorderQueuePacketBytes,
                                          zavrin::capture::kRecorderQueueFrameBytes);
    if (!sink.ok()) {
        std::fprintf(stderr, "could not record: %s\n", sink.error_text().c_str());
        return 1;
    }
    sink.write_metadata(
        recording::kCaptureConfigRecordName,
        {{"profile", "indoor"}, {"device.return_mode", "first"}, {"device.scan_pattern", "flower"}});

    zavrin::livox_avia::SyntheticSource synthetic(avia_rate ? zavrin::livox_avia::avia_rate_config()
                                                            : zavrin::livox_avia::SyntheticConfig{});
    SensorPacedSource source(synthetic);
    source.start();
    zavrin::tools::CaptureSummary summary;
    SummarisingRecorder recorder(sink, summary);
    // The sensor time reached bounds each tick's packets; the pump adds no count of its own.
    zavrin::capture::PumpLimits limits;
    limits.synthetic_packets_per_tick = std::numeric_limits<std::size_t>::max();
    zavrin::capture::CapturePump pump(source, nullptr, limits);
    pump.set_recorder(&recorder);
    // seconds is checked to lie in (0, 3600], so the tick count is a small positive number.
    const auto planned_ticks = static_cast<std::uint64_t>(std::ceil(seconds / kPumpTickSeconds - 1e-9));
    const auto sensor_seconds_after = [&](std::uint64_t ticks_run) {
        return std::min(static_cast<double>(ticks_run) * kPumpTickSeconds, seconds);
    };
    // Only ticks that moved packets count: the one that finds the recorder out of space moves none.
    std::uint64_t ticks = 0;
    while (ticks < planned_ticks) {
        source.reach(static_cast<std::uint64_t>(std::llround(sensor_seconds_after(ticks + 1) * 1e9)));
        if (pump.tick().out_of_space) break;
        ++ticks;
    }
    source.stop();
    const bool recorded = sink.close();
    std::fputs(summary.format(sensor_seconds_after(ticks), ticks).c_str(), stdout);
    const bool stopped_early = ticks < planned_ticks;
    if (stopped_early) {
        std::printf("Stopped early, after %llu of %llu planned pump ticks (%.3f of %.3f s): %s\n",
                    static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(planned_ticks),
                    sensor_seconds_after(ticks), seconds, sink.error_text().c_str());
    }
    if (!recorded) {
        // A write the full volume refused may leave the file without its end; the capture was
        // still cut short by the volume, which is what a script needs to know first.
        std::fprintf(stderr, "recording failed: %s\n", sink.error_text().c_str());
        return stopped_early ? kStoppedEarlyStatus : 1;
    }
    std::printf("session file:       %s (%llu packets dropped)\n", sink.file_path().c_str(),
                static_cast<unsigned long long>(sink.dropped()));
    return stopped_early ? kStoppedEarlyStatus : 0;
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
