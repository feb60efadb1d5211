#pragma once

#include "support/shell_command.hpp"

// Session files for the reading and repair tests: written through the real recorder, or
// message by message through our MCAP writer where a test needs what the recorder never
// writes (foreign topics, damaged camera messages, out-of-order times).

#include "../recording/sink_test_support.hpp"
#include "mcap/writer.hpp"
#include "recording/camera_message_codec.hpp"
#include "recording/session_format.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace zavrin::replay::testing {

using recording::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

inline camera::CameraFrame jpeg_frame(std::uint64_t host_time_ns, std::uint64_t source_time_ns,
                                      std::uint8_t fill = 7) {
    camera::CameraFrame f;
    f.width = 640;
    f.height = 480;
    f.pixel_format = camera::PixelFormat::Jpeg;
    f.camera_stream = camera::CameraStream::Colour;
    f.timestamp_source = camera::TimestampSource::SensorMidExposure;
    f.exposure_time_s = 0.004;
    f.gain_db = 1.5;
    f.frame_sequence = 900 + fill;
    f.source_time_ns = source_time_ns;
    f.host_receive_time_ns = host_time_ns;
    f.clock_domain = 1;
    f.bytes = {0xFF, 0xD8, fill, fill, 0xFF, 0xD9};
    return f;
}

// Writes a session-shaped file message by message, with the sequence numbers and times given.
class SessionFileWriter {
public:
    explicit SessionFileWriter(const std::filesystem::path& path,
                               mcap::Compression compression = mcap::Compression::Lz4,
                               std::uint64_t chunk_size = recording::kSessionChunkSize) {
        mcap::WriterOptions options;
        options.profile = recording::kSessionProfile;
        options.compression = compression;
        options.chunk_size = chunk_size;
        options.data_section_crc = false;
        EXPECT_TRUE(writer_.open(path, options).ok());
        raw_ = channel(recording::kRawPacketTopic, recording::kRawPacketEncoding, 0);
        mcap::Schema image{0, recording::kCameraImageSchemaName, recording::kRos2MsgSchemaEncoding,
                           Bytes(recording::compressed_image_schema_text().begin(),
                                 recording::compressed_image_schema_text().end())};
        EXPECT_TRUE(writer_.add_schema(image).ok());
        mcap::Schema meta{0, recording::kCameraMetadataSchemaName, recording::kRos2MsgSchemaEncoding,
                          Bytes(recording::camera_frame_metadata_schema_text().begin(),
                                recording::camera_frame_metadata_schema_text().end())};
        EXPECT_TRUE(writer_.add_schema(meta).ok());
        image_ = channel(recording::kCameraImageTopic, recording::kCdrEncoding, image.id);
        metadata_ = channel(recording::kCameraMetadataTopic, recording::kCdrEncoding, meta.id);
    }

    std::uint16_t channel(const std::string& topic, const std::string& encoding, std::uint16_t schema) {
        mcap::Channel c{0, schema, topic, encoding, {}};
        EXPECT_TRUE(writer_.add_channel(c).ok());
        return c.id;
    }
    void message(std::uint16_t channel, std::uint32_t sequence, std::uint64_t log_time,
                 const Bytes& payload) {
        EXPECT_TRUE(
            writer_.write_message({channel, sequence, log_time, log_time, mcap::ByteSpan(payload)}).ok());
    }
    void packet(std::uint32_t sequence, std::uint64_t log_time, const Bytes& payload) {
        message(raw_, sequence, log_time, payload);
    }
    void image(std::uint32_t sequence, const camera::CameraFrame& frame) {
        message(image_, sequence, frame_time(frame), recording::encode_compressed_image(frame, "camera"));
    }
    void frame_metadata(std::uint32_t image_sequence, const camera::CameraFrame& frame) {
        metadata_bytes(image_sequence, frame_time(frame),
                       recording::encode_camera_frame_metadata(frame, image_sequence));
    }
    void metadata_bytes(std::uint32_t sequence, std::uint64_t log_time, const Bytes& payload) {
        message(metadata_, sequence, log_time, payload);
    }
    void image_bytes(std::uint32_t sequence, std::uint64_t log_time, const Bytes& payload) {
        message(image_, sequence, log_time, payload);
    }
    void record(const std::string& name, const mcap::KeyValueMap& pairs) {
        EXPECT_TRUE(writer_.write_metadata({name, pairs}).ok());
    }
    void close() { EXPECT_TRUE(writer_.close().ok()); }

private:
    static std::uint64_t frame_time(const camera::CameraFrame& f) {
        return f.host_receive_time_ns != 0 ? f.host_receive_time_ns : f.source_time_ns;
    }
    mcap::Writer writer_;
    std::uint16_t raw_ = 0, image_ = 0, metadata_ = 0;
};

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes, std::size_t length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(std::min(length, bytes.size())));
}

// Empty when tests/replay/repair_peer.mjs can run; otherwise why not.
inline std::string peer_missing_reason() {
    return test_support::node_peer_missing_reason(
        "MCAP", std::filesystem::path(ZAVRIN_PEERS_DIR) / "node_modules" / "@mcap" / "core");
}

// Runs `node repair_peer.mjs MODE FILE... [VARIANT]`; its standard output, or nothing on failure.
inline std::optional<std::string> run_peer(const std::string& mode,
                                           const std::vector<std::filesystem::path>& files,
                                           const std::string& variant = {}) {
    const auto script = std::filesystem::path(ZAVRIN_SOURCE_DIR) / "tests" / "replay" / "repair_peer.mjs";
    std::string command = "ZAVRIN_PEERS_DIR=" + test_support::shell_quote(ZAVRIN_PEERS_DIR) + " node " +
                          test_support::shell_quote(script.string()) + " " + mode;
    for (const auto& file : files) command += " " + test_support::shell_quote(file.string());
    if (!variant.empty()) command += " " + variant;
    return test_support::run_command(command);
}

}  // namespace zavrin::replay::testing
