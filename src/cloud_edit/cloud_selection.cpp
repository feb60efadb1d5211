/*
 * Decides whether a point belongs to a selection, which is either a set of voxels or an outline
 * and brush stamps drawn on screen, optionally limited to a band around a plane and optionally
 * inverted. For a drawn region the point is projected with the selection's view matrix, the
 * polygon gives inside or outside by the even-odd rule, and the stamps then override that in
 * order. SelectionTest gives the same answers from an index by screen height, built once in its
 * constructor; both go through membership and the same small geometric tests, so a change to these
 * reaches both. may_select_within asks the question of a whole box and errs towards true.
 */
#include "cloud_edit/cloud_selection.hpp"

#include <algorithm>

#include <cmath>
#include <functional>
#include <limits>

namespace zavrin::desktop {

std::size_t VoxelKeyHash::operator()(const VoxelKey& key) const noexcept {
    const std::hash<std::int64_t> hash;
    std::uint64_t h = hash(key.x);
    // Mixing in shifted bits of h makes the result depend on the order of the axes, so keys with
    // swapped coordinates do not collide as a rule.
    h ^= hash(key.y) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= hash(key.z) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

namespace {

std::int64_t floor_to_int(double value) {
    const double f = std::floor(value);
    constexpr double limit = 9.2e18;
    // NaN must be caught first: both comparisons below are false for it, and it would reach the
    // cast.
    if (std::isnan(f)) return 0;
    // Casting a double outside the integer's range is undefined. The limit lies just under 2^63,
    // about 9.22e18, so whatever passes both tests fits.
    if (f <= -limit) return std::numeric_limits<std::int64_t>::min();
    if (f >= limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(f);
}

}  // namespace

VoxelKey voxel_key(double voxel_size, const Vec3d& p) {
    // Floor, not truncation, keeps the voxels around zero the same size: with a voxel size of
    // 0.05, -0.01 falls in voxel -1 and 0.12 in voxel 2.
    return {floor_to_int(p[0] / voxel_size), floor_to_int(p[1] / voxel_size),
            floor_to_int(p[2] / voxel_size)};
}

bool CloudSelection::is_usable() const {
    for (double v : view_projection) {
        if (!std::isfinite(v)) return false;
    }
    bool polygon_ok = polygon.size() >= 3;
    for (const NdcVertex& v : polygon) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) polygon_ok = false;
    }
    // A good polygon is enough by itself; the stamps are then not looked at and may still hold
    // non-finite numbers.
    if (polygon_ok) return true;
    if (brush.empty()) return false;
    for (const BrushStamp& s : brush) {
        // The negated comparison turns away a NaN radius along with zero and negative ones.
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !(s.radius > 0.0)) return false;
    }
    return true;
}

namespace {

// The point in normalised device coordinates of the view; false when it lies behind the eye.
bool to_ndc(const Matrix4d& m, const Vec3d& p, double& u, double& v) {
    // The matrix is stored by columns, so a row is read in steps of four. The depth row is not
    // computed: near and far limits play no part in a selection.
    const double cx = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    const double cy = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    const double cw = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    if (!(cw > 0.0)) return false;
    u = cx / cw;
    v = cy / cw;
    return true;
}

// Whether the outline's edge from a to b crosses the ray from (u, v) towards +u (even-odd rule).
bool edge_crosses(const NdcVertex& a, const NdcVertex& b, double u, double v) {
    // Passes only edges with one end above v and the other at or below it. A ray through a vertex
    // is thus not counted twice where the outline passes upwards, and a level edge never reaches
    // the division. For a = (0, 0), b = (2, 4) and v = 1 the crossing lies at 2 * 1 / 4 + 0 = 0.5.
    if ((a.y > v) == (b.y > v)) return false;
    const double crossing = (b.x - a.x) * (v - a.y) / (b.y - a.y) + a.x;
    return crossing > u;
}

bool stamp_covers(const BrushStamp& s, double u, double v) {
    const double du = u - s.x;
    const double dv = v - s.y;
    return s.radius * s.radius >= du * du + dv * dv;
}

bool within_band(const CloudSelection& selection, const Vec3d& p) {
    const PlaneBand& band = *selection.band;
    const double d = (p[0] - band.origin[0]) * band.normal[0] + (p[1] - band.origin[1]) * band.normal[1] +
                     (p[2] - band.origin[2]) * band.normal[2];
    // The normal is used as given, so half_width is a true distance only with a unit normal.
    return std::abs(d) <= band.half_width;
}

// What selects() answers, around the outline test `in_outline` (called only without voxels).
template <class InOutline>
bool membership(const CloudSelection& s, const Vec3d& p, const InOutline& in_outline) {
    // Voxels, when present, replace both outline and band. Inversion comes last, so an inverted
    // selection without a usable outline selects every point.
    const bool r = s.voxels ? s.voxels->contains(p) : in_outline() && (!s.band || within_band(s, p));
    return r != s.inverted;
}

}  // namespace

bool CloudSelection::contains(const Vec3d& p) const {
    return is_usable() && outline_contains(p);
}

