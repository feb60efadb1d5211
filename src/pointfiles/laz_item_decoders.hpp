#pragma once

// The item decoders the point-wise and the layered LAZ decoders share: the colour and the GPS
// time, coded alike in both but for one code of the time. Internal to the LAZ reader.

#include "pointfiles/laz_arithmetic.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace zavrin::desktop::laz_detail {

inline std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The models of one colour item (of one channel, in a layered chunk).
struct RgbModels {
    SymbolModel coded{128};
    std::array<SymbolModel, 6> diffs{SymbolModel(256), SymbolModel(256), SymbolModel(256),
                                     SymbolModel(256), SymbolModel(256), SymbolModel(256)};
};

// Colour bytes as corrections of the last colour's bytes; green and blue are predicted from how
// red moved. Which bytes are coded at all is given first.
inline void decode_rgb(ArithmeticDecoder& d, RgbModels& models, const std::uint16_t* last,
                       std::uint16_t* out) {
    const std::uint32_t coded = d.symbol(models.coded);
    const auto byte = [&](int i, int prediction) {
        return static_cast<std::uint8_t>(d.symbol(models.diffs[static_cast<std::size_t>(i)]) + prediction);
    };
    std::uint16_t red = (coded & 1) != 0 ? byte(0, last[0] & 0xFF) : (last[0] & 0xFF);
    red |= (coded & 2) != 0 ? static_cast<std::uint16_t>(byte(1, last[0] >> 8) << 8) : (last[0] & 0xFF00);
    std::uint16_t green = red;
    std::uint16_t blue = red;
    if ((coded & 64) != 0) {
        int moved = (red & 0xFF) - (last[0] & 0xFF);
        green = (coded & 4) != 0 ? byte(2, clamp_byte(moved + (last[1] & 0xFF))) : (last[1] & 0xFF);
        if ((coded & 16) != 0) {
            const int both = (moved + ((green & 0xFF) - (last[1] & 0xFF))) / 2;
            blue = byte(4, clamp_byte(both + (last[2] & 0xFF)));
        } else {
            blue = last[2] & 0xFF;
        }
        moved = (red >> 8) - (last[0] >> 8);
        green |= (coded & 8) != 0
                     ? static_cast<std::uint16_t>(byte(3, clamp_byte(moved + (last[1] >> 8))) << 8)
                     : (last[1] & 0xFF00);
        if ((coded & 32) != 0) {
            const int both = (moved + ((green >> 8) - (last[1] >> 8))) / 2;
            blue |= static_cast<std::uint16_t>(byte(5, clamp_byte(both + (last[2] >> 8))) << 8);
        } else {
            blue |= last[2] & 0xFF00;
        }
    }
    out[0] = red;
    out[1] = green;
    out[2] = blue;
}

// GPS times as integer steps from the last time of one of four sequences, so that interleaved
// streams of times (several scanners, a jump and back) each keep small steps. A step is coded
// as a multiple of the sequence's last step plus a correction; a time that fits no sequence
// starts a new one in full. The point-wise item codes a time that did not change; the layered
// one has one code fewer, since the point's changed fields say so.
enum class GpsTimeCodes { pointwise, layered };

template <GpsTimeCodes codes>
class GpsTimeCoder {
public:
    explicit GpsTimeCoder(std::uint64_t first) { times_[0] = first; }

    // False when the code changes sequence twice in a row: after a change the time fits the new
    // sequence, so a second change is damage (and was once unbounded recursion).
    bool next(ArithmeticDecoder& d, std::uint64_t& out) {
        for (bool changed_sequence = false;; changed_sequence = true) {
            const std::optional<unsigned> step = diffs_[last_] == 0 ? after_no_step(d) : after_step(d);
            if (!step) break;
            if (changed_sequence) return false;
            last_ = (last_ + *step) & 3u;
        }
        out = times_[last_];
        return true;
    }

private:
    static constexpr std::uint32_t unchanged_codes = codes == GpsTimeCodes::pointwise ? 1 : 0;
    static constexpr std::uint32_t largest_multiple = 500;
    static constexpr std::int32_t smallest_multiple = -10;
    // 511 says the time did not change, where that is coded.
    static constexpr std::uint32_t unchanged = largest_multiple - smallest_multiple + 1;
    static constexpr std::uint32_t full_time = unchanged + unchanged_codes;  // 512 or 511
    static constexpr std::uint32_t multiple_codes = full_time + 4;           // 516 or 515

