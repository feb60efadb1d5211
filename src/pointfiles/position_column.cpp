/*
 * Holds positions as grid integers, single floats or doubles, and takes a value into a narrow form
 * only when it reads back equal. on_grid and packed_for choose the form; push_back and append
 * store through set and, when it refuses, move everything to doubles. form_ says which of the
 * three lists is in use. size_ counts points, while the two narrow lists hold three numbers for
 * each.
 */
#include "pointfiles/position_column.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::desktop {

namespace {

// Whether every integer of the grid comes back from its coordinate: the coordinate's rounding
// error must stay far below half a step of the grid, over the whole int32 range.
bool grid_is_recoverable(const CoordinateGrid& grid) {
    for (std::size_t a = 0; a < 3; ++a) {
        const double step = std::fabs(grid.scale[a]);
        // Written as a negated comparison so that a NaN step is refused along with zero.
        if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(grid.offset[a])) return false;
        const double largest = 2147483648.0 * step + std::fabs(grid.offset[a]);
        const double coordinate_ulp = largest * std::numeric_limits<double>::epsilon();
        // With step 0.001 and offset 0, largest is about 2.1e6 and the left side about 4.9e-7, so
        // the grid passes. With offset 1e10 the left side is about 0.0023, more than the step, and
        // the grid is refused.
        if (!(coordinate_ulp * 1024.0 < step)) return false;
    }
    return true;
}

bool float_holds(double v) {
    // 0.5 survives the trip through float and 0.1 does not. NaN needs its own test because it
    // never equals itself.
    return static_cast<double>(static_cast<float>(v)) == v || std::isnan(v);
}

}  // namespace

PositionColumn::PositionColumn(std::vector<Vec3d> positions)
    : size_(positions.size()), doubles_(std::move(positions)) {}

PositionColumn PositionColumn::on_grid(const std::optional<CoordinateGrid>& grid) {
    PositionColumn column;
    if (grid && grid_is_recoverable(*grid)) {
        column.form_ = Form::Grid;
        column.grid_ = *grid;
    }
    return column;
}

PositionColumn PositionColumn::packed_for(const std::optional<CoordinateGrid>& grid) {
    PositionColumn column = on_grid(grid);
    if (column.form_ == Form::Doubles) column.form_ = Form::Floats;
    return column;
}

bool PositionColumn::encode_grid(const Vec3d& p, std::int32_t (&q)[3]) const {
    for (std::size_t a = 0; a < 3; ++a) {
        // The division can land slightly off the whole number, so it is rounded rather than
        // truncated, which could pick the neighbouring step.
        const double steps = std::nearbyint((p[a] - grid_.offset[a]) / grid_.scale[a]);
        // Tested before the cast, since converting a double outside the int32 range is undefined;
        // NaN fails both comparisons and is refused here.
        if (!(steps >= -2147483648.0 && steps <= 2147483647.0)) return false;
        q[a] = static_cast<std::int32_t>(steps);
        // Bit for bit, as the reader computed it; NaN never matches and so widens.
        if (static_cast<double>(q[a]) * grid_.scale[a] + grid_.offset[a] != p[a]) return false;
    }
    return true;
}

void PositionColumn::reserve(std::size_t count) {
    switch (form_) {
    case Form::Grid:
        ints_.reserve(3 * count);
        break;
    case Form::Floats:
        floats_.reserve(3 * count);
        break;
    case Form::Doubles:
        doubles_.reserve(count);
        break;
    }
}

void PositionColumn::resize(std::size_t count) {
    switch (form_) {
    case Form::Grid:
        ints_.resize(3 * count);
        break;
    case Form::Floats:
        floats_.resize(3 * count);
        break;
    case Form::Doubles:
        doubles_.resize(count);
        break;
    }
    size_ = count;
}

bool PositionColumn::set(std::size_t i, const Vec3d& p) {
    switch (form_) {
    case Form::Grid: {
        std::int32_t q[3];
        // Encoded into q first, so a refusal on the last axis leaves ints_ untouched.
        if (!encode_grid(p, q)) return false;
        for (std::size_t a = 0; a < 3; ++a) ints_[3 * i + a] = q[a];
        return true;
    }
    case Form::Floats:
        if (!float_holds(p[0]) || !float_holds(p[1]) || !float_holds(p[2])) return false;
        for (std::size_t a = 0; a < 3; ++a) floats_[3 * i + a] = static_cast<float>(p[a]);
        return true;
    case Form::Doubles:
        break;
    }
    doubles_[i] = p;
    return true;
}

void PositionColumn::push_back(const Vec3d& p) {
    // set writes only to a place that exists, so the column grows before it is tried.
    resize(size_ + 1);
    if (set(size_ - 1, p)) return;
    // The place it was refused is left unset: it goes before the others are widened.
    resize(size_ - 1);
    widen_to_doubles();
    doubles_.push_back(p);
    size_ = doubles_.size();
}

void PositionColumn::append(std::span<const Vec3d> positions) {
    const std::size_t start = size_;
    resize(start + positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (set(start + k, positions[k])) continue;
        // The rest goes in as doubles.
        resize(start + k);
        // If the column held 10 points and the one at k = 3 is refused, it is cut to 13 and
        // widened, then the rest follows from k on, the refused point included.
        widen_to_doubles();
        doubles_.insert(doubles_.end(), positions.begin() + static_cast<std::ptrdiff_t>(k), positions.end());
        size_ = doubles_.size();
        return;
    }
}

void PositionColumn::copy_out(std::size_t first, std::size_t count, std::vector<Vec3d>& out) const {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = (*this)[first + i];
}

void PositionColumn::widen_to_doubles() {
    if (form_ == Form::Doubles) return;
    std::vector<Vec3d> wide;
    // Carries over room reserved earlier for more points than are stored yet: capacity for 3000
    // floats becomes room for 1000 positions.
    wide.reserve(std::max(size_, ints_.capacity() / 3 + floats_.capacity() / 3));
    // operator[] decodes by form_, so the copying must finish before form_ changes and the narrow
    // lists are released.
    for (std::size_t i = 0; i < size_; ++i) wide.push_back((*this)[i]);
    form_ = Form::Doubles;
    ints_ = {};
    floats_ = {};
    doubles_ = std::move(wide);
}

}  // namespace zavrin::desktop
