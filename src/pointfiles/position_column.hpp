#pragma once

#include "pointfiles/point_stream.hpp"
#include "pointfiles/uninitialised_vector.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::desktop {

// A cloud's positions held in the form the file's own coordinates take: the grid's integers
// (12 bytes a point), single floats (12 bytes) or doubles (24 bytes). Every position reads back
// as the very double it was given, so a cloud held this way selects, tallies and exports the
// points its reader gave. A position the form cannot hold exactly widens the column to doubles,
// except in a column being filled in place by several threads (set), which reports it instead.
class PositionColumn {
public:
    enum class Form { Doubles, Floats, Grid };

    // Doubles.
    PositionColumn() = default;
    // Doubles holding these positions; implicit, so that a list of positions stands for a column.
    PositionColumn(std::vector<Vec3d> positions);
    // The grid's integers for positions on this grid; doubles without one, or for a grid so fine
    // for its offset that its integers cannot be told apart again. For a column filled by set.
    static PositionColumn on_grid(const std::optional<CoordinateGrid>& grid);
    // As on_grid, but single floats where that gives doubles: for a column filled by push_back
    // or append, which widen it when a position needs more.
    static PositionColumn packed_for(const std::optional<CoordinateGrid>& grid);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Form form() const { return form_; }
    std::size_t bytes_per_point() const { return form_ == Form::Doubles ? 24 : 12; }

    Vec3d operator[](std::size_t i) const {
        switch (form_) {
        case Form::Grid:
            return {grid_coordinate(i, 0), grid_coordinate(i, 1), grid_coordinate(i, 2)};
        case Form::Floats:
            return {floats_[3 * i], floats_[3 * i + 1], floats_[3 * i + 2]};
        case Form::Doubles:
            break;
        }
        return doubles_[i];
    }
    Vec3d front() const { return (*this)[0]; }

    void reserve(std::size_t count);
    // Room for `count` positions, each to be given by set before it is read.
    void resize(std::size_t count);
    // Puts p at place i (below size()); false, with nothing written, when the form cannot hold
    // it exactly. Places apart may be set from different threads.
    bool set(std::size_t i, const Vec3d& p);
    // Appends, widening to doubles at the first position the form cannot hold.
    void push_back(const Vec3d& p);
    void append(std::span<const Vec3d> positions);
    // The positions [first, first + count) as doubles.
    void copy_out(std::size_t first, std::size_t count, std::vector<Vec3d>& out) const;
    void widen_to_doubles();

private:
    double grid_coordinate(std::size_t i, std::size_t axis) const {
        // The reader's own expression, so that the double comes back bit for bit.
        return static_cast<double>(ints_[3 * i + axis]) * grid_.scale[axis] + grid_.offset[axis];
    }
    bool encode_grid(const Vec3d& p, std::int32_t (&q)[3]) const;

    Form form_ = Form::Doubles;
    CoordinateGrid grid_;
    std::size_t size_ = 0;
    // Left unset by resize, for set to fill.
    UninitialisedVector<std::int32_t> ints_;
    UninitialisedVector<float> floats_;
    std::vector<Vec3d> doubles_;
};

}  // namespace zavrin::desktop
