/*
 * Turns a point cloud in memory into a LAS 1.4 file, or hands it to the LAZ writer when the plan
 * says the output is compressed. The plan is made first and fixes the point format, record length,
 * offsets, bounds and coordinate-system text, and the plain path takes its layout from it. There
 * the variable-length records are built before the public header, because the header stores where
 * the points begin. Header, records and point blocks are then appended in file order to a staged
 * file, which is committed only after the appends have succeeded.
 */
#include "pointfiles/las_writer.hpp"

#include "platform/staged_file.hpp"
#include "pointfiles/las_export_plan.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zavrin::desktop {

const char* const las_local_frame_wkt =
    "LOCAL_CS[\"Obrelle Capture local map frame\",UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
    "AXIS[\"X\",EAST],AXIS[\"Y\",NORTH],AXIS[\"Z\",UP]]";

namespace {

// Bounds the encoding buffer, not the file: at 30 bytes a record, one full block is 1,966,080
// bytes.
constexpr std::size_t kPointsPerBlock = 65536;
constexpr std::uint8_t kExtraBytesFloatType = 9;  // LAS data type 9: 32-bit float
constexpr std::uint8_t kExtraBytesScaleAndOffset = 0x18;

// Little-endian field writer over a byte buffer.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    template <typename T>
    void put(T value) {
        // The offset is kept rather than a pointer because resize may move the buffer. The value's
        // bytes are copied in host order, so the little-endian layout relies on a little-endian
        // host. Callers name T explicitly, since it alone sets the field width.
        const std::size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }
    // A fixed-width text field, cut or zero-filled to `width` bytes.
    void put_text(const std::string& text, std::size_t width) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + width, 0);
        // Text that fills the width gets no terminator; "LASF_Spec" in 16 bytes is followed by
        // seven zeros.
        std::memcpy(bytes_.data() + at, text.data(), std::min(text.size(), width));
    }
    void put_zeros(std::size_t count) { bytes_.resize(bytes_.size() + count, 0); }

private:
    std::vector<std::uint8_t>& bytes_;
};

// Writes 2 + 16 + 2 + 2 + 32 = 54 bytes. The length counts only the data after this header and is
// stored in 16 bits, so it must not exceed 65535.
void put_vlr_header(ByteWriter& out, const std::string& user_id, std::uint16_t record_id, std::size_t length,
                    const std::string& description) {
    out.put<std::uint16_t>(0);
    out.put_text(user_id, 16);
    out.put<std::uint16_t>(record_id);
    out.put<std::uint16_t>(static_cast<std::uint16_t>(length));
    out.put_text(description, 32);
}

std::vector<std::uint8_t> variable_length_records(const LasExportInput& in, const LasExportPlan& plan) {
    std::vector<std::uint8_t> bytes;
    ByteWriter out(bytes);
    put_vlr_header(out, "LASF_Projection", 2112, plan.wkt.size() + 1, "OGC Coordinate System WKT");
    // One byte wider than the text, so that the zero fill ends it with the NUL already counted in
    // the record length.
    out.put_text(plan.wkt, plan.wkt.size() + 1);
    if (!in.extra_attributes.empty()) {
        put_vlr_header(out, "LASF_Spec", 4, las_extra_bytes_descriptor_size * in.extra_attributes.size(),
                       "Obrelle Capture extra attributes");
        // Declared as LASzip declares them: scale 1 and offset 0 given explicitly (options
        // bits 3 and 4), each in all three slots of the descriptor.
        for (const ExtraAttribute& attribute : in.extra_attributes) {
            // Each descriptor takes 2 + 1 + 1 + 32 + 4 + 72 + 24 + 24 + 32 = 192 bytes, which must
            // agree with las_extra_bytes_descriptor_size, or the length declared above would not
            // match the data.
            out.put_zeros(2);
            out.put<std::uint8_t>(kExtraBytesFloatType);
            out.put<std::uint8_t>(kExtraBytesScaleAndOffset);
            out.put_text(attribute.name, 32);
            out.put_zeros(4 + 24 + 24 + 24);  // unused, no-data, minimum, maximum
            for (int slot = 0; slot < 3; ++slot) out.put<double>(1.0);
            for (int slot = 0; slot < 3; ++slot) out.put<double>(0.0);
            out.put_text(attribute.description, 32);
        }
    }
    return bytes;
}

