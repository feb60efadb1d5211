// The LAS/LAZ branch of the viewer export, through LASzip. laszip_api.h pulls `using namespace
// std` into whatever includes it, so it stays in this one source file.
#include "cloud_edit/export_source_check.hpp"
#include "cloud_edit/viewer_export.hpp"
#include "platform/parallel_work.hpp"
#include "platform/staged_file.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/las_header_fingerprint.hpp"
#include "pointfiles/laszip_object.hpp"
#include "pointfiles/laszip_record.hpp"
#include "pointfiles/record_digest.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr double millimetre_scale = 0.001;
constexpr std::uint64_t chunk_points = 65'536;

// Longest text of extra-bytes descriptions read from a source's extended records; a variable-length
// record holds at most 65,535 bytes of them.
constexpr std::uint64_t max_description_bytes = 4'194'304;

// What the first pass saw: the digest of every record it read, and the kept points' tally and
// bounds.
struct KeptSummary {
    std::uint64_t records = 0;
    KeptTally tally;
    Vec3d min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::max()};
    Vec3d max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
              -std::numeric_limits<double>::max()};
};

// A point's return byte; a source without one gives return 1 of 1.
std::uint8_t return_byte_of(const PointChunk& chunk, std::size_t i) {
    return i < chunk.returns.size() ? chunk.returns[i] : 0x11;
}

// A failure of a pass. When the source was touched meanwhile, even with its modification time
// kept, a change is what explains it; otherwise the failure's own text is the reason.
std::string changed_or(const SourceWatch& watch, const std::string& error, const char* fallback) {
    if (!watch.untouched()) return source_changed_sentence;
    return error.empty() ? fallback : error;
}

// What the crop and the edits do to a point; with neither, every point is kept as it is, and the
// edits are not asked.
class KeptRule {
public:
    explicit KeptRule(const ExportRequest& request)
        : crop_(request.crop),
          evaluate_(request.edits),
          all_(!request.crop.enabled && request.edits.empty()) {}
    EditOutcome operator()(const Vec3d& p) const {
        if (all_) return {};
        if (!crop_.contains(p)) return {false, std::nullopt};
        return evaluate_(p);
    }

private:
    const CropBox& crop_;
    const EditEvaluator evaluate_;
    bool all_;
};

// The kept points of the range of the source's points, from place `first` on, that reader reads.
bool scan_range(PointStreamSource& reader, std::uint64_t first, const KeptRule& kept_by, KeptSummary& kept) {
    PointChunk chunk;
    for (std::uint64_t index = first;; index += chunk.positions.size()) {
        if (!reader.read_chunk(chunk, chunk_points)) return false;
        if (chunk.positions.empty()) return true;
        kept.records += chunk.record_digest;
        for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
            const Vec3d& p = chunk.positions[i];
            if (!kept_by(p).keep) continue;
            kept.tally.add(index + i, p, return_byte_of(chunk, i));
            for (std::size_t a = 0; a < 3; ++a) {
                kept.min[a] = std::min(kept.min[a], p[a]);
                kept.max[a] = std::max(kept.max[a], p[a]);
            }
        }
    }
}

// The first pass, over ranges of the source side by side where its format allows, else in one.
bool scan_kept_points(PointStreamSource& source, const ExportRequest& request, const SourceWatch& watch,
                      KeptSummary& kept, std::string& error) {
    const KeptRule kept_by(request);
    const std::size_t parts = static_cast<std::size_t>(
        std::min<std::uint64_t>(platform::parallel_width(), source.point_count() / chunk_points));
    std::vector<std::unique_ptr<PointStreamSource>> ranges;
    if (parts > 1) ranges = source.split(parts);
    if (ranges.empty()) {
        if (scan_range(source, 0, kept_by, kept)) return true;
        error = changed_or(watch, source.error(), "the source could not be read");
        return false;
    }
    std::vector<std::uint64_t> firsts(ranges.size(), 0);
    for (std::size_t k = 1; k < ranges.size(); ++k) firsts[k] = firsts[k - 1] + ranges[k - 1]->point_count();
    std::vector<KeptSummary> summaries(ranges.size());
    std::vector<char> read(ranges.size(), 0);
    platform::parallel_each(ranges.size(), [&](std::size_t k) {
        read[k] = scan_range(*ranges[k], firsts[k], kept_by, summaries[k]) ? 1 : 0;
    });
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (!read[k]) {
            error = changed_or(watch, ranges[k]->error(), "the source could not be read");
            return false;
        }
        kept.records += summaries[k].records;
        kept.tally.add(summaries[k].tally);
        for (std::size_t a = 0; a < 3; ++a) {
            kept.min[a] = std::min(kept.min[a], summaries[k].min[a]);
            kept.max[a] = std::max(kept.max[a], summaries[k].max[a]);
        }
    }
    return true;
}

