#include "pointfiles/laz_reader.hpp"

#include "platform/byte_order.hpp"
#include "platform/parallel_work.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/las_header_fingerprint.hpp"
#include "pointfiles/laz_handle.hpp"
#include "pointfiles/laz_layout.hpp"
#include "pointfiles/point_blocks.hpp"
#include "pointfiles/point_file_reader.hpp"

#include <laszip/laszip_api.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace zavrin::desktop {

namespace {

using laz_detail::LazBlock;
using laz_detail::LazDecodeRules;
using laz_detail::LazHandle;

constexpr std::uint64_t serial_block_points = 65'536;
// Larger chunks are decoded serially so that the decoded blocks in flight stay small.
constexpr std::uint64_t max_parallel_chunk_points = 250'000;
// Decoded blocks that may wait to be copied out, per decoder: a lane that finishes a block while
// the reader is still copying the one before goes straight on with the next. The caller's limit
// on decoded bytes may allow fewer.
constexpr std::size_t slots_per_decoder = 2;

bool format_has_rgb(unsigned format) {
    return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
}

bool format_has_gps_time(unsigned format) {
    return format != 0 && format != 2;
}

// Whether no 32-bit record can give a coordinate beyond the render-safe limit; the margin covers
// the rounding of the scale and offset sum.
bool coordinates_always_usable(const LazDecodeRules& rules) {
    for (int axis = 0; axis < 3; ++axis) {
        const double largest = 2147483648.0 * std::fabs(rules.scale[axis]) + std::fabs(rules.offset[axis]);
        if (!(largest * (1.0 + 1e-9) <= render_safe_coordinate_limit)) return false;
    }
    return true;
}

// The WKT of the first coordinate-system record LASzip gives with its text; problem tells a
// record it gave without.
std::string laz_crs_wkt(const laszip_header_struct& header, std::string& problem) {
    if (header.vlrs == nullptr) return {};
    for (laszip_U32 i = 0; i < header.number_of_variable_length_records; ++i) {
        const laszip_vlr_struct& vlr = header.vlrs[i];
        const bool projection =
            std::memcmp(vlr.user_id, "LASF_Projection", 15) == 0 && vlr.user_id[15] == '\0';
        if (!projection || vlr.record_id != 2112) continue;
        if (vlr.data == nullptr) {
            if (vlr.record_length_after_header != 0) problem = "LASzip gave its WKT record without the text";
            continue;
        }
        problem.clear();
        return las_wkt_text(vlr.data, vlr.record_length_after_header);
    }
    return {};
}

std::string laz_geotiff_keys(const laszip_header_struct& header) {
    if (header.vlrs == nullptr) return {};
    for (laszip_U32 i = 0; i < header.number_of_variable_length_records; ++i) {
        const laszip_vlr_struct& vlr = header.vlrs[i];
        const bool projection =
            std::memcmp(vlr.user_id, "LASF_Projection", 15) == 0 && vlr.user_id[15] == '\0';
        if (projection && vlr.record_id == 34735 && vlr.data != nullptr)
            return describe_geotiff_keys(vlr.data, vlr.record_length_after_header);
    }
    return {};
}

// The coordinate system from the extended records of a LAS 1.4 file, read from the file's own
// header bytes; empty for other versions or when there is none.
std::string laz_evlr_wkt(const std::filesystem::path& path, std::uint64_t file_size,
                         std::uint64_t max_header_bytes, std::string& problem) {
    std::ifstream stream(path, std::ios::binary);
    unsigned char header[375];
    if (!stream.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    if (header[24] != 1 || header[25] != 4 || platform::load_le<std::uint16_t>(header + 94) < sizeof header)
        return {};
    return read_las_evlr_wkt(stream, file_size, platform::load_le<std::uint32_t>(header + 96),
                             platform::load_le<std::uint64_t>(header + 235),
                             platform::load_le<std::uint32_t>(header + 243), max_header_bytes,
                             problem.empty() ? &problem : nullptr);
}

// Walks the spread sample of points until found returns true; a failed read ends the walk.
template <typename Found>
bool probe_points(LazHandle& handle, std::uint64_t count, std::uint64_t alignment, const char* seek_error,
                  std::string& error, Found found) {
    bool seen = false;
    for (const ProbeWindow& window : probe_sample_windows(count, alignment)) {
        if (handle.position() != window.first && !handle.seek(window.first, seek_error)) {
            error = handle.error();
            return false;
        }
        bool read_failed = false;
        laz_detail::LazProbePoint point;
        for (std::uint64_t i = 0; i < window.count && !seen; ++i) {
            if (!handle.read_probe_point(point)) {
                read_failed = true;
                break;
            }
            seen = found(point);
        }
        if (seen || read_failed) break;
    }
    if (!handle.seek(0, seek_error)) {
        error = handle.error();
        return false;
    }
    return seen;
}

// Bytes one decoded point takes in the columns the rules fill.
std::uint64_t decoded_point_bytes(const LazDecodeRules& rules) {
    std::uint64_t bytes = sizeof(Vec3d) + sizeof(float) + 2 * sizeof(std::uint8_t);
    if (rules.has_rgb) bytes += sizeof(Vec3f);
    if (rules.has_gps_time) bytes += sizeof(double);
    return bytes;
}

// Room for count points in every column the rules fill. Reserved up front so that a block's
// columns never grow past the block: what the slots hold is known before any decoder runs.
void reserve_columns(PointChunk& points, const LazDecodeRules& rules, std::uint64_t count) {
    points.positions.reserve(count);
    points.intensities.reserve(count);
    points.classes.reserve(count);
    points.returns.reserve(count);
    if (rules.has_rgb) points.colours.reserve(count);
    if (rules.has_gps_time) points.gps_times.reserve(count);
}

std::uint64_t column_bytes(const PointChunk& points) {
    return points.positions.capacity() * sizeof(Vec3d) + points.intensities.capacity() * sizeof(float) +
           points.colours.capacity() * sizeof(Vec3f) + points.classes.capacity() + points.returns.capacity() +
           points.gps_times.capacity() * sizeof(double);
}

// The sentence for a decode that threw.
std::string decode_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "LAZ chunk allocation failed";
    } catch (const std::exception& e) {
        return std::string("LAZ point data could not be decoded: ") + e.what();
    } catch (...) {
        return "LAZ point data could not be decoded";
    }
}

