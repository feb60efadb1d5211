#include "camera/camera_frame_codec.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::camera {
namespace {

bool is_compressed(PixelFormat format) {
    return format == PixelFormat::Jpeg || format == PixelFormat::Png;
}

// OpenCV and libjpeg take sizes as int; larger frames are refused, not truncated.
bool size_fits_int(const CameraFrame& frame) {
    constexpr std::uint32_t kIntMax = std::numeric_limits<int>::max();
    return frame.width <= kIntMax && frame.height <= kIntMax;
}

std::uint32_t read_be32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           bytes[3];
}

// OpenCV picks its decoder from the bytes, not from the frame's format: a frame must start the
// way its format does, so a mislabelled or damaged frame never reaches a decoder it did not ask
// for (OpenCV carries readers for a dozen other formats).
bool starts_as_its_format(const CameraFrame& frame) {
    static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto starts_with = [&frame](std::span<const std::uint8_t> signature) {
        return frame.bytes.size() >= signature.size() &&
               std::equal(signature.begin(), signature.end(), frame.bytes.begin());
    };
    return frame.pixel_format == PixelFormat::Jpeg ? starts_with(kJpeg) : starts_with(kPng);
}

// libpng allocates each chunk's stated length before reading it, so one flipped length bit in a
// damaged frame asked for half a gigabyte. Every chunk up to the end marker must fit in the bytes.
bool png_chunks_fit(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kSignatureBytes = 8;
    constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
    std::size_t at = kSignatureBytes;
    while (at + kChunkOverhead <= bytes.size()) {
        const std::uint64_t length = read_be32(bytes.data() + at);
        if (length > bytes.size() - at - kChunkOverhead) return false;
        if (std::equal(bytes.begin() + std::ptrdiff_t(at + 4), bytes.begin() + std::ptrdiff_t(at + 8),
                       "IEND")) {
            return true;
        }
        at += kChunkOverhead + length;
    }
    return at == bytes.size();
}