// A file whose coordinates lie on a grid (LAS, LAZ) is written on that same grid, so every point
// keeps the integers its source stored and an unedited export reads back as the source did,
// whatever the grid's units (1e-7 degrees of longitude, a tenth of a millimetre). A file without
// one (PLY, PCD) goes on a millimetre grid about its kept points' least corner rounded down to a
// kilometre, which holds any cloud narrower than about 2,000 km.
ExportGrid choose_grid(const PointStreamSource& source, const KeptSummary& kept) {
    if (const auto own = source.coordinate_grid()) return {own->scale, own->offset};
    ExportGrid grid;
    for (std::size_t a = 0; a < 3; ++a) {
        grid.scale[a] = millimetre_scale;
        grid.offset[a] = std::floor(kept.min[a] / 1000.0) * 1000.0;
    }
    return grid;
}

void set_text(laszip_CHAR* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(std::strlen(text), width));
}

// The record length of a point format (0 to 10) without extra bytes.
std::uint16_t base_record_length(unsigned format) {
    return static_cast<std::uint16_t>(las_point_layout(format)->minimum_length);
}

// The header's bounds: those of the stored integers of the kept points as a reader of the written
// file computes them (integer × scale + offset); none when a corner does not fit the grid. A source
// on a grid is written on it with its own integers, so its points' least and greatest coordinates
// are those bounds already, however fine the grid: rounding is monotonic, so no other integer's
// coordinate lies beyond them.
std::optional<std::array<Vec3d, 2>> written_bounds(const PointStreamSource& source, const KeptSummary& kept,
                                                   const ExportGrid& grid) {
    if (source.coordinate_grid()) return std::array<Vec3d, 2>{kept.min, kept.max};
    const std::optional<IntegerExtent> extent = IntegerExtent::of_corners(kept.min, kept.max, grid);
    if (!extent) return std::nullopt;
    return extent->corners(grid);
}

// Global encoding: bit 4 says a WKT record describes the coordinates, bit 0 that the GPS times
// are adjusted standard time rather than seconds of the week.
void fill_header(laszip_header_struct& h, const KeptTally& kept, const std::array<Vec3d, 2>& corners,
                 const ExportGrid& grid, bool rgb, bool nir, std::uint16_t extra_bytes, bool crs,
                 bool adjusted_times) {
    h.version_major = 1;
    h.version_minor = 4;
    h.header_size = 375;
    h.offset_to_point_data = 375;
    h.global_encoding = static_cast<laszip_U16>((crs ? 16 : 0) | (adjusted_times ? 1 : 0));
    set_text(h.system_identifier, sizeof(h.system_identifier), "Obrelle Capture");
    set_text(h.generating_software, sizeof(h.generating_software), "Obrelle Capture viewer");
    h.point_data_format = nir ? 8 : (rgb ? 7 : 6);
    h.point_data_record_length =
        static_cast<laszip_U16>(base_record_length(h.point_data_format) + extra_bytes);
    h.number_of_point_records = 0;
    std::fill(std::begin(h.number_of_points_by_return), std::end(h.number_of_points_by_return), 0u);
    h.extended_number_of_point_records = kept.count;
    std::copy(kept.by_return.begin(), kept.by_return.end(), h.extended_number_of_points_by_return);
    h.x_scale_factor = grid.scale[0];
    h.y_scale_factor = grid.scale[1];
    h.z_scale_factor = grid.scale[2];
    h.x_offset = grid.offset[0];
    h.y_offset = grid.offset[1];
    h.z_offset = grid.offset[2];
    h.min_x = corners[0][0];
    h.max_x = corners[1][0];
    h.min_y = corners[0][1];
    h.max_y = corners[1][1];
    h.min_z = corners[0][2];
    h.max_z = corners[1][2];
}

// A channel as the source stored it when the source says on what scale it stores colours;
// otherwise its 8-bit value spread over the 16-bit field.
std::uint16_t colour_word(float c, std::optional<std::uint16_t> full_scale) {
    const float clamped = std::min(std::max(c, 0.0f), 1.0f);
    if (full_scale)
        return static_cast<std::uint16_t>(std::lround(static_cast<double>(clamped) * *full_scale));
    return static_cast<std::uint16_t>(static_cast<int>(clamped * 255.0f + 0.5f) * 257);
}

// What a LAS or LAZ source stores beside the fields of a point chunk, as its own records hold
// it: the export copies every record through LASzip, so that nothing the source had is lost but
// its waveforms, which the written formats cannot hold.
struct RecordLayout {
    unsigned source_format = 0;
    bool extended = false;   // formats 6 to 10
    bool nir = false;        // formats 8 and 10
    bool waveforms = false;  // formats 4, 5, 9 and 10
    std::uint16_t extra_bytes = 0;
    // The descriptions of the extra bytes (LASF_Spec record 4), of as many fields as the extra
    // bytes hold (extra_bytes_descriptions).
    std::vector<laszip_U8> extra_bytes_description;
    // The source's records that are not where its header puts them, as operator sentences.
    std::vector<std::string> records_left_out;
};