bool CloudSelection::outline_contains(const Vec3d& p) const {
    double u = 0.0, v = 0.0;
    if (!to_ndc(view_projection, p, u, v)) return false;
    bool inside = false;
    if (polygon.size() >= 3) {
        std::size_t j = polygon.size() - 1;
        // j trails i by one and starts at the last vertex, which closes the outline.
        for (std::size_t i = 0; i < polygon.size(); j = i++) {
            if (edge_crosses(polygon[i], polygon[j], u, v)) inside = !inside;
        }
    }
    for (const BrushStamp& s : brush) {
        // The last stamp covering the point decides, so the brush order matters: a subtractive
        // stamp cuts a hole in the polygon, and a later additive one can fill it again.
        if (stamp_covers(s, u, v)) inside = s.additive;
    }
    return inside;
}

bool CloudSelection::selects(const Vec3d& p) const {
    return membership(*this, p, [&] { return is_usable() && outline_contains(p); });
}

SelectionTest::SelectionTest(const CloudSelection& selection)
    : selection_(&selection), usable_(!selection.voxels && selection.is_usable()) {
    if (!usable_) return;
    struct Reach {
        std::uint32_t entry;
        double low, high;
    };
    std::vector<Reach> reaches;
    const std::vector<NdcVertex>& polygon = selection.polygon;
    if (polygon.size() >= 3) {
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const NdcVertex& a = polygon[i];
            const NdcVertex& b = polygon[i == 0 ? polygon.size() - 1 : i - 1];
            // Entry i stands for the edge from vertex i to the one before it, the same pairing as
            // in CloudSelection::outline_contains.
            reaches.push_back({static_cast<std::uint32_t>(i), std::min(a.y, b.y), std::max(a.y, b.y)});
        }
    }
    for (std::size_t k = 0; k < selection.brush.size(); ++k) {
        const BrushStamp& s = selection.brush[k];
        // Stamps go in after all edges. The filling below keeps this order within each band, and
        // the point test needs it, as stamps override the polygon's result.
        reaches.push_back({stamp_entry | static_cast<std::uint32_t>(k), s.y - s.radius, s.y + s.radius});
    }
    if (reaches.empty()) return;
    const bool finite = std::all_of(reaches.begin(), reaches.end(), [](const Reach& r) {
        return std::isfinite(r.low) && std::isfinite(r.high);
    });
    if (!finite) {
        // A vertex or stamp of another selection's numbers: one band that holds everything.
        low_ = -std::numeric_limits<double>::infinity();
        high_ = std::numeric_limits<double>::infinity();
        // Two starts make a single band, which outline_contains picks without calling band_of;
        // infinite limits would give no usable band height.
        starts_ = {0, static_cast<std::uint32_t>(reaches.size())};
        for (const Reach& r : reaches) entries_.push_back(r.entry);
        return;
    }
    low_ = reaches.front().low;
    high_ = reaches.front().high;
    for (const Reach& r : reaches) {
        low_ = std::min(low_, r.low);
        high_ = std::max(high_, r.high);
    }
    // Listing an entry in a band too many changes no answer, so each reach is widened well beyond
    // what rounding in a point's test could move it.
    const double margin = 1e-7 * (1.0 + std::max(std::abs(low_), std::abs(high_)));
    low_ -= margin;
    high_ += margin;
    // About one band an entry, fewer where tall edges would list each one in very many bands; a
    // rectangle's few edges are quicker to test than a band is to find.
    std::size_t bands = reaches.size() <= few_entries ? 1 : std::min<std::size_t>(reaches.size(), 4096);
    for (;;) {
        band_height_ = (high_ - low_) / static_cast<double>(bands);
        starts_.assign(bands + 1, 0);
        std::size_t listed = 0;
        for (const Reach& r : reaches) {
            const std::size_t first = band_of(r.low - margin), last = band_of(r.high + margin);
            // Counts are kept one place up, so that the running sum below turns them into start
            // positions.
            for (std::size_t b = first; b <= last; ++b) ++starts_[b + 1];
            listed += last - first + 1;
        }
        // Halving stops once the lists are small enough, or at one band at the latest. With 100
        // edges that each span the full height, 100 bands would list 10000 entries against a limit
        // of 16 * 100 + 1024 = 2624; 50 bands list 5000, and 25 bands list 2500, which is
        // accepted.
        if (bands == 1 || listed <= 16 * reaches.size() + 1024) break;
        bands /= 2;
    }
    // Counts of 2, 0 and 3 become the starts 0, 2, 2, 5; the last one is the total.
    for (std::size_t b = 0; b < bands; ++b) starts_[b + 1] += starts_[b];
    entries_.resize(starts_[bands]);
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (const Reach& r : reaches) {
        const std::size_t last = band_of(r.high + margin);
        // Must walk exactly the bands counted above, or entries would spill into the neighbouring
        // band's range.
        for (std::size_t b = band_of(r.low - margin); b <= last; ++b) entries_[next[b]++] = r.entry;
    }
}

