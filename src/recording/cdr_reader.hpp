#pragma once

// Reading CDR payloads (ROS 2 messages and the session's camera messages): little-endian
// values, each aligned to its own size counted from the first byte after the 4-byte
// encapsulation header. A read that does not fit clears `ok`; every later read fails too, so a
// reader reads its whole field sequence and checks `ok` once.

#include "camera/camera_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::recording {

class CdrReader {
public:
    CdrReader(const std::uint8_t* data, std::uint64_t size);

    void align(std::uint64_t n);
    bool can_read(std::uint64_t n) const;
    std::uint8_t read_u8();
    std::uint16_t read_u16();
    std::uint32_t read_u32();
    std::int32_t read_i32();
    std::uint64_t read_u64();
    float read_f32();
    double read_f64();
    std::string read_string();
    std::vector<std::uint8_t> read_bytes();
    void skip_f64(std::uint64_t count);

    bool ok() const { return ok_; }
    std::uint64_t position() const { return position_; }

private:
    const std::uint8_t* fixed(std::uint64_t n);  // aligned read of n bytes, or null

    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t position_ = 4;
    bool ok_;
};

// A std_msgs Header as the image readers keep it.
struct MessageHeader {
    std::uint64_t stamp_ns = 0;
    std::string frame_id;
};

// Reads builtin_interfaces/Time: 0 for negative seconds, else sec * 1e9 + nanosec.
std::uint64_t header_stamp_ns(CdrReader& reader);
MessageHeader read_message_header(CdrReader& reader);

// Reads a sensor_msgs/msg/CompressedImage payload into an encoded frame (JPEG or PNG); nothing
// when the payload is malformed, the image is empty or the format is neither.
std::optional<camera::CameraFrame> read_compressed_image_message(const std::uint8_t* data,
                                                                 std::uint64_t size);

bool contains_text(const std::string& text, const std::string& part);

}  // namespace zavrin::recording
