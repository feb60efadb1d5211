#pragma once

// The session file: an MCAP file with these channels, schemas and writer settings.

#include <cstdint>
#include <string>

namespace zavrin::recording {

inline constexpr const char* kSessionProfile = "zavrin";
inline constexpr std::uint64_t kSessionChunkSize = 1024 * 1024;
// A chunk also ends before a message that would make its messages span 1 s of log time: a crash
// loses the open chunk, and at a slow rate 1 MiB takes many seconds to fill.
inline constexpr std::uint64_t kSessionChunkDurationNs = 1'000'000'000;

inline constexpr const char* kRawPacketTopic = "zavrin.raw_packet";
inline constexpr const char* kRawPacketEncoding = "raw";

inline constexpr const char* kCameraImageTopic = "/camera/image/compressed";
inline constexpr const char* kCameraImageSchemaName = "sensor_msgs/msg/CompressedImage";
inline constexpr const char* kCameraMetadataTopic = "/zavrin/camera/frame_metadata";
inline constexpr const char* kCameraMetadataSchemaName = "zavrin_msgs/msg/CameraFrameMetadata";
inline constexpr const char* kCdrEncoding = "cdr";
inline constexpr const char* kRos2MsgSchemaEncoding = "ros2msg";

inline constexpr const char* kCaptureConfigRecordName = "zavrin.capture_config";

inline constexpr std::size_t kCameraFrameMetadataSize = 68;

// The schema texts, byte for byte (333 and 264 bytes).
const std::string& compressed_image_schema_text();
const std::string& camera_frame_metadata_schema_text();

}  // namespace zavrin::recording
