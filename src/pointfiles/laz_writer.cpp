// The LASzip side of the LAS/LAZ writer. laszip_api.h pulls `using namespace std` into whatever
// includes it, so it stays in this one source file.
#include "platform/byte_order.hpp"
#include "platform/staged_file.hpp"
#include "platform/usable_cpus.hpp"
#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/laszip_object.hpp"
#include "pointfiles/laz_chunk_table_encoder.hpp"
#include "pointfiles/laz_point14_encoder.hpp"

#include <laszip/laszip_api.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr laszip_U32 kLaszipFloatAttribute = 8;  // LASzip's attribute type code of a 32-bit float
// Points between requests to start writing the finished part of the file to the disk: the disk
// works while the next points are compressed, and the final sync waits for the last stretch
// only.
constexpr std::size_t kWritebackPoints = std::size_t{1} << 20;
// Points per chunk: LASzip's default, so that a file compressed a chunk at a time is the one its
// own writer makes of the same points.
constexpr std::size_t kChunkPoints = 50'000;
// Chunks between writeback requests, about kWritebackPoints points.
constexpr std::size_t kWritebackChunks = kWritebackPoints / kChunkPoints;
// Bytes LASzip places in front of the first chunk: where the chunk table starts.
constexpr std::size_t kTablePointerBytes = 8;

void set_text(laszip_CHAR* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(std::strlen(text), width));
}

void fill_header(laszip_header_struct& header, const LasExportPlan& plan, std::uint64_t point_count,
                 const char* generating_software) {
    header.version_major = 1;
    header.version_minor = 4;
    header.header_size = 375;
    header.offset_to_point_data = 375;  // LASzip adds the records it places in front of the points
    header.global_encoding = plan.global_encoding;
    set_text(header.system_identifier, sizeof(header.system_identifier), las_system_identifier);
    set_text(header.generating_software, sizeof(header.generating_software), generating_software);
    header.point_data_format = plan.point_format;
    header.point_data_record_length = plan.record_length;
    header.number_of_point_records = 0;
    std::fill(std::begin(header.number_of_points_by_return), std::end(header.number_of_points_by_return), 0u);
    header.extended_number_of_point_records = point_count;
    std::copy(plan.points_by_return.begin(), plan.points_by_return.end(),
              header.extended_number_of_points_by_return);
    header.x_scale_factor = header.y_scale_factor = header.z_scale_factor = las_scale;
    header.x_offset = plan.offset[0];
    header.y_offset = plan.offset[1];
    header.z_offset = plan.offset[2];
    header.min_x = plan.minimum[0];
    header.max_x = plan.maximum[0];
    header.min_y = plan.minimum[1];
    header.max_y = plan.maximum[1];
    header.min_z = plan.minimum[2];
    header.max_z = plan.maximum[2];
}

std::string declare_records(laszip_POINTER writer, const LasExportPlan& plan,
                            std::span<const ExtraAttribute> extra_attributes) {
    const std::string& payload = plan.wkt;  // the terminating zero is part of the record
    if (payload.size() + 1 > 65'535 ||
        laszip_add_vlr(writer, "LASF_Projection", 2112, static_cast<laszip_U16>(payload.size() + 1),
                       "OGC Coordinate System WKT",
                       reinterpret_cast<const laszip_U8*>(payload.c_str())) != 0) {
        return "could not attach the CRS record";
    }
    for (const ExtraAttribute& attribute : extra_attributes) {
        if (laszip_add_attribute(writer, kLaszipFloatAttribute, attribute.name.c_str(),
                                 attribute.description.c_str(), 1.0, 0.0) != 0) {
            return "could not declare the extra attributes";
        }
    }
    if (laszip_preserve_generating_software(writer, 1) != 0 ||
        laszip_request_native_extension(writer, 1) != 0) {
        return "could not create the LASzip writer";
    }
    return {};
}

// The fields every point of the file shares, set once: LASzip keeps its point record between
// writes, so only what changes from point to point is stored for each one.
void set_shared_fields(laszip_point_struct& point, const LasExportInput& in, const LasExportPlan& plan) {
    point.extended_point_type = 1;
    point.extended_number_of_returns = plan.number_of_returns;
    point.number_of_returns = std::min<std::uint8_t>(plan.number_of_returns, 7);
    point.intensity = 0;
    point.extended_classification = 0;
    point.classification = 0;
    point.point_source_ID = 0;
    point.gps_time = 0.0;
    if (in.flags.empty()) {
        point.extended_return_number = 1;
        point.return_number = 1;
    }
}

bool extra_bytes_fit(const laszip_point_struct& point, const LasExportInput& in) {
    if (in.extra_attributes.empty()) return true;
    const std::size_t needed = 4 * in.extra_attributes.size();
    return point.extra_bytes != nullptr && point.num_extra_bytes >= 0 &&
           static_cast<std::size_t>(point.num_extra_bytes) >= needed;
}