// A LASzip reader on the source file, its layout checked before LASzip reads it.
class RecordReader {
public:
    // Empty on success, else what is wrong with the file.
    // digest_chunks: the records are digested by the compressed chunks that hold them, as the
    // source's reader digested them (PointStreamSource::digests_records_by_chunks).
    std::string open(const std::filesystem::path& path, bool digest_chunks) {
        if (digest_chunks) laszip_.digest_chunks();
        if (std::string problem = laszip_.open_las_reader(path); !problem.empty()) return problem;
        if (laszip_get_header_pointer(laszip_.get(), &header_) != 0 || header_ == nullptr ||
            laszip_get_point_pointer(laszip_.get(), &point_) != 0 || point_ == nullptr)
            return "LASzip returned no header";
        if (header_->point_data_format > 10)
            return "unsupported LAS point data record format " + std::to_string(header_->point_data_format);
        return {};
    }
    const laszip_header_struct& header() const { return *header_; }
    const laszip_point_struct& point() const { return *point_; }
    std::uint64_t count() const {
        return header_->extended_number_of_point_records != 0 ? header_->extended_number_of_point_records
                                                              : header_->number_of_point_records;
    }
    // The fingerprint of the header LASzip read the records by.
    std::uint64_t header_fingerprint() const { return laszip_.header_fingerprint(); }
    // Whether LASzip sees the points the first pass read: as many, on the same grid.
    bool agrees_with(const PointStreamSource& source) const {
        const std::optional<CoordinateGrid> grid = source.coordinate_grid();
        return grid && count() == source.point_count() &&
               grid->scale ==
                   Vec3d{header_->x_scale_factor, header_->y_scale_factor, header_->z_scale_factor} &&
               grid->offset == Vec3d{header_->x_offset, header_->y_offset, header_->z_offset};
    }
    bool read() { return laszip_read_point(laszip_.get()) == 0; }
    unsigned format() const { return header_->point_data_format; }
    // The bytes of a record as the file stores them, of every record alike.
    std::size_t record_length() const { return laszip_record_length(point_, format()); }
    // Whether the records are digested by the compressed chunks that hold them.
    bool digests_chunks() const { return laszip_.chunks_digested(); }
    // The digest of the compressed chunks read so far, with the records_read records read from the
    // first, when the records are digested by them.
    std::optional<std::uint64_t> chunks_digest(std::uint64_t records_read) const {
        return laszip_.chunks_digest(records_read);
    }
    // Lays the record last read out as the file stores it, into record_length bytes.
    void write_record(unsigned char* record) const { laszip_write_record(point_, format(), record); }
    // LASzip's text of its last failure; empty when it gives none.
    std::string error() const {
        laszip_CHAR* text = nullptr;
        if (laszip_get_error(laszip_.get(), &text) != 0 || text == nullptr) return {};
        return text;
    }
    Vec3d position() const {
        return {point_->X * header_->x_scale_factor + header_->x_offset,
                point_->Y * header_->y_scale_factor + header_->y_offset,
                point_->Z * header_->z_scale_factor + header_->z_offset};
    }
    // The return byte as the point chunk of the first pass carries it: return number in bits 0-3,
    // number of returns in bits 4-7.
    std::uint8_t return_byte(bool extended) const {
        const unsigned number = extended ? point_->extended_return_number : point_->return_number;
        const unsigned returns = extended ? point_->extended_number_of_returns : point_->number_of_returns;
        return static_cast<std::uint8_t>(number | (returns << 4));
    }

private:
    LaszipObject laszip_;
    laszip_header_struct* header_ = nullptr;
    laszip_point_struct* point_ = nullptr;
};

constexpr std::size_t description_bytes = 192;

// The bytes of a point that one extra-bytes description gives its field: a data type of 0 takes
// as many as its options byte says, 1 to 10 are one value of 1 to 8 bytes, 11 to 20 and 21 to 30
// two and three of them; none for a type the format does not define.
std::optional<std::uint32_t> described_field_bytes(const laszip_U8* description) {
    static constexpr std::uint32_t value_bytes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    const unsigned type = description[2];
    if (type == 0) return description[3];
    if (type > 30) return std::nullopt;
    return value_bytes[(type - 1) % 10] * ((type - 1) / 10 + 1);
}

// The descriptions of the extra bytes from the variable-length records, then from the extended
// ones, each taken while the fields described so far leave it room in a record's extra bytes and
// it is not one already taken: a file that keeps its descriptions in both kinds of record gets
// them once, and a reader of the written file never finds fields past the end of the record.
std::vector<laszip_U8> extra_bytes_descriptions(const std::vector<laszip_U8>& found,
                                                std::uint16_t extra_bytes) {
    std::vector<laszip_U8> taken;
    std::uint32_t described = 0;
    for (std::size_t at = 0; at + description_bytes <= found.size(); at += description_bytes) {
        const laszip_U8* description = found.data() + at;
        bool again = false;
        for (std::size_t earlier = 0; earlier < taken.size() && !again; earlier += description_bytes)
            again = std::equal(description, description + description_bytes, taken.data() + earlier);
        if (again) continue;
        const std::optional<std::uint32_t> field = described_field_bytes(description);
        if (!field || described + *field > extra_bytes) break;
        described += *field;
        taken.insert(taken.end(), description, description + description_bytes);
    }
    return taken;
}

