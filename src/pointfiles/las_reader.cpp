/*
 * Opens uncompressed LAS files and turns their fixed-length records into point chunks. Opening
 * checks the header against the limits and the file's size, samples records to settle how colour
 * and GPS time are to be read, gathers the coordinate-system text, and leaves the stream at the
 * first point. From there points are taken in file order through one stream and a running count,
 * or out of order in blocks through streams opened for the purpose. Both ways end in the same
 * record decoder and the same digest, which is a sum, so the pieces may be added up in any order.
 */
#include "pointfiles/las_reader.hpp"

#include "platform/byte_order.hpp"
#include "platform/parallel_work.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/las_header_fingerprint.hpp"
#include "pointfiles/point_blocks.hpp"
#include "pointfiles/point_file_reader.hpp"
#include "pointfiles/record_digest.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t record_block_bytes = 4'194'304;
// The blocks a LAS file is read in when its points are wanted out of order: the size of a LAZ
// writer's usual chunk, so that a first view of every block's head is as thin as a LAZ file's.
constexpr std::uint64_t las_block_points = 50'000;

// The product is taken in 64 bits, so large files do not wrap. With points at 375 and 30-byte
// records, record 2 starts at 375 + 2 * 30 = 435.
std::uint64_t record_offset(const LasHeader& header, std::uint64_t index) {
    return header.offset_to_point_data + index * header.point_record_length;
}

// Reads up to count records starting at record first; returns how many arrived whole.
std::uint64_t read_records(std::ifstream& stream, const LasHeader& header, std::uint64_t first,
                           std::uint64_t count, std::vector<unsigned char>& buffer) {
    // An earlier read that met the end of the file leaves failbit set, and seekg does nothing
    // while it is set.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(record_offset(header, first)));
    buffer.resize(count * header.point_record_length);
    stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    // The division drops a record cut short by the end of the file: 100 bytes of 34-byte records
    // count as 2. The buffer keeps its full size, so callers must stop at the returned count. The
    // record length must not be zero.
    return static_cast<std::uint64_t>(stream.gcount()) / header.point_record_length;
}

// Walks the spread sample of records until visit returns true (found) or the sample ends.
template <typename Visit>
bool probe_records(std::ifstream& stream, const LasHeader& header, Visit visit) {
    std::vector<unsigned char> buffer;
    // Alignment 1 lets a run start at any record, since fixed-length records cost the same to
    // reach anywhere.
    for (const ProbeWindow& window : probe_sample_windows(header.point_count, 1)) {
        const std::uint64_t arrived = read_records(stream, header, window.first, window.count, buffer);
        for (std::uint64_t i = 0; i < arrived; ++i) {
            if (visit(buffer.data() + i * header.point_record_length)) return true;
        }
        // A short read ends the sample as "not found", after the records that did arrive have been
        // visited.
        if (arrived < window.count) return false;
    }
    return false;
}

// Looks for a channel above 255 and calls the colour 8-bit when the sample has none, so a file
// whose sampled colours are all black also counts as 8-bit. The caller must first make sure the
// format has colour, because an rgb_offset of 0 would read the coordinates instead.
bool probe_las_colour_is_8bit(std::ifstream& stream, const LasHeader& header) {
    const std::uint64_t at = header.layout.rgb_offset;
    return !probe_records(stream, header, [at](const unsigned char* record) {
        return platform::load_le<std::uint16_t>(record + at) > 255 ||
               platform::load_le<std::uint16_t>(record + at + 2) > 255 ||
               platform::load_le<std::uint16_t>(record + at + 4) > 255;
    });
}

// Time counts as present once one sampled record has a time other than zero. Negative zero
// compares equal to 0.0 and does not count, while a NaN does, because the comparison is negated.
bool probe_las_gps_time(std::ifstream& stream, const LasHeader& header) {
    const std::uint64_t at = header.layout.gps_time_offset;
    return probe_records(stream, header, [at](const unsigned char* record) {
        return !(platform::load_le<double>(record + at) == 0.0);
    });
}

