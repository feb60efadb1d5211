#pragma once

// The adaptive arithmetic encoder of LAZ, the mirror of the decoder in laz_arithmetic.hpp, with
// the symbol model and the integer encoder built on it. Internal to the LAZ writers: the chunk
// table and the layered point chunks are coded by it.
//
// Every step narrows the interval exactly as the decoder widens it back and every model adapts
// on the same counts, so the bytes are the ones LASzip's own encoder gives: the files we write
// must match LASzip's byte for byte. The arithmetic stays in 32-bit unsigned words that wrap as
// LASzip's do.

#include "pointfiles/laz_arithmetic.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace zavrin::desktop::laz_detail {

// The steps of a symbol are inlined into the coders of each layer whatever the compiler's own
// judgement ([[gnu::always_inline]]): a call per symbol costs a good part of the symbol's own work.

// An adaptive model of symbols [0, size) as the encoder keeps it: the decoder's lookup table
// from interval positions to symbols is not needed to encode, so it is not built.
class EncodingSymbolModel {
public:
    explicit EncodingSymbolModel(std::uint32_t size) : counts_(size), lows_(size) {
        update();
        counts_.schedule_first();
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(lows_.size()); }
    std::uint32_t low(std::uint32_t symbol) const { return lows_[symbol]; }

    [[gnu::always_inline]] void saw(std::uint32_t symbol) {
        if (counts_.saw(symbol)) update();
    }

private:
    void update() {
        const std::uint32_t scale = counts_.share_scale();
        std::uint32_t below = 0;
        for (std::size_t k = 0; k < lows_.size(); ++k) {
            lows_[k] = (scale * below) >> (31 - symbol_probability_bits);
            below += counts_[k];
        }
        counts_.schedule_next();
    }

    SymbolCounts counts_;
    std::vector<std::uint32_t> lows_;
};

// Byte vectors of encoders that are gone, kept by each thread for its next encoders: a chunk's
// layers then grow in memory that is already mapped instead of regrowing from nothing.
class SpareCodeBuffers {
public:
    static std::vector<std::uint8_t> take() {
        std::vector<std::vector<std::uint8_t>>& spare = buffers();
        if (spare.empty()) return {};
        std::vector<std::uint8_t> buffer = std::move(spare.back());
        spare.pop_back();
        buffer.clear();
        return buffer;
    }

    static void give_back(std::vector<std::uint8_t>&& buffer) {
        std::vector<std::vector<std::uint8_t>>& spare = buffers();
        if (buffer.capacity() == 0 || spare.size() >= kKept) return;
        spare.push_back(std::move(buffer));
    }

private:
    static constexpr std::size_t kKept = 64;  // more layers than a chunk of our points has

    static std::vector<std::vector<std::uint8_t>>& buffers() {
        thread_local std::vector<std::vector<std::uint8_t>> spare;
        return spare;
    }
};

// Codes into a byte vector of its own; finish() settles the code and leaves the bytes complete.
class ArithmeticEncoder {
public:
    ArithmeticEncoder() : out_(SpareCodeBuffers::take()) {}
    ArithmeticEncoder(ArithmeticEncoder&&) = default;
    ArithmeticEncoder& operator=(ArithmeticEncoder&&) = delete;
    ~ArithmeticEncoder() { SpareCodeBuffers::give_back(std::move(out_)); }

    [[gnu::always_inline]] void bit(BitModel& model, std::uint32_t bit) {
        const std::uint32_t split = model.zero_probability() * (length_ >> bit_probability_bits);
        if (bit == 0) {
            length_ = split;
        } else {
            add_to_base(split);
            length_ -= split;
        }
        if (length_ < shortest_interval) renormalise();
        model.saw(bit);
    }

    [[gnu::always_inline]] void symbol(EncodingSymbolModel& model, std::uint32_t symbol) {
        // The last symbol takes the rest of the interval, so its end needs no product.
        if (symbol + 1 == model.size()) {
            const std::uint32_t start = model.low(symbol) * (length_ >> symbol_probability_bits);
            add_to_base(start);
            length_ -= start;
        } else {
            length_ >>= symbol_probability_bits;
            const std::uint32_t start = model.low(symbol) * length_;
            add_to_base(start);
            length_ = model.low(symbol + 1) * length_ - start;
        }
        if (length_ < shortest_interval) renormalise();
        model.saw(symbol);
    }