// A decoded block waiting to be copied out. Slots sit on their own cache lines because decoders
// fill them from different threads.
struct alignas(64) DecodeSlot {
    LazBlock block;
    // One more than the number of the last block decoded into this slot; 0 before the first.
    std::atomic<std::uint64_t> done{0};
};

// A decoder running on an arena worker with its own handle; it decodes whichever block is next
// until none may be taken.
struct alignas(64) DecodeLane {
    platform::TaskGroup task;
    std::atomic<bool> running{false};
};

class LazPointStream final : public PointFileReader, public PointBlockSource {
public:
    LazPointStream(std::filesystem::path path, std::unique_ptr<LazHandle> main, LazDecodeRules rules,
                   std::uint64_t point_count, std::uint64_t chunk_size, std::string format_name,
                   std::string wkt, bool gps_adjusted, std::uint64_t max_decoded_bytes)
        : PointFileReader("LAZ"),
          path_(std::move(path)),
          rules_(rules),
          point_count_(point_count),
          block_points_(chunk_size == 0 ? serial_block_points : chunk_size),
          block_count_((point_count + block_points_ - 1) / block_points_),
          parallel_(chunk_size != 0),
          format_name_(std::move(format_name)),
          crs_wkt_(std::move(wkt)),
          gps_adjusted_(gps_adjusted),
          max_decoded_bytes_(max_decoded_bytes) {
        handles_.push_back(std::move(main));
    }

    LazPointStream(const LazPointStream&) = delete;
    LazPointStream& operator=(const LazPointStream&) = delete;

    ~LazPointStream() override {
        try {
            stop_decoders();
        } catch (...) {
            // A decoder's failure has nobody left to tell; the handles close below.
        }
    }

