#pragma once

// The adaptive models of LASzip's arithmetic coder, shared by the chunk table's decoder and its
// encoder. Internal to the LAZ reader and writer.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zavrin::desktop::laz_detail {

// The chunk table's entries are arithmetic coded with these models. Decoder and encoder must
// match LASzip bit for bit, damaged bytes included: a table is only safe to let through when the
// one LASzip builds is the one checked, and a table we write must be the one LASzip would write.
// The arithmetic therefore stays in 32-bit unsigned words that wrap as LASzip's do.
constexpr std::uint32_t shortest_interval = 1u << 24;
constexpr int bit_probability_bits = 13;
constexpr std::uint32_t bit_count_limit = 1u << bit_probability_bits;
constexpr int symbol_probability_bits = 15;
constexpr std::uint32_t symbol_count_limit = 1u << symbol_probability_bits;

// An adaptive two-symbol model.
class BitModel {
public:
    std::uint32_t zero_probability() const { return zero_probability_; }

    void saw(std::uint32_t bit) {
        if (bit == 0) ++zeros_;
        if (--until_update_ == 0) update();
    }

private:
    void update() {
        if ((seen_ += update_cycle_) > bit_count_limit) {
            seen_ = (seen_ + 1) >> 1;
            zeros_ = (zeros_ + 1) >> 1;
            if (zeros_ == seen_) ++seen_;
        }
        const std::uint32_t scale = 0x80000000u / seen_;
        zero_probability_ = (zeros_ * scale) >> (31 - bit_probability_bits);
        update_cycle_ = std::min<std::uint32_t>((5 * update_cycle_) >> 2, 64);
        until_update_ = update_cycle_;
    }

    std::uint32_t zeros_ = 1;
    std::uint32_t seen_ = 2;
    std::uint32_t zero_probability_ = 1u << (bit_probability_bits - 1);
    std::uint32_t update_cycle_ = 4;
    std::uint32_t until_update_ = 4;
};

// An adaptive model of symbols [0, size).
class SymbolModel {
public:
    explicit SymbolModel(std::uint32_t size) : counts_(size, 1), lows_(size), update_cycle_(size) {
        update();
        update_cycle_ = (size + 6) >> 1;
        until_update_ = update_cycle_;
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(lows_.size()); }
    // The start of symbol's share of the scaled interval.
    std::uint32_t low(std::uint32_t symbol) const { return lows_[symbol]; }

    void saw(std::uint32_t symbol) {
        ++counts_[symbol];
        if (--until_update_ == 0) update();
    }

private:
    void update() {
        if ((total_ += update_cycle_) > symbol_count_limit) {
            total_ = 0;
            for (std::uint32_t& count : counts_) total_ += (count = (count + 1) >> 1);
        }
        const std::uint32_t scale = 0x80000000u / total_;
        std::uint32_t below = 0;
        for (std::size_t k = 0; k < counts_.size(); ++k) {
            lows_[k] = (scale * below) >> (31 - symbol_probability_bits);
            below += counts_[k];
        }
        update_cycle_ = std::min<std::uint32_t>((5 * update_cycle_) >> 2, (size() + 6) << 3);
        until_update_ = update_cycle_;
    }

    std::vector<std::uint32_t> counts_;
    std::vector<std::uint32_t> lows_;
    std::uint32_t total_ = 0;
    std::uint32_t update_cycle_;
    std::uint32_t until_update_ = 0;
};

}  // namespace zavrin::desktop::laz_detail
