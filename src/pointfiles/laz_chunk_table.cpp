#include "pointfiles/laz_chunk_table.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic_models.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace zavrin::desktop {

namespace {

using namespace laz_detail;

// The bytes of [at, end) of the stream, a block at a time. Past end it gives zeros and notes it.
class ByteSource {
public:
    ByteSource(std::istream& stream, std::uint64_t at, std::uint64_t end)
        : stream_(stream), at_(at), end_(end) {}

    std::uint8_t next() {
        if (used_ == filled_ && !refill()) {
            overran_ = true;
            return 0;
        }
        return buffer_[used_++];
    }
    bool overran() const { return overran_; }

private:
    bool refill() {
        if (at_ >= end_) return false;
        const std::uint64_t wanted = std::min<std::uint64_t>(buffer_.size(), end_ - at_);
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(at_));
        if (!stream_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(wanted)))
            return false;
        at_ += wanted;
        filled_ = static_cast<std::size_t>(wanted);
        used_ = 0;
        return true;
    }

    std::istream& stream_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t filled_ = 0;
    std::size_t used_ = 0;
    bool overran_ = false;
};

class ArithmeticDecoder {
public:
    explicit ArithmeticDecoder(ByteSource& bytes) : bytes_(bytes) {
        for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | bytes_.next();
    }

    std::uint32_t bit(BitModel& model) {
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
        std::uint32_t low = 0;
        std::uint32_t high = length_;
        std::uint32_t symbol = 0;
        std::uint32_t above = model.size();
        length_ >>= symbol_probability_bits;
        // The last symbol whose share starts at or below the value.
        for (std::uint32_t k = above >> 1; k != symbol; k = (symbol + above) >> 1) {
            const std::uint32_t start = length_ * model.low(k);
            if (start > value_) {
                above = k;
                high = start;
            } else {
                symbol = k;
                low = start;
            }
        }
        value_ -= low;
        length_ = high - low;
        if (length_ < shortest_interval) renormalise();
        model.saw(symbol);
        return symbol;
    }

    // count bits stored without a model; more than 19 are read as 16 low bits and the rest.
    std::uint32_t raw_bits(unsigned count) {
        if (count > 19) {
            const std::uint32_t low = raw_bits(16);
            return (raw_bits(count - 16) << 16) | low;
        }
        length_ >>= count;
        const std::uint32_t bits = value_ / length_;
        value_ -= length_ * bits;
        if (length_ < shortest_interval) renormalise();
        return bits;
    }

private:
    void renormalise() {
        do {
            value_ = (value_ << 8) | bytes_.next();
        } while ((length_ <<= 8) < shortest_interval);
    }

    ByteSource& bytes_;
    std::uint32_t value_ = 0;
    std::uint32_t length_ = 0xFFFFFFFFu;
};

// 32-bit integers coded as their difference from a prediction: the number of bits of the
// difference, then the difference within that range. Eight bits at most go through a model; the
// rest are raw.
class IntegerDecoder {
public:
    IntegerDecoder(ArithmeticDecoder& decoder, int contexts) : decoder_(decoder) {
        for (int i = 0; i < contexts; ++i) magnitudes_.emplace_back(value_bits + 1);
        for (unsigned k = 1; k <= value_bits; ++k)
            differences_.push_back(std::make_unique<SymbolModel>(1u << std::min(k, modelled_bits)));
    }

    std::uint32_t next(std::uint32_t prediction, int context) {
        return prediction + difference(magnitudes_[static_cast<std::size_t>(context)]);
    }

private:
    static constexpr unsigned value_bits = 32;
    static constexpr unsigned modelled_bits = 8;

