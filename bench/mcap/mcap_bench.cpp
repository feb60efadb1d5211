// MCAP session writing and reading against plain LZ4 frame compression of the same bytes. The
// writer prints its ratio to plain LZ4 compression of the packets in 1 MiB frames, timed in the
// same run (`ratio_to_lz4`), and the size of the file it makes (`file_MB`). The read benchmarks
// print their own ratio to plain LZ4 decompression of the file's own chunks, timed in the same
// run (`ratio_to_lz4`; target >= 0.7 for the sequential reader), and the file's chunk count
// (`chunks`). The parallel reader prints its ratio to plain LZ4 decompression of the same chunks
// spread over the same threads (`ratio_to_lz4`: the baseline has as many cores as the reader)
// and, for reference, to the sequential reader (`ratio_to_sequential`). The session is 32,000
// distinct packets of the sensor's 96 returns (about 44 MB), stamped at its packet period and
// made before any timing.
//
// `time_chunks` 1 chunks the session as the recorder does, a chunk ending at 1 MiB or before it
// would span 1 s of log time; 0 by size alone, so that one run compares the two, writing and
// reading. `rate` 10 stamps the same packets ten times further apart, as the synthetic rig's
// tenth of the Avia's rate sends them: there the time rule, not the size, ends the chunks.
// Pin the core count with taskset:
//
//   taskset -c 2,3 zavrin_mcap_bench --benchmark_filter=Read --benchmark_repetitions=5

#include "avia_like_packets.hpp"
#include "bench_scratch_folder.hpp"
#include "mcap/parallel_reader.hpp"
#include "mcap/reader.hpp"
#include "mcap/record_reader.hpp"
#include "mcap/writer.hpp"

#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

using namespace zavrin;

namespace {

constexpr std::size_t kPackets = 32'000;  // about 44 MB, 12.8 s at one return, 4.3 s at three

class NullOutput : public mcap::Output {
public:
    explicit NullOutput(std::uint64_t& bytes) : bytes_(bytes) {}
    mcap::Status write(const std::uint8_t*, std::size_t size) override {
        bytes_ += size;
        return mcap::Status::success();
    }
    mcap::Status close() override { return mcap::Status::success(); }

private:
    std::uint64_t& bytes_;
};

// How the session is stamped and chunked: the benchmarks' second and third arguments.
struct Chunking {
    bool time_chunks = true;
    std::uint64_t rate_divisor = 1;
};

Chunking chunking_of(const benchmark::State& state) {
    return {state.range(1) != 0, std::uint64_t(state.range(2))};
}

mcap::WriterOptions session_options(const Chunking& chunking) {
    mcap::WriterOptions options;  // the session file's settings
    options.profile = "zavrin";
    options.data_section_crc = false;
    options.chunk_duration_ns = chunking.time_chunks ? 1'000'000'000ull : 0;
    return options;
}

const std::vector<std::vector<std::uint8_t>>& packets(bool triple) {
    static const auto single_mix = bench::avia_like_packets(false, kPackets);
    static const auto triple_mix = bench::avia_like_packets(true, kPackets);
    return triple ? triple_mix : single_mix;
}

std::uint64_t payload_bytes(bool triple) {
    std::uint64_t n = 0;
    for (const auto& p : packets(triple)) n += p.size();
    return n;
}

mcap::Status write_session(mcap::Writer& writer, bool triple, const Chunking& chunking) {
    mcap::Channel channel{0, 0, "zavrin.raw_packet", "raw", {}};
    mcap::Status s = writer.add_channel(channel);
    const std::uint64_t period = bench::avia_packet_period_ns(triple) * chunking.rate_divisor;
    std::uint32_t sequence = 0;
    for (const auto& p : packets(triple)) {
        const std::uint64_t t = 1'000'000'000ull + sequence * period;
        s = writer.write_message({channel.id, sequence++, t, t, mcap::ByteSpan(p)});
        if (!s.ok()) return s;
    }
    return writer.close();
}

double seconds_of(const std::function<void()>& work) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double median_seconds(const std::function<void()>& work, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(seconds_of(work));
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[std::size_t(runs / 2)];
}

// The packet bytes laid end to end, as plain LZ4 sees them.
std::vector<std::uint8_t> packet_bytes_end_to_end(bool triple) {
    std::vector<std::uint8_t> all;
    all.reserve(payload_bytes(triple));
    for (const auto& p : packets(triple)) all.insert(all.end(), p.begin(), p.end());
    return all;
}

constexpr std::size_t kLz4Frame = 1 << 20;

std::size_t compress_in_frames(const std::vector<std::uint8_t>& all, std::vector<std::uint8_t>& out) {
    LZ4F_preferences_t prefs{};
    std::size_t total = 0;
    for (std::size_t at = 0; at < all.size(); at += kLz4Frame) {
        const std::size_t n = std::min(kLz4Frame, all.size() - at);
        total += LZ4F_compressFrame(out.data(), out.size(), all.data() + at, n, &prefs);
    }
    return total;
}

std::vector<std::uint8_t> frame_buffer() {
    LZ4F_preferences_t prefs{};
    return std::vector<std::uint8_t>(LZ4F_compressFrameBound(kLz4Frame, &prefs));
}

// The file's size in bytes, or nothing when a write failed.
std::optional<std::uint64_t> write_to_null(bool triple, const Chunking& chunking) {
    std::uint64_t bytes = 0;
    mcap::Writer writer;
    writer.open(std::make_unique<NullOutput>(bytes), session_options(chunking));
    if (!write_session(writer, triple, chunking).ok()) return std::nullopt;
    return bytes;
}

// Whole 1 MiB chunks hold about 0.3 s of single-return packets and 0.1 s of triple-return
// ones at the sensor's rate, so the time rule ends no chunk there; at a tenth of it, it does.
void chunking_arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"triple", "time_chunks", "rate"});
    for (const int triple : {0, 1}) {
        for (const int time_chunks : {0, 1}) b->Args({triple, time_chunks, 1});
    }
    for (const int time_chunks : {0, 1}) b->Args({0, time_chunks, 10});
}

