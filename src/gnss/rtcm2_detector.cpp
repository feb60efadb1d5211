/*
 * Finds RTCM 2 messages by their framing alone. feed drops bytes without the six-of-eight marker
 * and passes the data bits of the others to take_bit, which slides them through word_ until a
 * preamble with good parity fixes the word boundary. From there it checks one word per 30 bits up
 * to the length given in the header; a parity error sends it back to the search.
 */
#include "gnss/rtcm2_detector.hpp"

#include <bit>

namespace zavrin::gnss {
namespace {

constexpr std::uint32_t kPreviousParityBit = 0x40000000;
constexpr std::uint32_t kDataBits = 0x3FFFFFC0;
constexpr std::uint8_t kPreamble = 0x66;

// A set last parity bit of the previous word means that the 24 data bits were sent inverted; the
// parity bits were not.
std::uint32_t data_part(std::uint32_t word) {
    return (word & kPreviousParityBit) ? word ^ kDataBits : word;
}

std::array<std::uint8_t, 3> data_bytes(std::uint32_t word) {
    const std::uint32_t w = data_part(word);
    return {static_cast<std::uint8_t>(w >> 22), static_cast<std::uint8_t>(w >> 14),
            static_cast<std::uint8_t>(w >> 6)};
}

}  // namespace

bool rtcm2_word_parity_ok(std::uint32_t word) {
    static constexpr std::uint32_t kMasks[6] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00,
                                                0x5763E680, 0x6BB1F340, 0x8B7A89C0};
    const std::uint32_t w = data_part(word);
    std::uint32_t parity = 0;
    for (const std::uint32_t mask : kMasks) parity = (parity << 1) | (std::popcount(w & mask) & 1u);
    return parity == (word & 0x3F);
}

void Rtcm2Detector::take_bit(std::uint32_t bit) {
    word_ = (word_ << 1) | bit;
    if (collected_ == 0) {
        const auto preamble = static_cast<std::uint8_t>(data_part(word_) >> 22);
        if (preamble == kPreamble && rtcm2_word_parity_ok(word_)) {
            const auto bytes = data_bytes(word_);
            header_[0] = bytes[0];
            header_[1] = bytes[1];
            header_[2] = bytes[2];
            collected_ = 3;
            bit_count_ = 0;
        }
        return;
    }
    if (++bit_count_ < 30) return;
    bit_count_ = 0;
    if (!rtcm2_word_parity_ok(word_)) {
        collected_ = 0;
        // The last two parity bits stay, since they reach bits 31 and 30 when the next word is
        // complete and its parity depends on them.
        word_ &= 0x03;
        return;
    }
    if (collected_ == 3) {
        const auto bytes = data_bytes(word_);
        header_[3] = bytes[0];
        header_[4] = bytes[1];
        header_[5] = bytes[2];
        // The top five bits count the words after the two header words, three data bytes each:
        // 0x28 / 8 = 5 gives 5 * 3 + 6 = 21 bytes. A count of 0 completes the message with this
        // word.
        expected_ = static_cast<std::uint64_t>(header_[5] / 8) * 3 + 6;
    }
    collected_ += 3;
    if (collected_ >= expected_) {
        ++messages_;
        type_mask_ |= std::uint64_t{1} << (header_[1] / 4);  // six bits: 0..63 always fits
        word_ &= 0x03;
        collected_ = 0;
    }
}

void Rtcm2Detector::discard_partial_message() {
    word_ = 0;
    bit_count_ = 0;
    collected_ = 0;
    expected_ = 0;
}

void Rtcm2Detector::feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        ++bytes_offered_;
        if ((byte & 0xC0) != 0x40) continue;
        ++six_of_eight_bytes_;
        for (int i = 0; i < 6; ++i) take_bit((byte >> i) & 1u);
    }
}

}  // namespace zavrin::gnss
