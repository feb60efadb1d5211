/*
 * Builds the packet sources a capture can run from and the recorder it writes through. make_source
 * turns a kind into a BuiltSource; for the live kind a single adapter object serves as both packet
 * source and status view, so both read the same driver. make_recorder puts a queueing sink in
 * front of the MCAP file sink. Callbacks given to the constructor take the place of the system's
 * own queries for networks and free space when they are set.
 */
#include "capture/capture_sources.hpp"

#include "livox_avia/synthetic_source.hpp"
#include "recording/threaded_recording_sink.hpp"
#include "ublox_f9p/gnss_only_source.hpp"

#include <utility>

namespace zavrin::capture {

namespace {

// The driver as a capture source and as the view the capture watches.
class LiveAviaCaptureSource final : public domain::Source, public LiveDriverView {
public:
    LiveAviaCaptureSource(livox_avia::LiveAviaConfig config, const livox_avia::LiveAviaTimings& timings)
        : driver_(std::move(config), timings) {}

    void start() override { driver_.start(); }
    void stop() override { driver_.stop(); }
    bool running() const override { return driver_.running(); }
    bool connected() const override { return driver_.connected(); }
    bool is_synthetic() const override { return false; }
    std::optional<domain::RawPacket> take_packet() override { return driver_.take_packet(); }
    std::uint64_t dropped_packets() const override { return driver_.dropped_packets(); }
    std::uint64_t waiting_packets() const override { return driver_.waiting_packets(); }

    // The driver's enum crosses the view as a bare number, so its values must stay equal to the
    // kPhase constants; a reordering there would still compile here.
    std::uint8_t phase() const override { return static_cast<std::uint8_t>(driver_.phase()); }
    std::uint32_t discovery_retries() const override { return driver_.discovery_retries(); }
    livox_avia::DeviceEndpoint device_endpoint() const override { return driver_.device_endpoint(); }
    std::string broadcast_code() const override { return driver_.broadcast_code(); }
    std::string scan_pattern_status() const override { return driver_.scan_pattern_status(); }
    bool scan_pattern_applied() const override { return driver_.scan_pattern_applied(); }
    std::string device_warnings() const override { return driver_.device_warnings(); }
    livox_avia::StreamSilence stream_silence() const override { return driver_.stream_silence(); }
    std::uint64_t points_back_ns() const override { return driver_.points_back_ns(); }
    // The same counter as dropped_packets, so adding the two would count each loss twice.
    std::uint64_t ring_dropped() const override { return driver_.dropped_packets(); }
    std::string last_error() const override { return driver_.last_error(); }
    livox_avia::DataReach data_reach() const override { return driver_.data_reach(); }

private:
    livox_avia::LiveAviaSource driver_;
};

// The rates fit together: 2400 points a scan in packets of 96 make 25 full packets, or 250 a
// second at 10 scans a second. A radius of 1.4 m at 0.25 rad/s is a speed of 0.35 m/s.
livox_avia::SyntheticConfig capture_synthetic_config() {
    livox_avia::SyntheticConfig config;
    config.scene = 0;
    config.seed = 7;
    config.imu_rate_hz = 200.0;
    config.scan_rate_hz = 10.0;
    config.points_per_scan = 2400;
    config.points_per_packet = 96;
    config.motion_start_s = 2.0;
    config.turn_radius_m = 1.4;
    config.yaw_rate_rad_s = 0.25;
    config.ramp_s = 4.0;
    config.sensor_height_m = 1.2;
    config.lidar_offset = {0.04165, 0.02326, -0.0284};
    return config;
}

}  // namespace

StandardSourceFactory::StandardSourceFactory(std::function<bool()> gnss_streaming,
                                             recording::McapSinkHooks recorder_hooks,
                                             livox_avia::LiveAviaTimings live_timings,
                                             std::function<std::vector<gnss::Ipv4Network>()> host_networks)
    : gnss_streaming_(std::move(gnss_streaming)),
      recorder_hooks_(std::move(recorder_hooks)),
      live_timings_(live_timings),
      host_networks_(std::move(host_networks)) {}

// Calling an empty std::function throws, hence the test. A callback that returns an empty list is
// taken at its word, with no fallback to the system's networks.
std::vector<gnss::Ipv4Network> StandardSourceFactory::host_networks() const {
    return host_networks_ ? host_networks_() : gnss::host_ipv4_networks();
}

BuiltSource StandardSourceFactory::make_source(SourceKind kind, const livox_avia::DeviceSettings& device,
                                               const livox_avia::DeviceEndpoint& last_device) {
    BuiltSource built;
    switch (kind) {
    case SourceKind::GnssOnly:
        // Passed without a move, so the factory keeps its callback for the next source it builds.
        built.source = std::make_unique<ublox_f9p::GnssOnlySource>(gnss_streaming_);
        break;
    case SourceKind::Live: {
        auto live = std::make_unique<LiveAviaCaptureSource>(
            livox_avia::make_live_avia_config(device, last_device), live_timings_);
        live->start();
        // Must be read before the move below, which leaves the local pointer null. The address
        // stays valid for as long as the source lives, even when the BuiltSource itself is moved.
        built.live = live.get();
        built.moves_on_own_thread = true;
        built.source = std::move(live);
        break;
    }
    case SourceKind::Synthetic:
        built.source = std::make_unique<livox_avia::SyntheticSource>(capture_synthetic_config());
        break;
    }
    // A value outside the three kinds matches no case and comes back with a null source.
    return built;
}

std::unique_ptr<recording::RecordingSink> StandardSourceFactory::make_recorder(
    const std::filesystem::path& session_path) {
    auto file =
        std::make_unique<recording::McapRecordingSink>(session_path, kRecorderReserveBytes, recorder_hooks_);
    // The queueing sink takes ownership of the file sink. Packets and frames have separate byte
    // limits, 128 MiB and 64 MiB.
    return std::make_unique<recording::ThreadedRecordingSink>(std::move(file), kRecorderQueuePacketBytes,
                                                              kRecorderQueueFrameBytes);
}

std::optional<std::uint64_t> StandardSourceFactory::free_space(const std::filesystem::path& path) const {
    return recorder_hooks_.free_space ? recorder_hooks_.free_space(path) : recording::free_space_at(path);
}

}  // namespace zavrin::capture