    std::uint64_t point_count() const override { return point_count_; }
    bool has_intensity() const override { return true; }
    bool has_rgb() const override { return rules_.has_rgb; }
    bool has_classification() const override { return true; }
    bool has_returns() const override { return true; }
    bool has_gps_time() const override { return rules_.has_gps_time; }
    bool gps_time_is_adjusted() const override { return gps_adjusted_; }
    const std::string& format_name() const override { return format_name_; }
    const std::filesystem::path& path() const override { return path_; }
    const std::string& crs_wkt() const override { return crs_wkt_; }
    const std::string& geotiff_keys() const override { return geotiff_keys_; }
    void declare_geotiff_keys(std::string keys) { geotiff_keys_ = std::move(keys); }
    const std::string& crs_problem() const override { return crs_problem_; }
    void declare_crs_problem(std::string problem) { crs_problem_ = std::move(problem); }
    std::optional<Vec3d> coordinate_offset() const override {
        return Vec3d{rules_.offset[0], rules_.offset[1], rules_.offset[2]};
    }
    std::uint64_t header_fingerprint() const override { return header_fingerprint_; }
    void declare_header_fingerprint(std::uint64_t fingerprint) { header_fingerprint_ = fingerprint; }
    std::optional<DeclaredBounds> declared_bounds() const override { return declared_bounds_; }
    void declare_bounds(std::optional<DeclaredBounds> bounds) { declared_bounds_ = bounds; }
    std::optional<CoordinateGrid> coordinate_grid() const override {
        return CoordinateGrid{{rules_.scale[0], rules_.scale[1], rules_.scale[2]},
                              {rules_.offset[0], rules_.offset[1], rules_.offset[2]}};
    }
    std::optional<std::uint16_t> colour_full_scale() const override {
        if (!rules_.has_rgb) return std::nullopt;
        return static_cast<std::uint16_t>(std::lround(1.0 / rules_.colour_scale));
    }

    // Bytes of decoded points the slots hold between reads; none when the reader decodes straight
    // into the caller's chunk.
    std::uint64_t decoded_bytes_held() const { return held_bytes_; }
    bool digests_records_by_chunks() const override { return handles_[0]->layered_body() != nullptr; }

    // Whether the chunk table lets blocks be decoded in any order.
    bool has_blocks() const override { return parallel_; }
    std::uint64_t block_points() const override { return block_points_; }
    std::uint64_t block_count() const override { return block_count_; }

    bool decode_blocks(const std::vector<std::uint64_t>& blocks, const BlockSink& deliver,
                       std::uint64_t head_points) override {
        if (!error_.empty()) return false;
        if (handles_[0]->read_point_buffer_missing()) return fail("LASzip returned no point buffer");
        stop_decoders();
        // Whatever happens below, the next read_chunk starts from the first point only after a
        // rewind.
        started_ = true;
        delivered_ = point_count_;
        for (std::uint64_t block : blocks) {
            if (block >= block_count_) return fail("LAZ block number is beyond the file's chunks");
        }
        const std::size_t decoders = open_handles(block_decoder_threads_here());
        // The blocks go out in the order given to whichever decoder is free first.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::mutex failure_lock;
        std::string failure;
        const auto run = [&](std::size_t decoder) {
            // Only the fields a resident cloud keeps: the time column is left out.
            LazDecodeRules rules = rules_;
            rules.has_gps_time = false;
            LazBlock block;
            reserve_columns(block.points, rules, block_points_);
            for (std::size_t k = next++; k < blocks.size() && !stop.load(); k = next++) {
                fill_block(*handles_[decoder], blocks[k], rules, block, head_points);
                bool ok = block.error.empty();
                if (ok && !deliver(blocks[k], block.first, block.points)) ok = false;
                if (!ok) {
                    stop = true;
                    const std::lock_guard lock(failure_lock);
                    if (failure.empty() && !block.error.empty()) failure = block.error;
                }
            }
        };
        try {
            platform::parallel_each(decoders, run);
        } catch (...) {
            return fail(decode_failure(std::current_exception()));
        }
        if (!failure.empty()) return fail(std::move(failure));
        return !stop.load();
    }

