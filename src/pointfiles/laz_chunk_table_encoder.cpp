#include "pointfiles/laz_chunk_table_encoder.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic.hpp"

#include <bit>
#include <memory>

namespace zavrin::desktop {

namespace {

using namespace laz_detail;

// The mirror of the table's decoder: every step narrows the interval exactly as the decoder
// widens it back, so the bytes are the ones LASzip's encoder gives.
class ArithmeticEncoder {
public:
    explicit ArithmeticEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

    void bit(BitModel& model, std::uint32_t bit) {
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

    void symbol(SymbolModel& model, std::uint32_t symbol) {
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

private:
    void add_to_base(std::uint32_t step) {
        const std::uint32_t before = base_;
        base_ += step;
        if (before > base_) carry();
    }

    // The base wrapped: the bytes already out grow by one in their last place.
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

    std::vector<std::uint8_t>& out_;
    std::uint32_t base_ = 0;
    std::uint32_t length_ = 0xFFFFFFFFu;
};

// 32-bit integers coded as their difference from a prediction, the mirror of the decoder's.
class IntegerEncoder {
public:
    IntegerEncoder(ArithmeticEncoder& encoder, int contexts) : encoder_(encoder) {
        for (int i = 0; i < contexts; ++i) magnitudes_.emplace_back(value_bits + 1);
        for (unsigned k = 1; k <= value_bits; ++k)
            differences_.push_back(std::make_unique<SymbolModel>(1u << std::min(k, modelled_bits)));
    }

    void put(std::uint32_t prediction, std::uint32_t value, int context) {
        difference(value - prediction, magnitudes_[static_cast<std::size_t>(context)]);
    }

private:
    static constexpr unsigned value_bits = 32;
    static constexpr unsigned modelled_bits = 8;

    // Differences of k bits are [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k]; 0 and 1 have their
    // own symbol.
    void difference(std::uint32_t d, SymbolModel& magnitude) {
        const bool negative = static_cast<std::int32_t>(d) < 0;
        const auto k = static_cast<unsigned>(std::bit_width(negative || d == 0 ? 0u - d : d - 1));
        encoder_.symbol(magnitude, k);
        if (k == 0) {
            encoder_.bit(zero_or_one_, d);
            return;
        }
        if (k == value_bits) return;
        const std::uint32_t bits = negative ? d + ((1u << k) - 1) : d - 1;
        if (k <= modelled_bits) {
            encoder_.symbol(*differences_[k - 1], bits);
            return;
        }
        const unsigned raw = k - modelled_bits;
        encoder_.symbol(*differences_[k - 1], bits >> raw);
        encoder_.raw_bits(raw, bits & ((1u << raw) - 1));
    }

    ArithmeticEncoder& encoder_;
    std::vector<SymbolModel> magnitudes_;
    std::vector<std::unique_ptr<SymbolModel>> differences_;  // [k - 1] for k bits
    BitModel zero_or_one_;
};

}  // namespace

std::vector<std::uint8_t> encode_laz_chunk_table(std::span<const std::uint32_t> chunk_bytes) {
    std::vector<std::uint8_t> table;
    platform::append_le<std::uint32_t>(table, 0);  // version
    platform::append_le(table, static_cast<std::uint32_t>(chunk_bytes.size()));
    if (chunk_bytes.empty()) return table;
    // Coded apart from the head: a carry must stop at the first coded byte, as LASzip's does.
    std::vector<std::uint8_t> coded;
    ArithmeticEncoder encoder(coded);
    IntegerEncoder entries(encoder, 2);
    std::uint32_t last = 0;
    for (const std::uint32_t bytes : chunk_bytes) {
        entries.put(last, bytes, 1);
        last = bytes;
    }
    encoder.finish();
    table.insert(table.end(), coded.begin(), coded.end());
    return table;
}

}  // namespace zavrin::desktop
