#pragma once

// Watches the bytes of one correction link: cuts them into CRC-verified RTCM 3 frames, counts
// what arrives and diagnoses streams the receiver cannot use. Not thread-safe; its owning
// source serialises every call.

#include "gnss/correction_source.hpp"
#include "gnss/rtcm2_detector.hpp"
#include "gnss/rtcm3_framer.hpp"

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace zavrin::gnss {

class CorrectionStreamMonitor {
public:
    std::vector<RtcmFrame> feed(std::span<const std::uint8_t> bytes);
    // A new connection: bytes left over from the previous one never join its bytes.
    void mark_connected();
    void mark_disconnected(std::string text);
    CorrectionStatus status() const;

private:
    std::string diagnosis() const;

    Rtcm3Framer framer_;
    Rtcm2Detector rtcm2_;
    std::uint64_t messages_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint16_t last_message_type_ = 0;
    bool base_position_seen_ = false;
    bool connected_ = false;
    std::string text_;
    std::chrono::steady_clock::time_point last_message_time_{};
    bool has_message_ = false;
};

}  // namespace zavrin::gnss