    // count bits stored without a model; more than 19 go as 16 low bits and the rest.
    void raw_bits(unsigned count, std::uint32_t bits) {
        if (count > 19) {
            raw_bits(16, bits & 0xFFFFu);
            bits >>= 16;
            count -= 16;
        }
        length_ >>= count;
        add_to_base(bits * length_);
        if (length_ < shortest_interval) renormalise();
    }

    // Settles the interval with one or two more bytes, then the zeros the decoder reads ahead.
    void finish() {
        const std::uint32_t before = base_;
        bool one_more_zero = true;
        if (length_ > 2 * shortest_interval) {
            base_ += shortest_interval;
            length_ = shortest_interval >> 1;
        } else {
            base_ += shortest_interval >> 1;
            length_ = shortest_interval >> 9;
            one_more_zero = false;
        }
        if (before > base_) carry();
        renormalise();
        out_.insert(out_.end(), one_more_zero ? 3 : 2, 0);
    }

    const std::vector<std::uint8_t>& bytes() const { return out_; }

private:
    [[gnu::always_inline]] void add_to_base(std::uint32_t step) {
        const std::uint32_t before = base_;
        base_ += step;
        if (before > base_) carry();
    }

    // The base wrapped: the bytes already out grow by one in their last place. Before the first
    // byte the base and the length together never pass 2^32, so there is always a byte to grow.
    void carry() {
        std::size_t at = out_.size() - 1;
        while (out_[at] == 0xFF) out_[at--] = 0;
        ++out_[at];
    }

    void renormalise() {
        do {
            out_.push_back(static_cast<std::uint8_t>(base_ >> 24));
            base_ <<= 8;
        } while ((length_ <<= 8) < shortest_interval);
    }

    std::vector<std::uint8_t> out_;
    std::uint32_t base_ = 0;
    std::uint32_t length_ = 0xFFFFFFFFu;
};

// Integers of `bits` bits (at most 32) coded as their difference from a prediction, the mirror
// of IntegerDecoder: the number of bits of the difference in the context's model, then the
// difference within that range, eight bits at most through a model and the rest raw. Differences
// of values narrower than 32 bits are first folded into half their range either side of zero.
class IntegerEncoder {
public:
    IntegerEncoder(unsigned bits, unsigned contexts) : bits_(bits) {
        magnitudes_.reserve(contexts);
        for (unsigned i = 0; i < contexts; ++i) magnitudes_.emplace_back(bits + 1);
        differences_.reserve(bits);
        for (unsigned k = 1; k <= bits; ++k) differences_.emplace_back(1u << std::min(k, modelled_bits));
    }

    [[gnu::always_inline]] void put(ArithmeticEncoder& encoder, std::uint32_t prediction, std::uint32_t value,
                                    unsigned context) {
        std::uint32_t d = value - prediction;
        if (bits_ < 32) {
            const auto corrector = static_cast<std::int32_t>(d);
            const std::int32_t half = std::int32_t{1} << (bits_ - 1);
            if (corrector < -half) {
                d += 1u << bits_;
            } else if (corrector > half - 1) {
                d -= 1u << bits_;
            }
        }
        difference(encoder, d, magnitudes_[context]);
    }

    // The bit count of the last difference; the next coordinates are coded in contexts of it.
    unsigned last_bits() const { return last_bits_; }

private:
    static constexpr unsigned modelled_bits = 8;

    // Differences of k bits are [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k]; 0 and 1 have their
    // own symbol.
    [[gnu::always_inline]] void difference(ArithmeticEncoder& encoder, std::uint32_t d,
                                           EncodingSymbolModel& magnitude) {
        const bool negative = static_cast<std::int32_t>(d) < 0;
        const auto k = static_cast<unsigned>(std::bit_width(negative || d == 0 ? 0u - d : d - 1));
        last_bits_ = k;
        encoder.symbol(magnitude, k);
        if (k == 0) {
            encoder.bit(zero_or_one_, d);
            return;
        }
        if (k == 32) return;
        const std::uint32_t bits = negative ? d + ((1u << k) - 1) : d - 1;
        if (k <= modelled_bits) {
            encoder.symbol(differences_[k - 1], bits);
            return;
        }
        const unsigned raw = k - modelled_bits;
        encoder.symbol(differences_[k - 1], bits >> raw);
        encoder.raw_bits(raw, bits & ((1u << raw) - 1));
    }

    unsigned bits_;
    unsigned last_bits_ = 0;
    std::vector<EncodingSymbolModel> magnitudes_;
    std::vector<EncodingSymbolModel> differences_;  // [k - 1] for k bits
    BitModel zero_or_one_;
};

}  // namespace zavrin::desktop::laz_detail
