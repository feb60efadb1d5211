// The LASzip side of the LAS/LAZ writer. laszip_api.h pulls `using namespace std` into whatever
// includes it, so it stays in this one source file.
#include "platform/staged_file.hpp"
#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/laszip_object.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cstring>

namespace zavrin::desktop {

namespace {

constexpr laszip_U32 kLaszipFloatAttribute = 8;  // LASzip's attribute type code of a 32-bit float
// Points between requests to start writing the finished part of the file to the disk: the disk
// works while the next points are compressed, and the final sync waits for the last stretch
// only.
constexpr std::size_t kWritebackPoints = std::size_t{1} << 20;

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
    laszip_point_struct* point = nullptr;
    bool ok =
        laszip_get_point_pointer(writer, &point) == 0 && point != nullptr && extra_bytes_fit(*point, in);
    if (ok) set_shared_fields(*point, in, plan);
    for (std::size_t i = 0; ok && i < in.points.size(); ++i) {
        ok = write_point(writer, *point, in, plan, i);
        if ((i + 1) % kWritebackPoints == 0) file.start_writeback();
    }
    const bool closed = laszip_close_writer(writer) == 0;
    return ok && closed && file.commit();
}

}  // namespace zavrin::desktop
