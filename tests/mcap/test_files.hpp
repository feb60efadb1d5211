#pragma once

// Small helpers shared by the MCAP tests: a temporary folder and a file written by our writer.

#include "mcap/writer.hpp"

#include <filesystem>
#include <random>
#include <string>

namespace zavrin::mcap::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("zavrin-mcap-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Payload of message `i`: varied sizes and half-compressible bytes, so LZ4 chunks really are
// compressed and every message can be recognised when read back.
inline ByteVector sample_payload(std::uint32_t i) {
    ByteVector data(64 + (i * 37) % 900);
    std::mt19937 rng(i);
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = (k % 2 == 0) ? std::uint8_t(rng()) : std::uint8_t(i);
    data[0] = std::uint8_t(i);
    data[1] = std::uint8_t(i >> 8);
    return data;
}

struct SampleFile {
    std::uint32_t messages = 0;
    std::uint64_t first_time = 1'000'000;
    std::uint64_t time_step = 1000;
};

// Two channels (one with a schema, one without), `count` messages alternating between them,
// one metadata record in the middle.
inline Status write_sample_file(Writer& writer, std::uint32_t count, SampleFile& info) {
    Schema schema{0, "example/Thing", "ros2msg", {'i', 'n', 't', '3', '2', ' ', 'x', '\n'}};
    Status s = writer.add_schema(schema);
    Channel with_schema{0, schema.id, "/things", "cdr", {{"k", "v"}}};
    if (s.ok()) s = writer.add_channel(with_schema);
    Channel raw{0, 0, "raw.bytes", "raw", {}};
    if (s.ok()) s = writer.add_channel(raw);
    for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
        const ByteVector data = sample_payload(i);
        const std::uint64_t t = info.first_time + i * info.time_step;
        s = writer.write_message({i % 2 == 0 ? with_schema.id : raw.id, i, t, t + 1, ByteSpan(data)});
        if (s.ok() && i == count / 2) s = writer.write_metadata({"test.meta", {{"a", "1"}, {"b", "2"}}});
    }
    info.messages = count;
    return s;
}

}  // namespace zavrin::mcap::testing
