#pragma once

// The Livox control channel: frames with a header CRC-16 and a frame CRC-32, the commands the
// driver sends and the replies and messages it reads. A stateless codec: builders return new
// byte vectors, parsers return an empty optional for anything malformed and never throw.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::livox_avia {

// IPv4 address as on the wire: first octet first.
using Ipv4Octets = std::array<std::uint8_t, 4>;

enum class CommandType : std::uint8_t { Cmd = 0, Ack = 1, Msg = 2 };

// Command sets and ids the driver uses.
inline constexpr std::uint8_t kGeneralCommandSet = 0;
inline constexpr std::uint8_t kLidarCommandSet = 1;

inline constexpr std::uint8_t kBroadcastId = 0x00;         // set 0, Msg
inline constexpr std::uint8_t kHandshakeId = 0x01;         // set 0
inline constexpr std::uint8_t kQueryDeviceInfoId = 0x02;   // set 0
inline constexpr std::uint8_t kHeartbeatId = 0x03;         // set 0
inline constexpr std::uint8_t kSamplingId = 0x04;          // set 0, payload 1 start / 0 stop
inline constexpr std::uint8_t kDisconnectId = 0x06;        // set 0
inline constexpr std::uint8_t kWriteParametersId = 0x0B;   // set 0
inline constexpr std::uint8_t kReadParametersId = 0x0C;    // set 0
inline constexpr std::uint8_t kReturnModeId = 0x06;        // set 1
inline constexpr std::uint8_t kImuPushFrequencyId = 0x08;  // set 1, payload 1 = 200 Hz

inline constexpr std::uint16_t kScanPatternKey = 0x0002;

inline constexpr std::size_t kFrameOverheadBytes = 15;
inline constexpr std::uint8_t kStartOfFrame = 0xAA;
inline constexpr std::uint8_t kProtocolVersion = 1;

struct ControlFrame {
    std::uint8_t command_type = 0;
    std::uint16_t sequence = 0;
    std::uint8_t command_set = 0;
    std::uint8_t command_id = 0;
    std::vector<std::uint8_t> payload;
};

struct HandshakeRequest {
    Ipv4Octets host_ip{};
    std::uint16_t data_port = 0;
    std::uint16_t command_port = 0;
    std::uint16_t imu_port = 0;
};

struct BroadcastInfo {
    std::string broadcast_code;  // up to 16 characters, cut at the first NUL
    std::uint8_t device_type = 0;
};

struct DeviceInfo {
    std::uint8_t return_code = 0;
    std::array<std::uint8_t, 4> firmware_version{};  // major, minor, patch, build
};

struct ParameterAck {
    std::uint8_t return_code = 0;
    std::uint16_t error_key = 0;
    std::uint8_t error_code = 0;
};

struct KeyValueParameter {
    std::uint16_t key = 0;
    std::vector<std::uint8_t> value;
};

struct ParameterReadReply {
    ParameterAck ack;
    KeyValueParameter parameter;  // the first one; further parameters are ignored
};

// CRC-16 of polynomial 0x1021, reflected (0x8408), register seeded with 0x4C49, no final XOR.
std::uint16_t frame_crc16(std::span<const std::uint8_t> bytes);
// Reflected CRC-32 (0xEDB88320) continued from 0x564F580A, as zlib's crc32(0x564F580A, ...).
std::uint32_t frame_crc32(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> build_control_frame(CommandType type, std::uint16_t sequence,
                                              std::uint8_t command_set, std::uint8_t command_id,
                                              std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> handshake_payload(const HandshakeRequest& request);
std::vector<std::uint8_t> byte_payload(std::uint8_t value);
std::vector<std::uint8_t> read_parameter_payload(std::uint16_t key);
std::vector<std::uint8_t> write_parameter_payload(std::uint16_t key, std::span<const std::uint8_t> value);
std::vector<std::uint8_t> scan_pattern_write_payload(std::uint8_t pattern);

std::optional<ControlFrame> parse_control_frame(std::span<const std::uint8_t> datagram);
std::optional<BroadcastInfo> parse_broadcast(std::span<const std::uint8_t> payload);
std::optional<DeviceInfo> parse_device_info(std::span<const std::uint8_t> payload);
std::optional<ParameterAck> parse_parameter_ack(std::span<const std::uint8_t> payload);
std::optional<KeyValueParameter> parse_key_value(std::span<const std::uint8_t> payload);
std::optional<ParameterReadReply> parse_parameter_read_reply(std::span<const std::uint8_t> payload);
std::optional<std::uint8_t> parse_return_code(std::span<const std::uint8_t> payload);

// The scan pattern byte when the reply is a successful read of key 0x0002 holding 0 or 1.
std::optional<std::uint8_t> scan_pattern_from_reply(const ParameterReadReply& reply);

// "Cmd", "Ack", "Msg", or "unknown" for any other value.
const char* command_type_name(std::uint8_t command_type);

std::string parameter_write_error_text(const ParameterAck& ack);
bool firmware_supports_scan_pattern(const std::array<std::uint8_t, 4>& version);
std::string firmware_version_text(const std::array<std::uint8_t, 4>& version);
std::string scan_pattern_firmware_error(const std::array<std::uint8_t, 4>& version);
std::string hex4(std::uint16_t value);
std::string two_digit(std::uint8_t value);

}  // namespace zavrin::livox_avia
