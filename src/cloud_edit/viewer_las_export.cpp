// The LAS/LAZ branch of the viewer export, through LASzip. laszip_api.h pulls `using namespace
// std` into whatever includes it, so it stays in this one source file.
#include "cloud_edit/viewer_export.hpp"
#include "platform/staged_file.hpp"
#include "pointfiles/laszip_object.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace zavrin::desktop {

namespace {

constexpr double scale = 0.001;
constexpr std::uint64_t chunk_points = 65'536;

struct KeptSummary {
    std::uint64_t count = 0;
    Vec3d min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::max()};
    Vec3d max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
              -std::numeric_limits<double>::max()};
    std::array<std::uint64_t, 15> by_return{};
};

std::uint8_t return_number_of(const PointChunk& chunk, std::size_t i) {
    if (i >= chunk.returns.size()) return 1;
    const std::uint8_t r = chunk.returns[i] & 0x0F;
    return r >= 2 ? r : 1;
}

bool scan_kept_points(PointStreamSource& source, const ExportRequest& request, KeptSummary& kept,
                      std::string& error) {
    PointChunk chunk;
    const EditEvaluator evaluate(request.edits);
    for (;;) {
        if (!source.read_chunk(chunk, chunk_points)) {
            error = source.error().empty() ? "the source could not be read" : source.error();
            return false;
        }
        if (chunk.positions.empty()) return true;
        for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
            const Vec3d& p = chunk.positions[i];
            if (!request.crop.contains(p) || !evaluate(p).keep) continue;
            ++kept.count;
            for (std::size_t a = 0; a < 3; ++a) {
                kept.min[a] = std::min(kept.min[a], p[a]);
                kept.max[a] = std::max(kept.max[a], p[a]);
            }
            ++kept.by_return[static_cast<std::size_t>(return_number_of(chunk, i) - 1)];
        }
    }
}

bool fits_scaled(double value, double offset) {
    const double scaled = std::round((value - offset) / scale);
    return std::isfinite(scaled) && scaled >= -2147483648.0 && scaled <= 2147483647.0;
}

// The source's own offset when every kept point fits the scaled field with it; otherwise the
// minimum rounded down to a kilometre, which fits any cloud narrower than about 2,000 km.
Vec3d choose_offset(const PointStreamSource& source, const KeptSummary& kept) {
    Vec3d fallback{};
    for (std::size_t a = 0; a < 3; ++a)
        fallback[a] = kept.count ? std::floor(kept.min[a] / 1000.0) * 1000.0 : 0.0;
    const auto own = source.coordinate_offset();
    if (!own) return fallback;
    if (kept.count == 0) return *own;
    for (std::size_t a = 0; a < 3; ++a) {
        if (!fits_scaled(kept.min[a], (*own)[a]) || !fits_scaled(kept.max[a], (*own)[a])) return fallback;
    }
    return *own;
}

void set_text(laszip_CHAR* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(std::strlen(text), width));
}

void fill_header(laszip_header_struct& h, const KeptSummary& kept, const Vec3d& offset, bool rgb, bool crs) {
    h.version_major = 1;
    h.version_minor = 4;
    h.header_size = 375;
    h.offset_to_point_data = 375;
    h.global_encoding = crs ? 16 : 0;
    set_text(h.system_identifier, sizeof(h.system_identifier), "Obrelle Capture");
    set_text(h.generating_software, sizeof(h.generating_software), "Obrelle Capture viewer");
    h.point_data_format = rgb ? 7 : 6;
    h.point_data_record_length = rgb ? 36 : 30;
    h.number_of_point_records = 0;
    std::fill(std::begin(h.number_of_points_by_return), std::end(h.number_of_points_by_return), 0u);
    h.extended_number_of_point_records = kept.count;
    std::copy(kept.by_return.begin(), kept.by_return.end(), h.extended_number_of_points_by_return);
    h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = scale;
    h.x_offset = offset[0];
    h.y_offset = offset[1];
    h.z_offset = offset[2];
    const bool any = kept.count > 0;
    h.min_x = any ? kept.min[0] : 0.0;
    h.max_x = any ? kept.max[0] : 0.0;
    h.min_y = any ? kept.min[1] : 0.0;
    h.max_y = any ? kept.max[1] : 0.0;
    h.min_z = any ? kept.min[2] : 0.0;
    h.max_z = any ? kept.max[2] : 0.0;
}

std::uint16_t colour_word(float c) {
    const float clamped = std::min(std::max(c, 0.0f), 1.0f);
    return static_cast<std::uint16_t>(static_cast<int>(clamped * 255.0f + 0.5f) * 257);
}

}  // namespace

