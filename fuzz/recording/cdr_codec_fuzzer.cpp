#include "recording/camera_message_codec.hpp"
#include "recording/cdr_reader.hpp"

#include <cstddef>
#include <cstdint>

using namespace zavrin::recording;

namespace {

// Reads fields in an order the input's first byte picks, until a read does not fit: the reader
// may never move past the end, and a string or byte list never outgrows the bytes.
void read_fields(const std::uint8_t* data, std::size_t size) {
    CdrReader reader(data, size);
    std::uint32_t order = size > 4 ? data[4] : 0;
    for (int field = 0; field < 64 && reader.ok(); ++field, order = order * 5 + 1) {
        switch (order % 8) {
        case 0:
            (void)reader.read_u8();
            break;
        case 1:
            (void)reader.read_u16();
            break;
        case 2:
            (void)reader.read_u32();
            break;
        case 3:
            (void)reader.read_u64();
            break;
        case 4:
            (void)reader.read_f64();
            break;
        case 5:
            if (reader.read_string().size() > size) __builtin_trap();
            break;
        case 6:
            if (reader.read_bytes().size() > size) __builtin_trap();
            break;
        default:
            (void)read_message_header(reader);
            break;
        }
        if (reader.ok() && reader.position() > size) __builtin_trap();
    }
}

}  // namespace

// CDR payloads from session files and bags: the field reader, the CompressedImage reader and
// the camera frame description.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_fields(data, size);
    if (const auto frame = read_compressed_image_message(data, size)) {
        if (frame->bytes.empty() || frame->bytes.size() > size) __builtin_trap();
    }
    if (const auto metadata = decode_camera_frame_metadata(data, size)) {
        if (!metadata->frame.bytes.empty()) __builtin_trap();
    }
    return 0;
}
