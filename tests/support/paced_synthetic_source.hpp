#pragma once

// The synthetic rig released on the host clock, as a real sensor's packets arrive: for tests that
// need a capture to run at its sensor's own pace.

#include "domain/source.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/host_clock.hpp"

#include <cstdint>
#include <optional>

namespace zavrin::test_support {

// Each packet goes out once the host clock has passed `start_host_ns` plus its synthetic time,
// stamped with that host time; its own (device) times stay synthetic. A source that reports itself
// as a sensor (`as_sensor`) is moved by the pump at a sensor's pace rather than at the fixture's
// small share of a tick.
class PacedSyntheticSource final : public domain::Source {
public:
    PacedSyntheticSource(const livox_avia::SyntheticConfig& rig, std::uint64_t start_host_ns,
                         bool as_sensor = false)
        : rig_(rig), start_host_ns_(start_host_ns), as_sensor_(as_sensor) {}

    void start() override { rig_.start(); }
    void stop() override { rig_.stop(); }
    bool running() const override { return rig_.running(); }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return !as_sensor_; }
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
    bool as_sensor_;
    std::optional<domain::RawPacket> next_;
};

}  // namespace zavrin::test_support
