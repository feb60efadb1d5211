/*
 * Decodes CDR payloads with one cursor that starts at 4, behind the encapsulation header, and only
 * moves forward. Scalars go through one aligned, bounds-checked fetch; strings and byte sequences
 * read a 32-bit length that way and then check their body themselves. A failure latches and turns
 * later values into zeros or empty results, so the message functions must read in field order and
 * can test for failure once at the end.
 */
#include "recording/cdr_reader.hpp"

#include "platform/byte_order.hpp"

#include <bit>
#include <cstring>

namespace zavrin::recording {

// The buffer is not copied, so it must outlive the reader. With fewer than 4 bytes there is no
// whole header and reads fail from the start.
CdrReader::CdrReader(const std::uint8_t* data, std::uint64_t size)
    : data_(data), size_(size), ok_(size >= 4) {}

void CdrReader::align(std::uint64_t n) {
    if (n == 0) return;
    // At position 9 with n = 8 the remainder is (9 - 4) % 8 = 5, so the cursor moves on by 3 to
    // 12, which is 8 bytes behind the header.
    const std::uint64_t r = (position_ - 4) % n;
    if (r != 0) position_ += n - r;
}

bool CdrReader::can_read(std::uint64_t n) const {
    // Alignment can carry the cursor past the end, so that is tested before the subtraction, which
    // would otherwise wrap. Comparing n with the remainder also avoids an overflow in position_ +
    // n.
    return ok_ && position_ <= size_ && n <= size_ - position_;
}

const std::uint8_t* CdrReader::fixed(std::uint64_t n) {
    align(n);
    if (!can_read(n)) {
        ok_ = false;
        return nullptr;
    }
    const std::uint8_t* p = data_ + position_;
    position_ += n;
    return p;
}

std::uint8_t CdrReader::read_u8() {
    const std::uint8_t* p = fixed(1);
    return p ? p[0] : 0;
}

std::uint16_t CdrReader::read_u16() {
    const std::uint8_t* p = fixed(2);
    return p ? platform::load_le<std::uint16_t>(p) : 0;
}

std::uint32_t CdrReader::read_u32() {
    const std::uint8_t* p = fixed(4);
    return p ? platform::load_le<std::uint32_t>(p) : 0;
}

std::int32_t CdrReader::read_i32() {
    return std::bit_cast<std::int32_t>(read_u32());
}

std::uint64_t CdrReader::read_u64() {
    const std::uint8_t* p = fixed(8);
    return p ? platform::load_le<std::uint64_t>(p) : 0;
}

float CdrReader::read_f32() {
    return std::bit_cast<float>(read_u32());
}
double CdrReader::read_f64() {
    return std::bit_cast<double>(read_u64());
}

std::string CdrReader::read_string() {
    const std::uint32_t n = read_u32();
    // A length of 0 has no terminator to drop; without this exit n - 1 would wrap to a huge
    // length.
    if (!ok_ || n == 0) return {};
    if (!can_read(n)) {
        ok_ = false;
        return {};
    }
    // The length counts the terminator: "jpeg" comes with n = 5, so 4 characters are kept and the
    // cursor moves by 5.
    std::string text(reinterpret_cast<const char*>(data_ + position_), n - 1);  // the terminator is not kept
    position_ += n;
    return text;
}

std::vector<std::uint8_t> CdrReader::read_bytes() {
    const std::uint32_t n = read_u32();
    if (!ok_) return {};
    if (!can_read(n)) {
        ok_ = false;
        return {};
    }
    std::vector<std::uint8_t> bytes(data_ + position_, data_ + position_ + n);
    position_ += n;
    return bytes;
}

void CdrReader::skip_f64(std::uint64_t count) {
    // Stopping at the first failed read bounds the loop by the payload, however large the count
    // is.
    for (std::uint64_t i = 0; i < count && ok_; ++i) read_f64();
}

std::uint64_t header_stamp_ns(CdrReader& reader) {
    const std::int32_t sec = reader.read_i32();
    const std::uint32_t nanosec = reader.read_u32();
    // Tested only after both fields are read, so the cursor stands behind the stamp in either
    // case.
    if (sec < 0) return 0;
    return std::uint64_t(sec) * 1'000'000'000ull + nanosec;
}

MessageHeader read_message_header(CdrReader& reader) {
    MessageHeader header;
    header.stamp_ns = header_stamp_ns(reader);
    header.frame_id = reader.read_string();
    return header;
}

bool contains_text(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::optional<camera::CameraFrame> read_compressed_image_message(const std::uint8_t* data,
                                                                 std::uint64_t size) {
    CdrReader reader(data, size);
    const MessageHeader header = read_message_header(reader);
    const std::string format = reader.read_string();
    std::vector<std::uint8_t> image = reader.read_bytes();
    if (!reader.ok() || image.empty()) return std::nullopt;
    camera::CameraFrame frame;
    // A substring match, because the format may hold more than the codec name, as in "bgr8; jpeg
    // compressed bgr8".
    if (contains_text(format, "jpeg") || contains_text(format, "jpg")) {
        frame.pixel_format = camera::PixelFormat::Jpeg;
    } else if (contains_text(format, "png")) {
        frame.pixel_format = camera::PixelFormat::Png;
    } else {
        return std::nullopt;
    }
    frame.camera_stream = camera::CameraStream::Colour;
    frame.timestamp_source = camera::TimestampSource::DeviceFrameClock;
    // The message carries a single stamp, so it serves as both source and receive time.
    frame.source_time_ns = header.stamp_ns;
    frame.host_receive_time_ns = header.stamp_ns;
    frame.bytes = std::move(image);
    return frame;
}

}  // namespace zavrin::recording
