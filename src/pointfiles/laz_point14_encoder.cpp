#include "pointfiles/laz_point14_encoder.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

namespace zavrin::desktop {

namespace {

using namespace laz_detail;

// Which of six coordinate contexts a point of return r of n falls in, by [n][r].
constexpr std::uint8_t return_map[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// Which of eight height contexts: how far return r lies from the last of n, at most 7.
constexpr unsigned return_level(unsigned n, unsigned r) {
    return std::min(n > r ? n - r : r - n, 7u);
}

// The point fields our exports set. The scanner channel, scan angle, user data and the scan and
// classification flags are zero on every point, so their layers never change and stay empty.
struct Point14 {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t return_number = 1;
    std::uint8_t number_of_returns = 1;
    std::uint8_t classification = 0;
    std::uint16_t point_source = 0;
    double gps_time = 0.0;
};

Point14 point_at(const LasExportInput& in, const LasExportPlan& plan, std::size_t i) {
    Point14 p;
    const Vec3d& position = in.points[i];
    p.x = las_quantise(position[0], plan.offset[0]);
    p.y = las_quantise(position[1], plan.offset[1]);
    p.z = las_quantise(position[2], plan.offset[2]);
    if (!in.intensities.empty()) p.intensity = static_cast<std::uint16_t>(in.intensities[i] * 257);
    if (!in.flags.empty()) p.return_number = las_return_number(in.flags, i);
    p.number_of_returns = plan.number_of_returns;
    if (!in.classes.empty()) p.classification = in.classes[i];
    if (!in.point_source_ids.empty()) p.point_source = in.point_source_ids[i];
    if (!in.gps_times.empty()) p.gps_time = in.gps_times[i];
    return p;
}

std::array<std::uint16_t, 3> colour_at(const LasExportInput& in, std::size_t i) {
    std::array<std::uint16_t, 3> rgb{};
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<std::uint16_t>(rounded_colour_byte(in.colours[i][c]) * 257);
    return rgb;
}

// The point as the record stores it, the chunk's first point.
void append_raw(std::vector<std::uint8_t>& out, const Point14& p) {
    platform::append_le(out, static_cast<std::uint32_t>(p.x));
    platform::append_le(out, static_cast<std::uint32_t>(p.y));
    platform::append_le(out, static_cast<std::uint32_t>(p.z));
    platform::append_le(out, p.intensity);
    out.push_back(static_cast<std::uint8_t>(p.return_number | (p.number_of_returns << 4)));
    out.push_back(0);  // classification flags, scanner channel, scan direction, edge of flight line
    out.push_back(p.classification);
    out.push_back(0);                            // user data
    platform::append_le(out, std::uint16_t{0});  // scan angle
    platform::append_le(out, p.point_source);
    platform::append_le(out, std::bit_cast<std::uint64_t>(p.gps_time));
}

// The five latest values, kept sorted, and their median: the prediction of the next coordinate
// difference.
class Median5 {
public:
    std::int32_t get() const { return v_[2]; }

    void add(std::int32_t value) {
        if (upper_) {
            if (value < v_[2]) {
                v_[4] = v_[3];
                v_[3] = v_[2];
                if (value < v_[0]) {
                    v_[2] = v_[1];
                    v_[1] = v_[0];
                    v_[0] = value;
                } else if (value < v_[1]) {
                    v_[2] = v_[1];
                    v_[1] = value;
                } else {
                    v_[2] = value;
                }
            } else {
                if (value < v_[3]) {
                    v_[4] = v_[3];
                    v_[3] = value;
                } else {
                    v_[4] = value;
                }
                upper_ = false;
            }
            return;
        }
        if (v_[2] < value) {
            v_[0] = v_[1];
            v_[1] = v_[2];
            if (v_[4] < value) {
                v_[2] = v_[3];
                v_[3] = v_[4];
                v_[4] = value;
            } else if (v_[3] < value) {
                v_[2] = v_[3];
                v_[3] = value;
            } else {
                v_[2] = value;
            }
        } else {
            if (v_[1] < value) {
                v_[0] = v_[1];
                v_[1] = value;
            } else {
                v_[0] = value;
            }
            upper_ = true;
        }
    }

private:
    std::array<std::int32_t, 5> v_{};
    bool upper_ = true;  // whether the next value replaces from the top
};

// A model made the first time its context is met; until then it would be fresh anyway.
template <std::size_t N>
class LazyModels {
public:
    explicit LazyModels(std::uint32_t symbols) : symbols_(symbols) {}
    EncodingSymbolModel& operator[](std::size_t context) {
        auto& model = models_[context];
        if (!model) model = std::make_unique<EncodingSymbolModel>(symbols_);
        return *model;
    }

private:
    std::uint32_t symbols_;
    std::array<std::unique_ptr<EncodingSymbolModel>, N> models_;
};

// A layer's bytes as the chunk carries them: none when its values never changed in the chunk.
std::span<const std::uint8_t> layer(const ArithmeticEncoder& encoder, bool changed) {
    if (!changed) return {};
    return encoder.bytes();
}

// The time layer: each time coded as the integer difference of its bits from those of the last
// time of one of four sequences, predicted by that sequence's last difference times a small
// multiplier.
class GpsTimeLayer {
public:
    explicit GpsTimeLayer(double first) { last_time_[0] = std::bit_cast<std::int64_t>(first); }

    void put(std::int64_t time) {
        if (last_difference_[last_] == 0) {
            put_after_zero_difference(time);
        } else {
            put_after_difference(time);
        }
    }

    ArithmeticEncoder& encoder() { return encoder_; }

private:
    static constexpr int largest_multiplier = 500;
    static constexpr int smallest_multiplier = -10;
    static constexpr unsigned new_sequence = largest_multiplier - smallest_multiplier + 1;

    // The step from one time to another when it fits 32 bits. It is the difference of the two
    // times' bit patterns, wrapped as LASzip's 64-bit subtraction wraps: the decoder adds it
    // back modulo 2^64, so far-apart times still round-trip.
    static std::optional<std::int32_t> step_between(std::int64_t last, std::int64_t time) {
        const auto difference =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(last));
        const auto narrow = static_cast<std::int32_t>(difference);
        if (narrow != difference) return std::nullopt;
        return narrow;
    }

    // LASzip's rounding of the ratio of two differences: the ratio is a float, the half added in
    // double. A ratio past the 32-bit range becomes the smallest integer, as the conversion does
    // on the x86 machines LASzip's files come from.
    static std::int32_t rounded(float ratio) {
        const double r = ratio;
        if (r >= 0.0) {
            const double up = r + 0.5;
            return up >= 2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                      : static_cast<std::int32_t>(up);
        }
        return static_cast<std::int32_t>(r - 0.5);
    }

    void put_after_zero_difference(std::int64_t time) {
        if (const auto difference = step_between(last_time_[last_], time)) {
            encoder_.symbol(zero_difference_, 0);
            integers_.put(encoder_, 0, static_cast<std::uint32_t>(*difference), 0);
            last_difference_[last_] = *difference;
            extremes_[last_] = 0;
        } else if (const auto other = other_sequence(time)) {
            encoder_.symbol(zero_difference_, *other + 1);
            switch_and_put(*other, time);
            return;
        } else {
            encoder_.symbol(zero_difference_, 1);
            start_sequence(time);
        }
        last_time_[last_] = time;
    }

    void put_after_difference(std::int64_t time) {
        const auto difference = step_between(last_time_[last_], time);
        if (!difference) {
            if (const auto other = other_sequence(time)) {
                encoder_.symbol(multipliers_, new_sequence + *other);
                switch_and_put(*other, time);
                return;
            }
            encoder_.symbol(multipliers_, new_sequence);
            start_sequence(time);
            last_time_[last_] = time;
            return;
        }
        const std::int32_t last = last_difference_[last_];
        const auto real = static_cast<std::uint32_t>(*difference);
        const std::int32_t multiplier = rounded(static_cast<float>(*difference) / static_cast<float>(last));
        const auto times_last = [&](std::int32_t m) {
            return static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(last);
        };
        if (multiplier == 1) {
            encoder_.symbol(multipliers_, 1);
            integers_.put(encoder_, static_cast<std::uint32_t>(last), real, 1);
            extremes_[last_] = 0;
        } else if (multiplier > 0 && multiplier < largest_multiplier) {
            encoder_.symbol(multipliers_, static_cast<std::uint32_t>(multiplier));
            integers_.put(encoder_, times_last(multiplier), real, multiplier < 10 ? 2 : 3);
        } else if (multiplier > 0) {
            encoder_.symbol(multipliers_, largest_multiplier);
            integers_.put(encoder_, times_last(largest_multiplier), real, 4);
            count_extreme(*difference);
        } else if (multiplier < 0 && multiplier > smallest_multiplier) {
            encoder_.symbol(multipliers_, static_cast<std::uint32_t>(largest_multiplier - multiplier));
            integers_.put(encoder_, times_last(multiplier), real, 5);
        } else if (multiplier < 0) {
            encoder_.symbol(multipliers_, largest_multiplier - smallest_multiplier);
            integers_.put(encoder_, times_last(smallest_multiplier), real, 6);
            count_extreme(*difference);
        } else {
            encoder_.symbol(multipliers_, 0);
            integers_.put(encoder_, 0, real, 7);
            count_extreme(*difference);
        }
        last_time_[last_] = time;
    }

    // After the fourth extreme multiplier in a row the sequence takes the new difference.
    void count_extreme(std::int32_t difference) {
        if (++extremes_[last_] > 3) {
            last_difference_[last_] = difference;
            extremes_[last_] = 0;
        }
    }

    // 1-3: how many sequences on from the current one lies one the time is close to.
    std::optional<unsigned> other_sequence(std::int64_t time) const {
        for (unsigned i = 1; i < 4; ++i) {
            if (step_between(last_time_[(last_ + i) & 3], time)) return i;
        }
        return std::nullopt;
    }

    void switch_and_put(unsigned steps, std::int64_t time) {
        last_ = (last_ + steps) & 3;
        put(time);
    }

    // The time stored whole: its upper half against the current sequence's, its lower half raw.
    void start_sequence(std::int64_t time) {
        const auto bits = static_cast<std::uint64_t>(time);
        const auto last_bits = static_cast<std::uint64_t>(last_time_[last_]);
        integers_.put(encoder_, static_cast<std::uint32_t>(last_bits >> 32),
                      static_cast<std::uint32_t>(bits >> 32), 8);
        encoder_.raw_bits(32, static_cast<std::uint32_t>(bits));
        next_ = (next_ + 1) & 3;
        last_ = next_;
        last_difference_[last_] = 0;
        extremes_[last_] = 0;
    }

    ArithmeticEncoder encoder_;
    EncodingSymbolModel multipliers_{largest_multiplier - smallest_multiplier + 5};
    EncodingSymbolModel zero_difference_{5};
    IntegerEncoder integers_{32, 9};
    unsigned last_ = 0;
    unsigned next_ = 0;
    std::array<std::int64_t, 4> last_time_{};
    std::array<std::int32_t, 4> last_difference_{};
    std::array<int, 4> extremes_{};
};

// The POINT14 item: the layers of returns and X/Y, Z, classification, flags, intensity, scan
// angle, user data, point source and time.
class Point14Layers {
public:
    // A layer whose values stay the same over the whole chunk is left out of it whatever its
    // code, so the classes and intensities are coded only when told they vary.
    Point14Layers(const Point14& first, bool classes_vary, bool intensities_vary)
        : last_(first),
          code_classification_(classes_vary),
          code_intensity_(intensities_vary),
          times_(first.gps_time) {
        last_z_.fill(first.z);
        last_intensity_.fill(first.intensity);
    }

