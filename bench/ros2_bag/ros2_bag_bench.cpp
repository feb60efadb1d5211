// Import speed of a PointCloud2 bag in points per second, next to the cost of only reading the
// bag's messages (the baseline) and of only decoding the clouds.

#include "bench_scratch_folder.hpp"
#include "import/ros2_bag/pointcloud2_reader.hpp"
#include "import/ros2_bag/ros2_bag_import.hpp"
#include "mcap/reader.hpp"
#include "mcap/writer.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <bit>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zavrin;

// Together these give 1,000,000 points per bag. At 20 bytes a point, each cloud carries 400,000
// bytes of point data.
constexpr std::uint32_t kPointsPerCloud = 20000;
constexpr int kClouds = 50;

// Appends a value low byte first, after zero padding to a multiple of its own size. Alignment
// counts from the end of the 4-byte header, hence the minus 4, so the header must already be in
// the buffer. After the "lidar" string the body is 18 bytes long, and the next 4-byte value gets
// two padding bytes to start at 20.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    while ((out.size() - 4) % std::size_t(bytes) != 0) out.push_back(0);
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// The stored length includes the terminating zero: "x" is written as length 2, then the letter,
// then 0.
void put_string(std::vector<std::uint8_t>& out, const std::string& text) {
    put(out, text.size() + 1, 4);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// A Hesai/Ouster-like cloud: float32 x, y, z, intensity and a float32 "t" offset in ns.
std::vector<std::uint8_t> cloud_payload(std::uint64_t stamp_ns) {
    // These four bytes come before the message body and do not count towards alignment in put.
    std::vector<std::uint8_t> out{0, 1, 0, 0};
    put(out, stamp_ns / 1'000'000'000, 4);
    put(out, stamp_ns % 1'000'000'000, 4);
    put_string(out, "lidar");
    // Height 1 and width 20,000: an unorganised cloud in a single row.
    put(out, 1, 4);
    put(out, kPointsPerCloud, 4);
    const char* names[] = {"x", "y", "z", "intensity", "t"};
    put(out, 5, 4);
    for (int i = 0; i < 5; ++i) {
        put_string(out, names[i]);
        // Offsets run 0, 4, 8, 12, 16 and must match the order in which the values are written
        // below. Type 7 is FLOAT32 in PointField, with one element per field.
        put(out, std::uint64_t(i) * 4, 4);
        put(out, 7, 1);
        put(out, 1, 4);
    }
    put(out, 0, 1);
    // The step is five floats of 4 bytes. With one row, the row step and the length of the data
    // array are the same 400,000, so the value is written twice.
    put(out, 20, 4);
    put(out, 20ull * kPointsPerCloud, 4);
    put(out, 20ull * kPointsPerCloud, 4);
    for (std::uint32_t i = 0; i < kPointsPerCloud; ++i) {
        // The time offset grows by 5,000 ns per point and ends at 99,995,000 ns, just inside the
        // 100 ms between two clouds of the bag.
        const float values[] = {10.0f + i * 1e-3f, -5.0f + i * 2e-3f, 1.25f, float(i % 200),
                                float(i) * 5000.0f};
        for (float v : values) {
            // Writing the bits by shifts gives little-endian data whatever the host's byte order.
            const auto bits = std::bit_cast<std::uint32_t>(v);
            for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(bits >> (8 * k)));
        }
    }
    out.push_back(1);
    return out;
}

// Owns the scratch folder and the bag in it. Members initialise in declaration order, so folder
// must stay ahead of bag, which is built from it.
struct BenchBag {
    fs::path folder = zavrin::bench::scratch_folder() / "ros2";
    fs::path bag = folder / "cloud.mcap";
    std::vector<std::uint8_t> sample = cloud_payload(1'700'000'000'000'000'000ull);
    BenchBag() {
        fs::create_directories(folder);
        mcap::Writer writer;
        mcap::WriterOptions options;
        options.profile = "ros2";
        writer.open(bag, options);
        mcap::Schema schema{0, "sensor_msgs/msg/PointCloud2", "ros2msg", {}};
        writer.add_schema(schema);
        // Built only after add_schema has run, because it takes its schema id from the schema
        // object; in the same way the messages read channel.id after add_channel.
        mcap::Channel channel{0, schema.id, "/points", "cdr", {}};
        writer.add_channel(channel);
        for (int k = 0; k < kClouds; ++k) {
            // Clouds are 100 ms apart, and the same time serves as header stamp and as both
            // message times.
            const std::uint64_t t = 1'700'000'000'000'000'000ull + std::uint64_t(k) * 100'000'000ull;
            const auto payload = cloud_payload(t);
            writer.write_message({channel.id, std::uint32_t(k), t, t, mcap::ByteSpan(payload)});
        }
        // The bag has to be closed before a benchmark opens it for reading.
        writer.close();
    }
    ~BenchBag() { fs::remove_all(folder); }
};

BenchBag& bench_bag() {
    // The bag is written on first use and removed at program exit. The benchmarks fetch it before
    // their loops, so writing it is not timed.
    static BenchBag bag;
    return bag;
}

void BM_ReadBagMessages(benchmark::State& state) {
    BenchBag& bag = bench_bag();
    for (auto _ : state) {
        mcap::Reader reader;
        reader.open(bag.bag);
        std::uint64_t bytes = 0;
        // Only sizes are summed, so no cloud is decoded here.
        reader.read_messages([&](const mcap::MessageView& v) { bytes += v.message.data.size(); },
                             [](const mcap::Status&) {});
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["points/s"] = benchmark::Counter(
        double(kPointsPerCloud) * kClouds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodePointCloud2(benchmark::State& state) {
    // One cloud per iteration, not a whole bag; the counter below therefore leaves out kClouds.
    const auto& sample = bench_bag().sample;
    for (auto _ : state) {
        auto cloud = ros2_bag::read_pointcloud2_message(sample.data(), sample.size());
        benchmark::DoNotOptimize(cloud.points.data());
    }
    state.counters["points/s"] =
        benchmark::Counter(double(kPointsPerCloud) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ImportPointCloud2Bag(benchmark::State& state) {
    BenchBag& bag = bench_bag();
    const fs::path output = bag.folder / "out.zavrin.mcap";
    std::uint64_t points = 0;
    for (auto _ : state) {
        const auto result = ros2_bag::import_ros2_bag(bag.bag, output);
        if (!result.ok) state.SkipWithError(result.message.c_str());
        points += result.points_written;
        // Deleting the output is not part of an import, so the timer is paused. It still has to
        // happen each time, so that no iteration finds the previous session in place.
        state.PauseTiming();
        fs::remove(result.session_path);
        state.ResumeTiming();
    }
    // Uses the count the importer reports, so points it did not write do not raise the rate.
    state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadBagMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePointCloud2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPointCloud2Bag)->Unit(benchmark::kMillisecond);

}  // namespace
