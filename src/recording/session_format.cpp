/*
 * Builds the two message schema texts once and hands out references to them. Since readers get
 * these texts as the definition of the message layout, field order and spelling matter.
 */
#include "recording/session_format.hpp"

namespace zavrin::recording {

namespace {

std::string lines(std::initializer_list<std::string> items) {
    std::string text;
    // The last line gets a newline too, and it counts towards the exact sizes given in the header.
    for (const auto& line : items) text += line + "\n";
    return text;
}

}  // namespace

const std::string& compressed_image_schema_text() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::string text =
        lines({"std_msgs/Header header", "string format", "uint8[] data", std::string(80, '='),
               "MSG: std_msgs/Header", "builtin_interfaces/Time stamp", "string frame_id",
               std::string(80, '='), "MSG: builtin_interfaces/Time", "int32 sec", "uint32 nanosec"});
    return text;
}

const std::string& camera_frame_metadata_schema_text() {
    static const std::string text =
        lines({"uint8 version", "uint32 image_message_sequence", "uint64 frame_sequence", "uint32 width",
               "uint32 height", "uint8 pixel_format", "uint8 camera_stream", "uint8 timestamp_source",
               "uint8 clock_domain", "uint64 source_time_ns", "uint64 host_receive_time_ns",
               "float64 exposure_time_s", "float64 gain_db"});
    return text;
}

}  // namespace zavrin::recording