// The fields have no padding and their position comes purely from the order of the calls, so a
// changed width shifts everything after it.
std::vector<std::uint8_t> public_header(const LasExportInput& in, const LasExportPlan& plan,
                                        std::size_t vlr_bytes) {
    std::vector<std::uint8_t> bytes;
    ByteWriter out(bytes);
    out.put_text("LASF", 4);
    out.put<std::uint16_t>(0);  // file source ID
    out.put<std::uint16_t>(plan.global_encoding);
    out.put_zeros(16);  // project GUID
    out.put<std::uint8_t>(1);
    out.put<std::uint8_t>(4);
    out.put_text(las_system_identifier, 32);
    out.put_text(las_generating_software, 32);
    out.put<std::uint16_t>(0);  // creation day and year stay unset, as LASzip leaves them
    out.put<std::uint16_t>(0);
    out.put<std::uint16_t>(static_cast<std::uint16_t>(las_header_size));
    // The points start directly after the variable-length records; anything written between the
    // two must be added here.
    out.put<std::uint32_t>(static_cast<std::uint32_t>(las_header_size + vlr_bytes));
    // Must match what variable_length_records emits: the WKT record, plus one descriptor record
    // when there are extra attributes.
    out.put<std::uint32_t>(in.extra_attributes.empty() ? 1 : 2);
    out.put<std::uint8_t>(plan.point_format);
    out.put<std::uint16_t>(plan.record_length);
    out.put_zeros(4 + 5 * 4);  // legacy point counts stay 0 for formats 6 and 7
    for (int axis = 0; axis < 3; ++axis) out.put<double>(las_scale);
    for (int axis = 0; axis < 3; ++axis) out.put<double>(plan.offset[axis]);
    // The bounds are interleaved by axis, maximum first: max X, min X, max Y and so on.
    for (int axis = 0; axis < 3; ++axis) {
        out.put<double>(plan.maximum[axis]);
        out.put<double>(plan.minimum[axis]);
    }
    out.put<std::uint64_t>(0);  // waveform data
    out.put<std::uint64_t>(0);  // first extended VLR
    out.put<std::uint32_t>(0);
    out.put<std::uint64_t>(in.points.size());
    for (std::uint64_t count : plan.points_by_return) out.put<std::uint64_t>(count);
    return bytes;
}

// Copies through memcpy because record fields are not aligned; the GPS time, for one, is a double
// at offset 22.
template <typename T>
void store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// Must set all record_length bytes, zeros included, because the block buffer is reused and would
// otherwise carry over values from earlier points.
void encode_record(const LasExportInput& in, const LasExportPlan& plan, std::size_t i, std::uint8_t* out) {
    const Vec3d& p = in.points[i];
    store(out + 0, las_quantise(p[0], plan.offset[0]));
    store(out + 4, las_quantise(p[1], plan.offset[1]));
    store(out + 8, las_quantise(p[2], plan.offset[2]));
    // Multiplying by 257 spreads a byte over the full 16-bit range: 255 becomes 65535 and 128
    // becomes 32896.
    store<std::uint16_t>(out + 12,
                         in.intensities.empty() ? 0 : static_cast<std::uint16_t>(in.intensities[i] * 257));
    // The return number sits in the low four bits and the number of returns in the high four:
    // return 2 of 3 gives 0x32.
    out[14] = static_cast<std::uint8_t>(las_return_number(in.flags, i) | (plan.number_of_returns << 4));
    out[15] = 0;  // classification flags, channel, scan direction, edge
    out[16] = in.classes.empty() ? 0 : in.classes[i];
    out[17] = 0;  // user data
    store<std::int16_t>(out + 18, 0);
    store<std::uint16_t>(out + 20, in.point_source_ids.empty() ? 0 : in.point_source_ids[i]);
    store<double>(out + 22, in.gps_times.empty() ? 0.0 : in.gps_times[i]);
    // The fixed fields end at byte 30. Colours take the next six bytes in format 7, so extra
    // attributes start at 36 there and at 30 otherwise.
    std::size_t at = 30;
    if (plan.point_format == 7) {
        for (float c : in.colours[i]) {
            store<std::uint16_t>(out + at, static_cast<std::uint16_t>(rounded_colour_byte(c) * 257));
            at += 2;
        }
    }
    for (const ExtraAttribute& attribute : in.extra_attributes) {
        store<float>(out + at, attribute.values[i]);
        at += 4;
    }
}

}  // namespace

bool write_plain_las_file(const std::filesystem::path& path, const LasExportInput& in,
                          const LasExportPlan& plan) {
    const std::vector<std::uint8_t> vlrs = variable_length_records(in, plan);
    const std::vector<std::uint8_t> header = public_header(in, plan, vlrs.size());
    platform::StagedFile file;
    if (!file.open(path) || !file.append(header) || !file.append(vlrs)) return false;

    const std::size_t count = in.points.size();
    std::vector<std::uint8_t> block(std::min(count, kPointsPerBlock) * plan.record_length);
    // 150,000 points go out as blocks of 65536, 65536 and 18928. With no points the loop is
    // skipped and the file holds just the header and records.
    for (std::size_t first = 0; first < count; first += kPointsPerBlock) {
        const std::size_t n = std::min(kPointsPerBlock, count - first);
        for (std::size_t k = 0; k < n; ++k)
            encode_record(in, plan, first + k, block.data() + k * plan.record_length);
        if (!file.append(block.data(), n * plan.record_length)) return false;
    }
    return file.commit();
}

bool write_las_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                     std::span<const std::uint8_t> flags, std::span<const std::uint8_t> classes,
                     const std::string& coordinate_system_wkt,
                     std::span<const ExtraAttribute> extra_attributes,
                     std::span<const std::uint16_t> point_source_ids, std::span<const double> gps_times,
                     bool times_are_adjusted_standard) {
    // The order matters: intensities, flags and classes are all byte spans, so swapping two would
    // still compile.
    const LasExportInput input{points,  intensities,      colours,          flags,
                               classes, extra_attributes, point_source_ids, gps_times};
    const std::optional<LasExportPlan> plan =
        plan_las_export(path, input, coordinate_system_wkt, times_are_adjusted_standard);
    if (!plan) return false;
    return plan->compressed ? write_laz_file_in_chunks(path, input, *plan)
                            : write_plain_las_file(path, input, *plan);
}

}  // namespace zavrin::desktop
