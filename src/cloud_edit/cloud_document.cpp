#include "cloud_edit/cloud_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::desktop {

namespace {

template <typename Columns>
void check_counts(const Columns& document) {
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

CloudDocumentBounds compute_bounds(const PositionColumn& positions) {
    constexpr double largest = std::numeric_limits<double>::max();
    CloudDocumentBounds bounds{{largest, largest, largest}, {-largest, -largest, -largest}};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vec3d p = positions[i];
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(p[axis])) {
                throw CloudDocumentError("positions must contain only finite coordinates");
            }
            bounds.min[axis] = std::min(bounds.min[axis], p[axis]);
            bounds.max[axis] = std::max(bounds.max[axis], p[axis]);
        }
    }
    return bounds;
}

template <typename Columns>
void check_attribute_values(const Columns& document) {
    for (std::size_t i = 0; i < document.intensities.size(); ++i) {
        if (!std::isfinite(document.intensities[i])) {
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

CloudDocumentBounds check_cloud_document_parts(const CloudDocumentParts& parts) {
    check_counts(parts);
    const CloudDocumentBounds bounds = compute_bounds(parts.positions);
    check_attribute_values(parts);
    return bounds;
}

CloudDocument assemble_cloud_document(CloudDocumentParts parts, const CloudDocumentBounds& bounds) {
    CloudDocument document;
    document.path = std::move(parts.path);
    document.format_name = std::move(parts.format_name);
    document.positions = std::move(parts.positions);
    document.intensities = std::move(parts.intensities);
    document.colours = std::move(parts.colours);
    document.classes = std::move(parts.classes);
    document.returns = std::move(parts.returns);
    document.crs_wkt = std::move(parts.crs_wkt);
    document.bounds_min = bounds.min;
    document.bounds_max = bounds.max;
    return document;
}

CloudDocument make_cloud_document(CloudDocumentParts parts) {
    const CloudDocumentBounds bounds = check_cloud_document_parts(parts);
    return assemble_cloud_document(std::move(parts), bounds);
}

}  // namespace zavrin::desktop