    bool rewind() override {
        stop_decoders();
        if (!handles_[0]->seek(0, "cannot rewind LAZ file")) return fail(handles_[0]->error());
        started_ = false;
        current_ = nullptr;
        current_block_ = 0;
        block_offset_ = 0;
        delivered_ = 0;
        next_claim_.store(0);
        for (auto& slot : slots_) slot->done.store(0);
        error_.clear();
        return true;
    }

private:
    bool read_points(PointChunk& chunk, std::uint64_t max_points) override {
        if (handles_[0]->read_point_buffer_missing()) return fail("LASzip returned no point buffer");
        if (delivered_ >= point_count_) return true;
        const std::uint64_t n = std::min(point_count_ - delivered_, max_points);
        if (!reserve_chunk(chunk, n)) return false;
        try {
            if (!started_) start_decoders();
            if (!(slots_.empty() ? decode_into(chunk, n) : copy_points(chunk, n))) return false;
        } catch (const std::bad_alloc&) {
            return fail_allocation();
        } catch (const std::length_error&) {
            return fail_allocation();
        }
        delivered_ += n;
        return true;
    }

    // One decoder: the reader's own handle decodes into the caller's chunk, with no block between.
    bool decode_into(PointChunk& chunk, std::uint64_t n) {
        LazHandle& handle = *handles_[0];
        if (handle.position() != delivered_ &&
            !handle.seek(delivered_, "LAZ point data is truncated or corrupt")) {
            return fail(handle.error());
        }
        std::string problem;
        try {
            handle.decode(n, rules_, chunk, problem);
        } catch (...) {
            problem = decode_failure(std::current_exception());
        }
        return problem.empty() || fail(std::move(problem));
    }

    bool copy_points(PointChunk& chunk, std::uint64_t n) {
        std::uint64_t copied = 0;
        while (copied < n) {
            if (current_ == nullptr) current_ = &next_block();
            const LazBlock& block = current_->block;
            const std::uint64_t decoded = block.points.positions.size();
            if (block_offset_ >= decoded) {
                if (!block.error.empty()) return fail(block.error);
                release_current_block();
                continue;
            }
            const std::uint64_t take = std::min(decoded - block_offset_, n - copied);
            // A block's records go into the digest of the chunk its first point goes to.
            if (block_offset_ == 0) chunk.record_digest += block.points.record_digest;
            append_range(block.points, block_offset_, take, chunk);
            block_offset_ += take;
            copied += take;
        }
        return true;
    }

