#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zavrin::domain {

// The status word of a LiDAR packet (header offset 4), split into its fields.
struct StatusFlags {
    std::uint8_t temperature = 0;   // bits 0-1
    std::uint8_t voltage = 0;       // bits 2-3
    std::uint8_t motor = 0;         // bits 4-5
    std::uint8_t window = 0;        // bits 6-7, dirty or blocked
    std::uint8_t firmware = 0;      // bit 8
    std::uint8_t pps = 0;           // bit 9
    std::uint8_t device = 0;        // bit 10
    std::uint8_t fan = 0;           // bit 11
    std::uint8_t self_heating = 0;  // bit 12
    std::uint8_t ptp = 0;           // bit 13
    std::uint8_t time_sync = 0;     // bits 14-16
    std::uint8_t system = 0;        // bits 30-31
    std::uint32_t word = 0;
};

// Splits a status word into its fields.
StatusFlags split_status_word(std::uint32_t word);

// Empty for packets shorter than the header and for data types 0xF0, 0xF1 and 0xF2.
std::optional<StatusFlags> decode_status_word(std::span<const std::uint8_t> bytes);

// Operator warning text, "; "-separated; empty when nothing is to be reported.
std::string packet_status_warnings(const StatusFlags& flags);

}  // namespace zavrin::domain