std::size_t SelectionTest::band_of(double v) const {
    const double at = std::floor((v - low_) / band_height_);
    // Needs starts_ already sized, with one element more than there are bands. The clamp comes
    // before the cast because a negative double cannot be converted to an unsigned index; it also
    // puts v == high_ in the last band instead of one past it.
    const auto last = static_cast<double>(starts_.size() - 2);
    return static_cast<std::size_t>(std::clamp(at, 0.0, last));
}

bool SelectionTest::operator()(const Vec3d& p) const {
    return membership(*selection_, p, [&] { return usable_ && outline_contains(p); });
}

bool SelectionTest::outline_contains(const Vec3d& p) const {
    // CloudSelection::outline_contains over the entries of the point's band.
    const CloudSelection& s = *selection_;
    double u = 0.0, v = 0.0;
    if (!to_ndc(s.view_projection, p, u, v)) return false;
    // Beyond these limits no edge crosses the ray and no stamp covers the point. The negated form
    // also turns away NaN.
    if (!(v >= low_ && v <= high_)) return false;
    const std::size_t band = starts_.size() == 2 ? 0 : band_of(v);
    bool inside = false;
    const std::vector<NdcVertex>& polygon = s.polygon;
    // Edges missing from this band do not span v and so could not have flipped the parity.
    for (std::uint32_t e = starts_[band]; e < starts_[band + 1]; ++e) {
        const std::uint32_t entry = entries_[e];
        if ((entry & stamp_entry) == 0) {
            if (edge_crosses(polygon[entry], polygon[entry == 0 ? polygon.size() - 1 : entry - 1], u, v))
                inside = !inside;
        } else {
            const BrushStamp& stamp = s.brush[entry & ~stamp_entry];
            if (stamp_covers(stamp, u, v)) inside = stamp.additive;
        }
    }
    return inside;
}

bool CloudSelection::may_select_within(const Vec3d& low, const Vec3d& high) const {
    for (std::size_t a = 0; a < 3; ++a) {
        // A NaN limit fails this test too and makes the box count as empty.
        if (!(low[a] <= high[a])) return false;
    }
    // No attempt is made to rule out a box here: an inverted selection reaches outside its
    // outline, and the voxel keys are not searched.
    if (inverted || voxels) return true;
    if (!is_usable()) return false;
    // Seen from the selection's view, a box wholly in front of the eye projects inside the
    // rectangle around its projected corners; the region selected lies inside the rectangle
    // around the outline and the additive brush stamps. Apart, no point of the box is selected.
    const Matrix4d& m = view_projection;
    double u_low = std::numeric_limits<double>::infinity(), v_low = u_low;
    double u_high = -u_low, v_high = -u_low;
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of corner choose low or high per axis: corner 5 is high x, low y, high z.
        const Vec3d p{(corner & 1) ? high[0] : low[0], (corner & 2) ? high[1] : low[1],
                      (corner & 4) ? high[2] : low[2]};
        double u = 0.0, v = 0.0;
        // A corner behind the eye has no projection to bound the box with, so the answer stays at
        // "may".
        if (!to_ndc(m, p, u, v)) return true;
        u_low = std::min(u_low, u);
        u_high = std::max(u_high, u);
        v_low = std::min(v_low, v);
        v_high = std::max(v_high, v);
    }
    double r_low_u = std::numeric_limits<double>::infinity(), r_low_v = r_low_u;
    double r_high_u = -r_low_u, r_high_v = -r_low_u;
    auto cover = [&](double u0, double v0, double u1, double v1) {
        r_low_u = std::min(r_low_u, u0);
        r_low_v = std::min(r_low_v, v0);
        r_high_u = std::max(r_high_u, u1);
        r_high_v = std::max(r_high_v, v1);
    };
    if (polygon.size() >= 3) {
        for (const NdcVertex& vertex : polygon) cover(vertex.x, vertex.y, vertex.x, vertex.y);
    }
    for (const BrushStamp& stamp : brush) {
        // Subtractive stamps only take away, so leaving them out can make the rectangle too large
        // but never too small. The plane band is left out for the same reason.
        if (stamp.additive)
            cover(stamp.x - stamp.radius, stamp.y - stamp.radius, stamp.x + stamp.radius,
                  stamp.y + stamp.radius);
    }
    // Rectangles that merely touch count as overlapping, since a stamp's edge belongs to the
    // stamp.
    return !(u_high < r_low_u || u_low > r_high_u || v_high < r_low_v || v_low > r_high_v);
}

bool CloudSelection::has_content() const {
    // Inversion is not considered: an inverted selection with neither voxel keys nor a usable
    // outline has no content.
    return (voxels && !voxels->keys.empty()) || is_usable();
}

bool CloudSelection::operator==(const CloudSelection& other) const {
    if (view_projection != other.view_projection || polygon != other.polygon || brush != other.brush ||
        band != other.band || inverted != other.inverted || voxels.has_value() != other.voxels.has_value()) {
        return false;
    }
    // The check above has made sure that both sides have voxels or neither has, so other.voxels
    // can be read here.
    if (voxels) {
        if (voxels->voxel_size != other.voxels->voxel_size || voxels->keys != other.voxels->keys)
            return false;
    }
    return true;
}

}  // namespace zavrin::desktop