std::uint32_t read_be16(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 8 | bytes[1];
}

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Start-of-frame markers are 0xC0 to 0xCF, except the Huffman table (0xC4), the reserved JPG
// marker (0xC8) and the arithmetic conditioning table (0xCC), which share the range.
bool is_start_of_frame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size a JPEG's frame header states, read by walking its marker segments from the start of
// image, never past the bytes. Empty when no whole frame header comes before the scan data.
std::optional<ImageSize> jpeg_frame_size(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint8_t kStartOfImage = 0xD8;
    constexpr std::uint8_t kStartOfScan = 0xDA;
    constexpr std::uint8_t kEndOfImage = 0xD9;
    constexpr std::uint32_t kFrameHeaderBytes = 8;  // length, precision, height, width, components
    std::size_t at = 2;                             // past the start-of-image marker
    while (at + 2 <= bytes.size()) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a segment
            at += 2;
            continue;
        }
        if (marker == 0x00 || marker == kStartOfScan || marker == kEndOfImage || marker == kStartOfImage) {
            return std::nullopt;
        }
        if (at + 4 > bytes.size()) return std::nullopt;
        const std::uint32_t length = read_be16(bytes.data() + at + 2);
        if (length < 2 || length > bytes.size() - at - 2) return std::nullopt;
        if (is_start_of_frame(marker)) {
            if (length < kFrameHeaderBytes) return std::nullopt;
            return ImageSize{read_be16(bytes.data() + at + 7), read_be16(bytes.data() + at + 5)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// The size a PNG's image header states. The header must be the first chunk, whole.
std::optional<ImageSize> png_image_size(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kHeaderChunkAt = 8;  // past the signature
    constexpr std::uint32_t kHeaderBytes = 13;
    if (bytes.size() < kHeaderChunkAt + 12 + kHeaderBytes) return std::nullopt;
    const std::uint8_t* chunk = bytes.data() + kHeaderChunkAt;
    if (read_be32(chunk) != kHeaderBytes || !std::equal(chunk + 4, chunk + 8, "IHDR")) return std::nullopt;
    return ImageSize{read_be32(chunk + 8), read_be32(chunk + 12)};
}

// OpenCV allocates the whole image a JPEG's frame header or a PNG's image header states before it
// decodes a byte, and the decoders fill what the data does not cover: a frame of a few hundred
// bytes stating a huge size took hundreds of megabytes and seconds. Frames from bags state no
// size of their own, so the header is held to a cap as well as to the frame's stated size.
bool stated_size_is_plausible(const CameraFrame& frame) {
    const std::optional<ImageSize> size =
        frame.pixel_format == PixelFormat::Jpeg ? jpeg_frame_size(frame.bytes) : png_image_size(frame.bytes);
    if (!size || size->width == 0 || size->height == 0) return false;
    const bool states_size = frame.width != 0 || frame.height != 0;
    if (states_size && (size->width != frame.width || size->height != frame.height)) return false;
    return std::uint64_t{size->width} * size->height <= kMaxCompressedFramePixels;
}

// libjpeg ends the process from its default error handler; this one returns to the encoder.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

void jpeg_silence(j_common_ptr, int) {}

// Compresses packed rows with every component sampled 1x1 (4:4:4). Encoding goes straight to
// libjpeg because OpenCV before 4.7 ignores its sampling-factor parameter and always writes
// 4:2:0. Holds no object with a destructor between setjmp and the calls that may jump.
bool compress_jpeg(const std::uint8_t* pixels, int width, int height, int channels, int quality,
                   unsigned char** out, unsigned long* out_size) {
    jpeg_compress_struct info{};
    JpegErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_silence;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, out_size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality < 0 ? 0 : (quality > 100 ? 100 : quality), TRUE);
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(width) * std::size_t(channels);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(pixels) + std::size_t(info.next_scanline) * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::optional<LumaImage> luma_of_raw(const CameraFrame& frame) {
    const std::uint64_t expected = raw_frame_bytes(frame);
    if (expected == 0 || expected != frame.bytes.size() || !size_fits_int(frame)) {
        return std::nullopt;
    }
    LumaImage luma;
    luma.width = std::int32_t(frame.width);
    luma.height = std::int32_t(frame.height);
    const std::size_t pixels = std::size_t(frame.width) * std::size_t(frame.height);
    luma.values.resize(pixels);
    const std::uint8_t* bytes = frame.bytes.data();
    if (frame.pixel_format == PixelFormat::Grey8) {
        for (std::size_t i = 0; i < pixels; ++i) {
            luma.values[i] = float(bytes[i]);
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* bgr = bytes + 3 * i;
            luma.values[i] = (0.587f * float(bgr[1]) + 0.114f * float(bgr[0])) + 0.299f * float(bgr[2]);
        }
    }
    return luma;
}

}  // namespace

std::uint64_t raw_frame_bytes(const CameraFrame& frame) {
    const std::uint64_t pixels = std::uint64_t(frame.width) * frame.height;
    switch (frame.pixel_format) {
    case PixelFormat::Grey8:
        return pixels;
    case PixelFormat::Bgr8:
        return pixels * 3;
    default:
        return 0;
    }
}

std::optional<CameraFrame> decode_camera_frame(const CameraFrame& frame) {
    if (!is_compressed(frame.pixel_format)) {
        // A raw frame is only an image when its bytes fill the size it states; handing on a short
        // one would let every reader of the pixels run past its end.
        const std::uint64_t expected = raw_frame_bytes(frame);
        if (expected == 0 || expected != frame.bytes.size()) {
            return std::nullopt;
        }
        return frame;
    }
    if (frame.bytes.empty() || frame.bytes.size() > std::size_t(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    if (!starts_as_its_format(frame) ||
        (frame.pixel_format == PixelFormat::Png && !png_chunks_fit(frame.bytes)) ||
        !stated_size_is_plausible(frame)) {
        return std::nullopt;
    }
    cv::Mat image;
    try {
        // imdecode only reads its input, so the frame's bytes are wrapped without a copy.
        const cv::Mat encoded(1, int(frame.bytes.size()), CV_8UC1,
                              const_cast<std::uint8_t*>(frame.bytes.data()));
        image = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
        return std::nullopt;
    }
    if (!image.isContinuous()) {
        image = image.clone();
    }
    CameraFrame decoded;
    decoded.width = std::uint32_t(image.cols);
    decoded.height = std::uint32_t(image.rows);
    decoded.pixel_format = image.channels() == 1 ? PixelFormat::Grey8 : PixelFormat::Bgr8;
    decoded.camera_stream = frame.camera_stream;
    decoded.timestamp_source = frame.timestamp_source;
    decoded.exposure_time_s = frame.exposure_time_s;
    decoded.gain_db = frame.gain_db;
    decoded.frame_sequence = frame.frame_sequence;
    decoded.source_time_ns = frame.source_time_ns;
    decoded.host_receive_time_ns = frame.host_receive_time_ns;
    decoded.clock_domain = frame.clock_domain;
    const std::size_t size = image.total() * image.elemSize();
    decoded.bytes.assign(image.data, image.data + size);
    return decoded;
}

std::optional<CameraFrame> encode_frame_jpeg(const CameraFrame& frame, int quality) {
    const std::uint64_t expected = raw_frame_bytes(frame);
    if (expected == 0 || expected != frame.bytes.size() || !size_fits_int(frame)) {
        return std::nullopt;
    }
    const int channels = frame.pixel_format == PixelFormat::Grey8 ? 1 : 3;
    unsigned char* encoded = nullptr;
    unsigned long encoded_size = 0;
    const bool ok = compress_jpeg(frame.bytes.data(), int(frame.width), int(frame.height), channels, quality,
                                  &encoded, &encoded_size);
    std::vector<std::uint8_t> bytes;
    if (ok && encoded != nullptr) {
        bytes.assign(encoded, encoded + encoded_size);
    }
    std::free(encoded);
    if (bytes.empty()) {
        return std::nullopt;
    }
    CameraFrame result;
    result.width = frame.width;
    result.height = frame.height;
    result.pixel_format = PixelFormat::Jpeg;
    result.camera_stream = frame.camera_stream;
    result.timestamp_source = frame.timestamp_source;
    result.exposure_time_s = frame.exposure_time_s;
    result.gain_db = frame.gain_db;
    result.frame_sequence = frame.frame_sequence;
    result.source_time_ns = frame.source_time_ns;
    result.host_receive_time_ns = frame.host_receive_time_ns;
    result.clock_domain = frame.clock_domain;
    result.bytes = std::move(bytes);
    return result;
}

std::optional<LumaImage> frame_to_luma(const CameraFrame& frame) {
    // Raw frames are read in place: their size is checked before anything is copied.
    if (!is_compressed(frame.pixel_format)) {
        return luma_of_raw(frame);
    }
    const std::optional<CameraFrame> decoded = decode_camera_frame(frame);
    if (!decoded) {
        return std::nullopt;
    }
    return luma_of_raw(*decoded);
}

}  // namespace zavrin::camera
