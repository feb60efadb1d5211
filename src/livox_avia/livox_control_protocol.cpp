/*
 * Builds and reads the control channel's frames with functions that share no state. On the way
 * out, a payload builder's bytes go through build_control_frame, which adds the header and two
 * checksums. On the way in, parse_control_frame checks a whole datagram and copies out its
 * payload, which the other parsers then take apart. Multi-byte integers are little-endian, and a
 * parser answers input too short for its layout with nullopt.
 */
#include "livox_avia/livox_control_protocol.hpp"

#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

#include <algorithm>

namespace zavrin::livox_avia {

namespace {

constexpr std::uint16_t kCrc16Seed = 0x4C49;
// The bit-reversed form of 0x1021, which goes with the right shifts in frame_crc16; the unreversed
// value would need left shifts.
constexpr std::uint16_t kCrc16ReflectedPolynomial = 0x8408;
constexpr std::uint32_t kCrc32Seed = 0x564F580A;

// Start byte, version, length, type and sequence come first: 1 + 1 + 2 + 1 + 2 = 7 bytes.
constexpr std::size_t kHeaderCrcOffset = 7;
// The header CRC fills bytes 7 and 8, the command set and id bytes 9 and 10.
constexpr std::size_t kPayloadOffset = 11;

}  // namespace

// Takes each byte lowest bit first and applies no final inversion, so an empty span returns the
// seed itself.
std::uint16_t frame_crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = kCrc16Seed;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 1U) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (carry) {
                crc ^= kCrc16ReflectedPolynomial;
            }
        }
    }
    return crc;
}

std::uint32_t frame_crc32(std::span<const std::uint8_t> bytes) {
    return platform::crc32_update(kCrc32Seed, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> build_control_frame(CommandType type, std::uint16_t sequence,
                                              std::uint8_t command_set, std::uint8_t command_id,
                                              std::span<const std::uint8_t> payload) {
    // The overhead must equal the 11 bytes before the payload plus the 4 of the closing CRC,
    // because parse_control_frame refuses a frame whose length field differs from its size.
    const std::size_t total = payload.size() + kFrameOverheadBytes;
    std::vector<std::uint8_t> frame;
    frame.reserve(total);
    frame.push_back(kStartOfFrame);
    frame.push_back(kProtocolVersion);
    platform::append_u16_le(frame, static_cast<std::uint16_t>(total & 0xFFFF));
    frame.push_back(static_cast<std::uint8_t>(type));
    platform::append_u16_le(frame, sequence);
    // Covers exactly the seven bytes written so far, so it has to be appended before the command
    // set and id, which only the closing CRC protects.
    platform::append_u16_le(frame, frame_crc16(std::span(frame.data(), kHeaderCrcOffset)));
    frame.push_back(command_set);
    frame.push_back(command_id);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Computed over everything before it, the header CRC included.
    platform::append_u32_le(frame, frame_crc32(frame));
    return frame;
}

std::vector<std::uint8_t> handshake_payload(const HandshakeRequest& request) {
    std::vector<std::uint8_t> payload(request.host_ip.begin(), request.host_ip.end());
    platform::append_u16_le(payload, request.data_port);
    platform::append_u16_le(payload, request.command_port);
    platform::append_u16_le(payload, request.imu_port);
    return payload;
}

std::vector<std::uint8_t> byte_payload(std::uint8_t value) {
    return {value};
}

// The key follows a leading 1 here, whereas a write starts with the key: key 2 gives the bytes 01
// 02 00.
std::vector<std::uint8_t> read_parameter_payload(std::uint16_t key) {
    std::vector<std::uint8_t> payload{1};
    platform::append_u16_le(payload, key);
    return payload;
}

// Key, value length, then value, the layout parse_key_value reads. Key 2 with the single byte 1
// becomes 02 00 01 00 01.
std::vector<std::uint8_t> write_parameter_payload(std::uint16_t key, std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> payload;
    payload.reserve(4 + value.size());
    platform::append_u16_le(payload, key);
    platform::append_u16_le(payload, static_cast<std::uint16_t>(value.size() & 0xFFFF));
    payload.insert(payload.end(), value.begin(), value.end());
    return payload;
}

std::vector<std::uint8_t> scan_pattern_write_payload(std::uint8_t pattern) {
    const std::uint8_t value[1] = {pattern};
    return write_parameter_payload(kScanPatternKey, value);
}

std::optional<ControlFrame> parse_control_frame(std::span<const std::uint8_t> datagram) {
    // The size test has to come first: the reads below use fixed offsets without checking again.
    if (datagram.size() < kFrameOverheadBytes || datagram[0] != kStartOfFrame) {
        return std::nullopt;
    }
    // The match is exact, so a truncated datagram and one with trailing bytes are both refused.
    if (platform::read_le<std::uint16_t>(datagram, 2) != datagram.size()) {
        return std::nullopt;
    }
    const std::uint16_t header_crc = platform::read_le<std::uint16_t>(datagram, kHeaderCrcOffset);
    if (header_crc != frame_crc16(datagram.first(kHeaderCrcOffset))) {
        return std::nullopt;
    }
    const std::size_t crc_offset = datagram.size() - 4;
    if (platform::read_le<std::uint32_t>(datagram, crc_offset) != frame_crc32(datagram.first(crc_offset))) {
        return std::nullopt;
    }
    if (datagram[4] > static_cast<std::uint8_t>(CommandType::Msg)) {
        return std::nullopt;
    }
    ControlFrame frame;
    frame.command_type = datagram[4];
    frame.sequence = platform::read_le<std::uint16_t>(datagram, 5);
    frame.command_set = datagram[9];
    frame.command_id = datagram[10];
    // In a 20-byte datagram the closing CRC starts at 16, which leaves 16 - 11 = 5 payload bytes;
    // a frame without payload gives an empty span.
    const auto payload = datagram.subspan(kPayloadOffset, crc_offset - kPayloadOffset);
    frame.payload.assign(payload.begin(), payload.end());
    return frame;
}

std::optional<BroadcastInfo> parse_broadcast(std::span<const std::uint8_t> payload) {
    constexpr std::size_t kCodeBytes = 16;
    if (payload.size() < 19) {
        return std::nullopt;
    }
    const auto code = payload.first(kCodeBytes);
    // A code that fills all 16 bytes has no terminator; the search then returns the end and the
    // whole field is kept.
    const auto end = std::find(code.begin(), code.end(), std::uint8_t{0});
    BroadcastInfo info;
    info.broadcast_code.assign(code.begin(), end);
    info.device_type = payload[16];
    return info;
}

// The return code is passed on unjudged, so the caller has to look at it before relying on the
// version.
std::optional<DeviceInfo> parse_device_info(std::span<const std::uint8_t> payload) {
    if (payload.size() < 5) {
        return std::nullopt;
    }
    DeviceInfo info;
    info.return_code = payload[0];
    std::copy_n(payload.begin() + 1, 4, info.firmware_version.begin());
    return info;
}

std::optional<ParameterAck> parse_parameter_ack(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) {
        return std::nullopt;
    }
    return ParameterAck{payload[0], platform::read_le<std::uint16_t>(payload, 1), payload[3]};
}

std::optional<KeyValueParameter> parse_key_value(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) {
        return std::nullopt;
    }
    const std::size_t length = platform::read_le<std::uint16_t>(payload, 2);
    // The size is at least 4 here, so the subtraction cannot wrap. Bytes beyond the stated length
    // are ignored.
    if (payload.size() - 4 < length) {
        return std::nullopt;
    }
    KeyValueParameter parameter;
    parameter.key = platform::read_le<std::uint16_t>(payload, 0);
    const auto value = payload.subspan(4, length);
    parameter.value.assign(value.begin(), value.end());
    return parameter;
}

