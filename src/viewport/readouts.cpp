/*
 * Formats measured and inspected points as display text. The functions keep no state: the caller
 * passes in the picked points, the unit and the source-space values, and gets back a finished
 * string. Numbers go through the platform formatters with a fixed number of decimals or
 * significant digits.
 */
#include "viewport/readouts.hpp"

#include "platform/text_numbers.hpp"

#include <cmath>
#include <cstdio>

namespace zavrin::desktop {

using platform::format_fixed;
using platform::format_general;

std::string measurement_text(const std::vector<Eigen::Vector3d>& points, const std::string& unit,
                             const ToSourceSpace& to_source) {
    if (points.empty()) return {};
    if (points.size() == 1) {
        const Eigen::Vector3d p = to_source(points.front());
        return format_fixed(p.x(), 2) + ", " + format_fixed(p.y(), 2) + ", " + format_fixed(p.z(), 2) + " " +
               unit + "  \u2014 click a second point";
    }
    // The first and last points count, so with three or more this is the straight distance between
    // the ends, not the path length.
    const Eigen::Vector3d d = points.back() - points.front();
    return format_fixed(d.norm(), 3) + " " + unit + "   (dx " + format_fixed(d.x(), 2) + ", dy " +
           format_fixed(d.y(), 2) + ", dz " + format_fixed(d.z(), 2) + ")";
}

std::string inspection_text(const PickedPointDetail& detail, const std::string& unit,
                            const Eigen::Vector3d& source_point, const std::string& location) {
    std::string text = format_fixed(source_point.x(), 3) + ", " + format_fixed(source_point.y(), 3) + ", " +
                       format_fixed(source_point.z(), 3) + " " + unit;
    if (!location.empty()) text += "\n" + location;
    if (detail.hasIntensity) text += "\nintensity " + format_general(detail.intensity, 6);
    if (detail.hasRgb) {
        // A channel of 1.0 prints as 255. Adding 0.5 before the cast rounds to the nearest whole
        // number: 0.5 gives 127.5, then 128.
        auto channel = [](float c) { return std::to_string(static_cast<long long>(c * 255.0f + 0.5f)); };
        text += "\nrgb " + channel(detail.rgb.x()) + ", " + channel(detail.rgb.y()) + ", " +
                channel(detail.rgb.z());
    }
    if (detail.hasClassification) text += "\nclass " + std::to_string(detail.classification);
    if (detail.hasReturn) {
        // The low four bits hold the return's number and the next four the total: 0x32 prints
        // "return 2 of 3".
        text += "\nreturn " + std::to_string(detail.returnInfo & 0x0F) + " of " +
                std::to_string((detail.returnInfo >> 4) & 0x0F);
    }
    if (detail.nearestWithin > 0.0) {
        text += "\nnearest stored point, within " + format_general(detail.nearestWithin, 3) + " " + unit;
    }
    return text;
}

}  // namespace zavrin::desktop