RecordLayout record_layout(const laszip_header_struct& header, const std::filesystem::path& path) {
    RecordLayout layout;
    layout.source_format = header.point_data_format;
    layout.extended = layout.source_format >= 6;
    layout.nir = layout.source_format == 8 || layout.source_format == 10;
    layout.waveforms = las_format_has_wave_packets(layout.source_format);
    const std::uint16_t base = base_record_length(layout.source_format);
    // The written format's record is at most 10 bytes longer than the source's: the extra bytes
    // of a record already 65,526 bytes long are not kept.
    if (header.point_data_record_length > base && header.point_data_record_length - base <= 65'495)
        layout.extra_bytes = static_cast<std::uint16_t>(header.point_data_record_length - base);
    std::ifstream stream(path, std::ios::binary);
    std::error_code size_error;
    const std::uint64_t size = std::filesystem::file_size(path, size_error);
    const bool readable = stream && !size_error;
    if (readable) layout.records_left_out = las_records_left_out(stream, size);
    if (layout.extra_bytes == 0) return layout;
    std::vector<laszip_U8> found;
    for (laszip_U32 i = 0; header.vlrs != nullptr && i < header.number_of_variable_length_records; ++i) {
        const laszip_vlr_struct& vlr = header.vlrs[i];
        const bool spec = std::memcmp(vlr.user_id, "LASF_Spec", 10) == 0;
        if (!spec || vlr.record_id != 4 || vlr.data == nullptr) continue;
        found.insert(found.end(), vlr.data, vlr.data + vlr.record_length_after_header);
    }
    if (readable) {
        const std::vector<std::uint8_t> extended =
            read_las_evlr_data(stream, size, "LASF_Spec", 4, max_description_bytes);
        found.insert(found.end(), extended.begin(), extended.end());
    }
    layout.extra_bytes_description = extra_bytes_descriptions(found, layout.extra_bytes);
    return layout;
}

// The written record of one source record in format 6, 7 or 8: every field as the source stored
// it, a legacy record's fields in their LAS 1.4 places (its scan angle in whole degrees becomes
// the nearest step of 0.006 degrees), and the class the edits leave.
void copy_record(const laszip_point_struct& in, const RecordLayout& layout, std::uint8_t cls,
                 laszip_point_struct& out) {
    out.X = in.X;
    out.Y = in.Y;
    out.Z = in.Z;
    out.intensity = in.intensity;
    out.scan_direction_flag = in.scan_direction_flag;
    out.edge_of_flight_line = in.edge_of_flight_line;
    out.synthetic_flag = in.synthetic_flag;
    out.keypoint_flag = in.keypoint_flag;
    out.withheld_flag = in.withheld_flag;
    out.user_data = in.user_data;
    out.point_source_ID = in.point_source_ID;
    out.extended_point_type = 1;
    if (layout.extended) {
        out.extended_return_number = in.extended_return_number;
        out.extended_number_of_returns = in.extended_number_of_returns;
        out.extended_classification_flags = in.extended_classification_flags;
        out.extended_scanner_channel = in.extended_scanner_channel;
        out.extended_scan_angle = in.extended_scan_angle;
        out.scan_angle_rank = in.scan_angle_rank;
    } else {
        out.extended_return_number = in.return_number;
        out.extended_number_of_returns = in.number_of_returns;
        out.extended_classification_flags =
            static_cast<laszip_U8>((in.withheld_flag << 2) | (in.keypoint_flag << 1) | in.synthetic_flag);
        out.extended_scanner_channel = 0;
        out.extended_scan_angle = static_cast<laszip_I16>(std::lround(in.scan_angle_rank / 0.006));
        out.scan_angle_rank = in.scan_angle_rank;
    }
    out.return_number = std::min<std::uint8_t>(out.extended_return_number, 7);
    out.number_of_returns = std::min<std::uint8_t>(out.extended_number_of_returns, 7);
    out.extended_classification = cls;
    out.classification = cls < 32 ? cls : 0;
    out.gps_time = in.gps_time;
    std::copy(std::begin(in.rgb), std::end(in.rgb), std::begin(out.rgb));
    if (!layout.nir) out.rgb[3] = 0;
    std::fill(std::begin(out.wave_packet), std::end(out.wave_packet), laszip_U8{0});
    const std::size_t extra =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(0, out.num_extra_bytes)),
                              static_cast<std::size_t>(std::max(0, in.num_extra_bytes)));
    if (extra > 0 && out.extra_bytes != nullptr && in.extra_bytes != nullptr)
        std::memcpy(out.extra_bytes, in.extra_bytes, extra);
}

