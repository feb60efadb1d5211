/*
 * Turns a keyframe's points into a polar grid of maximum heights and compares two such grids to
 * recognise a place and its relative heading. Points pass through level_points first, so that a
 * cell's height does not depend on roll or pitch. Turning the sensor about the vertical then moves
 * grid columns sideways, which leaves the ring means nearly unchanged and appears in
 * descriptor_distance as a column shift. shift_to_yaw converts that shift to an angle.
 */
#include "loop_closure/place_descriptor.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::slam {

namespace {
// Far below real heights, so the first point in a cell wins the maximum even when its height is
// negative.
constexpr float kEmptyCell = -1e9f;
constexpr double kTwoPi = 2.0 * M_PI;
}  // namespace

std::vector<Eigen::Vector3d> level_points(std::span<const Eigen::Vector3d> points,
                                          const Eigen::Isometry3d& pose) {
    const Eigen::Matrix3d r = pose.linear();
    const double heading = std::atan2(r(1, 0), r(0, 0));
    // Full rotation, then the heading taken back out: a pose with yaw only gives the identity. The
    // translation is not applied, so heights stay relative to the sensor.
    const Eigen::Matrix3d levelling =
        Eigen::AngleAxisd(-heading, Eigen::Vector3d::UnitZ()).toRotationMatrix() * r;
    std::vector<Eigen::Vector3d> out;
    out.reserve(points.size());
    for (const Eigen::Vector3d& p : points) out.push_back(levelling * p);
    return out;
}

PlaceDescriptor build_place_descriptor(std::span<const Eigen::Vector3d> points, double range) {
    PlaceDescriptor d;
    if (points.empty() || !(range > 0.0)) return d;
    d.cells.fill(kEmptyCell);
    const double ring_width = range / static_cast<double>(kDescriptorRings);
    const double sector_width = kTwoPi / static_cast<double>(kDescriptorSectors);
    std::uint64_t counted = 0;
    for (const Eigen::Vector3d& p : points) {
        const double r = std::hypot(p.x(), p.y());
        // NaN fails this comparison and is skipped with the far points.
        if (!(r < range)) continue;
        const double ring_value = r / ring_width;
        // Rounding in the division can give exactly kDescriptorRings for r just under range, which
        // would index past the last ring.
        if (!(ring_value >= 0.0) || ring_value >= static_cast<double>(kDescriptorRings)) continue;
        const auto ring = static_cast<std::uint64_t>(ring_value);
        double a = std::atan2(p.y(), p.x());
        if (a < 0.0) a += kTwoPi;
        const double sector_value = a / sector_width;
        if (!(sector_value >= 0.0)) continue;
        // A tiny negative angle plus 2 pi can round to 2 pi itself; the clamp keeps it in the last
        // sector.
        const auto sector =
            std::min(static_cast<std::uint64_t>(std::min(sector_value, 1e6)), kDescriptorSectors - 1);
        // Must precede the count, and an infinite height would spoil the ring mean.
        if (!std::isfinite(p.z())) continue;
        float& cell = d.cells[ring * kDescriptorSectors + sector];
        cell = std::max(cell, static_cast<float>(p.z()));
        ++counted;
    }
    if (counted == 0) {
        d.cells.fill(0.0f);
        return d;
    }
    for (float& cell : d.cells) {
        if (cell == kEmptyCell) cell = 0.0f;
    }
    for (std::uint64_t j = 0; j < kDescriptorRings; ++j) {
        double sum = 0.0;
        for (std::uint64_t s = 0; s < kDescriptorSectors; ++s) sum += d.cell(j, s);
        // Empty sectors count as 0: one cell of 3 m among 60 sectors gives 0.05.
        d.ring_key[j] = static_cast<float>(sum / static_cast<double>(kDescriptorSectors));
    }
    d.valid = true;
    return d;
}

double ring_key_distance(const PlaceDescriptor& a, const PlaceDescriptor& b) {
    if (!a.valid || !b.valid) return 1.0;
    double dot = 0.0;
    double na = 0.0;
    double nb = 0.0;
    for (std::uint64_t j = 0; j < kDescriptorRings; ++j) {
        dot += static_cast<double>(a.ring_key[j]) * b.ring_key[j];
        na += static_cast<double>(a.ring_key[j]) * a.ring_key[j];
        nb += static_cast<double>(b.ring_key[j]) * b.ring_key[j];
    }
    if (!(na > 0.0) || !(nb > 0.0)) return 1.0;
    // Negative heights can make the cosine negative, so opposed keys also end at 1.
    return std::clamp(1.0 - dot / (std::sqrt(na) * std::sqrt(nb)), 0.0, 1.0);
}

DescriptorMatch descriptor_distance(const PlaceDescriptor& query, const PlaceDescriptor& candidate) {
    DescriptorMatch best;
    if (!query.valid || !candidate.valid) return best;
    // Column norms once, instead of per shift.
    std::array<double, kDescriptorSectors> query_norm{};
    std::array<double, kDescriptorSectors> candidate_norm{};
    for (std::uint64_t k = 0; k < kDescriptorSectors; ++k) {
        double q = 0.0;
        double c = 0.0;
        for (std::uint64_t j = 0; j < kDescriptorRings; ++j) {
            q += static_cast<double>(query.cell(j, k)) * query.cell(j, k);
            c += static_cast<double>(candidate.cell(j, k)) * candidate.cell(j, k);
        }
        query_norm[k] = q;
        candidate_norm[k] = c;
    }
    for (std::uint64_t s = 0; s < kDescriptorSectors; ++s) {
        double sum = 0.0;
        std::uint64_t n = 0;
        for (std::uint64_t k = 0; k < kDescriptorSectors; ++k) {
            const std::uint64_t other = (k + s) % kDescriptorSectors;
            // Columns without height have no direction; they are left out of the mean, not counted
            // as mismatches.
            if (!(query_norm[k] > 0.0) || !(candidate_norm[other] > 0.0)) continue;
            double dot = 0.0;
            for (std::uint64_t j = 0; j < kDescriptorRings; ++j) {
                dot += static_cast<double>(query.cell(j, k)) * candidate.cell(j, other);
            }
            sum += dot / (std::sqrt(query_norm[k]) * std::sqrt(candidate_norm[other]));
            ++n;
        }
        if (n == 0) continue;
        const double distance = std::clamp(1.0 - sum / static_cast<double>(n), 0.0, 1.0);
        // Shifts at distance 1 never replace the default, so a total mismatch reports shift 0.
        if (distance < best.distance) best = {distance, s};
    }
    return best;
}

double shift_to_yaw(std::uint64_t shift) {
    // The yaw that turns candidate points onto the query, hence the negated shift: 15 gives 45 * 6
    // = 270 degrees. fmod maps shift 0 to 0 instead of 2 pi.
    return std::fmod(60.0 - static_cast<double>(shift), 60.0) *
           (kTwoPi / static_cast<double>(kDescriptorSectors));
}

}  // namespace zavrin::slam
