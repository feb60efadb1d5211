#pragma once

#include <cstdint>
#include <vector>

namespace zavrin::camera {

// How a frame's bytes encode the image.
enum class PixelFormat : std::uint8_t {
    Grey8 = 0,  // raw 8-bit grey, row by row
    Bgr8 = 1,   // raw 8-bit blue, green, red, row by row
    Jpeg = 2,   // a complete JPEG file
    Png = 3,    // a complete PNG file
};

enum class CameraStream : std::uint8_t {
    Colour = 0,
    Infrared = 1,
};

// What a frame's `source_time_ns` measures.
enum class TimestampSource : std::uint8_t {
    SensorMidExposure = 0,
    DeviceFrameClock = 1,
    HostArrival = 2,
};

// One colour or infrared image with its description; it owns its bytes. The enumerations may
// hold codes without a name (session files carry camera_stream 2, for example): they travel
// through unchanged.
struct CameraFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat pixel_format = PixelFormat::Jpeg;
    CameraStream camera_stream = CameraStream::Colour;
    TimestampSource timestamp_source = TimestampSource::SensorMidExposure;
    double exposure_time_s = 0.0;
    double gain_db = 0.0;
    std::uint64_t frame_sequence = 0;
    std::uint64_t source_time_ns = 0;
    std::uint64_t host_receive_time_ns = 0;  // 0 when not known
    std::uint8_t clock_domain = 0;           // 0 to 2, as the camera driver reports it
    std::vector<std::uint8_t> bytes;
};

// The time a frame is filed under in a recording and ordered by on replay and in the mapping
// queue: when the host received it, or the source's own time when that is not known.
inline std::uint64_t frame_time_ns(const CameraFrame& frame) {
    return frame.host_receive_time_ns != 0 ? frame.host_receive_time_ns : frame.source_time_ns;
}

// Operator text of a timestamp source code; "unknown" for codes without a name.
inline const char* timestamp_source_text(TimestampSource source) {
    switch (static_cast<std::uint8_t>(source)) {
    case 0:
        return "sensor, middle of exposure";
    case 1:
        return "device frame clock (not exposure-centred)";
    case 2:
        return "host arrival only -- tens of ms of USB and driver latency";
    default:
        return "unknown";
    }
}

}  // namespace zavrin::camera