void BM_McapWriteLz4(benchmark::State& state) {
    const bool triple = state.range(0) != 0;
    const Chunking chunking = chunking_of(state);
    const std::vector<std::uint8_t> all = packet_bytes_end_to_end(triple);
    std::vector<std::uint8_t> out = frame_buffer();
    const double lz4 = median_seconds([&] { benchmark::DoNotOptimize(compress_in_frames(all, out)); });
    double total = 0.0;
    std::uint64_t file_bytes = 0;
    for (auto _ : state) {
        std::optional<std::uint64_t> written;
        const double seconds = seconds_of([&] { written = write_to_null(triple, chunking); });
        if (!written) state.SkipWithError("write failed");
        file_bytes = written.value_or(0);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * payload_bytes(triple)));
    state.counters["ratio_to_lz4"] = lz4 / (total / double(state.iterations()));
    state.counters["file_MB"] = double(file_bytes) * 1e-6;
}
BENCHMARK(BM_McapWriteLz4)->Apply(chunking_arguments)->Unit(benchmark::kMillisecond)->UseManualTime();

// The baseline: the same packet bytes laid end to end and compressed in 1 MiB LZ4 frames.
void BM_PlainLz4Frame(benchmark::State& state) {
    const bool triple = state.range(0) != 0;
    const std::vector<std::uint8_t> all = packet_bytes_end_to_end(triple);
    std::vector<std::uint8_t> out = frame_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(compress_in_frames(all, out));
    state.SetBytesProcessed(std::int64_t(state.iterations() * all.size()));
}
BENCHMARK(BM_PlainLz4Frame)->Arg(0)->Arg(1)->ArgName("triple")->Unit(benchmark::kMillisecond);

// The session written once to a file; reading goes through the page cache as a replay does.
std::filesystem::path session_file(bool triple, const Chunking& chunking) {
    const std::filesystem::path path = zavrin::bench::scratch_folder() /
                                       (std::string("session-") + (triple ? "triple" : "single") + ".mcap");
    std::filesystem::remove(path);
    mcap::Writer writer;
    writer.open(path, session_options(chunking));
    write_session(writer, triple, chunking);
    return path;
}

// The compressed chunks of the file, as the readers find them.
struct FileChunks {
    std::vector<mcap::ByteVector> frames;
    std::size_t largest = 0;
};

FileChunks chunks_of(const std::filesystem::path& path) {
    FileChunks chunks;
    mcap::Status status;
    auto input = mcap::FileInput::open(path, status);
    mcap::RecordReaderOptions options;
    options.expand_chunks = false;
    mcap::RecordReader records(*input, options, {});
    while (auto record = records.next()) {
        if (record->opcode != std::uint8_t(mcap::Opcode::Chunk)) continue;
        const auto chunk = mcap::parse_chunk(record->body);
        if (!chunk) continue;
        chunks.frames.emplace_back(chunk->records.begin(), chunk->records.end());
        chunks.largest = std::max(chunks.largest, std::size_t(chunk->uncompressed_size));
    }
    return chunks;
}

// The baseline: plain LZ4 frame decompression of the same chunks into one reused buffer.
double plain_lz4_seconds(const FileChunks& chunks) {
    std::vector<std::uint8_t> out(chunks.largest);
    LZ4F_dctx* dctx = nullptr;
    LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
    const double seconds = median_seconds([&] {
        for (const auto& f : chunks.frames) {
            std::size_t dst = out.size(), src = f.size();
            LZ4F_decompress(dctx, out.data(), &dst, f.data(), &src, nullptr);
            benchmark::DoNotOptimize(dst);
        }
    });
    LZ4F_freeDecompressionContext(dctx);
    return seconds;
}

