#pragma once
// The synthetic rig at a Livox Avia's own rate (240,000 points/s) released on the host clock, for
// measuring the interface while a capture runs as fast as a real one.
#include "capture/capture_sources.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/host_clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace zavrin::desktop::test {

// Each packet goes out once the host clock has passed the start plus its synthetic time. It
// reports itself as a sensor, not as the synthetic fixture, so that the pump moves it at a
// sensor's pace (the fixture's share of a tick is kept small).
class AviaRateSource final : public domain::Source {
public:
    AviaRateSource() : rig_(livox_avia::avia_rate_config()), start_host_ns_(platform::host_now_ns()) {}

    void start() override { rig_.start(); }
    void stop() override { rig_.stop(); }
    bool running() const override { return rig_.running(); }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return false; }
    std::uint64_t dropped_packets() const override { return 0; }

    std::optional<domain::RawPacket> take_packet() override {
        if (!rig_.running()) return std::nullopt;
        if (!next_) next_ = rig_.take_packet();
        if (!next_ || start_host_ns_ + next_->host_time_ns > platform::host_now_ns()) return std::nullopt;
        domain::RawPacket packet = std::move(*next_);
        next_.reset();
        packet.host_time_ns += start_host_ns_;
        return packet;
    }

private:
    livox_avia::SyntheticSource rig_;
    std::uint64_t start_host_ns_;
    std::optional<domain::RawPacket> next_;
};

// The program's sources and recorders, with the Avia-rate rig as the synthetic source.
class AviaRateFactory final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != capture::SourceKind::Synthetic) return standard_.make_source(kind, device, last_device);
        return {std::make_unique<AviaRateSource>(), nullptr};
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        return standard_.make_recorder(session_path);
    }

private:
    capture::StandardSourceFactory standard_;
};

}  // namespace zavrin::desktop::test
