#pragma once

// The adaptive arithmetic decoder of LAZ bodies and chunk tables, with its bit and symbol models
// and the integer decoder built on them. Internal to the LAZ reader.
//
// Every value must come out as LASzip's does, bit for bit and damaged bytes included: the chunk
// table is only safe to let through when the one LASzip builds is the one checked here, and the
// points decoded here must be the points LASzip would give. The arithmetic therefore stays in
// 32-bit unsigned words that wrap as LASzip's do.

#include <algorithm>
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

namespace zavrin::desktop::laz_detail {

inline constexpr std::uint32_t shortest_interval = 1u << 24;
inline constexpr int bit_probability_bits = 13;
inline constexpr std::uint32_t bit_count_limit = 1u << bit_probability_bits;
inline constexpr int symbol_probability_bits = 15;
inline constexpr std::uint32_t symbol_count_limit = 1u << symbol_probability_bits;

// Bytes for the decoder from memory, refilled by a subclass when it reads from elsewhere. Past
// the last byte it gives zeros and notes it.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    std::uint8_t next() {
        if (at_ != end_) return *at_++;
        return next_after_refill();
    }
    bool overran() const { return overran_; }

protected:
    // Points at_/end_ at more bytes; false when there are none.
    virtual bool refill() { return false; }
    std::size_t unread() const { return static_cast<std::size_t>(end_ - at_); }
    void set_window(const std::uint8_t* begin, const std::uint8_t* end) {
        at_ = begin;
        end_ = end;
    }

private:
    std::uint8_t next_after_refill() {
        if (!refill() || at_ == end_) {
            overran_ = true;
            return 0;
        }
        return *at_++;
    }

    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    bool overran_ = false;
};

// The bytes of [at, end) of a stream, a block at a time.
class StreamByteSource final : public ByteSource {
public:
    StreamByteSource(std::istream& stream, std::uint64_t at, std::uint64_t end)
        : stream_(stream), at_(at), end_(end) {}

    // Where in the stream the next byte lies.
    std::uint64_t offset() const { return at_ - unread(); }

private:
    bool refill() override {
        if (at_ >= end_) return false;
        const std::uint64_t wanted = std::min<std::uint64_t>(buffer_.size(), end_ - at_);
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(at_));
        if (!stream_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(wanted)))
            return false;
        at_ += wanted;
        set_window(buffer_.data(), buffer_.data() + wanted);
        return true;
    }

    std::istream& stream_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::array<std::uint8_t, 16384> buffer_{};
};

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

// The counts a symbol model adapts on, and when it rebuilds its shares from them. The encoder's
// and the decoder's models both keep theirs here, so the two adapt on one rule.
class SymbolCounts {
public:
    explicit SymbolCounts(std::uint32_t size) : counts_(size, 1), update_cycle_(size) {}

    std::uint32_t size() const { return static_cast<std::uint32_t>(counts_.size()); }
    std::uint32_t operator[](std::size_t symbol) const { return counts_[symbol]; }

    // Counts symbol; true when the shares are due to be rebuilt.
    bool saw(std::uint32_t symbol) {
        ++counts_[symbol];
        return --until_update_ == 0;
    }

    // Starts a rebuild: halves the counts once their total would pass the limit, and gives the
    // factor that turns a running count into the start of a share.
    std::uint32_t share_scale() {
        if ((total_ += update_cycle_) > symbol_count_limit) {
            total_ = 0;
            for (std::uint32_t& count : counts_) total_ += (count = (count + 1) >> 1);
        }
        return 0x80000000u / total_;
    }

    // Ends a rebuild: the next comes after a longer cycle. The first cycle after the model's
    // first rebuild is shorter, as LASzip's is.
    void schedule_next() {
        restart_cycle(std::min<std::uint32_t>((5 * update_cycle_) >> 2, (size() + 6) << 3));
    }
    void schedule_first() { restart_cycle((size() + 6) >> 1); }

private:
    void restart_cycle(std::uint32_t cycle) {
        update_cycle_ = cycle;
        until_update_ = cycle;
    }