std::optional<ParameterReadReply> parse_parameter_read_reply(std::span<const std::uint8_t> payload) {
    const auto ack = parse_parameter_ack(payload);
    if (!ack) {
        return std::nullopt;
    }
    // The acknowledgement takes the first four bytes and the parameter at least four more, so a
    // reply shorter than eight bytes gives nullopt whatever its return code.
    auto parameter = parse_key_value(payload.subspan(4));
    if (!parameter) {
        return std::nullopt;
    }
    return ParameterReadReply{*ack, std::move(*parameter)};
}

std::optional<std::uint8_t> parse_return_code(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return std::nullopt;
    }
    return payload[0];
}

// Checking the key keeps a reply about another parameter from being taken for the pattern, and
// only the values 0 and 1 are accepted.
std::optional<std::uint8_t> scan_pattern_from_reply(const ParameterReadReply& reply) {
    if (reply.ack.return_code != 0 || reply.parameter.key != kScanPatternKey ||
        reply.parameter.value.size() != 1 || reply.parameter.value[0] > 1) {
        return std::nullopt;
    }
    return reply.parameter.value[0];
}

const char* command_type_name(std::uint8_t command_type) {
    switch (command_type) {
    case 0:
        return "Cmd";
    case 1:
        return "Ack";
    case 2:
        return "Msg";
    default:
        return "unknown";
    }
}

// An empty text means the write was accepted.
std::string parameter_write_error_text(const ParameterAck& ack) {
    if (ack.return_code == 0) {
        return {};
    }
    return "device rejected configuration parameter write: ret_code=" + std::to_string(ack.return_code) +
           ", error_param_key=0x" + hex4(ack.error_key) + ", error_code=" + std::to_string(ack.error_code);
}

bool firmware_supports_scan_pattern(const std::array<std::uint8_t, 4>& version) {
    // The second number matters only when the first is 11: 11.05 fails, 11.06 passes, and so does
    // 12.00.
    return version[0] > 11 || (version[0] == 11 && version[1] >= 6);
}

std::string firmware_version_text(const std::array<std::uint8_t, 4>& version) {
    // The last two numbers are joined without a dot: 11, 6, 0, 0 reads 11.06.0000.
    return two_digit(version[0]) + "." + two_digit(version[1]) + "." + two_digit(version[2]) +
           two_digit(version[3]);
}

std::string scan_pattern_firmware_error(const std::array<std::uint8_t, 4>& version) {
    if (firmware_supports_scan_pattern(version)) {
        return {};
    }
    return "Avia firmware " + firmware_version_text(version) +
           " found; scan pattern switching (configuration parameter key 0x0002) needs firmware "
           "11.06.0000 or newer.";
}

std::string hex4(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    // Fills from the last digit backwards, so leading zeros remain: 2 becomes 0002.
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return text;
}

// Pads but never cuts: 6 becomes 06, while 123 keeps its three digits.
std::string two_digit(std::uint8_t value) {
    std::string text = std::to_string(value);
    if (text.size() == 1) {
        text.insert(text.begin(), '0');
    }
    return text;
}

}  // namespace zavrin::livox_avia