    void put(const Point14& p) {
        const unsigned n = p.number_of_returns;
        const unsigned r = p.return_number;
        const bool time_changed = p.gps_time != last_.gps_time;
        const bool source_changed = p.point_source != last_.point_source;
        put_returns(p, time_changed, source_changed);

        const unsigned m = return_map[n][r];
        const unsigned l = return_level(n, r);
        const unsigned cpr = (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u);
        const bool single = n == 1;

        const unsigned xy_context = (m << 1) | (time_changed ? 1u : 0u);
        const std::int32_t dx = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) - last_.x);
        dx_.put(xy_, static_cast<std::uint32_t>(x_medians_[xy_context].get()), static_cast<std::uint32_t>(dx),
                single ? 1 : 0);
        x_medians_[xy_context].add(dx);
        const unsigned kx = dx_.last_bits();
        const std::int32_t dy = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) - last_.y);
        dy_.put(xy_, static_cast<std::uint32_t>(y_medians_[xy_context].get()), static_cast<std::uint32_t>(dy),
                (single ? 1 : 0) + (kx < 20 ? kx & ~1u : 20));
        y_medians_[xy_context].add(dy);

        const unsigned kz = (dx_.last_bits() + dy_.last_bits()) / 2;
        z_.put(z_layer_, static_cast<std::uint32_t>(last_z_[l]), static_cast<std::uint32_t>(p.z),
               (single ? 1 : 0) + (kz < 18 ? kz & ~1u : 18));
        last_z_[l] = p.z;

        if (code_classification_) {
            if (p.classification != last_.classification) classification_changed_ = true;
            const unsigned class_context = ((last_.classification & 0x1Fu) << 1) + (cpr == 3 ? 1 : 0);
            classification_.symbol(classes_[class_context], p.classification);
        }
        if (code_intensity_) {
            if (p.intensity != last_.intensity) intensity_changed_ = true;
            const unsigned intensity_context = (cpr << 1) | (time_changed ? 1u : 0u);
            intensities_.put(intensity_, last_intensity_[intensity_context], p.intensity, cpr);
            last_intensity_[intensity_context] = p.intensity;
        }

        if (source_changed) {
            source_changed_ = true;
            sources_.put(point_source_, last_.point_source, p.point_source, 0);
        }
        if (time_changed) {
            time_changed_ = true;
            times_.put(std::bit_cast<std::int64_t>(p.gps_time));
        }
        last_ = p;
        last_time_changed_ = time_changed;
    }

    // Settles every layer and hands them over in the item's order.
    std::array<std::span<const std::uint8_t>, 9> finish() {
        xy_.finish();
        z_layer_.finish();
        if (classification_changed_) classification_.finish();
        if (intensity_changed_) intensity_.finish();
        if (source_changed_) point_source_.finish();
        if (time_changed_) times_.encoder().finish();
        return {xy_.bytes(),
                z_layer_.bytes(),
                layer(classification_, classification_changed_),
                {},  // flags
                layer(intensity_, intensity_changed_),
                {},  // scan angle
                {},  // user data
                layer(point_source_, source_changed_),
                layer(times_.encoder(), time_changed_)};
    }