    std::vector<std::uint32_t> counts_;
    std::uint32_t total_ = 0;
    std::uint32_t update_cycle_;
    std::uint32_t until_update_ = 0;
};

// An adaptive model of symbols [0, size). Models of many symbols keep a table from the top bits
// of a position in the interval to the symbols whose shares may hold it, so that a decode looks
// at one or two shares rather than searching them all. The table has a slot per symbol (LASzip's
// has one per four): the search it saves costs more than the slots, and the symbol found is the
// same whatever the table's size.
class SymbolModel {
public:
    explicit SymbolModel(std::uint32_t size) : counts_(size), lows_(size), size_(size) {
        if (size > 16) {
            unsigned bits = 3;
            while (size > (1u << bits)) ++bits;
            table_.resize((std::size_t{1} << bits) + 2);
            table_shift_ = symbol_probability_bits - bits;
            last_slot_ = table_.size() - 2;
        }
        update();
        counts_.schedule_first();
    }

    std::uint32_t size() const { return size_; }
    // The start of symbol's share of the scaled interval.
    std::uint32_t low(std::uint32_t symbol) const { return lows_[symbol]; }

    // The last symbol whose share starts at or below value, in an interval of scaled_length per
    // share unit.
    std::uint32_t find(std::uint32_t value, std::uint32_t scaled_length) const {
        std::uint32_t symbol = 0;
        std::uint32_t above = size();
        if (!table_.empty()) {
            const std::uint32_t position = value / scaled_length;
            // Only a damaged code puts the value past the interval's end.
            const auto slot = std::min<std::size_t>(position >> table_shift_, last_slot_);
            symbol = table_[slot];
            above = table_[slot + 1] + 1;
            while (above > symbol + 1) {
                const std::uint32_t k = (symbol + above) >> 1;
                if (lows_[k] > position) {
                    above = k;
                } else {
                    symbol = k;
                }
            }
            return symbol;
        }
        for (std::uint32_t k = above >> 1; k != symbol; k = (symbol + above) >> 1) {
            if (scaled_length * lows_[k] > value) {
                above = k;
            } else {
                symbol = k;
            }
        }
        return symbol;
    }

    void saw(std::uint32_t symbol) {
        if (counts_.saw(symbol)) update();
    }

private:
    void update() {
        const std::uint32_t scale = counts_.share_scale();
        std::uint32_t below = 0;
        std::size_t slot = 0;
        for (std::size_t k = 0; k < size_; ++k) {
            lows_[k] = (scale * below) >> (31 - symbol_probability_bits);
            below += counts_[k];
            if (table_.empty()) continue;
            // Slots up to this share's start belong to the symbol before it.
            for (const std::size_t start = lows_[k] >> table_shift_; slot < start;)
                table_[++slot] = static_cast<std::uint32_t>(k) - 1;
        }
        if (!table_.empty()) {
            table_[0] = 0;
            while (slot + 1 < table_.size()) table_[++slot] = size() - 1;
        }
        counts_.schedule_next();
    }

    SymbolCounts counts_;
    std::vector<std::uint32_t> lows_;
    std::vector<std::uint32_t> table_;  // empty for models of few symbols
    std::uint32_t size_;
    unsigned table_shift_ = 0;
    std::size_t last_slot_ = 0;  // the table's last slot a value inside the interval can reach
};

class ArithmeticDecoder {
public:
    // Reads the first four bytes of the code.
    explicit ArithmeticDecoder(ByteSource& bytes) : bytes_(bytes) {
        for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | bytes_.next();
    }

    std::uint32_t bit(BitModel& model) {
        // An encoder keeps the code inside the interval; a code past its end is damage, which
        // LASzip would go on decoding into values no writer made.
        if (value_ >= length_) damaged_ = true;
        const std::uint32_t split = model.zero_probability() * (length_ >> bit_probability_bits);
        const std::uint32_t bit = value_ >= split ? 1 : 0;
        if (bit == 0) {
            length_ = split;
        } else {
            value_ -= split;
            length_ -= split;
        }
        if (length_ < shortest_interval) renormalise();
        model.saw(bit);
        return bit;
    }

