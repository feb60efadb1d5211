/*
 * Checks the columns read from a point source and turns them into a cloud document.
 * sized_document_parts prepares columns for a reader to fill, check_cloud_document_parts validates
 * them and derives the bounds and column facts, and assemble_cloud_document moves everything into
 * the document. The steps are separate so that a caller can fill and check the columns in place
 * first; make_cloud_document runs the last two together. Invalid data is reported by throwing
 * CloudDocumentError.
 */
#include "cloud_edit/cloud_document.hpp"

#include "platform/parallel_work.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace zavrin::desktop {

namespace {

// An empty intensity or colour column means the attribute is absent and passes; a column with
// values must have one per position, or values and points would no longer pair up by index.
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

// Pieces of a cloud checked side by side: one thread alone took a third of a second over
// 30 M points, between the read and the first block going up.
constexpr std::size_t check_grain = 1 << 18;

// Needs at least one position: the box starts inside out, with min at the largest double and max
// at its negative, and would stay so for an empty cloud. The first point replaces both ends, so a
// single x of 5 gives 5 to 5.
CloudDocumentBounds compute_bounds(const PositionColumn& positions) {
    constexpr double largest = std::numeric_limits<double>::max();
    const Vec3d empty_min{largest, largest, largest}, empty_max{-largest, -largest, -largest};
    CloudDocumentBounds bounds{empty_min, empty_max, {}};
    std::mutex merge;
    platform::parallel_ranges(positions.size(), check_grain, [&](std::size_t begin, std::size_t end) {
        // Each piece starts from an empty box of its own: the shared one is written by the
        // pieces that finished, under the lock.
        Vec3d lo = empty_min, hi = empty_max;
        for (std::size_t i = begin; i < end; ++i) {
            const Vec3d p = positions[i];
            for (int axis = 0; axis < 3; ++axis) {
                // A NaN has to be caught here, because std::min and std::max as called below would
                // keep the old limit and let it pass unnoticed.
                if (!std::isfinite(p[axis])) {
                    throw CloudDocumentError("positions must contain only finite coordinates");
                }
                lo[axis] = std::min(lo[axis], p[axis]);
                hi[axis] = std::max(hi[axis], p[axis]);
            }
        }
        // Taken once per piece rather than per point. Minimum and maximum give the same box in
        // whatever order the pieces finish.
        const std::lock_guard lock(merge);
        for (int axis = 0; axis < 3; ++axis) {
            bounds.min[axis] = std::min(bounds.min[axis], lo[axis]);
            bounds.max[axis] = std::max(bounds.max[axis], hi[axis]);
        }
    });
    return bounds;
}

// Checks the intensities and colours and finds their facts.
template <typename Columns>
CloudColumnFacts check_attribute_values(const Columns& document) {
    CloudColumnFacts facts;
    std::mutex merge;
    const IntensityColumn& intensities = document.intensities;
    platform::parallel_ranges(intensities.size(), check_grain, [&](std::size_t begin, std::size_t end) {
        // Each piece compares with the first value of the whole column, not of its own range. If
        // one piece held only 5 and the next only 9, each would look constant by itself; against
        // the shared 5 the second reports that the values vary.
        const float first = intensities[0];
        // Starting from zero means that a piece with only negative intensities reports 0 as its
        // largest.
        float most = 0.0f;
        bool varies = false;
        for (std::size_t i = begin; i < end; ++i) {
            const float v = intensities[i];
            if (!std::isfinite(v)) throw CloudDocumentError("intensities must contain only finite values");
            most = std::max(most, v);
            varies = varies || v != first;
        }
        const std::lock_guard lock(merge);
        facts.largest_intensity = std::max(facts.largest_intensity, most);
        facts.intensities_vary = facts.intensities_vary || varies;
    });
    const std::vector<Vec3f>& colours = document.colours;
    platform::parallel_ranges(colours.size(), check_grain, [&](std::size_t begin, std::size_t end) {
        bool varies = false;
        for (std::size_t i = begin; i < end; ++i) {
            for (float channel : colours[i]) {
                // Written so that NaN fails too.
                if (!(channel >= 0.0f && channel <= 1.0f)) {
                    throw CloudDocumentError("colours must be finite values in the range [0, 1]");
                }
            }
            varies = varies || colours[i] != colours[0];
        }
        // One varying piece is enough, so the flags are joined with "or" and a later uniform piece
        // cannot clear the result.
        const std::lock_guard lock(merge);
        facts.colours_vary = facts.colours_vary || varies;
    });
    return facts;
}

}  // namespace

// Columns the source does not offer stay empty, which is how the checks here and the code filling
// the columns recognise a missing attribute. The record digest is not set here, since it is known
// only once the records have been read.
CloudDocumentParts sized_document_parts(const PointStreamSource& source, PositionColumn positions,
                                        std::uint64_t count) {
    CloudDocumentParts parts;
    parts.path = source.path();
    parts.format_name = source.format_name();
    parts.crs_wkt = source.crs_wkt();
    parts.header_fingerprint = source.header_fingerprint();
    parts.positions = std::move(positions);
    // The column arrives with its storage form already chosen by the caller; only its length is
    // set here.
    parts.positions.resize(count);
    if (source.has_intensity()) parts.intensities.resize(count);
    if (source.has_rgb()) parts.colours.resize(count);
    if (source.has_classification()) parts.classes.resize(count);
    if (source.has_returns()) parts.returns.resize(count);
    return parts;
}

CloudDocumentBounds check_cloud_document_parts(const CloudDocumentParts& parts) {
    // Must come first, as it refuses the empty cloud for which compute_bounds has no meaningful
    // box.
    check_counts(parts);
    CloudDocumentBounds bounds = compute_bounds(parts.positions);
    // compute_bounds leaves the facts at their defaults; they are filled in here.
    bounds.facts = check_attribute_values(parts);
    return bounds;
}

// Checks nothing itself: bounds must come from check_cloud_document_parts on these same parts,
// unchanged since. Parts are taken by value so that a caller can move them in, and the large
// columns are then handed on without copying points.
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
    document.record_digest = parts.record_digest;
    document.header_fingerprint = parts.header_fingerprint;
    document.bounds_min = bounds.min;
    document.bounds_max = bounds.max;
    document.facts = bounds.facts;
    return document;
}

CloudDocument make_cloud_document(CloudDocumentParts parts) {
    // The check has to finish before the next line moves the parts away.
    const CloudDocumentBounds bounds = check_cloud_document_parts(parts);
    return assemble_cloud_document(std::move(parts), bounds);
}

}  // namespace zavrin::desktop