// Coordinates are quantised here rather than through laszip_set_coordinates: the same rounding,
// without a library call per point.
bool write_point(laszip_POINTER writer, laszip_point_struct& point, const LasExportInput& in,
                 const LasExportPlan& plan, std::size_t i) {
    const Vec3d& p = in.points[i];
    point.X = las_quantise(p[0], plan.offset[0]);
    point.Y = las_quantise(p[1], plan.offset[1]);
    point.Z = las_quantise(p[2], plan.offset[2]);
    if (!in.intensities.empty()) point.intensity = static_cast<laszip_U16>(in.intensities[i] * 257);
    if (!in.flags.empty()) {
        const std::uint8_t return_number = las_return_number(in.flags, i);
        point.extended_return_number = return_number;
        point.return_number = std::min<std::uint8_t>(return_number, 7);
    }
    if (!in.classes.empty()) {
        const std::uint8_t cls = in.classes[i];
        point.extended_classification = cls;
        point.classification = cls < 32 ? cls : 0;
    }
    if (!in.point_source_ids.empty()) point.point_source_ID = in.point_source_ids[i];
    if (!in.gps_times.empty()) point.gps_time = in.gps_times[i];
    if (plan.point_format == 7) {
        for (int c = 0; c < 3; ++c)
            point.rgb[c] = static_cast<laszip_U16>(rounded_colour_byte(in.colours[i][c]) * 257);
    }
    for (std::size_t a = 0; a < in.extra_attributes.size(); ++a) {
        std::memcpy(point.extra_bytes + 4 * a, &in.extra_attributes[a].values[i], 4);
    }
    return laszip_write_point(writer) == 0;
}

// Points [first, first + count) handed to an opened writer.
bool write_points(laszip_POINTER writer, const LasExportInput& in, const LasExportPlan& plan,
                  std::size_t first, std::size_t count) {
    laszip_point_struct* point = nullptr;
    if (laszip_get_point_pointer(writer, &point) != 0 || point == nullptr || !extra_bytes_fit(*point, in))
        return false;
    set_shared_fields(*point, in, plan);
    for (std::size_t i = first; i < first + count; ++i) {
        if (!write_point(writer, *point, in, plan, i)) return false;
    }
    return true;
}

// The header and records LASzip writes in front of the points of the whole file, made by a writer
// of its own that is given no points.
std::optional<std::string> file_head(const LasExportInput& in, const LasExportPlan& plan) {
    LaszipObject handle;
    laszip_POINTER writer = handle.get();
    if (!prepare_las14_writer(writer, plan, in.points.size(), in.extra_attributes).empty())
        return std::nullopt;
    std::ostringstream stream(std::ios::binary);
    if (laszip_open_writer_stream(writer, stream, 1, 0) != 0) return std::nullopt;
    std::string head = stream.str();
    laszip_close_writer(writer);  // what it adds to the stream after the head is not used
    if (head.size() < las_header_size + kTablePointerBytes) return std::nullopt;
    head.resize(head.size() - kTablePointerBytes);
    const auto point_data =
        platform::load_le<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(head.data()) + 96);
    if (point_data != head.size()) return std::nullopt;
    return head;
}

// Threads that may compress at once: what the caller asked for, else what its task arena and the
// process's CPU limits allow; never more than there are chunks.
std::size_t compressing_threads(unsigned asked, std::size_t chunks) {
    std::size_t threads = asked;
    if (threads == 0) {
        threads = std::min<std::size_t>(
            platform::usable_cpu_count(),
            static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
    }
    return std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(chunks, 1));
}

// Appends the chunks to the file in order as they are compressed, keeping each one's size for
// the table. Compression runs on `threads` threads with a few chunks in flight per thread.
class ChunkStitcher {
public:
    using Chunk = std::vector<std::uint8_t>;

    ChunkStitcher(const LasExportInput& in, const LasExportPlan& plan, platform::StagedFile& file)
        : in_(in), plan_(plan), file_(file), chunks_((in.points.size() + kChunkPoints - 1) / kChunkPoints) {}

    std::size_t chunk_count() const { return chunks_; }
    const std::vector<std::uint32_t>& sizes() const { return sizes_; }
    std::uint64_t body_bytes() const { return body_bytes_; }