    std::uint32_t symbol(SymbolModel& model) {
        std::uint32_t high = length_;
        // Past the interval's end, LASzip's symbol search runs off its table.
        if (value_ >= high) damaged_ = true;
        length_ >>= symbol_probability_bits;
        const std::uint32_t symbol = model.find(value_, length_);
        const std::uint32_t low = length_ * model.low(symbol);
        if (symbol + 1 != model.size()) high = length_ * model.low(symbol + 1);
        value_ -= low;
        length_ = high - low;
        if (length_ < shortest_interval) renormalise();
        model.saw(symbol);
        return symbol;
    }

    // count bits stored without a model; more than 19 are read as 16 low bits and the rest. A
    // value too large for its bits cannot come from an encoder and marks the code damaged.
    std::uint32_t raw_bits(unsigned count) {
        if (count > 19) {
            const std::uint32_t low = raw_bits(16);
            return (raw_bits(count - 16) << 16) | low;
        }
        length_ >>= count;
        const std::uint32_t bits = value_ / length_;
        value_ -= length_ * bits;
        if (length_ < shortest_interval) renormalise();
        if (bits >= (1u << count)) damaged_ = true;
        return bits;
    }

    bool damaged() const { return damaged_; }

private:
    void renormalise() {
        do {
            value_ = (value_ << 8) | bytes_.next();
        } while ((length_ <<= 8) < shortest_interval);
    }

    ByteSource& bytes_;
    std::uint32_t value_ = 0;
    std::uint32_t length_ = 0xFFFFFFFFu;
    bool damaged_ = false;
};

// Integers of up to 32 bits coded as their difference from a prediction: the number of bits of
// the difference, then the difference within that range. Eight bits at most go through a model;
// the rest are raw. Values of fewer than 32 bits wrap into their range.
class IntegerDecoder {
public:
    IntegerDecoder(unsigned bits, int contexts) : bits_(bits) {
        for (int i = 0; i < contexts; ++i) magnitudes_.emplace_back(bits + 1);
        for (unsigned k = 1; k <= bits; ++k)
            differences_.push_back(std::make_unique<SymbolModel>(1u << std::min(k, modelled_bits)));
    }

    std::uint32_t next(ArithmeticDecoder& decoder, std::uint32_t prediction, unsigned context) {
        std::uint32_t value = prediction + difference(decoder, magnitudes_[context]);
        if (bits_ < 32) {
            const std::uint32_t range = 1u << bits_;
            if (static_cast<std::int32_t>(value) < 0) {
                value += range;
            } else if (value >= range) {
                value -= range;
            }
        }
        return value;
    }

    // The bit count of the last difference; the next coordinates are predicted from it.
    unsigned last_bits() const { return last_bits_; }

private:
    static constexpr unsigned modelled_bits = 8;

    std::uint32_t difference(ArithmeticDecoder& decoder, SymbolModel& magnitude) {
        const std::uint32_t k = decoder.symbol(magnitude);
        last_bits_ = k;
        if (k == 0) return decoder.bit(zero_or_one_);
        if (k == 32) return 0x80000000u;
        std::uint32_t bits = decoder.symbol(*differences_[k - 1]);
        if (k > modelled_bits) {
            const unsigned raw = k - modelled_bits;
            bits = (bits << raw) | decoder.raw_bits(raw);
        }
        // Differences of k bits are [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k]: 0 and 1 have
        // their own symbol. The comparison is signed, as the encoder's is.
        if (static_cast<std::int32_t>(bits) >= static_cast<std::int32_t>(1u << (k - 1))) return bits + 1;
        return bits - ((1u << k) - 1);
    }

    unsigned bits_;
    unsigned last_bits_ = 0;
    std::vector<SymbolModel> magnitudes_;
    std::vector<std::unique_ptr<SymbolModel>> differences_;  // [k - 1] for k bits
    BitModel zero_or_one_;
};

}  // namespace zavrin::desktop::laz_detail