    template <typename T>
    static void append(const std::vector<T>& from, std::uint64_t first, std::uint64_t count,
                       std::vector<T>& to) {
        if (from.empty()) return;
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(first),
                  from.begin() + static_cast<std::ptrdiff_t>(first + count));
    }

    static void append_range(const PointChunk& from, std::uint64_t first, std::uint64_t count,
                             PointChunk& to) {
        append(from.positions, first, count, to.positions);
        append(from.intensities, first, count, to.intensities);
        append(from.colours, first, count, to.colours);
        append(from.classes, first, count, to.classes);
        append(from.returns, first, count, to.returns);
        append(from.gps_times, first, count, to.gps_times);
    }

    // How many decoded blocks the caller's limit allows the slots to hold, never more than the
    // most decoders could use.
    std::size_t affordable_slots() const {
        const std::uint64_t block_bytes = block_points_ * decoded_point_bytes(rules_);
        const std::uint64_t most = slots_per_decoder * max_block_decoders;
        return static_cast<std::size_t>(std::min(max_decoded_bytes_ / block_bytes, most));
    }

    // How many decoders may run at once in the caller's arena, the reader's own thread among
    // them, with at least one slot each; extra handles are opened on first use.
    std::size_t ensure_decoders(std::size_t slots) {
        if (!parallel_ || slots < 2) return 1;
        return open_handles(std::min(slots, block_decoder_threads_here()));
    }

    // Up to wanted handles on the file, the reader's own among them; how many there are.
    std::size_t open_handles(std::size_t wanted) {
        while (handles_.size() < wanted && !extra_open_failed_) {
            auto handle = std::make_unique<LazHandle>();
            const auto& body = handles_[0]->pointwise_body();
            const auto& layered = handles_[0]->layered_body();
            if (!handle->open(path_) || handle->read_point_buffer_missing() ||
                (body != nullptr && !handle->decode_with(body)) ||
                (layered != nullptr && !handle->decode_with(layered))) {
                extra_open_failed_ = true;  // decode with the handles we have
                break;
            }
            handles_.push_back(std::move(handle));
        }
        return std::min(wanted, handles_.size());
    }

    // The block's points are let go first, so that the sentence has memory to be written in even
    // when the decode ran out of it.
    static void note_failure(LazBlock& block, const std::exception_ptr& failure) {
        block.points = {};
        block.error = decode_failure(failure);
    }

    // Decodes block number, at most its first limit points, into block; a failure leaves its
    // sentence in block.error.
    void fill_block(LazHandle& handle, std::uint64_t number, const LazDecodeRules& rules, LazBlock& block,
                    std::uint64_t limit = UINT64_MAX) {
        block.points.clear();
        block.error.clear();
        block.first = number * block_points_;
        block.count = std::min({block_points_, point_count_ - block.first, limit});
        try {
            if (handle.position() != block.first &&
                !handle.seek(block.first, "LAZ point data is truncated or corrupt")) {
                block.error = handle.error();
            } else {
                reserve_columns(block.points, rules, block_points_);
                handle.decode(block.count, rules, block.points, block.error);
            }
        } catch (...) {
            note_failure(block, std::current_exception());
        }
    }

    void decode_block(LazHandle& handle, std::uint64_t number) {
        DecodeSlot& slot = *slots_[number % slots_.size()];
        fill_block(handle, number, rules_, slot.block);
        // Published on every path: the reader may be asleep waiting for this block.
        slot.done.store(number + 1, std::memory_order_release);
        slot.done.notify_one();
    }

    // Blocks are handed out in file order to whichever decoder asks first, as far ahead of the
    // block being copied out as there are slots; nothing when that window is full or the file
    // is done.
    std::optional<std::uint64_t> claim_block() {
        std::uint64_t next = next_claim_.load();
        for (;;) {
            if (next >= std::min(claim_limit_.load(), block_count_)) return std::nullopt;
            if (next_claim_.compare_exchange_weak(next, next + 1)) return next;
        }
    }

    // The reader's thread decodes as well: a block it waits for that nobody has taken, or a later
    // one while a lane finishes the block it waits for. It sleeps only when every slot is taken.
    DecodeSlot& next_block() {
        DecodeSlot& slot = *slots_[current_block_ % slots_.size()];
        const std::uint64_t wanted = current_block_ + 1;
        for (std::uint64_t done = slot.done.load(std::memory_order_acquire); done != wanted;
             done = slot.done.load(std::memory_order_acquire)) {
            if (const auto number = claim_block()) {
                decode_block(*handles_[0], *number);
            } else {
                slot.done.wait(done, std::memory_order_acquire);
            }
        }
        return slot;
    }

    void release_current_block() {
        current_ = nullptr;
        block_offset_ = 0;
        ++current_block_;
        claim_limit_.store(current_block_ + slots_.size());
        wake_lanes();
    }

    // Runs in the arena of the first read after opening or rewinding. A single decoder needs no
    // slots: it decodes into the caller's chunk.
    void start_decoders() {
        started_ = true;
        const std::size_t affordable = affordable_slots();
        const std::size_t decoders = ensure_decoders(affordable);
        if (lanes_.size() != decoders - 1) {
            lanes_.clear();
            for (std::size_t i = 1; i < decoders; ++i) lanes_.push_back(std::make_unique<DecodeLane>());
        }
        const std::size_t wanted_slots =
            decoders == 1 ? 0 : std::min(affordable, slots_per_decoder * decoders);
        if (slots_.size() != wanted_slots) {
            slots_.clear();
            held_bytes_ = 0;
            for (std::size_t i = 0; i < wanted_slots; ++i) {
                slots_.push_back(std::make_unique<DecodeSlot>());
                reserve_columns(slots_.back()->block.points, rules_, block_points_);
                held_bytes_ += column_bytes(slots_.back()->block.points);
            }
        }
        if (decoders == 1) return;
        arena_.emplace(tbb::task_arena::attach{});
        claim_limit_.store(slots_.size());
        wake_lanes();
    }

    void wake_lanes() {
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            if (!lanes_[i]->running.exchange(true)) launch_lane(i);
        }
    }

    void launch_lane(std::size_t i) {
        arena_->execute([this, i] { lanes_[i]->task.run([this, i] { run_lane(i); }); });
    }

    // A lane that finds the window full stops; the reader restarts it when it frees a slot. The
    // second look after stopping catches a slot freed in between.
    void run_lane(std::size_t i) {
        DecodeLane& lane = *lanes_[i];
        LazHandle& handle = *handles_[i + 1];
        do {
            while (const auto number = claim_block()) decode_block(handle, *number);
            lane.running.store(false);
        } while (claim_limit_.load() > next_claim_.load() && next_claim_.load() < block_count_ &&
                 !lane.running.exchange(true));
    }

    void stop_decoders() {
        claim_limit_.store(0);
        if (!arena_) return;
        for (auto& lane : lanes_) arena_->execute([&] { lane->task.wait(); });
    }

    std::filesystem::path path_;
    LazDecodeRules rules_;
    std::uint64_t point_count_;
    std::uint64_t block_points_;
    std::uint64_t block_count_;
    bool parallel_;
    std::string format_name_;
    std::string crs_wkt_;
    std::string crs_problem_;
    std::string geotiff_keys_;
    std::uint64_t header_fingerprint_ = 0;
    std::optional<DeclaredBounds> declared_bounds_;
    bool gps_adjusted_;
    std::uint64_t max_decoded_bytes_;
    std::uint64_t held_bytes_ = 0;  // what the slots' columns were given when they were made
    std::vector<std::unique_ptr<LazHandle>> handles_;  // [0] is the reader's own
    bool extra_open_failed_ = false;
    std::optional<tbb::task_arena> arena_;
    std::vector<std::unique_ptr<DecodeLane>> lanes_;  // lane i decodes with handles_[i + 1]
    std::vector<std::unique_ptr<DecodeSlot>> slots_;  // block b goes to slot b % size
    std::atomic<std::uint64_t> next_claim_{0};
    std::atomic<std::uint64_t> claim_limit_{0};
    bool started_ = false;           // false until the first read after opening or rewinding
    DecodeSlot* current_ = nullptr;  // the block being copied out
    std::uint64_t current_block_ = 0;
    std::uint64_t block_offset_ = 0;
    std::uint64_t delivered_ = 0;
};

