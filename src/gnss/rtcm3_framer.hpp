#pragma once

// RTCM 3 transport-layer framing: cuts a byte stream into frames whose CRC-24Q matches.

#include "gnss/correction_source.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::gnss {

// CRC-24Q (polynomial 0x1864CFB, initial 0, no reflection, no final XOR).
std::uint32_t crc24q(std::span<const std::uint8_t> bytes);

class Rtcm3Framer {
public:
    // The frames completed by these bytes, oldest first. The pending tail never holds more than
    // one incomplete frame (at most 1028 bytes).
    std::vector<RtcmFrame> feed(std::span<const std::uint8_t> bytes);
    std::uint64_t corrupt_frames() const { return corrupt_frames_; }
    // Drops the incomplete frame a broken connection left behind; the next connection's bytes
    // would otherwise complete it into a frame that fails its CRC.
    void discard_partial_frame() { pending_.clear(); }

private:
    std::vector<std::uint8_t> pending_;
    std::uint64_t corrupt_frames_ = 0;
};

}  // namespace zavrin::gnss