// The coordinate-system records among the variable-length records: the WKT and the GeoTIFF keys.
void read_las_crs_records(std::ifstream& stream, LasHeader& header, std::uint64_t max_header_bytes) {
    // Equal offsets mean there is no gap, which is no problem to report. The test also keeps the
    // unsigned subtraction below from wrapping.
    if (header.offset_to_point_data <= header.header_size) return;
    const std::uint64_t gap_size = header.offset_to_point_data - header.header_size;
    // The size comes from the file's header and may reach almost 4 GiB, so it is held to the limit
    // before anything is allocated. Going over it costs the file its coordinate system here, not
    // its points.
    if (gap_size > max_header_bytes) {
        header.crs_problem = "the records before its points take more than the " +
                             byte_limit_text(max_header_bytes) + " this version reads";
        return;
    }
    std::vector<unsigned char> gap(gap_size);
    stream.clear();
    stream.seekg(header.header_size);
    stream.read(reinterpret_cast<char*>(gap.data()), static_cast<std::streamsize>(gap_size));
    if (static_cast<std::uint64_t>(stream.gcount()) != gap_size) {
        header.crs_problem = "the records before its points could not be read from the file";
        return;
    }
    header.crs_wkt = find_las_wkt(gap.data(), gap.size());
    header.geotiff_keys = find_las_geotiff_keys(gap.data(), gap.size());
}

// Names the colour depth the probe settled on, which the point format number alone does not tell.
std::string las_format_name(const LasHeader& header, bool colour_8bit) {
    std::string name = "LAS " + std::to_string(header.version_major) + "." +
                       std::to_string(header.version_minor) + " point format " +
                       std::to_string(header.point_format);
    if (header.layout.rgb_offset != 0) name += colour_8bit ? ", 8-bit colour" : ", 16-bit colour";
    return name;
}

// The sequential side keeps its place in stream_ and delivered_, which must move together:
// read_points never seeks, so whatever moves the stream has to go through rewind. Block decoding
// leaves stream_ alone. Point numbers in the interface count from this reader's start, and first_
// turns them into the file's record numbers.
class LasPointStream final : public PointFileReader, public PointBlockSource {
public:
    // Reads header.point_count records from record `first` of the file.
    LasPointStream(std::filesystem::path path, PointStreamLimits limits, LasHeader header,
                   std::unique_ptr<std::ifstream> stream, bool colour_8bit, std::uint64_t first = 0)
        : PointFileReader("LAS"),
          path_(std::move(path)),
          limits_(limits),
          header_(std::move(header)),
          stream_(std::move(stream)),
          first_(first),
          colour_8bit_(colour_8bit),
          colour_scale_(colour_8bit ? 1.0f / 255.0f : 1.0f / 65535.0f),
          format_name_(las_format_name(header_, colour_8bit)) {}

    // For a reader made by split this is the size of its range, not of the file.
    std::uint64_t point_count() const override { return header_.point_count; }
    bool has_intensity() const override { return true; }
    bool has_rgb() const override { return header_.layout.rgb_offset != 0; }
    bool has_classification() const override { return true; }
    bool has_returns() const override { return true; }
    // Follows the probe rather than the format: a format with a time field whose sampled times are
    // all zero reports no GPS time.
    bool has_gps_time() const override { return header_.gps_time_present; }
    bool gps_time_is_adjusted() const override { return header_.gps_time_adjusted; }
    const std::string& format_name() const override { return format_name_; }
    const std::filesystem::path& path() const override { return path_; }
    const std::string& crs_wkt() const override { return header_.crs_wkt; }
    const std::string& geotiff_keys() const override { return header_.geotiff_keys; }
    const std::string& crs_problem() const override { return header_.crs_problem; }
    std::optional<Vec3d> coordinate_offset() const override {
        return Vec3d{header_.offset[0], header_.offset[1], header_.offset[2]};
    }
    std::uint64_t header_fingerprint() const override { return header_.fingerprint; }
    std::optional<DeclaredBounds> declared_bounds() const override { return header_.declared_bounds; }
    std::optional<CoordinateGrid> coordinate_grid() const override {
        return CoordinateGrid{{header_.scale[0], header_.scale[1], header_.scale[2]},
                              {header_.offset[0], header_.offset[1], header_.offset[2]}};
    }
    std::optional<std::uint16_t> colour_full_scale() const override {
        if (!has_rgb()) return std::nullopt;
        return colour_8bit_ ? std::uint16_t{255} : std::uint16_t{65535};
    }

