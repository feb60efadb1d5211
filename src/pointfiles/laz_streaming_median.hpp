#pragma once

// The running median the LAZ point coders predict coordinate steps from. Internal to the LAZ
// reader.

#include <array>
#include <cstdint>

namespace zavrin::desktop::laz_detail {

// The median of the last five values, kept sorted. Each new value replaces the largest or the
// smallest: the largest after a value that went below the median, the smallest after one that
// did not, so that the five follow a drifting sequence.
class StreamingMedian {
public:
    std::int32_t median() const { return values_[2]; }

    void add(std::int32_t v) {
        const bool went_low = drop_largest_ ? v < values_[2] : !(values_[2] < v);
        if (drop_largest_) {
            int i = 4;
            for (; i > 0 && v < values_[i - 1]; --i) values_[i] = values_[i - 1];
            values_[i] = v;
        } else {
            int i = 0;
            for (; i < 4 && values_[i + 1] < v; ++i) values_[i] = values_[i + 1];
            values_[i] = v;
        }
        drop_largest_ = went_low;
    }

private:
    std::array<std::int32_t, 5> values_{};
    bool drop_largest_ = true;
};

}  // namespace zavrin::desktop::laz_detail
