#include "viewer_cache/lod_cache_build.hpp"

#include "platform/atomic_file.hpp"
#include "platform/disk_space.hpp"
#include "viewer_cache/lod_batch_insert.hpp"
#include "viewer_cache/lod_batch_reader.hpp"
#include "viewer_cache/lod_cache_files.hpp"
#include "viewer_cache/lod_tree_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr double huge = std::numeric_limits<double>::max();

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};

// The files and folders this build made, removed again when it fails.
class BuildCleanup {
public:
    explicit BuildCleanup(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~BuildCleanup() {
        if (!armed_) return;
        std::error_code ignored;
        std::filesystem::remove(dir_ / lod_pages_name, ignored);
        std::filesystem::remove(dir_ / lod_index_name, ignored);
        // Folders made by this build go only when nothing else (an annotation) lives there.
        for (const auto& folder : created_) std::filesystem::remove(folder, ignored);
    }
    bool create_folders() {
        std::vector<std::filesystem::path> missing;
        std::error_code error;
        for (std::filesystem::path p = dir_; !p.empty(); p = p.parent_path()) {
            if (std::filesystem::exists(p, error)) break;
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        std::filesystem::create_directories(dir_, error);
        if (error || !std::filesystem::is_directory(dir_, error)) return false;
        created_ = std::move(missing);  // deepest first, so removal goes bottom up
        return true;
    }
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }

private:
    std::filesystem::path dir_;
    std::vector<std::filesystem::path> created_;
    bool armed_ = false;
};

struct ScanSummary {
    std::uint64_t points = 0;
    Vec3d min{huge, huge, huge};
    Vec3d max{-huge, -huge, -huge};
    double intensity_min = huge;
    double intensity_max = -huge;
};

LodBuildResult failure(std::string error, bool cancelled = false) {
    LodBuildResult result;
    result.error = std::move(error);
    result.cancelled = cancelled;
    return result;
}

std::string source_error(const PointStreamSource& source, const char* fallback) {
    return source.error().empty() ? std::string(fallback) : source.error();
}

// Widens the bounds and intensity range by one batch's finite points; counts every point. The
// running bounds live in locals: kept in the summary, each point's comparisons went through memory.
void measure_batch(const PointChunk& chunk, ScanSummary& summary) {
    const std::size_t n = chunk.positions.size();
    Vec3d low = summary.min;
    Vec3d high = summary.max;
    for (const Vec3d& p : chunk.positions) {
        if (!lod_finite_point(p)) continue;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    summary.min = low;
    summary.max = high;
    if (chunk.intensities.size() == n) {
        double least = summary.intensity_min;
        double most = summary.intensity_max;
        for (std::size_t i = 0; i < n; ++i) {
            const double value = chunk.intensities[i];
            if (!lod_finite_point(chunk.positions[i]) || !std::isfinite(value)) continue;
            least = std::min(least, value);
            most = std::max(most, value);
        }
        summary.intensity_min = least;
        summary.intensity_max = most;
    }
    summary.points += n;
}

// Every stride-th point that one reader of the first pass reads, handed to the preview's sink in
// pieces: a piece at a time keeps the sink's calls, and whatever it does with them, few.
class PreviewSampler {
public:
    static constexpr std::size_t piece_points = 4'096;

    PreviewSampler(const LodPreview& preview, std::uint64_t stride) : preview_(preview), stride_(stride) {}
    PreviewSampler(const PreviewSampler&) = delete;
    PreviewSampler& operator=(const PreviewSampler&) = delete;

    void take(const PointChunk& chunk) {
        if (stride_ == 0) return;
        const std::size_t n = chunk.positions.size();
        std::size_t i = static_cast<std::size_t>(skip_);
        for (; i < n; i += stride_) {
            if (lod_finite_point(chunk.positions[i])) append(chunk, i);
        }
        skip_ = i - n;
        if (piece_.positions.size() >= piece_points) hand_over();
    }
    // The points gathered since the last piece; called once the reader has read its last point.
    void finish() {
        if (stride_ != 0 && !piece_.positions.empty()) hand_over();
    }

private:
    void append(const PointChunk& chunk, std::size_t i) {
        const std::size_t n = chunk.positions.size();
        const std::size_t row = piece_.positions.size();
        piece_.positions.push_back(chunk.positions[i]);
        // A column the batch does not carry in full stays empty in the piece, as in the batch.
        const auto carry = [&](auto& into, const auto& from) {
            if (from.size() == n && into.size() == row) into.push_back(from[i]);
        };
        carry(piece_.intensities, chunk.intensities);
        carry(piece_.colours, chunk.colours);
        carry(piece_.classes, chunk.classes);
        carry(piece_.returns, chunk.returns);
    }
    void hand_over() {
        PointChunk piece = std::move(piece_);
        piece_ = PointChunk{};
        const std::size_t n = piece.positions.size();
        // A column some batches lacked is not the cloud's; it goes rather than misaligns.
        if (piece.intensities.size() != n) piece.intensities.clear();
        if (piece.colours.size() != n) piece.colours.clear();
        if (piece.classes.size() != n) piece.classes.clear();
        if (piece.returns.size() != n) piece.returns.clear();
        preview_.sink(std::move(piece));
    }

    const LodPreview& preview_;
    const std::uint64_t stride_;  // 0: no preview wanted
    std::uint64_t skip_ = 0;      // points of the next batch before its first sampled one
    PointChunk piece_;
};

// The step between sampled points for about `preview.points` in all; 0 when nobody wants them.
std::uint64_t preview_stride(const LodPreview& preview, std::uint64_t source_points) {
    if (!preview.sink || preview.points == 0) return 0;
    return std::max<std::uint64_t>(1, source_points / preview.points);
}

// First pass: bounds and intensity range over the finite points; every point is counted. Read on
// this thread: measuring a batch costs a fraction of reading it, and a batch read on another
// thread arrives cold in this one's caches, which made that pass slower, not faster.
bool scan_bounds(PointStreamSource& source, std::uint64_t batch_points, const LodBuildCallback& progress,
                 const LodPreview& preview, ScanSummary& summary, LodBuildResult& failed) {
    PointChunk chunk;
    PreviewSampler sampler(preview, preview_stride(preview, source.point_count()));
    for (;;) {
        if (!source.read_chunk(chunk, batch_points)) {
            failed = failure(source_error(source, "point source could not be read"));
            return false;
        }
        if (chunk.positions.empty()) {
            sampler.finish();
            return true;
        }
        measure_batch(chunk, summary);
        sampler.take(chunk);
        if (progress && !progress({summary.points, source.point_count()})) {
            failed = failure("cancelled", true);
            return false;
        }
    }
}

void merge_scan(ScanSummary& into, const ScanSummary& range) {
    into.points += range.points;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        into.min[axis] = std::min(into.min[axis], range.min[axis]);
        into.max[axis] = std::max(into.max[axis], range.max[axis]);
    }
    into.intensity_min = std::min(into.intensity_min, range.intensity_min);
    into.intensity_max = std::max(into.intensity_max, range.intensity_max);
}

// The first pass over consecutive ranges of the source, each read on a thread of its own. Least
// and greatest values do not depend on the order points come in, so the bounds are exactly those
// of one pass in order; a failure is the one the earliest failing range met, which is the one a
// pass in order meets first.
class RangeScan {
public:
    RangeScan(std::vector<std::unique_ptr<PointStreamSource>> ranges, std::uint64_t batch_points,
              const LodPreview& preview, std::uint64_t preview_stride)
        : ranges_(std::move(ranges)),
          preview_(preview),
          preview_stride_(preview_stride),
          // The batches of all ranges together hold no more than the one of a pass in order.
          batch_points_(std::max<std::uint64_t>(1, batch_points / ranges_.size())),
          summaries_(ranges_.size()),
          exceptions_(ranges_.size()),
          first_failed_(ranges_.size()) {}