private:
    // What changed since the last point, in the context of the last point's return and whether
    // its time changed; then the return count and number where they moved other than by one.
    void put_returns(const Point14& p, bool time_changed, bool source_changed) {
        const unsigned last_n = last_.number_of_returns;
        const unsigned last_r = last_.return_number;
        const unsigned n = p.number_of_returns;
        const unsigned r = p.return_number;
        const unsigned lpr =
            (last_r == 1 ? 1u : 0u) + (last_r >= last_n ? 2u : 0u) + (last_time_changed_ ? 4u : 0u);
        unsigned return_change = 0;
        if (r != last_r) return_change = r == ((last_r + 1) % 16) ? 1 : r == ((last_r + 15) % 16) ? 2 : 3;
        const unsigned changed = (source_changed ? 1u << 5 : 0u) | (time_changed ? 1u << 4 : 0u) |
                                 (n != last_n ? 1u << 2 : 0u) | return_change;
        xy_.symbol(changed_values_[lpr], changed);
        if (n != last_n) xy_.symbol(numbers_of_returns_[last_n], n);
        if (return_change != 3) return;
        if (time_changed) {
            xy_.symbol(return_numbers_[last_r], r);
            return;
        }
        const int step = static_cast<int>(r) - static_cast<int>(last_r);
        xy_.symbol(return_step_same_time_, static_cast<std::uint32_t>(step > 1 ? step - 2 : step + 16 - 2));
    }

    Point14 last_;
    bool last_time_changed_ = false;
    bool code_classification_;
    bool code_intensity_;

    ArithmeticEncoder xy_;
    std::array<EncodingSymbolModel, 8> changed_values_{EncodingSymbolModel(128), EncodingSymbolModel(128),
                                                       EncodingSymbolModel(128), EncodingSymbolModel(128),
                                                       EncodingSymbolModel(128), EncodingSymbolModel(128),
                                                       EncodingSymbolModel(128), EncodingSymbolModel(128)};
    LazyModels<16> numbers_of_returns_{16};
    LazyModels<16> return_numbers_{16};
    EncodingSymbolModel return_step_same_time_{13};
    IntegerEncoder dx_{32, 2};
    IntegerEncoder dy_{32, 22};
    std::array<Median5, 12> x_medians_{};
    std::array<Median5, 12> y_medians_{};

    ArithmeticEncoder z_layer_;
    IntegerEncoder z_{32, 20};
    std::array<std::int32_t, 8> last_z_{};

    ArithmeticEncoder classification_;
    LazyModels<64> classes_{256};
    bool classification_changed_ = false;

    ArithmeticEncoder intensity_;
    IntegerEncoder intensities_{16, 4};
    std::array<std::uint16_t, 8> last_intensity_{};
    bool intensity_changed_ = false;

    ArithmeticEncoder point_source_;
    IntegerEncoder sources_{16, 1};
    bool source_changed_ = false;

    GpsTimeLayer times_;
    bool time_changed_ = false;
};

