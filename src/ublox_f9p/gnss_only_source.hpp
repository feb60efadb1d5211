#pragma once

// A stationary GNSS occupation without LiDAR: a capture source that produces no packets of its
// own (the receiver's packets are recorded) and is connected while its probe says the receiver
// streams.

#include "domain/source.hpp"

#include <atomic>
#include <functional>
#include <utility>

namespace zavrin::ublox_f9p {

class GnssOnlySource final : public domain::Source {
public:
    explicit GnssOnlySource(std::function<bool()> receiver_streaming)
        : probe_(std::move(receiver_streaming)) {}

    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool running() const override { return running_; }
    // False without a probe.
    bool connected() const override { return probe_ && probe_(); }
    bool is_synthetic() const override { return false; }
    std::optional<domain::RawPacket> take_packet() override { return std::nullopt; }
    std::uint64_t dropped_packets() const override { return 0; }

private:
    std::function<bool()> probe_;
    std::atomic<bool> running_{false};
};

}  // namespace zavrin::ublox_f9p
