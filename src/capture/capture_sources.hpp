#pragma once

// The sources a capture can record from and the recorders it writes with, made on request so
// that a capture session can be driven by fakes in tests.

#include "domain/device_settings.hpp"
#include "domain/source.hpp"
#include "livox_avia/live_avia_config.hpp"
#include "livox_avia/live_avia_source.hpp"
#include "recording/free_space.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/recording_sink.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::capture {

enum class SourceKind : std::uint8_t { Synthetic = 0, Live = 1, GnssOnly = 2 };

// What the capture reads of a LiDAR driver besides its packets. Phases: 0 Idle,
// 1 AwaitingBroadcast, 2 Handshaking, 3 Sampling, 4 Failed.
class LiveDriverView {
public:
    virtual ~LiveDriverView() = default;
    virtual std::uint8_t phase() const = 0;
    virtual std::uint32_t discovery_retries() const = 0;
    virtual livox_avia::DeviceEndpoint device_endpoint() const = 0;
    virtual std::string broadcast_code() const = 0;
    virtual std::string scan_pattern_status() const = 0;
    virtual bool scan_pattern_applied() const = 0;
    virtual std::string device_warnings() const = 0;
    virtual livox_avia::StreamSilence stream_silence() const = 0;
    // When the point stream flowed again after its latest silence (host clock); 0 before any.
    virtual std::uint64_t points_back_ns() const = 0;
    virtual std::uint64_t ring_dropped() const = 0;
    // Why the driver gave up (phase Failed); empty before it has.
    virtual std::string last_error() const = 0;
    virtual livox_avia::DataReach data_reach() const = 0;
};

inline constexpr std::uint8_t kPhaseIdle = 0;
inline constexpr std::uint8_t kPhaseAwaitingBroadcast = 1;
inline constexpr std::uint8_t kPhaseHandshaking = 2;
inline constexpr std::uint8_t kPhaseSampling = 3;
inline constexpr std::uint8_t kPhaseFailed = 4;

struct BuiltSource {
    std::unique_ptr<domain::Source> source;
    LiveDriverView* live = nullptr;  // into `source` when it is a LiDAR driver
    // Its packets may be taken on a thread of the pump's own (a LiDAR driver's ring may be drained
    // from any one thread), so that a busy window costs the recording nothing. Left false, the
    // tick takes them, as a test that steps the pump needs.
    bool moves_on_own_thread = false;
};

class CaptureSourceFactory {
public:
    virtual ~CaptureSourceFactory() = default;
    // A live source comes back with its capture thread already running, so discovery starts
    // whether or not a capture is started.
    virtual BuiltSource make_source(SourceKind kind, const livox_avia::DeviceSettings& device,
                                    const livox_avia::DeviceEndpoint& last_device) = 0;
    // The recorder opens its file on its first write, so a session that records nothing leaves
    // no file.
    virtual std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) = 0;
    // Bytes free on the volume of `path` as the recorders measure it; empty when unknown.
    virtual std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const {
        return recording::free_space_at(path);
    }
    // The computer's IPv4 networks, which a LiDAR the driver could not reach is held against.
    virtual std::vector<gnss::Ipv4Network> host_networks() const { return gnss::host_ipv4_networks(); }
};

// Recorder sizes of a capture.
inline constexpr std::uint64_t kRecorderReserveBytes = 8ull * 1024 * 1024;
// The packets that wait while the disk or the writer is held up (a slow card, a busy computer):
// 128 MiB hold 13 s of the device's fastest stream (7,500 triple-return datagrams of 1,278 bytes
// and 200 IMU readings a second, about 10.1 MB/s as the queue counts them). A held-up pump is
// the driver's ring's to cover.
inline constexpr std::uint64_t kRecorderQueuePacketBytes = 128ull * 1024 * 1024;
inline constexpr std::uint64_t kRecorderQueueFrameBytes = 64ull * 1024 * 1024;

// The program's sources: the synthetic fixture, the Livox Avia driver, and the GNSS-only
// occupation (connected while `gnss_streaming` says so; never without it). Recorders are a
// threaded MCAP session writer.
class StandardSourceFactory final : public CaptureSourceFactory {
public:
    // `host_networks` stands in for the computer's networks (empty: the system's).
    explicit StandardSourceFactory(std::function<bool()> gnss_streaming = {},
                                   recording::McapSinkHooks recorder_hooks = {},
                                   livox_avia::LiveAviaTimings live_timings = {},
                                   std::function<std::vector<gnss::Ipv4Network>()> host_networks = {});

    BuiltSource make_source(SourceKind kind, const livox_avia::DeviceSettings& device,
                            const livox_avia::DeviceEndpoint& last_device) override;
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override;
    std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const override;
    std::vector<gnss::Ipv4Network> host_networks() const override;

private:
    std::function<bool()> gnss_streaming_;
    recording::McapSinkHooks recorder_hooks_;
    livox_avia::LiveAviaTimings live_timings_;
    std::function<std::vector<gnss::Ipv4Network>()> host_networks_;
};

}  // namespace zavrin::capture