    bool rewind() override {
        // Reading into the end of the file sets failbit, which would make the seek fail, so the
        // flags go first. The count and the stored error are reset only once the seek has worked.
        stream_->clear();
        stream_->seekg(static_cast<std::streamoff>(record_offset(header_, first_)));
        if (!*stream_) return fail("cannot rewind LAS file");
        delivered_ = 0;
        error_.clear();
        return true;
    }

    // Fixed-length records: each range opens the file again and starts at its first record.
    std::vector<std::unique_ptr<PointStreamSource>> split(std::size_t parts) const override {
        std::vector<std::unique_ptr<PointStreamSource>> readers;
        const std::uint64_t total = header_.point_count;
        // With at least as many points as parts, no range is empty. An empty list tells the caller
        // that there was no split.
        if (parts == 0 || total < parts) return readers;
        for (std::size_t k = 0; k < parts; ++k) {
            // Each end is computed just as the next begin, so the ranges meet without gap or
            // overlap. Ten points in three parts give 0 to 3, 3 to 6 and 6 to 10.
            const std::uint64_t begin = total * k / parts;
            const std::uint64_t end = total * (k + 1) / parts;
            auto stream = std::make_unique<std::ifstream>(path_, std::ios::binary);
            if (!stream->is_open()) return {};
            // The copy keeps the whole file's fingerprint, scales and coordinate system; only the
            // point count is narrowed. The declared bounds also stay those of the file.
            LasHeader range = header_;
            range.point_count = end - begin;
            auto reader = std::make_unique<LasPointStream>(path_, limits_, std::move(range),
                                                           std::move(stream), colour_8bit_, first_ + begin);
            // A new stream stands at byte 0, so rewind is what takes it to the range's first
            // record. One failure drops the readers already made rather than return a partial set.
            if (!reader->rewind()) return {};
            readers.push_back(std::move(reader));
        }
        return readers;
    }

    std::uint64_t block_points() const override { return las_block_points; }
    std::uint64_t block_count() const override {
        // Rounds up so that a short last block counts: 120,000 points make 3 blocks, the last of
        // 20,000, and no points make none.
        return (header_.point_count + las_block_points - 1) / las_block_points;
    }

