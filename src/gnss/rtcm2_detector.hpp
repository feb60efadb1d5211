#pragma once

// Recognises RTCM 2 framing (30-bit words with GPS parity, six data bits per byte) without
// decoding the messages, so the operator can be told the base sends the wrong format.

#include <array>
#include <cstdint>
#include <span>

namespace zavrin::gnss {

class Rtcm2Detector {
public:
    void feed(std::span<const std::uint8_t> bytes);

    std::uint64_t messages() const { return messages_; }
    std::uint64_t type_mask() const { return type_mask_; }  // bit n: a message of type n completed
    std::uint64_t bytes_offered() const { return bytes_offered_; }
    std::uint64_t six_of_eight_bytes() const { return six_of_eight_bytes_; }
    // Forgets the word and message in progress (a new connection starts a new bit stream); the
    // counts stay.
    void discard_partial_message();

private:
    void take_bit(std::uint32_t bit);

    std::uint32_t word_ = 0;
    std::int32_t bit_count_ = 0;
    std::uint64_t collected_ = 0;
    std::uint64_t expected_ = 0;
    std::array<std::uint8_t, 6> header_{};
    std::uint64_t messages_ = 0;
    std::uint64_t type_mask_ = 0;
    std::uint64_t bytes_offered_ = 0;
    std::uint64_t six_of_eight_bytes_ = 0;
};

// The GPS navigation-word parity check of a 32-bit word (bits 31 and 30: the previous word's
// last two parity bits, 29..6 data, 5..0 parity).
bool rtcm2_word_parity_ok(std::uint32_t word);

}  // namespace zavrin::gnss