std::uint32_t byte_difference(int difference) {
    return static_cast<std::uint8_t>(difference);
}

std::uint32_t clamped_byte(int value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
}

// The RGB14 item: which bytes changed, then the red change and the green and blue ones predicted
// from it.
class Rgb14Layer {
public:
    explicit Rgb14Layer(const std::array<std::uint16_t, 3>& first) : last_(first) {}

    void put(const std::array<std::uint16_t, 3>& rgb) {
        const auto low = [](std::uint16_t v) { return static_cast<int>(v & 0xFF); };
        const auto high = [](std::uint16_t v) { return static_cast<int>(v >> 8); };
        unsigned used = 0;
        for (int c = 0; c < 3; ++c) {
            if (low(rgb[c]) != low(last_[c])) used |= 1u << (2 * c);
            if (high(rgb[c]) != high(last_[c])) used |= 1u << (2 * c + 1);
        }
        const bool grey = low(rgb[0]) == low(rgb[1]) && low(rgb[0]) == low(rgb[2]) &&
                          high(rgb[0]) == high(rgb[1]) && high(rgb[0]) == high(rgb[2]);
        if (!grey) used |= 1u << 6;
        encoder_.symbol(used_, used);
        int low_step = 0;
        int high_step = 0;
        if (used & 1u) {
            low_step = low(rgb[0]) - low(last_[0]);
            encoder_.symbol(differences_[0], byte_difference(low_step));
        }
        if (used & 2u) {
            high_step = high(rgb[0]) - high(last_[0]);
            encoder_.symbol(differences_[1], byte_difference(high_step));
        }
        if (used & (1u << 6)) {
            if (used & 4u) {
                const int miss = low(rgb[1]) - static_cast<int>(clamped_byte(low_step + low(last_[1])));
                encoder_.symbol(differences_[2], byte_difference(miss));
            }
            if (used & 16u) {
                low_step = (low_step + low(rgb[1]) - low(last_[1])) / 2;
                const int miss = low(rgb[2]) - static_cast<int>(clamped_byte(low_step + low(last_[2])));
                encoder_.symbol(differences_[4], byte_difference(miss));
            }
            if (used & 8u) {
                const int miss = high(rgb[1]) - static_cast<int>(clamped_byte(high_step + high(last_[1])));
                encoder_.symbol(differences_[3], byte_difference(miss));
            }
            if (used & 32u) {
                high_step = (high_step + high(rgb[1]) - high(last_[1])) / 2;
                const int miss = high(rgb[2]) - static_cast<int>(clamped_byte(high_step + high(last_[2])));
                encoder_.symbol(differences_[5], byte_difference(miss));
            }
        }
        if (used != 0) changed_ = true;
        last_ = rgb;
    }

