/*
 * Unpacks the 32-bit status word of a packet header into small fields and turns the non-zero
 * warning fields into one line of text. Decoding first rules out packets that are too short or of
 * a type that has no device status, then splits the word; the text is built from the split fields
 * alone.
 */
#include "domain/status_word.hpp"

#include "domain/packet_format.hpp"
#include "platform/byte_order.hpp"

namespace zavrin::domain {

namespace {

// Shifts the field down to bit 0 and masks off the rest. For word 0xC000, first 14 and count 3
// give 3. The result is a byte, so count must not exceed 8.
std::uint8_t bits(std::uint32_t word, unsigned first, unsigned count) {
    return static_cast<std::uint8_t>((word >> first) & ((1u << count) - 1u));
}

void append_item(std::string& text, std::string_view item) {
    if (!text.empty()) {
        text += "; ";
    }
    text += item;
}

// The opening must end in an open bracket, since only the closing one is added here: code 2 gives
// "temperature warning (code 2)".
void append_coded(std::string& text, std::string_view opening, std::uint8_t code) {
    if (code != 0) {
        append_item(text, std::string(opening) + std::to_string(code) + ")");
    }
}

void append_flag(std::string& text, std::string_view item, std::uint8_t flag) {
    if (flag != 0) {
        append_item(text, item);
    }
}

}  // namespace

StatusFlags split_status_word(std::uint32_t word) {
    StatusFlags flags;
    flags.temperature = bits(word, 0, 2);
    flags.voltage = bits(word, 2, 2);
    flags.motor = bits(word, 4, 2);
    flags.window = bits(word, 6, 2);
    flags.firmware = bits(word, 8, 1);
    flags.pps = bits(word, 9, 1);
    flags.device = bits(word, 10, 1);
    flags.fan = bits(word, 11, 1);
    flags.self_heating = bits(word, 12, 1);
    flags.ptp = bits(word, 13, 1);
    flags.time_sync = bits(word, 14, 3);
    flags.system = bits(word, 30, 2);
    flags.word = word;
    return flags;
}

std::optional<StatusFlags> decode_status_word(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPacketHeaderSize) {
        return std::nullopt;
    }
    const std::uint8_t type = bytes[kDataTypeOffset];
    if (type == data_type_byte(DataType::OdometryPose) || type == data_type_byte(DataType::GnssFix) ||
        type == data_type_byte(DataType::GnssRaw)) {
        return std::nullopt;
    }
    return split_status_word(platform::read_le<std::uint32_t>(bytes, kStatusOffset));
}

// The pps, ptp and time_sync fields describe synchronisation and add no text, so an empty result
// says nothing about them.
std::string packet_status_warnings(const StatusFlags& flags) {
    std::string text;
    append_coded(text, "temperature warning (code ", flags.temperature);
    append_coded(text, "voltage warning (code ", flags.voltage);
    append_coded(text, "motor warning (code ", flags.motor);
    append_coded(text, "window dirty/blocked (code ", flags.window);
    append_flag(text, "firmware running abnormally", flags.firmware);
    append_flag(text, "fan warning", flags.fan);
    append_flag(text, "self-heating active", flags.self_heating);
    append_coded(text, "system status warning (code ", flags.system);
    append_flag(text, "device warning", flags.device);
    return text;
}

}  // namespace zavrin::domain
