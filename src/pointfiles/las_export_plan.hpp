#pragma once

// Shared by the plain LAS and the LAZ writer: the checked input and every header value.

#include "pointfiles/map_point_attributes.hpp"
#include "pointfiles/point_stream.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zavrin::desktop {

struct LasExportInput {
    std::span<const Vec3d> points;
    std::span<const std::uint8_t> intensities;
    std::span<const Vec3f> colours;
    std::span<const std::uint8_t> flags;
    std::span<const std::uint8_t> classes;
    std::span<const ExtraAttribute> extra_attributes;
    std::span<const std::uint16_t> point_source_ids;
    std::span<const double> gps_times;
};

struct LasExportPlan {
    bool compressed = false;
    std::uint8_t point_format = 6;
    std::uint16_t record_length = 30;
    std::uint16_t global_encoding = 16;
    std::uint8_t number_of_returns = 1;
    std::array<std::uint64_t, 15> points_by_return{};
    Vec3d minimum{};
    Vec3d maximum{};
    Vec3d offset{};
    std::string wkt;  // without its terminating zero
};

inline constexpr double las_scale = 0.001;
inline constexpr std::size_t las_header_size = 375;
inline constexpr std::size_t las_vlr_header_size = 54;
inline constexpr std::size_t las_extra_bytes_descriptor_size = 192;
inline constexpr const char* las_system_identifier = "Obrelle Capture";
inline constexpr const char* las_generating_software = "Obrelle Capture point_cloud_writer";

// Checks every rule of the input and works out the header; nothing when the write is refused.
std::optional<LasExportPlan> plan_las_export(const std::filesystem::path& path, const LasExportInput& input,
                                             const std::string& coordinate_system_wkt,
                                             bool times_are_adjusted_standard);

// Return number of point i: bits 4-5 of its flag byte, 1 when they are 0 or the flags end early.
inline std::uint8_t las_return_number(std::span<const std::uint8_t> flags, std::size_t i) {
    const std::uint8_t bits = i < flags.size() ? static_cast<std::uint8_t>((flags[i] >> 4) & 0x03) : 0;
    return bits == 0 ? 1 : bits;
}

// LASzip's quantisation (nearest, halves away from zero); the plan has checked the range.
inline std::int32_t las_quantise(double value, double offset) {
    const double scaled = (value - offset) / las_scale;
    return scaled >= 0 ? static_cast<std::int32_t>(scaled + 0.5) : static_cast<std::int32_t>(scaled - 0.5);
}

// The coordinate a reader gets back for value as stored: readers scale the integer and add the
// offset, in that order. The header's bounds are these, so that they hold every stored point: a
// point rounded outward by half a step would otherwise lie outside them.
inline double las_stored_coordinate(double value, double offset) {
    return las_quantise(value, offset) * las_scale + offset;
}

}  // namespace zavrin::desktop

namespace zavrin::desktop {

// Plain LAS written in bulk by our own code.
bool write_plain_las_file(const std::filesystem::path& path, const LasExportInput& input,
                          const LasExportPlan& plan);

// The file written point by point through LASzip: LAZ when `compress`, plain LAS otherwise (the
// plain form serves as the reference our bulk writer must match byte for byte).
bool write_laszip_file(const std::filesystem::path& path, const LasExportInput& input,
                       const LasExportPlan& plan, bool compress);

// The LAZ file compressed a chunk at a time on up to `threads` threads (0: as many as the
// caller's task arena and the process's CPU limits allow), each chunk by our own layered point
// encoder, the chunks then placed in order behind LASzip's header and followed by the chunk table.
// Byte for byte the file write_laszip_file makes of the same points with compression.
bool write_laz_file_in_chunks(const std::filesystem::path& path, const LasExportInput& input,
                              const LasExportPlan& plan, unsigned threads = 0);

// Sets up a LASzip writer (the handle of a LaszipObject, not yet opened) for a LAS 1.4 file of
// `point_count` points as the plan describes: the header, the WKT record and one float attribute
// per extra attribute, with `generating_software` named in the header. Empty on success, else
// the operator sentence.
std::string prepare_las14_writer(void* writer, const LasExportPlan& plan, std::uint64_t point_count,
                                 std::span<const ExtraAttribute> extra_attributes,
                                 const char* generating_software = las_generating_software);

}  // namespace zavrin::desktop