    // After a zero step: (0 unchanged,) a 32-bit step, a full time, then three codes for moving
    // to another sequence. Returns how far to move, if the code says so.
    std::optional<unsigned> after_no_step(ArithmeticDecoder& d) {
        std::uint32_t code = d.symbol(no_step_);
        if constexpr (unchanged_codes != 0) {
            if (code == 0) return std::nullopt;
            --code;
        }
        if (code >= 2) return code - 1;
        if (code == 0) {
            diffs_[last_] = static_cast<std::int32_t>(steps_.next(d, 0, 0));
            add_step(diffs_[last_]);
            extremes_[last_] = 0;
        } else {
            start_sequence(d);
        }
        return std::nullopt;
    }

    std::optional<unsigned> after_step(ArithmeticDecoder& d) {
        const std::uint32_t code = d.symbol(multiple_);
        if (code > full_time) return code - full_time;
        if (code == full_time) {
            start_sequence(d);
        } else if (code == 1) {
            add_step(static_cast<std::int32_t>(steps_.next(d, static_cast<std::uint32_t>(diffs_[last_]), 1)));
            extremes_[last_] = 0;
        } else if (code < unchanged) {
            add_step(multiple_step(d, code));
        }
        return std::nullopt;
    }

    // A step predicted as a multiple of the last one: 2 to 499 times it, 500 times or more, -1 to
    // -9 times, -10 times or less, or (0) unrelated to it. Steps far off the last one replace it
    // once they keep coming.
    std::int32_t multiple_step(ArithmeticDecoder& d, std::uint32_t code) {
        const auto last_step = static_cast<std::uint32_t>(diffs_[last_]);
        if (code == 0) return extreme_step(static_cast<std::int32_t>(steps_.next(d, 0, 7)));
        if (code < largest_multiple)
            return static_cast<std::int32_t>(steps_.next(d, code * last_step, code < 10 ? 2 : 3));
        if (code == largest_multiple)
            return extreme_step(static_cast<std::int32_t>(steps_.next(d, largest_multiple * last_step, 4)));
        const std::int32_t multiple =
            static_cast<std::int32_t>(largest_multiple) - static_cast<std::int32_t>(code);
        if (multiple > smallest_multiple) {
            return static_cast<std::int32_t>(
                steps_.next(d, static_cast<std::uint32_t>(multiple) * last_step, 5));
        }
        return extreme_step(static_cast<std::int32_t>(
            steps_.next(d, static_cast<std::uint32_t>(smallest_multiple) * last_step, 6)));
    }

    std::int32_t extreme_step(std::int32_t step) {
        if (++extremes_[last_] > 3) {
            diffs_[last_] = step;
            extremes_[last_] = 0;
        }
        return step;
    }

    void add_step(std::int32_t step) {
        times_[last_] += static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
    }

    // A time given in full: its upper half predicted from the current sequence's, its lower half
    // raw. It becomes the next of the four sequences.
    void start_sequence(ArithmeticDecoder& d) {
        next_ = (next_ + 1) & 3u;
        const std::uint32_t upper = steps_.next(d, static_cast<std::uint32_t>(times_[last_] >> 32), 8);
        const std::uint32_t lower = d.raw_bits(32);
        times_[next_] = (std::uint64_t{upper} << 32) | lower;
        last_ = next_;
        diffs_[last_] = 0;
        extremes_[last_] = 0;
    }

    std::array<std::uint64_t, 4> times_{};
    std::array<std::int32_t, 4> diffs_{};
    std::array<int, 4> extremes_{};
    unsigned last_ = 0;
    unsigned next_ = 0;
    SymbolModel multiple_{multiple_codes};
    SymbolModel no_step_{5 + unchanged_codes};
    IntegerDecoder steps_{32, 9};
};

}  // namespace zavrin::desktop::laz_detail