    // Each decoder opens the file for itself: records have a fixed length, so a block starts
    // wherever its first record is.
    bool decode_blocks(const std::vector<std::uint64_t>& blocks, const BlockSink& deliver,
                       std::uint64_t head_points) override {
        if (!error_.empty()) return false;
        // Whatever happens below, the next read_chunk starts from the first point only after a
        // rewind.
        delivered_ = header_.point_count;
        // Every number is checked before any decoding starts, so a bad one delivers nothing. This
        // also guarantees that point_count - first below does not wrap.
        for (std::uint64_t block : blocks) {
            if (block >= block_count()) return fail("LAS block number is beyond the file's points");
        }
        const std::size_t decoders = std::min(block_decoder_threads_here(), blocks.size());
        // The shared counter hands each entry of the list to one decoder, so blocks may finish in
        // another order than listed. No lock is held around deliver, which therefore has to cope
        // with calls from several decoders at once.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::mutex failure_lock;
        std::string failure;
        const auto run = [&](std::size_t) {
            std::ifstream stream(path_, std::ios::binary);
            std::vector<unsigned char> records;
            PointChunk points;
            for (std::size_t k = next++; k < blocks.size() && !stop.load(); k = next++) {
                const std::uint64_t first = blocks[k] * las_block_points;
                // The smallest of three bounds: a full block, what is left of the points, and the
                // head asked for. In block 2 of 120,000 points, first is 100,000 and at most
                // 20,000 remain.
                const std::uint64_t count =
                    std::min({las_block_points, header_.point_count - first, head_points});
                const char* problem = stream.is_open() ? read_block(stream, first, count, records, points)
                                                       : "cannot open LAS file";
                if (problem == nullptr && deliver(blocks[k], first, points)) continue;
                // Reached on a read failure or when deliver returns false. The other decoders see
                // the flag before their next block, so blocks already under way may still be
                // delivered.
                stop = true;
                if (problem != nullptr) {
                    const std::lock_guard lock(failure_lock);
                    // The first failure to get here is kept, and later ones are dropped.
                    if (failure.empty()) failure = problem;
                }
            }
        };
        try {
            platform::parallel_each(decoders, run);
        } catch (const std::bad_alloc&) {
            return fail_allocation();
        } catch (const std::exception& e) {
            return fail(std::string("LAS point data could not be read: ") + e.what());
        }
        if (!failure.empty()) return fail(std::move(failure));
        // If deliver stopped the run, this returns false without calling fail, which sets a
        // refusal by the caller apart from a read error.
        return !stop.load();
    }

private:
    // Points [first, first + count) of this reader into points, without the time column a
    // resident cloud does not keep; null when they arrived whole, else the failure sentence.
    const char* read_block(std::ifstream& stream, std::uint64_t first, std::uint64_t count,
                           std::vector<unsigned char>& records, PointChunk& points) const {
        points.clear();
        points.positions.reserve(count);
        points.intensities.reserve(count);
        points.classes.reserve(count);
        points.returns.reserve(count);
        if (has_rgb()) points.colours.reserve(count);
        const std::uint64_t arrived = read_records(stream, header_, first_ + first, count, records);
        // The records that arrived are decoded even when the read was short, so a bad coordinate
        // among them is reported ahead of the truncation.
        if (const char* problem = decode_records(records.data(), std::min(arrived, count), false, points))
            return problem;
        points.record_digest = records_digest(records.data(), std::min(arrived, count), first_ + first);
        if (arrived < count)
            return stream.bad() ? "I/O failure while reading LAS" : "LAS point data is truncated";
        return nullptr;
    }

    bool read_points(PointChunk& chunk, std::uint64_t max_points) override {
        // Returning true with nothing added marks the end of the points. It is also what
        // decode_blocks brings about by setting delivered_ to the full count.
        if (delivered_ >= header_.point_count) return true;
        const std::uint64_t n = std::min(header_.point_count - delivered_, max_points);
        if (!reserve_chunk(chunk, n)) return false;
        const std::uint64_t length = header_.point_record_length;
        // Bounds the raw buffer however many points are asked for: 34-byte records go 123,361 to a
        // read, and a larger request takes several rounds.
        const std::uint64_t per_block = std::max<std::uint64_t>(1, record_block_bytes / length);
        std::uint64_t left = n;
        while (left > 0) {
            const std::uint64_t rows = std::min(left, per_block);
            buffer_.resize(rows * length);
            stream_->read(reinterpret_cast<char*>(buffer_.data()),
                          static_cast<std::streamsize>(rows * length));
            const std::uint64_t arrived = static_cast<std::uint64_t>(stream_->gcount()) / length;
            if (const char* problem =
                    decode_records(buffer_.data(), std::min(arrived, rows), header_.gps_time_present, chunk))
                return fail(problem);
            // n - left is what this call has already read, since delivered_ moves only after the
            // loop. Adding first_ gives the record's place in the file, so the digests of split
            // readers add up to that of one reader over the same records.
            chunk.record_digest +=
                records_digest(buffer_.data(), std::min(arrived, rows), first_ + delivered_ + (n - left));
            if (arrived < rows) {
                return fail(stream_->bad() ? "I/O failure while reading LAS" : "LAS point data is truncated");
            }
            left -= rows;
        }
        // Left unchanged on the failures above although the stream has moved on, so reading can
        // resume only after a rewind.
        delivered_ += n;
        return true;
    }