// The baseline of the parallel reader: the same decompression, chunks spread over the threads
// the process may use, one context and buffer per thread.
double parallel_plain_lz4_seconds(const FileChunks& chunks) {
    struct Decoder {
        explicit Decoder(std::size_t largest) : out(largest) {
            LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
        }
        ~Decoder() { LZ4F_freeDecompressionContext(dctx); }
        Decoder(const Decoder&) = delete;
        Decoder& operator=(const Decoder&) = delete;
        LZ4F_dctx* dctx = nullptr;
        std::vector<std::uint8_t> out;
    };
    tbb::enumerable_thread_specific<Decoder> decoders(chunks.largest);
    return median_seconds([&] {
        tbb::parallel_for(std::size_t(0), chunks.frames.size(), [&](std::size_t i) {
            Decoder& d = decoders.local();
            const auto& f = chunks.frames[i];
            std::size_t dst = d.out.size(), src = f.size();
            LZ4F_decompress(d.dctx, d.out.data(), &dst, f.data(), &src, nullptr);
            benchmark::DoNotOptimize(dst);
        });
    });
}

void read_sequentially(const std::filesystem::path& path) {
    mcap::Reader reader;
    reader.open(path);
    reader.read_summary();
    std::uint64_t n = 0;
    reader.read_messages([&](const mcap::MessageView& v) { n += v.message.data.size(); }, {});
    benchmark::DoNotOptimize(n);
}

void read_in_parallel(const std::filesystem::path& path) {
    mcap::Reader reader;
    reader.open(path);
    reader.read_summary();
    std::vector<std::uint64_t> per_slot(mcap::parallel_read_slots() * 8);  // a cache line apart
    mcap::ParallelReadHandlers handlers;
    handlers.on_unit_start = [](std::size_t) {};
    handlers.on_message = [&](std::size_t slot, const mcap::MessageView& v) {
        per_slot[slot * 8] += v.message.data.size();
    };
    handlers.on_unit_done = [](std::size_t) { return true; };
    mcap::read_messages_parallel(reader, handlers, {});
    benchmark::DoNotOptimize(per_slot.data());
}

void time_reading(benchmark::State& state, const std::function<void(const std::filesystem::path&)>& read,
                  bool parallel) {
    const bool triple = state.range(0) != 0;
    packets(triple);
    const std::filesystem::path path = session_file(triple, chunking_of(state));
    state.counters["chunks"] = double(chunks_of(path).frames.size());
    const double lz4 =
        parallel ? parallel_plain_lz4_seconds(chunks_of(path)) : plain_lz4_seconds(chunks_of(path));
    const double sequential = parallel ? median_seconds([&] { read_sequentially(path); }) : 0.0;
    double total = 0.0;
    for (auto _ : state) {
        const double seconds = seconds_of([&] { read(path); });
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double mean = total / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * payload_bytes(triple)));
    state.counters["ratio_to_lz4"] = lz4 / mean;
    if (parallel) state.counters["ratio_to_sequential"] = sequential / mean;
    std::filesystem::remove(path);
}

void BM_McapRead(benchmark::State& state) {
    time_reading(state, read_sequentially, false);
}
BENCHMARK(BM_McapRead)->Apply(chunking_arguments)->Unit(benchmark::kMillisecond)->UseManualTime();

// The reader replay uses: chunks read, checked and unpacked on every core the process may use.
void BM_McapReadParallel(benchmark::State& state) {
    time_reading(state, read_in_parallel, true);
}
BENCHMARK(BM_McapReadParallel)->Apply(chunking_arguments)->Unit(benchmark::kMillisecond)->UseManualTime();

// LZ4 frame decompression of the packet bytes in 1 MiB frames, whatever the session's chunking.
void BM_PlainLz4Decompress(benchmark::State& state) {
    const bool triple = state.range(0) != 0;
    const std::vector<std::uint8_t> all = packet_bytes_end_to_end(triple);
    constexpr std::size_t kChunk = kLz4Frame;
    LZ4F_preferences_t prefs{};
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at < all.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, all.size() - at);
        std::vector<std::uint8_t> f(LZ4F_compressFrameBound(n, &prefs));
        f.resize(LZ4F_compressFrame(f.data(), f.size(), all.data() + at, n, &prefs));
        frames.push_back(std::move(f));
    }
    std::vector<std::uint8_t> out(kChunk);
    LZ4F_dctx* dctx = nullptr;
    LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
    for (auto _ : state) {
        for (const auto& f : frames) {
            std::size_t dst = out.size(), src = f.size();
            LZ4F_decompress(dctx, out.data(), &dst, f.data(), &src, nullptr);
            benchmark::DoNotOptimize(dst);
        }
    }
    LZ4F_freeDecompressionContext(dctx);
    state.SetBytesProcessed(std::int64_t(state.iterations() * all.size()));
}
BENCHMARK(BM_PlainLz4Decompress)->Arg(0)->Arg(1)->ArgName("triple")->Unit(benchmark::kMillisecond);

}  // namespace