// The kept points, read a second time, and what they are tallied as.
struct PointPass {
    LasExportOutcome& out;
    const ExportRequest& request;
    const ExportCallback& progress;
    std::uint64_t total = 0;
    laszip_POINTER writer = nullptr;
    laszip_point_struct* point = nullptr;
    // The file LASzip writes through a handle of its own.
    platform::StagedFile& file;
    KeptTally tally;
    std::uint64_t records = 0;  // the digest of every record read
    // LASzip stopped reading the source's records, of a file that was not touched meanwhile.
    bool records_unread = false;
};

// Source points between requests to start writing what LASzip wrote so far to the disk: the disk
// works while the next points are read and written, and the commit's sync waits for the last
// stretch only.
constexpr std::uint64_t writeback_points = 16 * chunk_points;

bool report(PointPass& pass) {
    if (pass.out.points_read % writeback_points == 0) pass.file.start_writeback();
    if (!pass.progress || pass.progress({pass.out.points_read, pass.out.points_written, pass.total}))
        return true;
    pass.out.cancelled = true;
    pass.out.message = "export cancelled";
    return false;
}

// The point at place `index` of the source has been set; writes it and tallies it.
bool write_point(PointPass& pass, std::uint64_t index, const Vec3d& position, std::uint8_t returns) {
    if (laszip_write_point(pass.writer) != 0) return false;
    ++pass.out.points_written;
    pass.tally.add(index, position, returns);
    return true;
}

// The kept points of a file without a grid, read a second time through the point stream.
bool write_chunk_points(PointPass& pass, PointStreamSource& source, const SourceWatch& watch,
                        const ExportGrid& grid) {
    const bool rgb = source.has_rgb();
    const std::optional<std::uint16_t> colour_scale = source.colour_full_scale();
    const bool times = source.has_gps_time();
    laszip_point_struct* point = pass.point;
    PointChunk chunk;
    const KeptRule kept_by(pass.request);
    for (;;) {
        if (!source.read_chunk(chunk, chunk_points)) {
            pass.out.message = changed_or(watch, source.error(), "the source could not be re-read");
            return false;
        }
        if (chunk.positions.empty()) return true;
        pass.records += chunk.record_digest;
        for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
            const Vec3d& p = chunk.positions[i];
            const EditOutcome outcome = kept_by(p);
            if (!outcome.keep) continue;
            const auto x = quantise(p[0], grid.scale[0], grid.offset[0]);
            const auto y = quantise(p[1], grid.scale[1], grid.offset[1]);
            const auto z = quantise(p[2], grid.scale[2], grid.offset[2]);
            if (!x || !y || !z) {
                // The first pass found the corners of every kept point on the grid, so every point
                // between them fits: one that does not was changed since.
                pass.out.message = source_changed_sentence;
                return false;
            }
            point->X = *x;
            point->Y = *y;
            point->Z = *z;
            const float intensity = i < chunk.intensities.size() ? chunk.intensities[i] : 0.0f;
            point->intensity = static_cast<laszip_U16>(
                std::clamp(std::isfinite(intensity) ? intensity : 0.0f, 0.0f, 65535.0f));
            // A source's own return byte is kept as it is, even the 0 of a writer that numbered
            // no returns; a source without one gets return 1 of 1.
            const std::uint8_t byte = return_byte_of(chunk, i);
            const std::uint8_t r = byte & 0x0F;
            const std::uint8_t n = byte >> 4;
            point->extended_point_type = 1;
            point->extended_return_number = r;
            point->extended_number_of_returns = n;
            point->return_number = std::min<std::uint8_t>(r, 7);
            point->number_of_returns = std::min<std::uint8_t>(n, 7);
            const std::uint8_t cls = outcome.classification
                                         ? *outcome.classification
                                         : (i < chunk.classes.size() ? chunk.classes[i] : 0);
            point->extended_classification = cls;
            point->classification = cls < 32 ? cls : 0;
            point->point_source_ID = 0;
            if (rgb) {
                const Vec3f c = i < chunk.colours.size() ? chunk.colours[i] : Vec3f{1, 1, 1};
                for (int k = 0; k < 3; ++k)
                    point->rgb[k] = colour_word(c[static_cast<std::size_t>(k)], colour_scale);
            }
            point->gps_time = times && i < chunk.gps_times.size() ? chunk.gps_times[i] : 0.0;
            if (!write_point(pass, pass.out.points_read + i, p, byte)) return false;
        }
        pass.out.points_read += chunk.positions.size();
        if (!report(pass)) return false;
    }
}

// A run of source records read ahead of the writer: the written records of its kept points, their
// extra bytes and their tally.
struct RecordBlock {
    std::vector<laszip_point_struct> points;
    std::vector<laszip_U8> extra_bytes;  // the writer's count a point, in the points' order
    KeptTally tally;
    // Every record read into it, kept or not, as the file stores them, for the digest.
    std::vector<unsigned char> records;
    std::size_t record_length = 0;
    std::uint64_t first = 0;  // the place of its first record in the source
    std::uint64_t read = 0;   // records read into it
    bool failed = false;      // the reader failed after `read` records
};

