#include "camera/camera_frame_codec.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <limits>
#include <vector>

namespace zavrin::camera {

namespace {

// Bytes a raw frame must hold; 0 for compressed, unknown or impossible sizes.
std::uint64_t expected_raw_bytes(const CameraFrame& frame, int& channels) {
    switch (frame.pixel_format) {
    case PixelFormat::Grey8:
        channels = 1;
        break;
    case PixelFormat::Bgr8:
        channels = 3;
        break;
    default:
        return 0;
    }
    // OpenCV takes rows and columns as int.
    constexpr std::uint32_t kIntMax = std::numeric_limits<int>::max();
    if (frame.width > kIntMax || frame.height > kIntMax) return 0;
    return std::uint64_t(frame.width) * frame.height * std::uint64_t(channels);
}

}  // namespace

std::optional<CameraFrame> encode_frame_jpeg(const CameraFrame& frame, int quality) {
    int channels = 0;
    const std::uint64_t expected = expected_raw_bytes(frame, channels);
    if (expected == 0 || expected != frame.bytes.size()) return std::nullopt;
    std::vector<std::uint8_t> encoded;
    try {
        // imencode only reads the pixels, so the frame's bytes are wrapped without a copy.
        const cv::Mat image(int(frame.height), int(frame.width), channels == 1 ? CV_8UC1 : CV_8UC3,
                            const_cast<std::uint8_t*>(frame.bytes.data()));
        // Parameter 7 is OpenCV's JPEG sampling factor (0x111111: 4:4:4). OpenCV before 4.7
        // does not know it and ignores it, keeping its default chroma subsampling.
        constexpr int kJpegSamplingFactor = 7;
        constexpr int kSampling444 = 0x111111;
        const std::vector<int> parameters{cv::IMWRITE_JPEG_QUALITY, quality, kJpegSamplingFactor,
                                          kSampling444};
        if (!cv::imencode(".jpg", image, encoded, parameters) || encoded.empty()) return std::nullopt;
    } catch (const cv::Exception&) {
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
    result.bytes = std::move(encoded);
    return result;
}

}  // namespace zavrin::camera