    bool run(std::size_t threads) {
        if (threads <= 1) {
            for (std::size_t c = 0; c < chunks_ && ok_; ++c) append(compress(c));
            return ok_;
        }
        // The caller's arena is used as it is when it allows no more threads than wanted.
        if (tbb::this_task_arena::max_concurrency() <= static_cast<int>(threads)) {
            compress_in_parallel(threads);
        } else {
            tbb::task_arena arena(static_cast<int>(threads));
            arena.execute([&] { compress_in_parallel(threads); });
        }
        return ok_;
    }

private:
    // Chunks handed out in order, compressed on any thread, appended in order. Four per thread
    // may be in flight (each holds its coded bytes): a thread on a core that other work
    // slows down then holds back neither the other threads nor the file.
    void compress_in_parallel(std::size_t threads) {
        std::size_t next = 0;
        const auto hand_out = tbb::make_filter<void, std::size_t>(
            tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) -> std::size_t {
                if (next == chunks_ || !ok_) control.stop();
                return next++;
            });
        const auto compress_one = tbb::make_filter<std::size_t, Chunk>(
            tbb::filter_mode::parallel, [this](std::size_t c) { return compress(c); });
        const auto place = tbb::make_filter<Chunk, void>(tbb::filter_mode::serial_in_order,
                                                         [this](Chunk chunk) { append(std::move(chunk)); });
        tbb::parallel_pipeline(4 * threads, hand_out & compress_one & place);
    }

    Chunk compress(std::size_t c) {
        const std::size_t first = c * kChunkPoints;
        Chunk chunk = take_room();
        encode_laz_point14_chunk(in_, plan_, first, std::min(kChunkPoints, in_.points.size() - first), chunk);
        return chunk;
    }

    void append(Chunk chunk) {
        if (!ok_) return;
        ok_ = chunk.size() <= 0xFFFFFFFFu && file_.append(chunk.data(), chunk.size());
        if (!ok_) return;
        sizes_.push_back(static_cast<std::uint32_t>(chunk.size()));
        body_bytes_ += chunk.size();
        if (sizes_.size() % kWritebackChunks == 0) file_.start_writeback();
        give_back(std::move(chunk));
    }

    // A chunk is coded into the memory of one already written: fresh memory for every chunk
    // would be mapped and faulted in anew each time.
    Chunk take_room() {
        const std::lock_guard lock(spare_mutex_);
        if (spare_.empty()) return {};
        Chunk room = std::move(spare_.back());
        spare_.pop_back();
        return room;
    }

    void give_back(Chunk&& bytes) {
        const std::lock_guard lock(spare_mutex_);
        spare_.push_back(std::move(bytes));
    }

    const LasExportInput& in_;
    const LasExportPlan& plan_;
    platform::StagedFile& file_;
    std::size_t chunks_;
    std::vector<std::uint32_t> sizes_;
    std::uint64_t body_bytes_ = 0;
    std::atomic<bool> ok_{true};  // read by the stage that hands out chunks
    std::mutex spare_mutex_;
    std::vector<Chunk> spare_;
};

bool stitch_laz_file(const std::filesystem::path& path, const LasExportInput& in, const LasExportPlan& plan,
                     unsigned threads) {
    // Our encoder codes the items of point formats 6 and 7 only, the formats our plans choose.
    if (plan.point_format != 6 && plan.point_format != 7) return false;
    const std::optional<std::string> head = file_head(in, plan);
    if (!head) return false;
    platform::StagedFile file;
    const std::uint8_t no_table_yet[kTablePointerBytes] = {};
    if (!file.open(path) || !file.append(head->data(), head->size()) ||
        !file.append(no_table_yet, sizeof no_table_yet)) {
        return false;
    }
    ChunkStitcher stitcher(in, plan, file);
    if (!stitcher.run(compressing_threads(threads, stitcher.chunk_count()))) return false;
    std::uint8_t table_at[kTablePointerBytes];
    platform::store_le<std::uint64_t>(table_at, head->size() + kTablePointerBytes + stitcher.body_bytes());
    const std::vector<std::uint8_t> table = encode_laz_chunk_table(stitcher.sizes());
    return file.append(table) && file.write_at(head->size(), table_at) && file.commit();
}

}  // namespace

std::string prepare_las14_writer(void* handle, const LasExportPlan& plan, std::uint64_t point_count,
                                 std::span<const ExtraAttribute> extra_attributes,
                                 const char* generating_software) {
    laszip_POINTER writer = handle;
    laszip_header_struct* header = nullptr;
    if (writer == nullptr) {
        return "could not create the LASzip writer";
    }
    if (laszip_get_header_pointer(writer, &header) != 0 || header == nullptr) {
        return "LASzip returned no header";
    }
    fill_header(*header, plan, point_count, generating_software);
    return declare_records(writer, plan, extra_attributes);
}

bool write_laszip_file(const std::filesystem::path& path, const LasExportInput& in, const LasExportPlan& plan,
                       bool compress) {
    LaszipObject handle;
    laszip_POINTER writer = handle.get();
    if (!prepare_las14_writer(writer, plan, in.points.size(), in.extra_attributes).empty()) return false;

    platform::StagedFile file;
    if (!file.open(path)) return false;
    if (laszip_open_writer(writer, file.temporary_path().c_str(), compress ? 1 : 0) != 0) return false;
    bool ok = true;
    std::size_t first = 0;
    do {
        const std::size_t count = std::min(kWritebackPoints, in.points.size() - first);
        ok = write_points(writer, in, plan, first, count);
        first += count;
        if (ok && count == kWritebackPoints) file.start_writeback();
    } while (ok && first < in.points.size());
    const bool closed = laszip_close_writer(writer) == 0;
    return ok && closed && file.commit();
}

bool write_laz_file_in_chunks(const std::filesystem::path& path, const LasExportInput& in,
                              const LasExportPlan& plan, unsigned threads) {
    try {
        return stitch_laz_file(path, in, plan, threads);
    } catch (...) {
        return false;  // a chunk that could not be held in memory; the staged file is dropped
    }
}

}  // namespace zavrin::desktop