    // The digest of count records from the file's record `place` on.
    std::uint64_t records_digest(const unsigned char* records, std::uint64_t count,
                                 std::uint64_t place) const {
        const std::uint64_t length = header_.point_record_length;
        std::uint64_t digest = 0;
        for (std::uint64_t i = 0; i < count; ++i)
            digest += las_record_term(place + i, records + i * length, length, header_.point_format);
        return digest;
    }

    // Appends count records to chunk, their times too when with_times; null when every record
    // was fine, else the failure sentence.
    const char* decode_records(const unsigned char* records, std::uint64_t count, bool with_times,
                               PointChunk& chunk) const {
        const std::uint64_t length = header_.point_record_length;
        const bool extended = header_.layout.extended;
        const std::uint64_t rgb_at = header_.layout.rgb_offset;
        const bool gps = with_times && header_.gps_time_present;
        const std::uint64_t gps_at = header_.layout.gps_time_offset;
        for (std::uint64_t i = 0; i < count; ++i) {
            const unsigned char* record = records + i * length;
            // The stored 32-bit integers are scaled in double precision: 123,456 with scale 0.01
            // and offset 1,000 becomes 2,234.56.
            const Vec3d position{
                platform::load_le<std::int32_t>(record) * header_.scale[0] + header_.offset[0],
                platform::load_le<std::int32_t>(record + 4) * header_.scale[1] + header_.offset[1],
                platform::load_le<std::int32_t>(record + 8) * header_.scale[2] + header_.offset[2]};
            // Stops at the first bad point. The points before it stay in the chunk, so a chunk
            // must not be used after a failure sentence.
            if (const char* problem =
                    check_point_coordinates(position, "LAS coordinates must be finite",
                                            "LAS coordinates exceed the render-safe coordinate limit")) {
                return problem;
            }
            chunk.positions.push_back(position);
            // The raw value from 0 to 65,535, not scaled to 1; a float holds all of these exactly.
            chunk.intensities.push_back(static_cast<float>(platform::load_le<std::uint16_t>(record + 12)));
            if (extended) {
                chunk.returns.push_back(record[14]);
                chunk.classes.push_back(record[16]);
            } else {
                // Brings the older byte to the extended layout so that consumers need one rule.
                // Return 1 of 2 is 0x11 here and becomes 0x21.
                chunk.returns.push_back(las_legacy_returns(record[14]));
                // The older formats keep flags in the top three bits of this byte, so 0x22 is
                // class 2 with a flag set.
                chunk.classes.push_back(record[15] & 0x1F);
            }
            if (rgb_at != 0) {
                // The clamp matters when the probe chose 8-bit and a record outside its sample
                // holds more: 510 / 255 would give 2.0 and is held at 1.0.
                chunk.colours.push_back(Vec3f{
                    std::min(1.0f, platform::load_le<std::uint16_t>(record + rgb_at) * colour_scale_),
                    std::min(1.0f, platform::load_le<std::uint16_t>(record + rgb_at + 2) * colour_scale_),
                    std::min(1.0f, platform::load_le<std::uint16_t>(record + rgb_at + 4) * colour_scale_)});
            }
            if (gps) chunk.gps_times.push_back(platform::load_le<double>(record + gps_at));
        }
        return nullptr;
    }

    std::filesystem::path path_;
    PointStreamLimits limits_;
    // Must stay declared before format_name_: members are initialised in declaration order, and
    // the name is built from this one after the constructor's parameter has been moved from.
    LasHeader header_;
    std::unique_ptr<std::ifstream> stream_;
    std::uint64_t first_;  // the file's record this reader starts at
    bool colour_8bit_;
    float colour_scale_;
    std::string format_name_;
    std::vector<unsigned char> buffer_;
    std::uint64_t delivered_ = 0;
};

