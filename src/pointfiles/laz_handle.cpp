#include "pointfiles/laz_handle.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cstdio>

namespace zavrin::desktop::laz_detail {

LazHandle::~LazHandle() {
    if (handle_ == nullptr) return;
    if (open_) laszip_close_reader(handle_);
    laszip_destroy(handle_);
}

bool LazHandle::open(const std::filesystem::path& path) {
    if (laszip_create(&handle_) != 0 || handle_ == nullptr) {
        handle_ = nullptr;
        error_ = "could not create the LASzip decoder";
        return false;
    }
    path_ = path;
    // Layered files keep each field apart, so the fields no chunk carries (flags, scan angle, user
    // data, point source, near infrared, waveforms, extra bytes) are skipped, not decoded.
    constexpr laszip_U32 chunk_fields =
        laszip_DECOMPRESS_SELECTIVE_CHANNEL_RETURNS_XY | laszip_DECOMPRESS_SELECTIVE_Z |
        laszip_DECOMPRESS_SELECTIVE_CLASSIFICATION | laszip_DECOMPRESS_SELECTIVE_INTENSITY |
        laszip_DECOMPRESS_SELECTIVE_GPS_TIME | laszip_DECOMPRESS_SELECTIVE_RGB;
    if (laszip_decompress_selective(handle_, chunk_fields) != 0) {
        error_ = library_error("could not create the LASzip decoder");
        laszip_destroy(handle_);
        handle_ = nullptr;
        return false;
    }
    laszip_BOOL is_compressed = 0;
    if (laszip_open_reader(handle_, path.string().c_str(), &is_compressed) != 0) {
        error_ = library_error("LAZ file could not be opened: its header or records are damaged");
        laszip_destroy(handle_);
        handle_ = nullptr;
        return false;
    }
    open_ = true;
    compressed_ = is_compressed != 0;
    laszip_point_struct* point = nullptr;
    if (laszip_get_point_pointer(handle_, &point) == 0) point_ = point;
    return true;
}

// LASzip's texts name its own fields and counters, which say nothing to an operator; they stay in
// the log for whoever looks into the file.
std::string LazHandle::library_error(const char* sentence) const {
    laszip_CHAR* text = nullptr;
    if (handle_ != nullptr && laszip_get_error(handle_, &text) == 0 && text != nullptr && text[0] != '\0') {
        std::fprintf(stderr, "[laz] %s: %s (LASzip: %s)\n", path_.string().c_str(), sentence, text);
    }
    return sentence;
}

bool LazHandle::seek(std::uint64_t index, const char* fallback) {
    if (laszip_seek_point(handle_, static_cast<laszip_I64>(index)) != 0) {
        error_ = library_error(fallback);
        return false;
    }
    position_ = index;
    return true;
}

const void* LazHandle::read_point() {
    if (point_ == nullptr || laszip_read_point(handle_) != 0) return nullptr;
    ++position_;
    return point_;
}

void LazHandle::decode(std::uint64_t count, const LazDecodeRules& rules, PointChunk& out,
                       std::string& error) {
    if (point_ == nullptr) {
        error = "LASzip returned no point buffer";
        return;
    }
    const auto* point = static_cast<const laszip_point_struct*>(point_);
    const bool extended = rules.point_format >= 6;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (laszip_read_point(handle_) != 0) {
            error = library_error("LAZ point data is truncated or corrupt");
            return;
        }
        ++position_;
        const Vec3d position{point->X * rules.scale[0] + rules.offset[0],
                             point->Y * rules.scale[1] + rules.offset[1],
                             point->Z * rules.scale[2] + rules.offset[2]};
        if (const char* problem =
                check_point_coordinates(position, "LAZ coordinates must be finite",
                                        "LAZ coordinates exceed the render-safe coordinate limit")) {
            error = problem;
            return;
        }
        out.positions.push_back(position);
        out.intensities.push_back(static_cast<float>(point->intensity));
        if (extended) {
            out.returns.push_back(static_cast<std::uint8_t>(point->extended_return_number |
                                                            (point->extended_number_of_returns << 4)));
            out.classes.push_back(point->extended_classification);
        } else {
            out.returns.push_back(
                static_cast<std::uint8_t>(point->return_number | (point->number_of_returns << 4)));
            out.classes.push_back(point->classification);
        }
        if (rules.has_rgb) {
            out.colours.push_back(Vec3f{std::min(1.0f, point->rgb[0] * rules.colour_scale),
                                        std::min(1.0f, point->rgb[1] * rules.colour_scale),
                                        std::min(1.0f, point->rgb[2] * rules.colour_scale)});
        }
        if (rules.has_gps_time) out.gps_times.push_back(point->gps_time);
    }
}

}  // namespace zavrin::desktop::laz_detail
