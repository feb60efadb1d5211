#pragma once

#include "pointfiles/uninitialised_vector.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zavrin::desktop {

// A cloud's intensities as 16-bit integers while every one is a whole number 0..65535, as LAS
// files and most PLY files store them (2 bytes a point), and as floats (4 bytes) once one is
// not. Every value reads back as the float it was given.
class IntensityColumn {
public:
    // Whole numbers.
    IntensityColumn() = default;
    // Floats holding these values; implicit, so that a list of values stands for a column.
    IntensityColumn(std::vector<float> values);
    IntensityColumn(std::initializer_list<float> values) : IntensityColumn(std::vector<float>(values)) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool whole_numbers() const { return !wide_; }
    std::size_t bytes_per_point() const { return wide_ ? 4 : 2; }
    float operator[](std::size_t i) const { return wide_ ? floats_[i] : static_cast<float>(whole_[i]); }

    void reserve(std::size_t count);
    // Room for `count` values, each to be given by set before it is read.
    void resize(std::size_t count);
    // Puts v at place i (below size()); false, with nothing written, when the column holds whole
    // numbers and v is not one. Places apart may be set from different threads.
    bool set(std::size_t i, float v);
    // Appends, widening to floats at the first value that is not a whole number.
    void append(std::span<const float> values);
    void widen_to_floats();

private:
    bool wide_ = false;
    std::size_t size_ = 0;
    UninitialisedVector<std::uint16_t> whole_;  // left unset by resize, for set to fill
    std::vector<float> floats_;
};

}  // namespace zavrin::desktop
