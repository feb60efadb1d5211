/*
 * Frames the input twice, once in a single feed and once in small pieces, and traps if the two
 * lists differ. Frames from the single feed are also checked for lead byte, CRC and total length.
 */
#include "gnss/rtcm2_detector.hpp"
#include "gnss/rtcm3_framer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace zavrin::gnss;

namespace {

std::vector<RtcmFrame> frame(std::span<const std::uint8_t> bytes, std::size_t piece) {
    Rtcm3Framer framer;
    std::vector<RtcmFrame> frames;
    // One framer takes all the pieces, so a frame cut between two feeds can still complete. A
    // piece of 0 would never advance.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        auto more = framer.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        frames.insert(frames.end(), more.begin(), more.end());
    }
    return frames;
}

}  // namespace

// A correction stream from a caster or a radio: every frame handed on passes its CRC and fits
// the bytes, and how the stream arrives in pieces does not change what is framed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto whole = frame(bytes, std::max<std::size_t>(size, 1));
    std::size_t framed_bytes = 0;
    for (const auto& rtcm : whole) {
        // The shortest frame is a three-byte head plus a three-byte CRC; this test also keeps
        // first and last below within the frame.
        if (rtcm.bytes.size() < 6 || rtcm.bytes[0] != 0xD3) __builtin_trap();
        const auto body = std::span<const std::uint8_t>(rtcm.bytes).first(rtcm.bytes.size() - 3);
        const auto tail = std::span<const std::uint8_t>(rtcm.bytes).last(3);
        const std::uint32_t stated = (std::uint32_t{tail[0]} << 16) | (std::uint32_t{tail[1]} << 8) | tail[2];
        if (crc24q(body) != stated) __builtin_trap();
        framed_bytes += rtcm.bytes.size();
    }
    if (framed_bytes > size) __builtin_trap();

    // Pieces run from 1 to 61 bytes: a first byte of 0xD3 (211) gives 211 % 61 = 28, so 29.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 61;
    const auto pieces = frame(bytes, piece);
    if (pieces.size() != whole.size()) __builtin_trap();
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (pieces[i].bytes != whole[i].bytes || pieces[i].message_type != whole[i].message_type)
            __builtin_trap();
    }

    Rtcm2Detector detector;
    detector.feed(bytes);
    return 0;
}