// The order of the steps matters. Limits and sizes are checked before the probes seek by the
// header's values, and the final seek comes after everything that moves the stream. A refusal
// returns a result with an error and no stream.
PointStreamOpenResult open_las_file(const std::filesystem::path& path, const PointStreamLimits& limits) {
    PointStreamOpenResult result;
    auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!stream->is_open()) {
        result.error = "cannot open LAS file";
        return result;
    }
    std::error_code size_error;
    const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
    if (size_error) {
        result.error = "cannot determine LAS file size";
        return result;
    }
    if (file_size > limits.max_bytes) {
        result.error = "LAS file exceeds configured byte limit";
        return result;
    }
    unsigned char bytes[las_header_read_bytes];
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, las_header_read_bytes));
    stream->read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(wanted));
    // wanted is never more than the file size, so a short count means that the file shrank or the
    // read failed. A file under 1,024 bytes is not refused for that here.
    if (static_cast<std::size_t>(stream->gcount()) != wanted) {
        result.error = "LAS header is truncated";
        return result;
    }
    LasHeader header;
    if (!parse_las_header(bytes, wanted, header, result.error)) return result;
    if (header.point_count > limits.max_points) {
        result.error = "LAS point count exceeds configured point limit";
        return result;
    }
    std::uint64_t data_bytes = 0;
    std::uint64_t needed = 0;
    // Both steps are checked for overflow, since a wrapped total could come out small and pass the
    // size test. Bytes after the last point are allowed, as extended records may lie there.
    if (__builtin_mul_overflow(header.point_count, std::uint64_t{header.point_record_length}, &data_bytes) ||
        __builtin_add_overflow(data_bytes, std::uint64_t{header.offset_to_point_data}, &needed) ||
        file_size < needed) {
        result.error = "LAS point data is shorter than its own header declares";
        return result;
    }
    bool colour_8bit = false;
    if (header.layout.rgb_offset != 0) colour_8bit = probe_las_colour_is_8bit(*stream, header);
    if (header.layout.has_gps_time) header.gps_time_present = probe_las_gps_time(*stream, header);
    read_las_crs_records(*stream, header, limits.max_header_bytes);
    header.fingerprint = las_header_fingerprint(*stream, file_size);
    // The extended records are searched only when the records before the points gave no WKT. They
    // may not begin before needed, the end of the point data.
    if (header.crs_wkt.empty() && header.version_minor == 4) {
        // Some writers keep the coordinate system in an extended record after the points.
        std::string problem;
        header.crs_wkt = read_las_evlr_wkt(*stream, file_size, needed, header.evlr_start, header.evlr_count,
                                           limits.max_header_bytes, &problem);
        // A problem found before the points takes precedence over one from the extended records.
        if (header.crs_problem.empty()) header.crs_problem = std::move(problem);
    }
    // WKT from either place settles the matter, so a problem met on the way is no longer reported.
    if (!header.crs_wkt.empty()) header.crs_problem.clear();
    // The probes and record searches have moved the stream and may have left it failed. The new
    // reader starts with a delivered count of 0 and does not seek, so the stream must stand at the
    // first point.
    stream->clear();
    stream->seekg(header.offset_to_point_data);
    if (!*stream) {
        result.error = "cannot seek to LAS point data";
        return result;
    }
    result.stream =
        std::make_unique<LasPointStream>(path, limits, std::move(header), std::move(stream), colour_8bit);
    return result;
}

}  // namespace

// Keeps exceptions from reaching the caller: a failed allocation, for instance, becomes a result
// with a null stream and an error text.
PointStreamOpenResult open_las_stream(const std::filesystem::path& path, const PointStreamLimits& limits) {
    try {
        return open_las_file(path, limits);
    } catch (const std::exception& e) {
        return PointStreamOpenResult{nullptr, std::string("failed to open LAS: ") + e.what()};
    } catch (...) {
        return PointStreamOpenResult{nullptr, "failed to open LAS: unexpected error"};
    }
}

}  // namespace zavrin::desktop
