#include "cloud_edit/cloud_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::desktop {

namespace {

void check_counts(const CloudDocument& document) {
    if (document.positions.empty()) {
        throw CloudDocumentError("a cloud document must contain at least one position");
    }
    if (!document.intensities.empty() && document.intensities.size() != document.positions.size()) {
        throw CloudDocumentError("intensity count must match position count");
    }
    if (!document.colours.empty() && document.colours.size() != document.positions.size()) {
        throw CloudDocumentError("colour count must match position count");
    }
}

void compute_bounds(CloudDocument& document) {
    constexpr double largest = std::numeric_limits<double>::max();
    document.bounds_min = {largest, largest, largest};
    document.bounds_max = {-largest, -largest, -largest};
    for (const Vec3d& p : document.positions) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(p[axis])) {
                throw CloudDocumentError("positions must contain only finite coordinates");
            }
            document.bounds_min[axis] = std::min(document.bounds_min[axis], p[axis]);
            document.bounds_max[axis] = std::max(document.bounds_max[axis], p[axis]);
        }
    }
}

void check_attribute_values(const CloudDocument& document) {
    for (float value : document.intensities) {
        if (!std::isfinite(value)) {
            throw CloudDocumentError("intensities must contain only finite values");
        }
    }
    for (const Vec3f& colour : document.colours) {
        for (float channel : colour) {
            // Written so that NaN fails too.
            if (!(channel >= 0.0f && channel <= 1.0f)) {
                throw CloudDocumentError("colours must be finite values in the range [0, 1]");
            }
        }
    }
}

}  // namespace

CloudDocument make_cloud_document(CloudDocumentParts parts) {
    CloudDocument document;
    document.path = std::move(parts.path);
    document.format_name = std::move(parts.format_name);
    document.positions = std::move(parts.positions);
    document.intensities = std::move(parts.intensities);
    document.colours = std::move(parts.colours);
    document.classes = std::move(parts.classes);
    document.returns = std::move(parts.returns);
    document.crs_wkt = std::move(parts.crs_wkt);
    check_counts(document);
    compute_bounds(document);
    check_attribute_values(document);
    return document;
}

}  // namespace zavrin::desktop
