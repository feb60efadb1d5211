/*
 * Turns the points and attribute lists of an export into one plan, or refuses the export as a
 * whole. List lengths and size limits are checked first, then one pass over the points gathers
 * bounds and return counts. The offsets come from the raw bounds, which are then replaced by the
 * coordinates a reader gets back.
 */
#include "pointfiles/las_export_plan.hpp"

#include "pointfiles/las_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::desktop {

namespace {

constexpr std::size_t kMaxNameLength = 32;
constexpr std::size_t kMaxRecordPayload = 65535;

// Flags are left out of this check because las_return_number takes a missing flag as return 1.
bool attribute_lists_fit(const LasExportInput& in) {
    const std::size_t n = in.points.size();
    return is_absent_or_per_point(in.intensities, n) && is_absent_or_per_point(in.colours, n) &&
           is_absent_or_per_point(in.classes, n) && is_absent_or_per_point(in.point_source_ids, n) &&
           is_absent_or_per_point(in.gps_times, n);
}

bool extra_attributes_fit(const LasExportInput& in, std::size_t base_record_length) {
    const auto& extras = in.extra_attributes;
    // Both the record and the extra-bytes descriptor record are limited to 16-bit lengths.
    if (base_record_length + 4 * extras.size() > kMaxRecordPayload) return false;
    // This is the tighter of the two limits: 341 attributes need 65472 bytes and pass, 342 need
    // 65664 and are refused.
    if (las_extra_bytes_descriptor_size * extras.size() > kMaxRecordPayload) return false;
    return std::all_of(extras.begin(), extras.end(), [&](const ExtraAttribute& a) {
        return a.values.size() == in.points.size() && !a.name.empty() && a.name.size() <= kMaxNameLength &&
               a.description.size() <= kMaxNameLength;
    });
}

// Largest integer step from the offset that the 32-bit record can hold after rounding.
bool quantised_value_fits(double value, double offset) {
    // The half mirrors the rounding in las_quantise: a scaled 2147483647.4 still fits 32 bits,
    // 2147483647.5 would round out of them.
    const double scaled = (value - offset) / las_scale;
    return std::isfinite(scaled) && scaled + 0.5 < 2147483648.0 && scaled - 0.5 > -2147483649.0;
}

}  // namespace

std::optional<LasExportPlan> plan_las_export(const std::filesystem::path& path, const LasExportInput& in,
                                             const std::string& coordinate_system_wkt,
                                             bool times_are_adjusted_standard) {
    if (in.points.empty() || !attribute_lists_fit(in)) return std::nullopt;

    LasExportPlan plan;
    // Format 7 is format 6 with three 16-bit colour channels, hence 36 bytes instead of 30; two
    // extra attributes make that 44.
    plan.point_format = in.colours.empty() ? 6 : 7;
    const std::size_t base_length = in.colours.empty() ? 30 : 36;
    if (!extra_attributes_fit(in, base_length)) return std::nullopt;
    plan.record_length = static_cast<std::uint16_t>(base_length + 4 * in.extra_attributes.size());
    plan.wkt = coordinate_system_wkt.empty() ? std::string(las_local_frame_wkt) : coordinate_system_wkt;
    // The added byte is the terminating zero, which plan.wkt does not contain.
    if (plan.wkt.size() + 1 > kMaxRecordPayload) return std::nullopt;
    // Bit 4 announces a WKT coordinate system; bit 0 marks adjusted standard GPS time and is set
    // only when there are times.
    plan.global_encoding = (times_are_adjusted_standard && !in.gps_times.empty()) ? 17 : 16;

    std::string extension = path.filename().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    plan.compressed = extension == ".laz";

    constexpr double inf = std::numeric_limits<double>::infinity();
    plan.minimum = {inf, inf, inf};
    plan.maximum = {-inf, -inf, -inf};
    std::uint8_t largest_return = 1;
    for (std::size_t i = 0; i < in.points.size(); ++i) {
        const Vec3d& p = in.points[i];
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(p[axis])) return std::nullopt;
            plan.minimum[axis] = std::min(plan.minimum[axis], p[axis]);
            plan.maximum[axis] = std::max(plan.maximum[axis], p[axis]);
        }
        const std::uint8_t r = las_return_number(in.flags, i);
        // las_return_number gives 1 to 3, so the index stays within the array.
        ++plan.points_by_return[r - 1];
        largest_return = std::max(largest_return, r);
    }
    plan.number_of_returns = largest_return;

    // Quantisation is monotonic, so the extremes decide whether every point fits.
    for (int axis = 0; axis < 3; ++axis) {
        // A minimum of 12.3456 gets offset 12, is stored as 346 and so becomes 12.346 in the
        // header.
        plan.offset[axis] = std::floor(plan.minimum[axis]);
        if (!quantised_value_fits(plan.minimum[axis], plan.offset[axis]) ||
            !quantised_value_fits(plan.maximum[axis], plan.offset[axis])) {
            return std::nullopt;
        }
        plan.minimum[axis] = las_stored_coordinate(plan.minimum[axis], plan.offset[axis]);
        plan.maximum[axis] = las_stored_coordinate(plan.maximum[axis], plan.offset[axis]);
    }
    return plan;
}

}  // namespace zavrin::desktop