// Reads up to chunk_points of the source's records from place `first` on into block, each kept
// one as it is to be written: `blank` is the writer's point as it was handed out.
void read_block(RecordReader& reader, const RecordLayout& layout, const KeptRule& kept_by,
                const laszip_point_struct& blank, std::uint64_t first, RecordBlock& block) {
    const std::uint64_t count = std::min<std::uint64_t>(chunk_points, reader.count() - first);
    const auto extra = static_cast<std::size_t>(std::max(0, blank.num_extra_bytes));
    block.points.clear();
    block.points.reserve(count);
    block.extra_bytes.resize(count * extra);
    block.tally = {};
    // Records digested by their chunks need no copy of their own.
    const bool by_records = !reader.digests_chunks();
    block.record_length = reader.record_length();
    block.records.resize(by_records ? count * block.record_length : 0);
    block.first = first;
    block.read = 0;
    block.failed = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!reader.read()) {
            block.failed = true;
            return;
        }
        if (by_records) reader.write_record(block.records.data() + i * block.record_length);
        ++block.read;
        const Vec3d p = reader.position();
        const EditOutcome outcome = kept_by(p);
        if (!outcome.keep) continue;
        const laszip_point_struct& in = reader.point();
        laszip_point_struct& out = block.points.emplace_back(blank);
        out.extra_bytes = extra > 0 ? block.extra_bytes.data() + (block.points.size() - 1) * extra : nullptr;
        const std::uint8_t own = layout.extended ? in.extended_classification : in.classification;
        copy_record(in, layout, outcome.classification.value_or(own), out);
        block.tally.add(first + i, p, reader.return_byte(layout.extended));
    }
}

// Writes the block's points through the writer's own point, whose extra-bytes buffer stays its own.
bool write_block(PointPass& pass, const RecordBlock& block) {
    laszip_U8* const own = pass.point->extra_bytes;
    const auto extra = static_cast<std::size_t>(std::max(0, pass.point->num_extra_bytes));
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        *pass.point = block.points[k];
        pass.point->extra_bytes = own;
        if (extra > 0 && own != nullptr) std::memcpy(own, block.extra_bytes.data() + k * extra, extra);
        if (laszip_write_point(pass.writer) != 0) return false;
        ++pass.out.points_written;
    }
    pass.tally.add(block.tally);
    return true;
}

// The digest of the block's records.
std::uint64_t records_digest(const RecordBlock& block, unsigned format) {
    const std::size_t length = block.record_length;
    std::uint64_t digest = 0;
    for (std::uint64_t i = 0; i < block.read; ++i)
        digest += las_record_term(block.first + i, block.records.data() + i * length, length, format);
    return digest;
}

// Reads the source's records on a thread of its own, a block ahead of the writer, so that reading
// and writing, each through LASzip, take about the time of the slower rather than of both. The
// writer takes the blocks in order and gives each back once written.
class RecordReadAhead {
public:
    // The source must hold at least one record.
    RecordReadAhead(RecordReader& reader, const RecordLayout& layout, const KeptRule& kept_by,
                    const laszip_point_struct& blank)
        : reader_(reader), layout_(layout), kept_by_(kept_by), blank_(blank), thread_([this] { run(); }) {}
    RecordReadAhead(const RecordReadAhead&) = delete;
    RecordReadAhead& operator=(const RecordReadAhead&) = delete;
    ~RecordReadAhead() {
        stop_.store(true);
        free_.release();
        thread_.join();
    }

    // The next block, read whole or up to a failure of the reader.
    const RecordBlock& take() {
        filled_.acquire();
        return blocks_[taken_++ % 2];
    }
    // The block last taken is written: the thread may read into it again.
    void give_back() { free_.release(); }

private:
    void run() {
        std::uint64_t first = 0;
        for (std::size_t k = 0;; ++k) {
            free_.acquire();
            if (stop_.load()) return;
            RecordBlock& block = blocks_[k % 2];
            try {
                read_block(reader_, layout_, kept_by_, blank_, first, block);
            } catch (...) {
                // Memory for the block ran out: the writer tells it as a failed read.
                block.failed = true;
            }
            first += block.read;
            const bool last = block.failed || first >= reader_.count();
            filled_.release();
            if (last) return;
        }
    }

    RecordReader& reader_;
    const RecordLayout& layout_;
    const KeptRule& kept_by_;
    const laszip_point_struct blank_;
    std::array<RecordBlock, 2> blocks_;
    std::counting_semaphore<4> free_{2};
    std::counting_semaphore<4> filled_{0};
    std::atomic<bool> stop_{false};
    std::size_t taken_ = 0;
    std::thread thread_;  // last: it starts once everything it uses is made
};