    bool run(std::uint64_t total, const LodBuildCallback& progress, ScanSummary& summary,
             LodBuildResult& failed) {
        bool cancelled = false;
        {
            // Joined as the block ends, before anything the threads read goes.
            std::vector<std::jthread> threads;
            start(threads);
            std::unique_lock lock(mutex_);
            while (running_ > 0) {
                ended_.wait_for(lock, std::chrono::milliseconds(50));
                if (cancelled || !progress) continue;
                lock.unlock();
                cancelled = !progress({counted_.load(std::memory_order_relaxed), total});
                if (cancelled) stop_.store(true, std::memory_order_relaxed);
                lock.lock();
            }
        }
        for (const std::exception_ptr& exception : exceptions_) {
            if (exception) std::rethrow_exception(exception);
        }
        if (cancelled) {
            failed = failure("cancelled", true);
            return false;
        }
        if (const std::size_t k = first_failed_.load(); k < ranges_.size()) {
            failed = failure(source_error(*ranges_[k], "point source could not be read"));
            return false;
        }
        for (const ScanSummary& range : summaries_) merge_scan(summary, range);
        if (progress && !progress({summary.points, total})) {
            failed = failure("cancelled", true);
            return false;
        }
        return true;
    }

private:
    // One thread per range; a range that cannot get its thread stops the others, and its
    // failure is passed on once they have been joined.
    void start(std::vector<std::jthread>& threads) {
        running_ = ranges_.size();
        try {
            for (std::size_t k = 0; k < ranges_.size(); ++k) threads.emplace_back([this, k] { read(k); });
        } catch (...) {
            stop_.store(true);
            std::lock_guard lock(mutex_);
            running_ -= ranges_.size() - threads.size();
            exceptions_[threads.size()] = std::current_exception();
        }
    }

