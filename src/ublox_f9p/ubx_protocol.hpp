#pragma once

// The UBX binary frame of the u-blox receiver: checksum, frame building and the one
// configuration message this application sends (CFG-VALSET into RAM only).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zavrin::ublox_f9p {

// One UBX message whose checksum matched.
struct UbxMessage {
    std::uint8_t message_class = 0;
    std::uint8_t id = 0;
    std::vector<std::uint8_t> payload;
};

struct UbxConfigItem8 {
    std::uint32_t key = 0;
    std::uint8_t value = 0;
};

struct UbxConfigItem16 {
    std::uint32_t key = 0;
    std::uint16_t value = 0;
};

inline constexpr std::uint8_t kUbxSync1 = 0xB5;
inline constexpr std::uint8_t kUbxSync2 = 0x62;
// Largest payload the framer accepts; anything longer is taken for a false sync.
inline constexpr std::size_t kUbxMaxPayload = 8192;
// RXM-RAWX, the raw measurement epoch.
inline constexpr std::uint8_t kUbxClassRxm = 0x02;
inline constexpr std::uint8_t kUbxIdRxmRawx = 0x15;

// 8-bit Fletcher checksum over class, id, the two length bytes and the payload: {CK_A, CK_B}.
std::pair<std::uint8_t, std::uint8_t> ubx_checksum(std::uint8_t message_class, std::uint8_t id,
                                                   std::span<const std::uint8_t> payload);

// True when `frame` starts an RXM-RAWX frame and holds the whole payload its length field
// announces. Neither the sync bytes nor the checksum are looked at: the receiver checked the
// frame before it packed it.
bool is_rawx_frame(std::span<const std::uint8_t> frame);

// Sync, class, id, little-endian length, payload, checksum. A payload longer than 65535 bytes
// cannot be framed and gives an empty vector.
std::vector<std::uint8_t> build_ubx_frame(std::uint8_t message_class, std::uint8_t id,
                                          std::span<const std::uint8_t> payload);

// CFG-VALSET (class 0x06, id 0x8A): version 0, layers, two reserved bytes, the u8 items, then
// the u16 items, each as a little-endian key followed by its value.
std::vector<std::uint8_t> build_cfg_valset(std::uint8_t layers, std::span<const UbxConfigItem8> u8_items,
                                           std::span<const UbxConfigItem16> u16_items);

// The message-rate configuration written to the receiver's RAM layer only (a power cycle
// undoes it). The rate is clamped to 1..20 Hz and only used with set_measurement_rate.
std::vector<std::uint8_t> build_receiver_configuration(std::int64_t rate_hz, bool set_measurement_rate);

// Days from 1970-01-01 to the proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace zavrin::ublox_f9p