// The kept points copied record by record from the source file, with every field it stores.
bool copy_records(PointPass& pass, RecordReader& reader, const RecordLayout& layout,
                  const SourceWatch& watch) {
    const KeptRule kept_by(pass.request);
    const std::uint64_t count = reader.count();
    if (count == 0) return true;
    const bool by_chunks = reader.digests_chunks();
    RecordReadAhead ahead(reader, layout, kept_by, *pass.point);
    platform::TaskGroup digesting;
    for (;;) {
        const RecordBlock& block = ahead.take();
        // Digested on the pool while it is written: on the reader's thread, which LASzip keeps
        // busiest, or on the writer's, the digest made the pass slower by its whole time.
        std::uint64_t digest = 0;
        if (!by_chunks) {
            digesting.run(
                [&block, &digest, format = reader.format()] { digest = records_digest(block, format); });
        }
        const bool written = write_block(pass, block);
        digesting.wait();
        pass.records += digest;
        const std::uint64_t read = block.read;
        const bool failed = block.failed;
        ahead.give_back();
        if (!written) return false;
        pass.out.points_read += read;
        if (failed) {
            pass.records_unread = watch.untouched();
            pass.out.message = changed_or(watch, reader.error(), "the source could not be re-read");
            return false;
        }
        if (!report(pass)) return false;
        if (pass.out.points_read >= count) {
            // Every chunk is read whole once its last record is.
            if (by_chunks) pass.records = reader.chunks_digest(pass.out.points_read).value_or(0);
            return true;
        }
    }
}

// The source file reopened through LASzip for the second pass, its layout checked first; false
// with the outcome's message set when it cannot be.
bool open_records(const PointStreamSource& source, const SourceWatch& watch, RecordReader& records,
                  LasExportOutcome& out) {
    std::string problem = records.open(source.path(), source.digests_records_by_chunks());
    // The records are read under the header the first pass read them under, or not at all: the
    // same bytes under another point format or record length are other points.
    if (problem.empty() && records.header_fingerprint() != source.header_fingerprint()) {
        out.message = source_changed_sentence;
        return false;
    }
    if (problem.empty() && records.agrees_with(source)) return true;
    if (problem.empty()) problem = "LASzip reads another point count or grid from the source than its reader";
    out.message = changed_or(watch, "the source's records cannot be copied: " + problem, "");
    return false;
}

// Whether the source file's header is still the one its reader opened it by; always for a file
// whose records say it all (PLY, PCD).
bool header_unchanged(const PointStreamSource& source) {
    return source.header_fingerprint() == 0 ||
           las_header_fingerprint(source.path()) == source.header_fingerprint();
}

// Sets up the LASzip writer's header and records for the kept points; empty on success, else the
// operator sentence.
std::string prepare_writer(laszip_POINTER writer, const KeptTally& kept, const std::array<Vec3d, 2>& bounds,
                           const ExportGrid& grid, const RecordLayout& layout, const std::string& wkt,
                           bool adjusted_times) {
    if (writer == nullptr) return "could not create the LASzip writer";
    laszip_header_struct* header = nullptr;
    if (laszip_get_header_pointer(writer, &header) != 0 || header == nullptr)
        return "LASzip returned no header";
    fill_header(*header, kept, bounds, grid, las_point_layout(layout.source_format)->rgb_offset != 0,
                layout.nir, layout.extra_bytes, !wkt.empty(), adjusted_times);
    if (!wkt.empty() &&
        (wkt.size() >= 65'535 ||
         laszip_add_vlr(writer, "LASF_Projection", 2112, static_cast<laszip_U16>(wkt.size() + 1),
                        "OGC Coordinate System WKT", reinterpret_cast<const laszip_U8*>(wkt.c_str())) != 0))
        return "could not attach the CRS record";
    const std::vector<laszip_U8>& description = layout.extra_bytes_description;
    if (!description.empty() &&
        (description.size() > 65'535 ||
         laszip_add_vlr(writer, "LASF_Spec", 4, static_cast<laszip_U16>(description.size()), "Extra Bytes",
                        description.data()) != 0))
        return "could not attach the description of the extra bytes";
    if (laszip_preserve_generating_software(writer, 1) != 0 ||
        laszip_request_native_extension(writer, 1) != 0)
        return "could not create the LASzip writer";
    return {};
}

// What a point stream carries of a point, written as a record of format 6 or 7.
RecordLayout point_stream_layout(const PointStreamSource& source) {
    RecordLayout layout;
    layout.source_format = source.has_rgb() ? 7 : 6;
    layout.extended = true;
    return layout;
}

// What every attempt at writing the destination shares.
struct WriteSetting {
    const ExportRequest& request;
    PointStreamSource& source;
    const SourceWatch& watch;
    const KeptSummary& kept;
    const std::array<Vec3d, 2>& bounds;
    const ExportGrid& grid;
    const std::string& wkt;
    bool adjusted_times;
    const ExportCallback& progress;
};

