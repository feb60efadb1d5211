/*
 * Writes a cloud's points, less those the crop box or the edits remove, to a new file, and on
 * request puts a JSON record of the export beside it. export_cloud turns exceptions into results
 * around run_export, which opens the source, checks that it is still the one the editor opened,
 * and then hands LAS and LAZ to write_las_export or streams PLY and PCD itself. The PLY/PCD path
 * may read the source once to choose the coordinate type, rewinds it, and reads it again to write.
 * Its header goes out with blank count fields that are filled in just before the staged file is
 * committed. Facts gathered on the way feed both the JSON record and the remark shown to the
 * operator.
 */
#include "cloud_edit/viewer_export.hpp"

#include "cloud_edit/export_source_check.hpp"

#include "platform/host_clock.hpp"
#include "platform/numeric_conversion.hpp"
#include "platform/staged_file.hpp"
#include "pointfiles/las_header_fingerprint.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace zavrin::desktop {

namespace {

// The most points asked for in one read, which bounds the memory an export holds and sets how
// often progress is reported. A PCD row with doubles, intensity and colour takes 24 + 4 + 4 = 32
// bytes, so the row buffer then reaches at most 2,097,152 bytes.
constexpr std::uint64_t chunk_points = 65'536;
// Wide enough for the largest 64-bit count, 18446744073709551615, which has 20 digits.
constexpr std::size_t count_field_width = 20;

// Sets the message alone and leaves the other members at their defaults, so it suits failures met
// before there are any point counts to report.
ExportResult failed(std::string message) {
    ExportResult result;
    result.message = std::move(message);
    return result;
}

// The PLY/PCD writer of one export: a staged file, which columns it writes and where the
// count fields sit.
struct PointWriter {
    platform::StagedFile file;
    MapExportFormat format = MapExportFormat::Ply;
    // The column flags and the coordinate type are fixed before the header is written and must not
    // change afterwards: the header declares one row layout and every row has to match it.
    bool intensity = false;
    bool colour = false;
    bool doubles = false;
    // Holds the rows of one chunk; it is cleared for each chunk but kept here so that its memory
    // is reused.
    std::vector<std::uint8_t> buffer;
    // Counts the points that passed the crop and the edits, not those read. This is the number
    // that ends up in the header.
    std::uint64_t written = 0;
    // Byte offsets from the start of the file: one for PLY, two for PCD, which states the count
    // under both WIDTH and POINTS.
    std::vector<std::uint64_t> count_fields;
};

// Whether a 32-bit float gives back this coordinate to within half a step of the source's own grid
// (half a millimetre for a file without one), so that the value read back rounds to the same.
bool float_holds(double c, double half_step) {
    // With a half step of 0.0005, 12.345 passes, but 123456.785 does not: floats near it lie
    // 0.0078125 apart and the nearest is 123456.78125, which is 0.00375 off. The comparison is
    // strict and false for NaN, so a NaN coordinate or a zero step also leads to doubles.
    return std::abs(static_cast<double>(static_cast<float>(c)) - c) < half_step;
}

// Georeferenced coordinates are written as doubles; so are any others that a float would move.
// The header is written before the first point, so the source is read once to find out (and must
// be rewound after); a source that cannot be read fails on the pass that writes.
bool needs_double_coordinates(const ExportRequest& request, PointStreamSource& source) {
    if (!source.crs_wkt().empty() || !request.declared_coordinate_system.empty()) return true;
    Vec3d half_step{0.0005, 0.0005, 0.0005};
    // The grid can differ per axis, so each has its own tolerance; a scale of 0.01 allows an error
    // below 0.005. The sign of the scale plays no part.
    if (const auto grid = source.coordinate_grid()) {
        for (std::size_t a = 0; a < 3; ++a) half_step[a] = std::abs(grid->scale[a]) / 2;
    }
    bool doubles = false;
    PointChunk chunk;
    // One coordinate that does not fit settles the matter, so reading stops there; a source whose
    // points all fit is read to its end, which is an empty chunk.
    while (!doubles && source.read_chunk(chunk, chunk_points) && !chunk.positions.empty()) {
        for (const Vec3d& p : chunk.positions) {
            if (!float_holds(p[0], half_step[0]) || !float_holds(p[1], half_step[1]) ||
                !float_holds(p[2], half_step[2])) {
                // The break leaves only the loop over this chunk; the flag is what ends the
                // reading loop.
                doubles = true;
                break;
            }
        }
    }
    return doubles;
}

// Keeps a running byte offset next to the append, so that write_header knows where each count
// field starts. The offset moves on even if the append fails, so a caller must give up on false,
// as write_header does.
bool append_text(PointWriter& w, const std::string& text, std::uint64_t& position) {
    position += text.size();
    return w.file.append(text.data(), text.size());
}

// Writes the header with blanks where the point count belongs, because the count is known only
// after the crop and edits have run over the whole source. Each blank's offset is noted just
// before it is written, and patch_counts later overwrites it in place. The order of the properties
// here must be the order in which write_export_chunk puts the values.
bool write_header(PointWriter& w) {
    std::uint64_t at = 0;
    const std::string blank(count_field_width, ' ');
    if (w.format == MapExportFormat::Ply) {
        std::string head =
            "ply\nformat binary_little_endian 1.0\ncomment written by Obrelle Capture viewer\nelement "
            "vertex ";
        if (!append_text(w, head, at)) return false;
        // The offset is taken after the text that leads up to the number, so it points at the
        // first blank; here that is byte 93.
        w.count_fields.push_back(at);
        const std::string xyz = w.doubles ? "double" : "float";
        std::string rest =
            blank + "\nproperty " + xyz + " x\nproperty " + xyz + " y\nproperty " + xyz + " z\n";
        if (w.intensity) rest += "property float intensity\n";
        if (w.colour) rest += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
        rest += "end_header\n";
        return append_text(w, rest, at);
    }
    std::string head = "VERSION 0.7\nFIELDS x y z";
    // PCD describes its columns in parallel lines, so each optional column must add one entry to
    // all four. With floats, intensity and colour they read x y z intensity rgb, 4 4 4 4 4, F F F
    // F U and 1 1 1 1 1.
    std::string size = w.doubles ? "SIZE 8 8 8" : "SIZE 4 4 4", type = "TYPE F F F", count = "COUNT 1 1 1";
    if (w.intensity) {
        head += " intensity";
        size += " 4";
        type += " F";
        count += " 1";
    }
    if (w.colour) {
        head += " rgb";
        size += " 4";
        type += " U";
        count += " 1";
    }
    // The cloud is written as a single row (HEIGHT 1), so WIDTH equals POINTS and both fields
    // receive the same count.
    if (!append_text(w, head + "\n" + size + "\n" + type + "\n" + count + "\nWIDTH ", at)) return false;
    w.count_fields.push_back(at);
    if (!append_text(w, blank + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS ", at)) return false;
    w.count_fields.push_back(at);
    return append_text(w, blank + "\nDATA binary\n", at);
}

// Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut
// to 255. NaN becomes 0 and values outside the range are clamped first, since converting an
// out-of-range float to a byte is undefined.
std::uint8_t channel_byte(float c) {
    const float clamped = std::min(std::max(std::isnan(c) ? 0.0f : c, 0.0f), 1.0f);
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

// Appends the value's bytes in the host's own order, so the little-endian data that the PLY header
// promises depends on a little-endian host. memcpy is used because the end of the buffer need not
// be aligned for T.
template <typename T>
void put(std::vector<std::uint8_t>& buffer, T value) {
    const std::size_t at = buffer.size();
    buffer.resize(at + sizeof(T));
    std::memcpy(buffer.data() + at, &value, sizeof(T));
}

// Turns one chunk into rows and appends them with a single write. A point must lie in the crop box
// and be kept by the edits; both tests use its source coordinates. The count rises as rows are
// buffered, before they reach the file, so after a false return it is no longer reliable and the
// export has to be abandoned.
bool write_export_chunk(PointWriter& w, const PointChunk& chunk, const CropBox& crop,
                        std::span<const CloudEdit> edits) {
    w.buffer.clear();
    const EditEvaluator evaluate(edits);
    for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
        const Vec3d& p = chunk.positions[i];
        if (!crop.contains(p) || !evaluate(p).keep) continue;
        if (w.doubles) {
            for (double c : p) put(w.buffer, c);
        } else {
            for (double c : p) put(w.buffer, platform::narrow_to_float(c));
        }
        // A chunk may hold fewer intensities or colours than positions. The gap is filled with 0
        // and white rather than skipped, because a missing value would shift every later byte of
        // the file.
        if (w.intensity) put(w.buffer, i < chunk.intensities.size() ? chunk.intensities[i] : 0.0f);
        if (w.colour) {
            const Vec3f c = i < chunk.colours.size() ? chunk.colours[i] : Vec3f{1, 1, 1};
            const std::uint8_t r = channel_byte(c[0]), g = channel_byte(c[1]), b = channel_byte(c[2]);
            if (w.format == MapExportFormat::Ply) {
                w.buffer.push_back(r);
                w.buffer.push_back(g);
                w.buffer.push_back(b);
            } else {
                // PCD takes the colour as one 32-bit integer, red highest: 255, 128, 0 becomes
                // 16711680 + 32768 + 0 = 16744448.
                put(w.buffer,
                    static_cast<std::uint32_t>(r) * 65536u + static_cast<std::uint32_t>(g) * 256u + b);
            }
        }
        ++w.written;
    }
    // A chunk whose points were all filtered out leaves nothing to write, and that counts as
    // success.
    return w.buffer.empty() || w.file.append(w.buffer);
}

// Overwrites the blank count fields with the final count, padded on the right with spaces: 1234
// becomes four digits and sixteen spaces. The replacement is exactly as long as the blank, so
// neither the header's end nor the data behind it moves.
bool patch_counts(PointWriter& w) {
    std::string text = std::to_string(w.written);
    if (text.size() > count_field_width) return false;
    text.resize(count_field_width, ' ');
    for (std::uint64_t at : w.count_fields) {
        if (!w.file.write_at(at, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
            return false;
    }
    return w.file.flush();
}

// Streams the source into a staged PLY or PCD file. The source must stand at its first point. Each
// early return leaves the staged file uncommitted, and the result then tells how far the export
// got. The commit comes last, after the source has proved unchanged, a point has been written and
// the counts are in place.
ExportResult write_points_file(const ExportRequest& request, PointStreamSource& source, bool doubles,
                               const ExportCallback& progress, const SourceWatch& watch) {
    PointWriter w;
    w.format = request.format;
    w.intensity = source.has_intensity();
    w.colour = source.has_rgb();
    w.doubles = doubles;
    // The format is tested first, so that one this writer does not know, such as E57, is refused
    // before a staged file is opened.
    if ((w.format != MapExportFormat::Ply && w.format != MapExportFormat::Pcd) ||
        !w.file.open(request.destination) || !write_header(w)) {
        return failed("cannot write to the chosen destination");
    }
    ExportResult result;
    const std::uint64_t total = source.point_count();
    PointChunk chunk;
    std::uint64_t records = 0;
    for (;;) {
        if (!source.read_chunk(chunk, chunk_points)) {
            result.message = source.error().empty() ? "the source could not be read" : source.error();
            return result;  // the staged file is removed on the way out
        }
        // A successful read that yields no points is the end of the source; a failed read was
        // dealt with above.
        if (chunk.positions.empty()) break;
        // Added for the whole chunk before any filtering, so the check after the loop covers
        // cropped and deleted points too. The sum is unsigned and simply wraps on overflow.
        records += chunk.record_digest;
        if (!write_export_chunk(w, chunk, request.crop, request.edits)) {
            result.message = "writing stopped part way; the destination may be full";
            return result;
        }
        // points_read counts everything taken from the source and points_written what survived the
        // filters; progress is measured by the first against the source's total.
        result.points_read += chunk.positions.size();
        result.points_written = w.written;
        // Without a callback the export cannot be cancelled; with one, it is asked after every
        // chunk, and false stops the export.
        if (progress && !progress({result.points_read, w.written, total})) {
            result.cancelled = true;
            result.message = "export cancelled";
            return result;
        }
    }
    // What was written must be the cloud the editor opened, and hold a point.
    if (request.opened_record_digest && *request.opened_record_digest != records) {
        refuse_as_not_opened(watch, result);
        return result;
    }
    if (w.written == 0) {
        result.message = nothing_to_export_sentence;
        return result;
    }
    // The counts must go in before the commit, or the finished file would have blanks where its
    // point count belongs.
    if (!patch_counts(w) || !w.file.commit()) {
        result.message = "the written file could not be completed";
        return result;
    }
    result.points_written = w.written;
    result.ok = true;
    return result;
}

// Both are appended piece by piece: GCC 12 at -O3 reads a literal put before a temporary string
// (`"[" + format(...)`) as a copy onto itself and stops the Release build.
std::string json_text(const std::string& text) {
    std::string quoted = "\"";
    quoted += json_escape(text);
    quoted += '"';
    return quoted;
}

// Writes three numbers on one line, so 1, 2.5 and 3 give [1, 2.5, 3].
std::string number_array(const Vec3d& v) {
    std::string text = "[";
    for (int i = 0; i < 3; ++i) {
        if (i > 0) text += ", ";
        text += format_number_g9(v[i]);
    }
    text += ']';
    return text;
}

// Takes elements that are already JSON text and puts each on its own line. The indents suit a
// value one level deep in the object that provenance_text builds. There is no comma after the last
// element, as JSON forbids one.
std::string element_array(const std::vector<std::string>& elements) {
    if (elements.empty()) return "[]";
    std::string text = "[\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        text += "    " + elements[i] + (i + 1 < elements.size() ? ",\n" : "\n");
    }
    return text + "  ]";
}

// What run_export learns about the source and the finished file that neither the request nor the
// result holds. It must be filled before provenance_text runs, and the same facts then shape the
// remark.
struct ProvenanceFacts {
    std::string source_format;
    std::uint64_t source_points = 0;
    bool las = false;
    std::string written_wkt;
    std::string source_wkt;
    std::string source_keys;  // GeoTIFF keys of a source without a WKT text
    std::string crs_problem;  // why the source's coordinate system could not be read
    bool double_coordinates = false;
    std::optional<unsigned> waveforms_from_format;  // a LAS or LAZ source whose points have wave packets
    std::vector<std::string> not_carried;
    // What of a LAS or LAZ source was left out, as operator sentences: records that are not where
    // its header puts them, fields of its records that LASzip could not read.
    std::vector<std::string> left_out;
};

// Builds the record as an ordered list of names and values, so members appear in the order they
// are added here. Each value must already be valid JSON: text goes through json_text, while
// numbers, booleans and arrays are added as they are.
std::string provenance_text(const ExportRequest& request, const ExportResult& result,
                            const ProvenanceFacts& facts) {
    std::vector<std::pair<std::string, std::string>> members;
    members.emplace_back("written_utc", json_text(platform::utc_now_text()));
    members.emplace_back("written_by", json_text("Obrelle Capture viewer"));
    members.emplace_back("source_path", json_text(request.source.string()));
    members.emplace_back("source_format", json_text(facts.source_format));
    std::error_code error;
    const auto bytes = std::filesystem::file_size(request.source, error);
    // A size that cannot be read is recorded as -1 and does not stop the record.
    members.emplace_back("source_bytes", error ? std::string("-1") : std::to_string(bytes));
    members.emplace_back("source_points", std::to_string(facts.source_points));
    members.emplace_back("points_read", std::to_string(result.points_read));
    members.emplace_back("points_written", std::to_string(result.points_written));
    members.emplace_back("output_format", json_text(export_format_name(request.format)));
    members.emplace_back("crop_applied", request.crop.enabled ? "true" : "false");
    if (request.crop.enabled) {
        members.emplace_back("crop_min", number_array(request.crop.min));
        members.emplace_back("crop_max", number_array(request.crop.max));
    }
    std::vector<std::string> edits;
    for (const CloudEdit& edit : request.edits) edits.push_back(json_text(edit_label(edit)));
    members.emplace_back("edits", element_array(edits));
    members.emplace_back("coordinates", json_text("source coordinates, unchanged"));
    if (!request.declared_units.empty())
        members.emplace_back("declared_units", json_text(request.declared_units));
    if (!request.declared_coordinate_system.empty()) {
        members.emplace_back("declared_coordinate_system", json_text(request.declared_coordinate_system));
    }
    const bool nothing_declared = request.declared_units.empty() &&
                                  request.declared_coordinate_system.empty() && request.markers.empty();
    members.emplace_back(
        "declaration_source",
        json_text(nothing_declared ? "none; the source format declares no units and none were asserted"
                                   : "asserted by the operator in the viewer, not read from the file"));
    std::vector<std::string> markers;
    for (const CloudMarker& m : request.markers) {
        markers.push_back("{\"name\": " + json_text(m.name) + ", \"note\": " + json_text(m.note) +
                          ", \"position\": " + number_array({m.x, m.y, m.z}) + "}");
    }
    members.emplace_back("markers", element_array(markers));
    if (facts.las) {
        members.emplace_back("exported_crs_wkt", json_text(facts.written_wkt));
        std::string crs_source;
        // The first case that applies wins: a WKT that was written, then the operator's
        // declaration, then a coordinate system that could not be read, then GeoTIFF keys. A
        // declaration thus hides the two source problems below it, just as it keeps them out of
        // run_export's remark.
        if (!facts.written_wkt.empty()) {
            crs_source = "carried from the source file's own georeferencing (LAS/LAZ record 2112)";
        } else if (!request.declared_coordinate_system.empty()) {
            crs_source =
                "operator declared a different coordinate system in the viewer; no machine-readable CRS was "
                "written";
        } else if (!facts.crs_problem.empty()) {
            crs_source = "none; the source's coordinate system could not be read: " + facts.crs_problem;
        } else if (!facts.source_keys.empty()) {
            crs_source = "none; the source gives its coordinate system only as GeoTIFF keys (" +
                         facts.source_keys + "), which this export does not carry";
        } else {
            crs_source = "none; the source carries no coordinate system and none was declared";
        }
        members.emplace_back("crs_source", json_text(crs_source));
    } else {
        members.emplace_back("coordinate_type", json_text(facts.double_coordinates ? "float64" : "float32"));
        if (!facts.source_wkt.empty()) members.emplace_back("source_crs_wkt", json_text(facts.source_wkt));
        if (!facts.source_keys.empty())
            members.emplace_back("source_geotiff_keys", json_text(facts.source_keys));
    }
    // A PLY or PCD record always lists what its format could not carry; a LAS or LAZ one only when
    // something was left out.
    if (!facts.las || !facts.not_carried.empty()) {
        std::vector<std::string> lost;
        for (const std::string& what : facts.not_carried) lost.push_back(json_text(what));
        members.emplace_back("not_carried_by_format", element_array(lost));
    }
    if (!facts.left_out.empty()) {
        std::vector<std::string> left_out;
        for (const std::string& what : facts.left_out) left_out.push_back(json_text(what));
        members.emplace_back("left_out_of_source", element_array(left_out));
    }
    std::string text = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        text +=
            "  \"" + members[i].first + "\": " + members[i].second + (i + 1 < members.size() ? ",\n" : "\n");
    }
    return text + "}\n";
}

// Goes through a staged file as the cloud does, and returns true only once the text is committed.
bool write_provenance(const std::filesystem::path& path, const std::string& text) {
    platform::StagedFile file;
    return file.open(path) && file.append(text.data(), text.size()) && file.commit();
}

// Compares the files themselves, not the spelling of their paths, so a link or a relative path to
// the source is recognised. Both must exist first, because equivalent reports an error for a
// missing file; a destination yet to be created is therefore simply not the same file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::exists(a, error) && std::filesystem::exists(b, error) &&
           std::filesystem::equivalent(a, b, error) && !error;
}

// What the source's header says places and means its records, as the export opened it. A LAS or
// LAZ file that opened in the editor and no longer opens may have been given a header its records
// do not fit: then that header's as it now reads, and none when the file cannot be read.
std::optional<std::uint64_t> header_fingerprint_now(const ExportRequest& request,
                                                    const PointStreamOpenResult& opened) {
    if (opened.stream) return opened.stream->header_fingerprint();
    // With no fingerprint, or 0, from when the editor opened the file there is nothing to compare;
    // run_export then goes on to report the open error itself.
    if (request.opened_header_fingerprint.value_or(0) == 0) return std::nullopt;
    const std::uint64_t now = las_header_fingerprint(request.source);
    return now != 0 ? std::optional(now) : std::nullopt;
}

// Runs one export from its checks to its remark. The cheap refusals come before the source is
// opened, and the header check comes before the open error is reported, so that a file changed
// since the editor opened it is described as changed and not merely as unreadable.
ExportResult run_export(const ExportRequest& request, const ExportCallback& progress) {
    if (request.destination.empty()) return failed("no destination was chosen");
    if (same_file(request.destination, request.source)) return failed("the destination is the source file");
    PointStreamLimits limits;
    limits.max_points = 5'000'000'000ULL;
    // This is 64 GiB, and the header limit below is 4 MiB.
    limits.max_bytes = 68'719'476'736ULL;
    limits.max_header_bytes = 4'194'304ULL;
    // Taken before the open reads the file, so that a change while it does is seen as one.
    const SourceWatch watch(request.source);
    PointStreamOpenResult opened = open_point_stream(request.source, limits);
    // The same records under another header are other points than the view shows.
    const std::optional<std::uint64_t> header = header_fingerprint_now(request, opened);
    if (request.opened_header_fingerprint && header && *header != *request.opened_header_fingerprint) {
        ExportResult refused;
        refuse_as_not_opened(watch, refused);
        return refused;
    }
    if (!opened.stream || !opened.error.empty()) {
        return failed(opened.error.empty() ? std::string("the source could not be opened") : opened.error);
    }
    PointStreamSource& source = *opened.stream;
    ProvenanceFacts facts;
    facts.source_format = source.format_name();
    // Keys and problem are kept only when there is no WKT, so later code can take either being
    // non-empty to mean that the source has none.
    if (source.crs_wkt().empty()) {
        facts.source_keys = source.geotiff_keys();
        facts.crs_problem = source.crs_problem();
    }
    facts.source_points = source.point_count();
    if (request.destination.has_parent_path()) {
        std::error_code ignored;
        // An error is not reported here; for PLY and PCD, opening the staged file decides whether
        // the destination can be written.
        std::filesystem::create_directories(request.destination.parent_path(), ignored);
    }
    ExportResult result;
    if (request.format == MapExportFormat::Las || request.format == MapExportFormat::Laz) {
        const LasExportOutcome las = write_las_export(request, source, progress, watch);
        result.ok = las.ok;
        result.cancelled = las.cancelled;
        result.message = las.message;
        result.points_read = las.points_read;
        result.points_written = las.points_written;
        result.source_changed_since_opened = las.source_changed_since_opened;
        facts.las = true;
        facts.written_wkt = las.written_wkt;
        facts.waveforms_from_format = las.waveforms_not_carried_from_format;
        if (facts.waveforms_from_format) facts.not_carried.push_back("waveforms");
        facts.left_out = las.records_left_out;
        if (!las.records_unread_by_laszip.empty()) {
            facts.left_out.push_back(
                "LASzip could not read every field of the source's point records (\"" +
                las.records_unread_by_laszip +
                "\"), which the editor reads whole: the points are written as the editor reads them, "
                "with their coordinates, intensity, returns, class, colour and GPS time and none of their "
                "other fields");
        }
    } else {
        facts.double_coordinates = needs_double_coordinates(request, source);
        // The pass above may have stopped anywhere in the source. Without the rewind, the writing
        // pass would miss all the points before that place.
        if (!source.rewind())
            return failed(source.error().empty() ? "cannot rewind the point file" : source.error());
        result = write_points_file(request, source, facts.double_coordinates, progress, watch);
        facts.source_wkt = source.crs_wkt();
        if (!facts.source_wkt.empty() || !facts.source_keys.empty() ||
            !request.declared_coordinate_system.empty())
            facts.not_carried.push_back("coordinate system");
        if (source.has_classification() || edits_assign_classes(request.edits))
            facts.not_carried.push_back("point classes");
    }
    // Nothing below runs for a failed or cancelled export, so it gets no output path, remark or
    // provenance record.
    if (!result.ok) return result;
    if (facts.las && facts.written_wkt.empty() && request.declared_coordinate_system.empty() &&
        !facts.source_keys.empty()) {
        result.remark = "The source's coordinate system, given only as GeoTIFF keys (" + facts.source_keys +
                        "), is not carried: this version reads and writes coordinate systems as WKT only";
    }
    if (facts.las && facts.written_wkt.empty() && request.declared_coordinate_system.empty() &&
        !facts.crs_problem.empty()) {
        // Several remarks can apply to one export. Each is written without a closing full stop,
        // and the separator is added only when another precedes it.
        if (!result.remark.empty()) result.remark += ". ";
        result.remark += "The source's coordinate system could not be read (" + facts.crs_problem +
                         "): the file written carries none";
    }
    if (facts.waveforms_from_format) {
        if (!result.remark.empty()) result.remark += ". ";
        result.remark += "The source's waveforms (the wave packets of its point format " +
                         std::to_string(*facts.waveforms_from_format) +
                         ") are not carried: the point formats 6 to 8 this export writes hold none";
    }
    for (const std::string& what : facts.left_out) {
        if (!result.remark.empty()) result.remark += ". ";
        result.remark += what;
    }
    result.output_path = request.destination;
    if (request.write_provenance) {
        std::filesystem::path provenance = request.destination;
        // Appends to the file name without replacing its extension: cloud.ply gets
        // cloud.ply.provenance.json, so exports that differ only in extension keep separate
        // records.
        provenance += ".provenance.json";
        // The path is set only when the record was really written. A failure here leaves the
        // export successful, and the empty path tells of it.
        if (write_provenance(provenance, provenance_text(request, result, facts)))
            result.provenance_path = provenance;
    }
    // Comes after the provenance step because the wording depends on whether the record exists.
    // Assigning the remark loses nothing, since the remarks above arise only for LAS and LAZ.
    if (!facts.las && !facts.not_carried.empty()) {
        std::string list;
        for (std::size_t i = 0; i < facts.not_carried.size(); ++i) {
            // The last of several items is joined with "or", which gives "PLY cannot carry the
            // coordinate system or point classes".
            if (i > 0) list += i + 1 == facts.not_carried.size() ? " or " : ", ";
            list += facts.not_carried[i];
        }
        const char* name = request.format == MapExportFormat::Ply ? "PLY" : "PCD";
        result.remark = std::string(name) + " cannot carry the " + list;
        if (!facts.source_wkt.empty() || !facts.source_keys.empty() ||
            !request.declared_coordinate_system.empty()) {
            result.remark += result.provenance_path.empty()
                                 ? "; the coordinate system was not kept"
                                 : "; the coordinate system is recorded in the provenance file";
        }
    }
    return result;
}

}  // namespace

// These names go into the provenance record as output_format. The switch has no default, so a
// compiler can warn when a format is added without a name.
const char* export_format_name(MapExportFormat format) {
    switch (format) {
    case MapExportFormat::Ply:
        return "PLY binary_little_endian 1.0";
    case MapExportFormat::Pcd:
        return "PCD binary 0.7";
    case MapExportFormat::Las:
        return "LAS 1.4 point format 6/7/8";
    case MapExportFormat::Laz:
        return "LAZ (LASzip) point format 6/7/8";
    case MapExportFormat::E57:
        return "ASTM E57";
    }
    return "unknown";
}

// Escapes backslashes and quotes, keeps a newline as \n and turns any other control character into
// a space, so a tab is not preserved. The cast to unsigned char matters: where char is signed, the
// bytes of UTF-8 letters are negative and would otherwise be taken for control characters.
std::string json_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Keeps nine significant digits, not nine decimals: 4123456.789 is written as 4123456.79. Crop
// bounds and marker positions in the provenance record have this precision.
std::string format_number_g9(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Keeps exceptions from reaching the caller, among them a failed allocation part way through.
// Unwinding destroys the writer before its file is committed, just as an early return does.
ExportResult export_cloud(const ExportRequest& request, const ExportCallback& progress) {
    try {
        return run_export(request, progress);
    } catch (const std::exception& e) {
        return failed(std::string("export failed: ") + e.what());
    } catch (...) {
        return failed("export failed");
    }
}

}  // namespace zavrin::desktop