    // A range past one that failed stops: what it would find no longer matters.
    bool wanted(std::size_t k) const {
        return !stop_.load(std::memory_order_relaxed) && k < first_failed_.load(std::memory_order_relaxed);
    }

    void read(std::size_t k) {
        try {
            PointChunk chunk;
            PreviewSampler sampler(preview_, preview_stride_);
            while (wanted(k)) {
                if (!ranges_[k]->read_chunk(chunk, batch_points_)) {
                    std::size_t earliest = first_failed_.load();
                    while (k < earliest && !first_failed_.compare_exchange_weak(earliest, k)) {
                    }
                    break;
                }
                if (chunk.positions.empty()) {
                    sampler.finish();
                    break;
                }
                measure_batch(chunk, summaries_[k]);
                sampler.take(chunk);
                counted_.fetch_add(chunk.positions.size(), std::memory_order_relaxed);
            }
        } catch (...) {
            exceptions_[k] = std::current_exception();
            stop_.store(true);
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        ended_.notify_one();
    }

    std::vector<std::unique_ptr<PointStreamSource>> ranges_;
    const LodPreview& preview_;
    const std::uint64_t preview_stride_;
    const std::uint64_t batch_points_;
    std::vector<ScanSummary> summaries_;
    std::vector<std::exception_ptr> exceptions_;
    std::atomic<std::size_t> first_failed_;
    std::atomic<std::uint64_t> counted_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
};

// The first pass, over ranges of the source at once where it can be read so and more than one
// thread may be kept busy.
bool scan_source(PointStreamSource& source, std::uint64_t batch_points, std::uint32_t threads,
                 const LodBuildCallback& progress, const LodPreview& preview, ScanSummary& summary,
                 LodBuildResult& failed) {
    if (threads > 1) {
        if (auto ranges = source.split(threads); !ranges.empty()) {
            return RangeScan(std::move(ranges), batch_points, preview,
                             preview_stride(preview, source.point_count()))
                .run(source.point_count(), progress, summary, failed);
        }
    }
    return scan_bounds(source, batch_points, progress, preview, summary, failed);
}

struct IndexFacts {
    std::uint64_t source_size = 0;
    std::int64_t source_mtime = 0;
    std::string format_text;
    std::uint8_t flags[4]{};
    Vec3d bounds_min{}, bounds_max{}, root_origin{};
    double root_edge = 0, intensity_min = 0, intensity_max = 0;
    std::uint64_t source_points = 0;
    std::uint64_t source_record_digest = 0;       // of the records the pages were made from
    std::uint64_t source_header_fingerprint = 0;  // of the header that placed them
};

// The index of a large cloud takes tens of megabytes: it is written into one mapping of its size,
// not grown on the heap, where each growth's freed copy raised the heap's thresholds and later
// builds kept that much freed memory resident.
using IndexBytes = std::vector<std::uint8_t, LodMappedAllocator<std::uint8_t>>;

// At least the bytes the index takes: a bound for its fixed fields, the nodes' records exactly.
std::size_t index_size_bound(const IndexFacts& f, const LodTreeBuilder& builder) {
    constexpr std::size_t fixed_fields = 256;
    constexpr std::size_t node_fields =
        5 * sizeof(std::uint32_t) + 8 * sizeof(std::uint32_t) + sizeof(std::uint32_t);
    constexpr std::size_t page_fields = sizeof(std::uint64_t) + sizeof(std::uint32_t);
    std::size_t bytes = fixed_fields + f.format_text.size() + builder.nodes.size() * node_fields;
    for (const BuildNode& node : builder.nodes) bytes += node.pages.size() * page_fields;
    return bytes;
}

IndexBytes assemble_index(const IndexFacts& f, const LodTreeBuilder& builder, LodBuildResult& summary) {
    std::uint32_t deepest = 0;
    for (const BuildNode& node : builder.nodes) deepest = std::max(deepest, node.depth);
    const double scale = static_cast<double>(std::uint64_t{1} << deepest);
    summary.source_points = f.source_points;
    summary.stored_points = builder.stored;
    summary.dropped_points = builder.dropped;
    summary.node_count = static_cast<std::uint32_t>(builder.nodes.size());
    summary.max_depth = deepest;
    summary.finest_spacing = f.root_edge / scale / lod_grid_cells;
    summary.finest_precision = f.root_edge / scale / 65535.0 / 2.0;
    summary.root_precision = f.root_edge / 65535.0 / 2.0;

    LodBytesWriter<LodMappedAllocator<std::uint8_t>> out;
    out.bytes.reserve(index_size_bound(f, builder));
    out.put_bytes(lod_magic, 8);
    out.put(lod_version);
    out.put(f.source_size);
    out.put(f.source_mtime);
    out.put(static_cast<std::uint32_t>(f.format_text.size()));
    out.put_bytes(f.format_text.data(), f.format_text.size());
    out.put_bytes(f.flags, 4);
    for (const Vec3d* v : {&f.bounds_min, &f.bounds_max, &f.root_origin}) {
        for (double c : *v) out.put(c);
    }
    out.put(f.root_edge);
    out.put(f.intensity_min);
    out.put(f.intensity_max);
    out.put(summary.source_points);
    out.put(summary.stored_points);
    out.put(summary.dropped_points);
    out.put(summary.node_count);
    out.put(summary.max_depth);
    out.put(summary.finest_spacing);
    out.put(summary.finest_precision);
    out.put(summary.root_precision);
    for (const BuildNode& node : builder.nodes) {
        out.put(node.depth);
        out.put(node.cell_x);
        out.put(node.cell_y);
        out.put(node.cell_z);
        out.put(node.point_count);
        for (std::int32_t child : node.children) out.put(static_cast<std::uint32_t>(child));
        out.put(static_cast<std::uint32_t>(node.pages.size()));
        for (const LodPage& page : node.pages) {
            out.put(page.offset);
            out.put(page.point_count);
        }
    }
    return std::move(out.bytes);
}

// index.bin goes through the shared atomic writer (exclusive temporary, fsync, rename, folder
// sync), so a crash never leaves a half-written index.
bool write_index(const std::filesystem::path& dir, const IndexBytes& bytes) {
    std::error_code error;
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return platform::write_file_atomically(dir / lod_index_name, view, error);
}

bool write_source_records(const std::filesystem::path& dir, const IndexFacts& facts) {
    std::error_code error;
    const std::uint64_t words[2] = {facts.source_record_digest, facts.source_header_fingerprint};
    const std::string_view view(reinterpret_cast<const char*>(words), sizeof words);
    return platform::write_file_atomically(dir / lod_source_records_name, view, error);
}

struct InsertSetup {
    double intensity_min = 0.0;
    double intensity_range = 0.0;
    bool store_intensity = false;
};

// The attributes of every point of a batch as the pages store them, worked out on the reading
// thread: intensity code, colour bytes (white without colour), class and return bytes (0 where
// the batch carries fewer than points).
void encode_attributes(const InsertSetup& setup, LodBatch& batch) {
    const PointChunk& chunk = batch.chunk;
    const std::size_t n = chunk.positions.size();
    const bool intensities =
        setup.store_intensity && setup.intensity_range > 0.0 && chunk.intensities.size() == n;
    const bool colours = chunk.colours.size() == n;
    batch.attributes.assign(n, LodPointRecord{});
    for (std::size_t i = 0; i < n; ++i) {
        LodPointRecord& record = batch.attributes[i];
        if (intensities)
            record.intensity = quantize_u16(chunk.intensities[i], setup.intensity_min, setup.intensity_range);
        if (colours) {
            record.red = colour_byte(chunk.colours[i][0]);
            record.green = colour_byte(chunk.colours[i][1]);
            record.blue = colour_byte(chunk.colours[i][2]);
        }
    }
    const std::size_t classes = std::min(n, chunk.classes.size());
    for (std::size_t i = 0; i < classes; ++i) batch.attributes[i].classification = chunk.classes[i];
    const std::size_t returns = std::min(n, chunk.returns.size());
    for (std::size_t i = 0; i < returns; ++i) batch.attributes[i].return_byte = chunk.returns[i];
    // Here the positions were just read; the inserter's thread would fetch them all only for this.
    batch.all_finite = std::all_of(chunk.positions.begin(), chunk.positions.end(),
                                   [](const Vec3d& p) { return lod_finite_point(p); });
}

// Starts writing finished pages to the disk while the build goes on, so that the sync before the
// index is written finds little left to do. Advisory: the final sync reports any failure.
void start_writeback(const PageWriter& writer, std::uint64_t& started) {
    constexpr std::uint64_t step = 32ULL << 20;
    // The stream buffer may still hold the newest bytes; leave them to a later call.
    const std::uint64_t end =
        writer.offset > lod_build_stream_buffer_bytes ? writer.offset - lod_build_stream_buffer_bytes : 0;
    if (end < started + step) return;
    ::sync_file_range(::fileno(writer.file), static_cast<off64_t>(started),
                      static_cast<off64_t>(end - started), SYNC_FILE_RANGE_WRITE);
    started = end;
}

bool insert_pass(PointStreamSource& source, std::uint64_t batch_points, std::uint32_t threads,
                 LodTreeBuilder& builder, const PageWriter& writer, const InsertSetup& setup,
                 std::uint64_t total, const LodBuildCallback& progress, std::uint64_t& record_digest,
                 LodBuildResult& failed) {
    std::uint64_t writeback_started = 0;
    LodBatchReader reader(source, batch_points,
                          [&setup](LodBatch& batch) { encode_attributes(setup, batch); });
    LodBatchInserter inserter(builder, threads);
    std::uint64_t done = 0;
    for (;;) {
        const LodBatch* batch = reader.next();
        if (!batch) {
            failed = failure(reader.error().empty() ? "point source could not be read" : reader.error());
            return false;
        }
        const std::size_t n = batch->chunk.positions.size();
        if (n == 0) {
            if (inserter.finish()) return true;
            failed = failure("cannot write viewer cache pages");
            return false;
        }
        record_digest += batch->chunk.record_digest;
        if (!inserter.insert(batch->chunk.positions, batch->attributes, batch->all_finite)) {
            failed = failure("cannot write viewer cache pages");
            return false;
        }
        done += n;
        start_writeback(writer, writeback_started);
        if (progress && !progress({done, total})) {
            failed = failure("cancelled", true);
            return false;
        }
    }
}

LodBuildResult build(PointStreamSource& source, const std::filesystem::path& dir,
                     const LodBuildOptions& options, const LodBuildCallback& progress,
                     const LodPreview& preview, BuildCleanup& cleanup) {
    if (options.max_depth == 0 || options.max_depth > lod_max_depth_limit) {
        return failure("LOD depth limit must be between 1 and 20");
    }
    if (options.memory_budget < 1'048'576) {
        return failure("LOD build memory budget is too small to build an index at all");
    }
    if (!source.rewind()) return failure(source_error(source, "cannot rewind point source"));
    const LodBuildShares shares = lod_build_shares(options.memory_budget);
    const std::uint32_t threads = lod_build_threads(options.memory_budget, options.threads);
    ScanSummary scan;
    LodBuildResult failed;
    if (!scan_source(source, shares.batch_points, threads, progress, preview, scan, failed)) return failed;
    if (scan.points == 0 || scan.min[0] > scan.max[0] || scan.min[1] > scan.max[1] ||
        scan.min[2] > scan.max[2]) {
        return failure("point source contains no points");
    }
    IndexFacts facts;
    facts.source_points = scan.points;
    facts.bounds_min = scan.min;
    facts.bounds_max = scan.max;
    double edge = std::max({scan.max[0] - scan.min[0], scan.max[1] - scan.min[1], scan.max[2] - scan.min[2]});
    edge = edge > 0.0 ? edge * 1.000001 : 1.0;
    if (!std::isfinite(edge)) return failure("point source coordinates span too far for a viewer cache");
    for (std::size_t axis = 0; axis < 3; ++axis) {
        facts.root_origin[axis] = (scan.min[axis] + scan.max[axis]) / 2 - edge / 2;
    }
    facts.root_edge = edge;
    InsertSetup setup;
    if (source.has_intensity() && scan.intensity_max >= scan.intensity_min) {
        setup.store_intensity = true;
        setup.intensity_min = scan.intensity_min;
        setup.intensity_range = scan.intensity_max - scan.intensity_min;
        facts.flags[0] = 1;
        facts.intensity_min = scan.intensity_min;
        facts.intensity_max = scan.intensity_min + setup.intensity_range;
        if (preview.intensity_range) preview.intensity_range(facts.intensity_min, facts.intensity_max);
    }
    facts.flags[1] = source.has_rgb() ? 1 : 0;
    facts.flags[2] = source.has_classification() ? 1 : 0;
    facts.flags[3] = source.has_returns() ? 1 : 0;

    if (!cleanup.create_folders()) return failure("cannot create viewer cache directory");
    cleanup.arm();
    const std::uint64_t needed = scan.points * 154 / 10;
    if (const auto available = platform::free_disk_bytes(dir); available && *available < needed) {
        return failure(
            "viewer cache needs about " + std::to_string(needed / 1'048'576) + " MiB but only " +
            std::to_string(*available / 1'048'576) +
            " MiB is free where the cache lives; set ZAVRIN_VIEWER_CACHE_DIR to a drive with room");
    }
    std::error_code ignored;
    std::filesystem::remove(dir / lod_index_name, ignored);
    // Pages are written in whole runs; the stream buffer gathers the small ones of a flush.
    std::vector<char> stream_buffer(shares.stream_buffer_bytes);
    std::unique_ptr<std::FILE, FileCloser> pages(std::fopen((dir / lod_pages_name).c_str(), "wb"));
    if (!pages) return failure("cannot write viewer cache pages");
    std::setvbuf(pages.get(), stream_buffer.data(), _IOFBF, stream_buffer.size());
    PageWriter writer{pages.get(), 0};
    LodTreeBuilder builder(options.memory_budget, options.max_depth, options.max_nodes, facts.root_origin,
                           facts.root_edge, writer);
    if (!source.rewind()) return failure(source_error(source, "cannot rewind point source"));
    if (!insert_pass(source, shares.batch_points, threads, builder, writer, setup, scan.points, progress,
                     facts.source_record_digest, failed))
        return failed;
    // The pages reach the disk before the index that points into them is renamed into place.
    if (!builder.flush_all() || std::fflush(pages.get()) != 0 || ::fdatasync(::fileno(pages.get())) != 0 ||
        std::fclose(pages.release()) != 0) {
        return failure("cannot write viewer cache pages");
    }
    facts.source_size = source_file_size(source.path());
    facts.source_mtime = source_file_mtime(source.path());
    facts.format_text = source.format_name();
    facts.source_header_fingerprint = source.header_fingerprint();
    builder.release_working_memory();
    LodBuildResult result;
    const IndexBytes index = assemble_index(facts, builder, result);
    result.peak_memory_bytes = lod_build_accounted_bytes(shares, builder.peak_working_bytes);
    if (!write_source_records(dir, facts) || !write_index(dir, index))
        return failure("cannot write viewer cache index");
    result.ok = true;
    cleanup.disarm();
    return result;
}

}  // namespace

LodBuildResult build_lod_cache(PointStreamSource& source, const std::filesystem::path& cache_dir,
                               const LodBuildOptions& options, const LodBuildCallback& progress,
                               const LodPreview& preview) {
    BuildCleanup cleanup(cache_dir);
    try {
        return build(source, cache_dir, options, progress, preview, cleanup);
    } catch (const std::exception& e) {
        return failure(std::string("viewer cache build failed: ") + e.what());
    } catch (...) {
        return failure("viewer cache build failed");
    }
}

}  // namespace zavrin::desktop