    std::span<const std::uint8_t> finish() {
        encoder_.finish();
        return layer(encoder_, changed_);
    }

private:
    std::array<std::uint16_t, 3> last_;
    ArithmeticEncoder encoder_;
    EncodingSymbolModel used_{128};
    std::array<EncodingSymbolModel, 6> differences_{EncodingSymbolModel(256), EncodingSymbolModel(256),
                                                    EncodingSymbolModel(256), EncodingSymbolModel(256),
                                                    EncodingSymbolModel(256), EncodingSymbolModel(256)};
    bool changed_ = false;
};

// The BYTE14 item: every extra byte its own layer, coded as its change from the last point's.
class ByteLayer {
public:
    explicit ByteLayer(std::uint8_t first) : last_(first) {}

    void put(std::uint8_t value) {
        const int difference = static_cast<int>(value) - last_;
        encoder_.symbol(model_, byte_difference(difference));
        if (difference != 0) changed_ = true;
        last_ = value;
    }

    std::span<const std::uint8_t> finish() {
        encoder_.finish();
        return layer(encoder_, changed_);
    }

private:
    std::uint8_t last_;
    ArithmeticEncoder encoder_;
    EncodingSymbolModel model_{256};
    bool changed_ = false;
};

std::uint8_t extra_byte(const LasExportInput& in, std::size_t i, std::size_t byte) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &in.extra_attributes[byte / 4].values[i], 4);
    return bytes[byte % 4];
}

