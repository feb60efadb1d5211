#pragma once

// RTCM 3 corrections from an NTRIP caster over TCP. A stream thread of its own connects,
// requests the mountpoint, checks the answer, cuts the stream into CRC-verified frames,
// queues them for the receiver thread, uploads the rover position as GGA and reconnects after
// failures. Stopping never waits for a connect or answer time-out: every wait is cancelled.

#include "domain/gnss_fix.hpp"
#include "gnss/correction_source.hpp"
#include "gnss/correction_stream_monitor.hpp"
#include "gnss/ntrip_config.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace zavrin::gnss {

class TcpClient;

class NtripCorrectionSource final : public CorrectionSource {
public:
    explicit NtripCorrectionSource(NtripConfig config);
    ~NtripCorrectionSource() override;
    NtripCorrectionSource(const NtripCorrectionSource&) = delete;
    NtripCorrectionSource& operator=(const NtripCorrectionSource&) = delete;

    void start();
    void stop();
    std::vector<RtcmFrame> read() override;
    CorrectionStatus status() override;
    // The rover position for the next GGA upload; called by the receiver thread.
    void set_position(const GnssFix& fix);

    const NtripConfig& config() const { return config_; }

    static constexpr std::size_t kMaxPendingFrames = 256;

private:
    void run();
    void run_connections();
    // One connection attempt; false when the thread must end for good.
    bool connect_and_stream();
    void stream(TcpClient& client, bool chunked, std::span<const std::uint8_t> first_bytes);
    void deliver(std::span<const std::uint8_t> bytes);
    void mark_disconnected(std::string text);
    void pause();

    const NtripConfig config_;
    std::thread thread_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> started_{false};
    std::mutex mutex_;
    CorrectionStreamMonitor monitor_;
    std::vector<RtcmFrame> pending_;
    std::optional<GnssFix> position_;
};

}  // namespace zavrin::gnss