LasExportOutcome write_las_export(const ExportRequest& request, PointStreamSource& source,
                                  const ExportCallback& progress) {
    LasExportOutcome out;
    KeptSummary kept;
    if (!scan_kept_points(source, request, kept, out.message)) return out;
    if (!source.rewind()) {
        out.message = source.error().empty() ? "cannot rewind the point file" : source.error();
        return out;
    }
    const Vec3d offset = choose_offset(source, kept);
    // A declared coordinate system is not machine-readable, so no record is written for it.
    const std::string wkt = request.declared_coordinate_system.empty() ? source.crs_wkt() : std::string();
    const bool rgb = source.has_rgb();
    LaszipObject handle;
    laszip_POINTER writer = handle.get();
    if (writer == nullptr) {
        out.message = "could not create the LASzip writer";
        return out;
    }
    laszip_header_struct* header = nullptr;
    if (laszip_get_header_pointer(writer, &header) != 0 || header == nullptr) {
        out.message = "LASzip returned no header";
        return out;
    }
    fill_header(*header, kept, offset, rgb, !wkt.empty());
    if (!wkt.empty()) {
        if (wkt.size() >= 65'535 ||
            laszip_add_vlr(writer, "LASF_Projection", 2112, static_cast<laszip_U16>(wkt.size() + 1),
                           "OGC Coordinate System WKT",
                           reinterpret_cast<const laszip_U8*>(wkt.c_str())) != 0) {
            out.message = "could not attach the CRS record";
            return out;
        }
    }
    if (laszip_preserve_generating_software(writer, 1) != 0 ||
        laszip_request_native_extension(writer, 1) != 0) {
        out.message = "could not create the LASzip writer";
        return out;
    }
    platform::StagedFile file;
    if (!file.open(request.destination) ||
        laszip_open_writer(writer, file.temporary_path().c_str(),
                           request.format == MapExportFormat::Laz ? 1 : 0) != 0) {
        out.message = "cannot write to the chosen destination";
        return out;
    }
    laszip_point_struct* point = nullptr;
    if (laszip_get_point_pointer(writer, &point) != 0 || point == nullptr) {
        laszip_close_writer(writer);
        out.message = "LASzip returned no point buffer";
        return out;
    }
    const std::uint64_t total = std::max(kept.count, source.point_count());
    PointChunk chunk;
    const EditEvaluator evaluate(request.edits);
    bool failed = false;
    while (!failed) {
        if (!source.read_chunk(chunk, chunk_points)) {
            out.message = source.error().empty() ? "the source could not be re-read" : source.error();
            failed = true;
            break;
        }
        if (chunk.positions.empty()) break;
        for (std::size_t i = 0; i < chunk.positions.size() && !failed; ++i) {
            const Vec3d& p = chunk.positions[i];
            if (!request.crop.contains(p)) continue;
            const EditOutcome outcome = evaluate(p);
            if (!outcome.keep) continue;
            for (std::size_t a = 0; a < 3; ++a) {
                if (!fits_scaled(p[a], offset[a])) {
                    out.message = "a coordinate does not fit the LAS/LAZ scaled integer field";
                    failed = true;
                }
            }
            if (failed) break;
            const double coordinates[3] = {p[0], p[1], p[2]};
            const float intensity = i < chunk.intensities.size() ? chunk.intensities[i] : 0.0f;
            point->intensity = static_cast<laszip_U16>(
                std::clamp(std::isfinite(intensity) ? intensity : 0.0f, 0.0f, 65535.0f));
            const std::uint8_t byte = i < chunk.returns.size() ? chunk.returns[i] : 0x11;
            const std::uint8_t r = (byte & 0x0F) ? (byte & 0x0F) : 1;
            const std::uint8_t n = std::max<std::uint8_t>(byte >> 4, 1);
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
                for (int k = 0; k < 3; ++k) point->rgb[k] = colour_word(c[static_cast<std::size_t>(k)]);
            }
            if (laszip_set_coordinates(writer, coordinates) != 0 || laszip_write_point(writer) != 0) {
                failed = true;
                break;
            }
            ++out.points_written;
        }
        out.points_read += chunk.positions.size();
        if (!failed && progress && !progress({out.points_read, out.points_written, total})) {
            out.cancelled = true;
            out.message = "export cancelled";
            failed = true;
        }
    }
    const bool closed = laszip_close_writer(writer) == 0;
    if (failed || !closed || !file.commit()) {
        file.discard();
        if (out.message.empty()) out.message = "writing stopped part way; the destination may be full";
        return out;
    }
    out.ok = true;
    out.written_wkt = wkt;
    return out;
}

}  // namespace zavrin::desktop
