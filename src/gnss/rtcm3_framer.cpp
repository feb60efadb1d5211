/*
 * Cuts RTCM 3 frames out of a byte stream that may arrive in pieces of any size. feed appends to
 * pending_, looks for the preamble, waits until as many bytes are there as the length field asks
 * for, and returns the frame if its CRC matches. An unfinished frame stays in pending_ for the
 * next call.
 */
#include "gnss/rtcm3_framer.hpp"

#include <algorithm>
#include <array>

namespace zavrin::gnss {
namespace {

constexpr std::uint8_t kPreamble = 0xD3;

// Each entry is the CRC of one byte value, so crc24q needs one lookup per byte instead of eight
// shifts.
constexpr std::array<std::uint32_t, 256> make_crc24q_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
        table[i] = crc & 0xFFFFFF;
    }
    return table;
}

constexpr auto kCrc24qTable = make_crc24q_table();

}  // namespace

std::uint32_t crc24q(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : bytes)
        crc = ((crc << 8) & 0xFFFFFF) ^ kCrc24qTable[((crc >> 16) ^ byte) & 0xFF];
    return crc;
}

std::vector<RtcmFrame> Rtcm3Framer::feed(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<RtcmFrame> frames;
    std::size_t search = 0;
    std::size_t consumed = 0;
    while (true) {
        const auto found =
            std::find(pending_.begin() + static_cast<std::ptrdiff_t>(search), pending_.end(), kPreamble);
        if (found == pending_.end()) {
            consumed = pending_.size();
            break;
        }
        const auto start = static_cast<std::size_t>(found - pending_.begin());
        // Everything before this preamble can go; the candidate itself stays if it is still
        // incomplete.
        consumed = start;
        const std::size_t available = pending_.size() - start;
        if (available < 3) break;
        const std::size_t length = ((pending_[start + 1] & 0x03u) << 8) | pending_[start + 2];
        if (available < length + 6) break;
        const std::span<const std::uint8_t> covered(pending_.data() + start, length + 3);
        const std::size_t crc_at = start + length + 3;
        const std::uint32_t sent = (static_cast<std::uint32_t>(pending_[crc_at]) << 16) |
                                   (static_cast<std::uint32_t>(pending_[crc_at + 1]) << 8) |
                                   pending_[crc_at + 2];
        if (crc24q(covered) != sent) {
            ++corrupt_frames_;
            // The search resumes one byte on, not after the supposed frame, because this 0xD3 may
            // have been a payload byte and a real frame may start inside the range.
            search = start + 1;
            continue;
        }
        RtcmFrame frame;
        // The type is the first 12 bits of the payload: 0x43 0x50 gives 0x435 = 1077. A shorter
        // payload leaves the field at its default.
        if (length >= 2) {
            frame.message_type =
                static_cast<std::uint16_t>((pending_[start + 3] << 4) | (pending_[start + 4] >> 4));
        }
        frame.bytes.assign(pending_.begin() + static_cast<std::ptrdiff_t>(start),
                           pending_.begin() + static_cast<std::ptrdiff_t>(start + length + 6));
        frames.push_back(std::move(frame));
        search = start + length + 6;
        consumed = search;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return frames;
}

}  // namespace zavrin::gnss
