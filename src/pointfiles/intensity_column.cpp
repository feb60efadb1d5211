/*
 * Fills a column that starts in 16-bit storage and changes to floats when a value needs them; no
 * method here changes it back. append relies on set to refuse such a value, then widens what is
 * stored and adds the rest as floats. wide_ tells which of the two vectors holds the data.
 */
#include "pointfiles/intensity_column.hpp"

#include <algorithm>
#include <bit>

namespace zavrin::desktop {

namespace {

// Bit for bit, so that -0 and NaN stay floats.
bool is_whole_number(float v) {
    // The negated test also turns NaN away, so the cast below only meets values that fit 16 bits.
    if (!(v >= 0.0f && v <= 65535.0f)) return false;
    const float back = static_cast<float>(static_cast<std::uint16_t>(v));
    return std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(v);
}

}  // namespace

IntensityColumn::IntensityColumn(std::vector<float> values)
    : wide_(true), size_(values.size()), floats_(std::move(values)) {}

void IntensityColumn::reserve(std::size_t count) {
    if (wide_) {
        floats_.reserve(count);
    } else {
        whole_.reserve(count);
    }
}

void IntensityColumn::resize(std::size_t count) {
    if (wide_) {
        floats_.resize(count);
    } else {
        whole_.resize(count);
    }
    size_ = count;
}

bool IntensityColumn::set(std::size_t i, float v) {
    if (wide_) {
        floats_[i] = v;
        return true;
    }
    if (!is_whole_number(v)) return false;
    whole_[i] = static_cast<std::uint16_t>(v);
    return true;
}

void IntensityColumn::append(std::span<const float> values) {
    const std::size_t start = size_;
    resize(start + values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (set(start + k, values[k])) continue;
        // The rest goes in as floats.
        resize(start + k);
        // size_ must already be cut to start + k, because widening copies size_ elements and those
        // beyond were never set.
        widen_to_floats();
        floats_.insert(floats_.end(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
        size_ = floats_.size();
        return;
    }
}

void IntensityColumn::widen_to_floats() {
    if (wide_) return;
    std::vector<float> wide;
    // Taking over the old capacity keeps an earlier reserve in force.
    wide.reserve(std::max(size_, whole_.capacity()));
    for (std::size_t i = 0; i < size_; ++i) wide.push_back(static_cast<float>(whole_[i]));
    wide_ = true;
    whole_ = {};
    floats_ = std::move(wide);
}

}  // namespace zavrin::desktop