    std::uint32_t difference(SymbolModel& magnitude) {
        const std::uint32_t k = decoder_.symbol(magnitude);
        if (k == 0) return decoder_.bit(zero_or_one_);
        if (k == value_bits) return 0x80000000u;
        std::uint32_t bits = decoder_.symbol(*differences_[k - 1]);
        if (k > modelled_bits) {
            const unsigned raw = k - modelled_bits;
            bits = (bits << raw) | decoder_.raw_bits(raw);
        }
        // Differences of k bits are [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k]: 0 and 1 have
        // their own symbol. The comparison is signed, as the encoder's is.
        if (static_cast<std::int32_t>(bits) >= static_cast<std::int32_t>(1u << (k - 1))) return bits + 1;
        return bits - ((1u << k) - 1);
    }

    ArithmeticDecoder& decoder_;
    std::vector<SymbolModel> magnitudes_;
    std::vector<std::unique_ptr<SymbolModel>> differences_;  // [k - 1] for k bits
    BitModel zero_or_one_;
};

std::string chunk_sentence(std::uint32_t chunk, const char* fault) {
    return "LAZ chunk table gives chunk " + std::to_string(chunk + 1) + " " + fault + "; the file is damaged";
}

// A layered chunk's layers must fit in the chunk: LASzip allocates what their sizes claim.
std::string check_layers(std::istream& stream, const LazChunkTableShape& shape, std::uint32_t chunk,
                         std::uint64_t at, std::uint64_t size) {
    const std::uint64_t head =
        std::uint64_t{shape.raw_point_bytes} + 4 + 4 * std::uint64_t{shape.layer_count};
    if (head > size) return chunk_sentence(chunk, "fewer bytes than its first point and layer sizes take");
    std::vector<unsigned char> sizes(4 * std::size_t{shape.layer_count});
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(at + shape.raw_point_bytes + 4));
    if (!sizes.empty() &&
        !stream.read(reinterpret_cast<char*>(sizes.data()), static_cast<std::streamsize>(sizes.size()))) {
        return "LAZ chunk " + std::to_string(chunk + 1) + " cannot be read";
    }
    std::uint64_t layers = 0;
    for (std::size_t i = 0; i < sizes.size(); i += 4) layers += platform::load_le<std::uint32_t>(&sizes[i]);
    if (layers > size - head) {
        return "LAZ chunk " + std::to_string(chunk + 1) +
               " declares layers larger than the chunk; the file is damaged";
    }
    return {};
}

}  // namespace

std::string check_laz_chunk_table(std::istream& stream, const LazChunkTableShape& shape) {
    ByteSource bytes(stream, shape.table_at + 8, shape.table_end);
    ArithmeticDecoder decoder(bytes);
    IntegerDecoder entries(decoder, 2);
    const bool variable = shape.chunk_points == 0;
    std::uint32_t last_points = 0;
    std::uint32_t last_size = 0;
    std::uint64_t points = 0;
    std::uint64_t at = shape.body_start;
    for (std::uint32_t chunk = 0; chunk < shape.chunk_count; ++chunk) {
        const std::uint32_t chunk_points = variable ? entries.next(last_points, 0) : shape.chunk_points;
        const std::uint32_t size = entries.next(last_size, 1);
        if (bytes.overran()) return "LAZ chunk table is truncated; the file is damaged";
        last_points = chunk_points;
        last_size = size;
        // LASzip keeps running point totals in 32 bits; a sum past that would no longer rise.
        points += chunk_points;
        if (variable && points > 0xFFFFFFFFu)
            return chunk_sentence(chunk, "more points than a table can count");
        if (static_cast<std::int32_t>(size) <= 0 || size > shape.table_at - at)
            return chunk_sentence(chunk, "a size that does not fit the point data");
        // LASzip reads the head of a chunk that counts no points as well.
        if (shape.layered) {
            if (std::string problem = check_layers(stream, shape, chunk, at, size); !problem.empty())
                return problem;
        }
        at += size;
    }
    if (points < shape.point_count) {
        return "LAZ chunk table holds " + std::to_string(points) + " points, fewer than the " +
               std::to_string(shape.point_count) + " its header declares; the file is damaged";
    }
    return {};
}

}  // namespace zavrin::desktop