// Whether any of values [first, end) differs in its bytes from the first; none when there are no
// values, as the points then all carry the same default.
template <typename T>
bool varies(std::span<const T> values, std::size_t first, std::size_t end) {
    if (values.empty()) return false;
    for (std::size_t i = first + 1; i < end; ++i) {
        if (std::memcmp(&values[i], &values[first], sizeof(T)) != 0) return true;
    }
    return false;
}

void append_layers(std::vector<std::uint8_t>& out, std::span<const std::span<const std::uint8_t>> layers) {
    for (const auto& bytes : layers) platform::append_le(out, static_cast<std::uint32_t>(bytes.size()));
    for (const auto& bytes : layers) out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

void encode_laz_point14_chunk(const LasExportInput& in, const LasExportPlan& plan, std::size_t first,
                              std::size_t count, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t end = first + count;
    const bool coloured = plan.point_format == 7;
    const std::size_t extra_bytes = 4 * in.extra_attributes.size();

    const Point14 first_point = point_at(in, plan, first);
    append_raw(out, first_point);
    std::array<std::uint16_t, 3> first_colour{};
    if (coloured) {
        first_colour = colour_at(in, first);
        for (const std::uint16_t channel : first_colour) platform::append_le(out, channel);
    }
    for (std::size_t b = 0; b < extra_bytes; ++b) out.push_back(extra_byte(in, first, b));
    platform::append_le(out, static_cast<std::uint32_t>(count));

    // The items share no state when every point is on one scanner channel, so each is coded over
    // the whole chunk in a loop of its own.
    std::vector<std::span<const std::uint8_t>> layers;
    Point14Layers points(first_point, varies(in.classes, first, end), varies(in.intensities, first, end));
    for (std::size_t i = first + 1; i < end; ++i) points.put(point_at(in, plan, i));
    const auto point_layers = points.finish();
    layers.assign(point_layers.begin(), point_layers.end());

    std::optional<Rgb14Layer> colours;
    if (coloured && varies(in.colours, first, end)) {
        colours.emplace(first_colour);
        for (std::size_t i = first + 1; i < end; ++i) colours->put(colour_at(in, i));
        layers.push_back(colours->finish());
    } else if (coloured) {
        layers.emplace_back();
    }

    std::vector<ByteLayer> bytes;
    bytes.reserve(extra_bytes);
    for (std::size_t b = 0; b < extra_bytes; ++b) {
        if (!varies(std::span<const float>(in.extra_attributes[b / 4].values), first, end)) {
            layers.emplace_back();
            continue;
        }
        ByteLayer& layer = bytes.emplace_back(extra_byte(in, first, b));
        for (std::size_t i = first + 1; i < end; ++i) layer.put(extra_byte(in, i, b));
        layers.push_back(layer.finish());
    }
    append_layers(out, layers);
}

}  // namespace zavrin::desktop
