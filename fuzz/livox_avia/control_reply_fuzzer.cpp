#include "livox_avia/livox_control_protocol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace zavrin::livox_avia;

namespace {

void read_every_payload(std::span<const std::uint8_t> payload) {
    (void)parse_broadcast(payload);
    if (const auto info = parse_device_info(payload)) {
        (void)firmware_supports_scan_pattern(info->firmware_version);
        (void)firmware_version_text(info->firmware_version);
        (void)scan_pattern_firmware_error(info->firmware_version);
    }
    if (const auto ack = parse_parameter_ack(payload)) (void)parameter_write_error_text(*ack);
    if (const auto parameter = parse_key_value(payload)) {
        if (parameter->value.size() > payload.size()) __builtin_trap();
    }
    if (const auto reply = parse_parameter_read_reply(payload)) (void)scan_pattern_from_reply(*reply);
    (void)parse_return_code(payload);
}

}  // namespace

// A datagram from the LiDAR's control port: the frame check, then every reply reader on the
// frame's payload and, since the checksums keep most mutations out, on the raw bytes too.
// A frame built around the bytes must read back exactly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto frame = parse_control_frame(bytes)) {
        if (frame->payload.size() + kFrameOverheadBytes != size) __builtin_trap();
        (void)command_type_name(frame->command_type);
        read_every_payload(frame->payload);
    }
    read_every_payload(bytes);

    if (size + kFrameOverheadBytes <= 0xFFFF && size >= 3) {
        const auto payload = bytes.subspan(3);
        const auto built =
            build_control_frame(static_cast<CommandType>(data[0] % 3), 0x1234, data[1], data[2], payload);
        const auto parsed = parse_control_frame(built);
        if (!parsed || parsed->command_type != data[0] % 3 || parsed->command_set != data[1] ||
            parsed->command_id != data[2] || parsed->sequence != 0x1234 ||
            !std::equal(parsed->payload.begin(), parsed->payload.end(), payload.begin(), payload.end())) {
            __builtin_trap();
        }
    }
    return 0;
}
