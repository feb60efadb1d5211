/*
 * Turns plain values into the bytes of serialized ROS 2 messages and into bag files that readers
 * can be run on. The payload functions each fill one CdrWriter through chained calls and return a
 * copy of its buffer; nothing in the buffer names a field, so the order of the calls is the
 * message layout. Point records for cloud_payload are made beforehand, for example by
 * xyz_extra_points, and finished payloads go to write_bag inside MessageToWrite records.
 */
#pragma once

// Test-side builders: a CDR writer (the layout written out by hand, independent of the
// reader), ROS 2 message payloads with it, and small bags written with our MCAP writer.

#include "mcap/writer.hpp"
#include "support/scratch_folder.hpp"

#include <unistd.h>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zavrin::ros2_bag::testing {

class CdrWriter {
public:
    // The four bytes are the encapsulation header. The flag changes only its second byte; put
    // writes the low byte first either way.
    explicit CdrWriter(bool little_endian = true)
        : bytes_{0x00, std::uint8_t(little_endian ? 0x01 : 0x00), 0, 0} {}
    CdrWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    CdrWriter& u16(std::uint16_t v) { return put(v, 2); }
    CdrWriter& u32(std::uint32_t v) { return put(v, 4); }
    CdrWriter& i32(std::int32_t v) { return put(std::uint32_t(v), 4); }
    CdrWriter& u64(std::uint64_t v) { return put(v, 8); }
    CdrWriter& f32(float v) { return put(std::bit_cast<std::uint32_t>(v), 4); }
    CdrWriter& f64(double v) { return put(std::bit_cast<std::uint64_t>(v), 8); }
    // The length counts the closing zero: "imu" is written as 4 and then four bytes, an empty
    // string as 1 and one zero byte.
    CdrWriter& str(const std::string& s) {
        u32(std::uint32_t(s.size() + 1));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }
    CdrWriter& bytes(const std::vector<std::uint8_t>& b) {
        u32(std::uint32_t(b.size()));
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    CdrWriter& header(std::int32_t sec, std::uint32_t nanosec, const std::string& frame) {
        return i32(sec).u32(nanosec).str(frame);
    }
    CdrWriter& f64s(int n, double v = 0.0) {
        for (int i = 0; i < n; ++i) f64(v);
        return *this;
    }
    const std::vector<std::uint8_t>& data() const { return bytes_; }

private:
    // Pads to a multiple of the value's own size, counted from the end of the four-byte header.
    // After sec, nanosec and the frame "l" the body holds 4 + 4 + 4 + 2 = 14 bytes, so a following
    // u32 gets two zeros first and starts at 16.
    CdrWriter& put(std::uint64_t v, std::size_t n) {
        while ((bytes_.size() - 4) % n != 0) bytes_.push_back(0);
        for (std::size_t i = 0; i < n; ++i) bytes_.push_back(std::uint8_t(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

inline std::vector<std::uint8_t> imu_payload(std::int32_t sec, std::uint32_t nanosec, double ax, double ay,
                                             double az, double gx = 0.1, double gy = 0.2, double gz = 0.3) {
    CdrWriter w;
    w.header(sec, nanosec, "imu")
        .f64s(4)
        .f64s(9)
        .f64(gx)
        .f64(gy)
        .f64(gz)
        .f64s(9)
        .f64(ax)
        .f64(ay)
        .f64(az)
        .f64s(9);
    return w.data();
}

struct CustomMsgPoint {
    std::uint32_t offset_time;
    float x, y, z;
};

// The point count is written twice, once as a field of its own and once as the length of the
// sequence. A point takes 4 + 12 + 3 = 19 bytes, and the next one's u32 adds one byte of padding,
// so points start 20 bytes apart while the last has no padding after it.
inline std::vector<std::uint8_t> custom_payload(std::uint64_t timebase,
                                                const std::vector<CustomMsgPoint>& points,
                                                const std::string& frame = "livox") {
    CdrWriter w;
    w.header(1, 0, frame).u64(timebase).u32(std::uint32_t(points.size())).u8(3).u8(0).u8(0).u8(0);
    w.u32(std::uint32_t(points.size()));
    for (const auto& p : points) w.u32(p.offset_time).f32(p.x).f32(p.y).f32(p.z).u8(7).u8(16).u8(2);
    return w.data();
}

struct CloudField {
    std::string name;
    std::uint32_t offset;
    std::uint8_t datatype;
};

// Sizes, steps and the endian flag are written exactly as given and never checked against data, so
// a test can declare more points than it supplies. The flag does not reorder the bytes of data.
inline std::vector<std::uint8_t> cloud_payload(std::int32_t sec, std::uint32_t nanosec,
                                               const std::string& frame, std::uint32_t height,
                                               std::uint32_t width, const std::vector<CloudField>& fields,
                                               std::uint32_t point_step, std::uint32_t row_step,
                                               const std::vector<std::uint8_t>& data,
                                               std::uint8_t is_bigendian = 0) {
    CdrWriter w;
    w.header(sec, nanosec, frame).u32(height).u32(width).u32(std::uint32_t(fields.size()));
    // The last value is the element count of the field, always 1 here.
    for (const auto& f : fields) w.str(f.name).u32(f.offset).u8(f.datatype).u32(1);
    w.u8(is_bigendian).u32(point_step).u32(row_step).bytes(data).u8(1);
    return w.data();
}

// Point records of float32 x, y, z and one float64 extra value (intensity or time).
inline std::vector<std::uint8_t> xyz_extra_points(const std::vector<std::array<double, 4>>& points) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    for (const auto& p : points) {
        for (int k = 0; k < 3; ++k) put(std::bit_cast<std::uint32_t>(float(p[k])), 4);
        // Fills bytes 12 to 15, so that the double starts at offset 16 and a record is 24 bytes
        // long. Field offsets and point steps given to cloud_payload must match this.
        put(0, 4);
        put(std::bit_cast<std::uint64_t>(p[3]), 8);
    }
    return out;
}

struct MessageToWrite {
    std::string topic;
    std::string schema;
    std::uint64_t log_time;
    std::vector<std::uint8_t> payload;
};

// Writes a bag storage file with our own MCAP writer (LZ4 chunks unless told otherwise).
inline bool write_bag(const std::filesystem::path& path, const std::vector<MessageToWrite>& messages,
                      mcap::Compression compression = mcap::Compression::Lz4) {
    mcap::Writer writer;
    mcap::WriterOptions options;
    options.profile = "ros2";
    options.compression = compression;
    if (!writer.open(path, options).ok()) return false;
    std::vector<std::pair<std::string, std::uint16_t>> channels;
    std::uint32_t sequence = 0;
    for (const auto& m : messages) {
        // Zero means that the topic has no channel yet. The first message of a topic decides the
        // schema of its channel; a different schema in a later message is ignored.
        std::uint16_t id = 0;
        for (const auto& [topic, channel_id] : channels) {
            if (topic == m.topic) id = channel_id;
        }
        if (id == 0) {
            // An empty schema name makes a channel without a schema record.
            mcap::Schema schema{0, m.schema, "ros2msg", {}};
            // Must run before the channel is built, which reads schema.id. With an empty name the
            // id stays 0, the MCAP value for no schema.
            if (!m.schema.empty() && !writer.add_schema(schema).ok()) return false;
            mcap::Channel channel{0, schema.id, m.topic, "cdr", {}};
            if (!writer.add_channel(channel).ok()) return false;
            id = channel.id;
            channels.emplace_back(m.topic, id);
        }
        // The sequence number runs across all topics, and log_time also serves as the publish
        // time.
        if (!writer.write_message({id, sequence++, m.log_time, m.log_time, mcap::ByteSpan(m.payload)}).ok())
            return false;
    }
    return writer.close().ok();
}

using ScratchFolder = zavrin::test_support::ScratchFolder;

}  // namespace zavrin::ros2_bag::testing