PointStreamOpenResult fail_open(std::string sentence) {
    return PointStreamOpenResult{nullptr, std::move(sentence)};
}

std::string laz_format_name(const laszip_header_struct& header, bool compressed, const LazDecodeRules& rules,
                            bool colour_8bit) {
    std::string name = std::string(compressed ? "LAZ " : "LAS ") + std::to_string(header.version_major) +
                       "." + std::to_string(header.version_minor) + " point format " +
                       std::to_string(rules.point_format) + " (LASzip)";
    if (rules.has_rgb) name += colour_8bit ? ", 8-bit colour" : ", 16-bit colour";
    return name;
}

PointStreamOpenResult open_laz_file(const std::filesystem::path& path, const PointStreamLimits& limits) {
    std::error_code size_error;
    const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
    if (size_error) return fail_open("cannot determine LAZ file size");
    if (file_size > limits.max_bytes) return fail_open("LAZ file exceeds configured byte limit");
    std::uint32_t chunk_points = 0;
    std::shared_ptr<const laz_detail::PointwiseBody> body;
    std::shared_ptr<const laz_detail::LayeredBody> layered;
    std::uint8_t layout_format = 0;
    std::uint64_t fingerprint = 0;
    {
        std::ifstream stream(path, std::ios::binary);
        if (!stream) return fail_open("cannot open LAZ file");
        LazLayout layout = check_laz_layout(stream, file_size);
        if (!layout.problem.empty()) return fail_open(std::move(layout.problem));
        chunk_points = layout.chunk_points;
        body = laz_detail::pointwise_body(layout);
        layered = laz_detail::layered_body(layout);
        layout_format = layout.point_format;
        fingerprint = las_header_fingerprint(stream, file_size);
    }
    auto handle = std::make_unique<LazHandle>();
    if (!handle->open(path)) return fail_open(handle->error());
    laszip_header_struct* header = nullptr;
    if (laszip_get_header_pointer(handle->raw(), &header) != 0 || header == nullptr) {
        return fail_open("LASzip opened the file but reported no header");
    }
    LazDecodeRules rules;
    const std::uint64_t count = header->extended_number_of_point_records != 0
                                    ? header->extended_number_of_point_records
                                    : header->number_of_point_records;
    rules.point_format = header->point_data_format;
    const double scales[3] = {header->x_scale_factor, header->y_scale_factor, header->z_scale_factor};
    const double offsets[3] = {header->x_offset, header->y_offset, header->z_offset};
    if (count == 0) return fail_open("LAZ file declares no points");
    if (count > limits.max_points) return fail_open("LAZ file exceeds the configured point limit");
    if (rules.point_format > 10) {
        return fail_open("unsupported LAS point data record format " + std::to_string(rules.point_format));
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(scales[axis]) || !std::isfinite(offsets[axis]) || scales[axis] == 0.0) {
            return fail_open("LAZ scale or offset is not usable");
        }
        rules.scale[axis] = scales[axis];
        rules.offset[axis] = offsets[axis];
    }
    rules.coordinates_always_usable = coordinates_always_usable(rules);
    // The own decoder takes the points the file stores; LASzip may present them otherwise (a
    // file of an older format carrying newer fields in its extra bytes), and then decodes them.
    if (layout_format == rules.point_format) {
        if (body != nullptr && body->point_count == count && !handle->decode_with(body))
            return fail_open(handle->error());
        if (layered != nullptr && layered->point_count == count && !handle->decode_with(layered))
            return fail_open(handle->error());
    }
    rules.has_rgb = format_has_rgb(rules.point_format);
    const std::uint64_t chunk_size = chunk_points <= max_parallel_chunk_points ? chunk_points : 0;
    std::string error;
    bool colour_8bit = false;
    if (rules.has_rgb) {
        const bool wide =
            probe_points(*handle, count, chunk_size, "LAZ point data could not be read for the colour probe",
                         error, [](const laz_detail::LazProbePoint& p) {
                             return p.rgb[0] > 255 || p.rgb[1] > 255 || p.rgb[2] > 255;
                         });
        if (!error.empty()) return fail_open(error);
        colour_8bit = !wide && !handle->read_point_buffer_missing();
    }
    rules.colour_scale = colour_8bit ? 1.0f / 255.0f : 1.0f / 65535.0f;
    if (format_has_gps_time(rules.point_format)) {
        rules.has_gps_time =
            probe_points(*handle, count, chunk_size, "LAZ point data could not be read for the time probe",
                         error, [](const laz_detail::LazProbePoint& p) { return !(p.gps_time == 0.0); });
        if (!error.empty()) return fail_open(error);
    }
    std::string crs_problem;
    std::string wkt = laz_crs_wkt(*header, crs_problem);
    if (wkt.empty()) wkt = laz_evlr_wkt(path, file_size, limits.max_header_bytes, crs_problem);
    // Only a source without a readable coordinate system says why it has none.
    if (!wkt.empty()) crs_problem.clear();
    std::string name = laz_format_name(*header, handle->compressed(), rules, colour_8bit);
    const bool adjusted = (header->global_encoding & 1) != 0;
    const std::optional<DeclaredBounds> bounds = usable_declared_bounds(
        {header->min_x, header->min_y, header->min_z}, {header->max_x, header->max_y, header->max_z});
    auto stream =
        std::make_unique<LazPointStream>(path, std::move(handle), rules, count, chunk_size, std::move(name),
                                         std::move(wkt), adjusted, limits.max_decoded_bytes);
    stream->declare_bounds(bounds);
    stream->declare_geotiff_keys(laz_geotiff_keys(*header));
    stream->declare_header_fingerprint(fingerprint);
    stream->declare_crs_problem(std::move(crs_problem));
    return PointStreamOpenResult{std::move(stream), {}};
}

}  // namespace

bool laz_decoder_available() {
    return true;
}

std::uint64_t laz_decoded_bytes_held(const PointStreamSource& stream) {
    const auto* laz = dynamic_cast<const LazPointStream*>(&stream);
    return laz == nullptr ? 0 : laz->decoded_bytes_held();
}

PointStreamOpenResult open_laz_stream(const std::filesystem::path& path, const PointStreamLimits& limits) {
    try {
        return open_laz_file(path, limits);
    } catch (const std::exception& e) {
        return fail_open(std::string("LAZ file could not be opened: ") + e.what());
    } catch (...) {
        return fail_open("LAZ file could not be opened");
    }
}

}  // namespace zavrin::desktop