// Writes the kept points to the destination, copied from the source's records when records is
// set, else read through the point stream; false with the outcome's message set when it was not
// written, and then the destination keeps what it held. records_unread tells that LASzip stopped
// reading the records of a source left untouched.
bool write_destination(const WriteSetting& s, RecordReader* records, const RecordLayout& layout,
                       LasExportOutcome& out, bool& records_unread) {
    records_unread = false;
    LaszipObject handle;
    laszip_POINTER writer = handle.get();
    out.message = prepare_writer(writer, s.kept.tally, s.bounds, s.grid, layout, s.wkt, s.adjusted_times);
    if (!out.message.empty()) return false;
    platform::StagedFile file;
    if (!file.open(s.request.destination) ||
        laszip_open_writer(writer, file.temporary_path().c_str(),
                           s.request.format == MapExportFormat::Laz ? 1 : 0) != 0) {
        out.message = "cannot write to the chosen destination";
        return false;
    }
    laszip_point_struct* point = nullptr;
    if (laszip_get_point_pointer(writer, &point) != 0 || point == nullptr) {
        laszip_close_writer(writer);
        out.message = "LASzip returned no point buffer";
        return false;
    }
    PointPass pass{out,    s.request, s.progress, std::max(s.kept.tally.count, s.source.point_count()),
                   writer, point,     file,       {}};
    bool written = records ? copy_records(pass, *records, layout, s.watch)
                           : write_chunk_points(pass, s.source, s.watch, s.grid);
    records_unread = pass.records_unread;
    // The header was written from the first pass: the second must have written the very points it
    // describes, from a source whose records stayed, every byte of them, those the first pass read,
    // under the header it read them by.
    if (written && (!s.watch.unchanged() || !header_unchanged(s.source) || !(pass.tally == s.kept.tally) ||
                    pass.records != s.kept.records)) {
        out.message = source_changed_sentence;
        written = false;
    }
    const bool closed = laszip_close_writer(writer) == 0;
    if (!written || !closed || !file.commit()) {
        file.discard();
        if (out.message.empty()) out.message = "writing stopped part way; the destination may be full";
        return false;
    }
    return true;
}

}  // namespace

LasExportOutcome write_las_export(const ExportRequest& request, PointStreamSource& source,
                                  const ExportCallback& progress) {
    return write_las_export(request, source, progress, SourceWatch(source.path()));
}

LasExportOutcome write_las_export(const ExportRequest& request, PointStreamSource& source,
                                  const ExportCallback& progress, const SourceWatch& watch) {
    LasExportOutcome out;
    KeptSummary kept;
    if (!scan_kept_points(source, request, watch, kept, out.message)) return out;
    // The second pass reads only a source that holds the records the editor opened, and some of
    // them kept: a file of no points is one no reader takes.
    if (request.opened_record_digest && *request.opened_record_digest != kept.records) {
        refuse_as_not_opened(watch, out);
        return out;
    }
    if (kept.tally.count == 0) {
        out.message = nothing_to_export_sentence;
        return out;
    }
    if (!source.rewind()) {
        out.message = changed_or(watch, source.error(), "cannot rewind the point file");
        return out;
    }
    // And only the file the first pass read.
    if (!watch.unchanged()) {
        out.message = source_changed_sentence;
        return out;
    }
    const ExportGrid grid = choose_grid(source, kept);
    const std::optional<std::array<Vec3d, 2>> bounds = written_bounds(source, kept, grid);
    if (!bounds) {
        out.message = "a coordinate does not fit the LAS/LAZ scaled integer field";
        return out;
    }
    // A declared coordinate system is not machine-readable, so no record is written for it.
    const std::string wkt = request.declared_coordinate_system.empty() ? source.crs_wkt() : std::string();
    // A file on a grid is a LAS or LAZ file: its records are copied whole.
    std::optional<RecordReader> records;
    RecordLayout layout;
    if (source.coordinate_grid()) {
        records.emplace();
        if (!open_records(source, watch, *records, out)) return out;
        layout = record_layout(records->header(), source.path());
    } else {
        layout = point_stream_layout(source);
    }
    const bool adjusted_times = source.has_gps_time() && source.gps_time_is_adjusted();
    const WriteSetting setting{request, source, watch, kept, *bounds, grid, wkt, adjusted_times, progress};
    bool records_unread = false;
    bool written = write_destination(setting, records ? &*records : nullptr, layout, out, records_unread);
    if (!written && records_unread) {
        // LASzip decodes every field of the records, the reader only those a point chunk carries:
        // a field the reader never decodes can stop LASzip in a file the first pass read whole.
        // The points are then written again, as the reader reads them.
        const std::string stopped = out.message;
        out = LasExportOutcome{};
        if (!source.rewind()) {
            out.message = changed_or(watch, source.error(), "cannot rewind the point file");
            return out;
        }
        written = write_destination(setting, nullptr, point_stream_layout(source), out, records_unread);
        out.records_unread_by_laszip = stopped;
    }
    if (!written) return out;
    out.ok = true;
    out.written_wkt = wkt;
    out.records_left_out = layout.records_left_out;
    if (layout.waveforms) out.waveforms_not_carried_from_format = layout.source_format;
    return out;
}

}  // namespace zavrin::desktop
