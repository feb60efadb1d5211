/*
 * Builds the UBX frames that configure the receiver, recognises raw measurement frames, and turns
 * calendar dates into day counts. For a configuration, build_receiver_configuration picks the
 * key/value items, build_cfg_valset serialises them into a payload, and build_ubx_frame adds the
 * header and the sums from ubx_checksum. The functions share no state, so they can be called in
 * any order.
 */
#include "ublox_f9p/ubx_protocol.hpp"

#include "platform/byte_order.hpp"

#include <algorithm>
#include <array>

namespace zavrin::ublox_f9p {
namespace {

// Output rate 1 (once per navigation solution) on USB and UART1 for every message we read.
constexpr std::array<UbxConfigItem8, 10> kMessageRateItems{{
    {0x20910009, 1},  // NAV-PVT USB
    {0x20910007, 1},  // NAV-PVT UART1
    {0x20910036, 1},  // NAV-HPPOSLLH USB
    {0x20910034, 1},  // NAV-HPPOSLLH UART1
    {0x20910090, 1},  // NAV-RELPOSNED USB
    {0x2091008E, 1},  // NAV-RELPOSNED UART1
    {0x209102A7, 1},  // RXM-RAWX USB
    {0x209102A5, 1},  // RXM-RAWX UART1
    {0x20910234, 1},  // RXM-SFRBX USB
    {0x20910232, 1},  // RXM-SFRBX UART1
}};

constexpr std::uint32_t kMeasurementPeriodKey = 0x30210001;
constexpr std::uint32_t kNavigationRateKey = 0x30210002;
constexpr std::uint8_t kRamLayer = 0x01;

}  // namespace

std::pair<std::uint8_t, std::uint8_t> ubx_checksum(std::uint8_t message_class, std::uint8_t id,
                                                   std::span<const std::uint8_t> payload) {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    const auto add = [&](std::uint8_t byte) {
        // Both sums wrap modulo 256. The second adds the already updated first, which makes it
        // depend on byte order.
        a = static_cast<std::uint8_t>(a + byte);
        b = static_cast<std::uint8_t>(b + a);
    };
    add(message_class);
    add(id);
    add(static_cast<std::uint8_t>(payload.size() & 0xFF));
    add(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
    for (const std::uint8_t byte : payload) add(byte);
    return {a, b};
}

bool is_rawx_frame(std::span<const std::uint8_t> frame) {
    // The size test must come first: it guards the reads of bytes 2 to 5. Eight bytes is a frame
    // with an empty payload.
    if (frame.size() < 8 || frame[2] != kUbxClassRxm || frame[3] != kUbxIdRxmRawx) return false;
    const std::size_t length = platform::read_le<std::uint16_t>(frame, 4);
    // Six bytes precede the payload, so a 16-byte payload passes from 22 bytes on, with or without
    // its checksum.
    return frame.size() >= length + 6;
}

std::vector<std::uint8_t> build_ubx_frame(std::uint8_t message_class, std::uint8_t id,
                                          std::span<const std::uint8_t> payload) {
    // The length field has 16 bits; a longer payload would be truncated by the cast below.
    if (payload.size() > 0xFFFF) return {};
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 8);
    frame.push_back(kUbxSync1);
    frame.push_back(kUbxSync2);
    frame.push_back(message_class);
    frame.push_back(id);
    platform::append_u16_le(frame, static_cast<std::uint16_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    const auto [a, b] = ubx_checksum(message_class, id, payload);
    frame.push_back(a);
    frame.push_back(b);
    return frame;
}

std::vector<std::uint8_t> build_cfg_valset(std::uint8_t layers, std::span<const UbxConfigItem8> u8_items,
                                           std::span<const UbxConfigItem16> u16_items) {
    std::vector<std::uint8_t> payload{0x00, layers, 0x00, 0x00};
    // Ten u8 items and two u16 items give 4 + 50 + 12 = 66 bytes.
    payload.reserve(4 + 5 * u8_items.size() + 6 * u16_items.size());
    for (const auto& item : u8_items) {
        platform::append_u32_le(payload, item.key);
        payload.push_back(item.value);
    }
    for (const auto& item : u16_items) {
        platform::append_u32_le(payload, item.key);
        platform::append_u16_le(payload, item.value);
    }
    return build_ubx_frame(0x06, 0x8A, payload);
}

std::vector<std::uint8_t> build_receiver_configuration(std::int64_t rate_hz, bool set_measurement_rate) {
    if (!set_measurement_rate) return build_cfg_valset(kRamLayer, kMessageRateItems, {});
    const std::int64_t rate = std::clamp<std::int64_t>(rate_hz, 1, 20);
    // The clamp keeps the divisor nonzero and the quotient within 16 bits. Division truncates: 20
    // gives 50, 3 gives 333.
    const std::array<UbxConfigItem16, 2> rate_items{{
        {kMeasurementPeriodKey, static_cast<std::uint16_t>(1000 / rate)},
        {kNavigationRateKey, 1},
    }};
    return build_cfg_valset(kRamLayer, kMessageRateItems, rate_items);
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years start in March so the leap day is the last day of the year.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: -1 gives era -1 and year_of_era 399, never a negative
    // remainder.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t month_index = month > 2 ? month - 3 : month + 9;
    // Days before the month, counted from March: April has index 1, and (153 + 2) / 5 = 31.
    const std::int64_t day_of_year = (153 * month_index + 2) / 5 + static_cast<std::int64_t>(day) - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1970-01-01 counts as year 1969: era 4, day_of_era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

}  // namespace zavrin::ublox_f9p
