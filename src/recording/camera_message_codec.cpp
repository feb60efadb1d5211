/*
 * Writes camera frames as CDR messages and reads the metadata message back. Fields carry no tags,
 * so decode_camera_frame_metadata has to read them in the exact order and widths that
 * encode_camera_frame_metadata writes. The metadata holds no image bytes, only the sequence number
 * of the image message it is given.
 */
#include "recording/camera_message_codec.hpp"

#include "recording/cdr_reader.hpp"
#include "recording/session_format.hpp"

#include <bit>
#include <string>

namespace zavrin::recording {

namespace {

// Appends CDR values with the alignment rule: counted from the first byte after the header.
class CdrWriter {
public:
    explicit CdrWriter(std::vector<std::uint8_t>& out) : out_(out) {
        // 00 01 marks little-endian CDR. The vector must be empty at this point, because fixed
        // takes off just these four bytes when it aligns.
        out_.insert(out_.end(), {0x00, 0x01, 0x00, 0x00});
    }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v) { fixed(v, 4); }
    void u64(std::uint64_t v) { fixed(v, 8); }
    void f64(double v) { fixed(std::bit_cast<std::uint64_t>(v), 8); }
    void string(const std::string& s) {
        // The length counts the closing zero: "jpeg" is written as 5, its four letters and a 0.
        u32(std::uint32_t(s.size() + 1));
        out_.insert(out_.end(), s.begin(), s.end());
        out_.push_back(0);
    }
    void bytes(const std::vector<std::uint8_t>& b) {
        u32(std::uint32_t(b.size()));
        out_.insert(out_.end(), b.begin(), b.end());
    }

private:
    // Pads with zeros to a multiple of the value's own size, then writes the lowest byte first.
    // After a single u8 the offset is 1, so a u32 gets three bytes of padding and starts at 4.
    void fixed(std::uint64_t v, std::size_t n) {
        while ((out_.size() - 4) % n != 0) out_.push_back(0);
        for (std::size_t i = 0; i < n; ++i) out_.push_back(std::uint8_t(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

const char* format_text(camera::PixelFormat format) {
    switch (format) {
    case camera::PixelFormat::Jpeg:
        return "jpeg";
    case camera::PixelFormat::Png:
        return "png";
    default:
        return nullptr;
    }
}

}  // namespace

std::vector<std::uint8_t> encode_compressed_image(const camera::CameraFrame& frame,
                                                  const std::string& frame_id) {
    const char* format = format_text(frame.pixel_format);
    // An empty result means the pixel format has no compressed text; a successful one holds at
    // least the CDR header.
    if (format == nullptr) return {};
    std::vector<std::uint8_t> out;
    out.reserve(64 + frame.bytes.size());
    CdrWriter w(out);
    // 1'500'000'000 ns is written as 1 second and 500'000'000 nanoseconds.
    w.u32(std::uint32_t(frame.source_time_ns / 1'000'000'000ull));  // the low 32 bits of the seconds
    w.u32(std::uint32_t(frame.source_time_ns % 1'000'000'000ull));
    w.string(frame_id);
    w.string(format);
    w.bytes(frame.bytes);
    return out;
}

std::vector<std::uint8_t> encode_camera_frame_metadata(const camera::CameraFrame& frame,
                                                       std::uint32_t image_message_sequence) {
    std::vector<std::uint8_t> out;
    out.reserve(kCameraFrameMetadataSize);
    CdrWriter w(out);
    w.u8(1);  // version
    w.u32(image_message_sequence);
    w.u64(frame.frame_sequence);
    w.u32(frame.width);
    w.u32(frame.height);
    w.u8(static_cast<std::uint8_t>(frame.pixel_format));
    w.u8(static_cast<std::uint8_t>(frame.camera_stream));
    w.u8(static_cast<std::uint8_t>(frame.timestamp_source));
    w.u8(frame.clock_domain);
    // The four single bytes before this fill offsets 24 to 27, so the time is padded to start at
    // 32. The body ends at 64, which makes 68 bytes with the header.
    w.u64(frame.source_time_ns);
    w.u64(frame.host_receive_time_ns);
    w.f64(frame.exposure_time_s);
    w.f64(frame.gain_db);
    return out;
}

std::optional<DecodedFrameMetadata> decode_camera_frame_metadata(const std::uint8_t* data,
                                                                 std::uint64_t size) {
    // The size is tested first, so the header bytes are not touched in a shorter buffer.
    if (size < 4 || data[0] != 0x00 || data[1] != 0x01) return std::nullopt;
    CdrReader r(data, size);
    DecodedFrameMetadata out;
    const std::uint8_t version = r.read_u8();
    out.image_message_sequence = r.read_u32();
    camera::CameraFrame& f = out.frame;
    f.frame_sequence = r.read_u64();
    f.width = r.read_u32();
    f.height = r.read_u32();
    const std::uint8_t pixel_format = r.read_u8();
    const std::uint8_t camera_stream = r.read_u8();
    const std::uint8_t timestamp_source = r.read_u8();
    f.clock_domain = r.read_u8();
    f.source_time_ns = r.read_u64();
    f.host_receive_time_ns = r.read_u64();
    f.exposure_time_s = r.read_f64();
    f.gain_db = r.read_f64();
    // The values read above count for nothing until this passes. The position must land exactly on
    // size, so a message with bytes left over is refused.
    if (!r.ok() || version != 1 || r.position() != size) return std::nullopt;
    // The raw numbers are checked before the casts below, so a returned frame has no enum value
    // above these bounds.
    if (pixel_format > 3 || camera_stream > 2 || timestamp_source > 2 || f.clock_domain > 2)
        return std::nullopt;
    f.pixel_format = static_cast<camera::PixelFormat>(pixel_format);
    f.camera_stream = static_cast<camera::CameraStream>(camera_stream);
    f.timestamp_source = static_cast<camera::TimestampSource>(timestamp_source);
    return out;
}

}  // namespace zavrin::recording
