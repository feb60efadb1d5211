#include "pointfiles/laz_pointwise_decoder.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic.hpp"
#include "pointfiles/laz_item_decoders.hpp"
#include "pointfiles/laz_streaming_median.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace zavrin::desktop::laz_detail {

namespace {

// Item kinds and sizes of the compression record.
constexpr std::uint16_t extra_bytes_item = 0;
constexpr std::uint16_t point10_item = 6;
constexpr std::uint16_t gps_time_item = 7;
constexpr std::uint16_t rgb_item = 8;
constexpr std::uint16_t point10_bytes = 20;
constexpr std::uint16_t gps_time_bytes = 8;
constexpr std::uint16_t rgb_bytes = 6;
constexpr std::uint16_t pointwise = 1;
constexpr std::uint16_t chunked_pointwise = 2;

// Returns are coded in one of 16 contexts and heights in one of 8, by return number r and number
// of returns n ([n][r]). The well-formed pairs have contexts of their own; the rest (numbering
// from 0, swapped fields, one field missing) share the remaining ones.
// clang-format off
constexpr std::uint8_t return_context[8][8] = {
    {15, 14, 13, 12, 11, 10,  9,  8},
    {14,  0,  1,  3,  6, 10, 10,  9},
    {13,  1,  2,  4,  7, 11, 11, 10},
    {12,  3,  4,  5,  8, 12, 12, 11},
    {11,  6,  7,  8,  9, 13, 13, 12},
    {10, 10, 11, 12, 13, 14, 14, 13},
    { 9, 10, 11, 12, 13, 14, 15, 14},
    { 8,  9, 10, 11, 12, 13, 14, 15},
};
// clang-format on
// How far a return lies from the last of its pulse: |n - r|.
constexpr std::uint8_t height_context(unsigned n, unsigned r) {
    return static_cast<std::uint8_t>(n > r ? n - r : r - n);
}

// A record stored raw (a chunk's first point): its point 1.0 fields, then the items the body has.
Point10Record raw_point(const PointwiseBody& body, const std::uint8_t* raw,
                        std::vector<std::uint8_t>& extra) {
    Point10Record p;
    p.x = platform::load_le<std::int32_t>(raw);
    p.y = platform::load_le<std::int32_t>(raw + 4);
    p.z = platform::load_le<std::int32_t>(raw + 8);
    p.intensity = platform::load_le<std::uint16_t>(raw + 12);
    p.returns = raw[14];
    p.classification = raw[15];
    p.scan_angle = raw[16];
    p.user_data = raw[17];
    p.point_source = platform::load_le<std::uint16_t>(raw + 18);
    const std::uint8_t* at = raw + point10_bytes;
    if (body.gps_time) {
        p.gps_time_bits = platform::load_le<std::uint64_t>(at);
        at += gps_time_bytes;
    }
    if (body.rgb) {
        for (int c = 0; c < 3; ++c) p.rgb[c] = platform::load_le<std::uint16_t>(at + 2 * c);
        at += rgb_bytes;
    }
    extra.assign(at, at + body.extra_bytes);
    return p;
}

SymbolModel& model_in(std::unique_ptr<SymbolModel>& slot) {
    if (slot == nullptr) slot = std::make_unique<SymbolModel>(256);
    return *slot;
}

// The point 1.0 fields: which fields changed, then each changed one, then the coordinates as
// differences from the medians of their last differences (x, y) or the last height (z).
class Point10Coder {
public:
    explicit Point10Coder(const Point10Record& first) : last_(first) {
        last_.intensity = 0;  // the coder's state starts from no intensity, whatever the raw point holds
    }

    void next(ArithmeticDecoder& d, Point10Record& out) {
        const std::uint32_t changed = d.symbol(changed_);
        if ((changed & 32) != 0) {
            last_.returns = static_cast<std::uint8_t>(d.symbol(model_in(returns_[last_.returns])));
        }
        const unsigned r = last_.returns & 7u;
        const unsigned n = (last_.returns >> 3) & 7u;
        const unsigned m = return_context[n][r];
        const unsigned l = height_context(n, r);
        if (changed != 0) decode_attributes(d, changed, m);
        const unsigned single = n == 1 ? 1 : 0;
        const std::uint32_t dx = dx_.next(d, static_cast<std::uint32_t>(x_median_[m].median()), single);
        last_.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(last_.x) + dx);
        x_median_[m].add(static_cast<std::int32_t>(dx));
        const unsigned kx = dx_.last_bits();
        const std::uint32_t dy = dy_.next(d, static_cast<std::uint32_t>(y_median_[m].median()),
                                          single + (kx < 20 ? (kx & ~1u) : 20u));
        last_.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(last_.y) + dy);
        y_median_[m].add(static_cast<std::int32_t>(dy));
        const unsigned kz = (dx_.last_bits() + dy_.last_bits()) / 2;
        last_.z = static_cast<std::int32_t>(
            dz_.next(d, static_cast<std::uint32_t>(last_height_[l]), single + (kz < 18 ? (kz & ~1u) : 18u)));
        last_height_[l] = last_.z;
        out.x = last_.x;
        out.y = last_.y;
        out.z = last_.z;
        out.intensity = last_.intensity;
        out.returns = last_.returns;
        out.classification = last_.classification;
        out.scan_angle = last_.scan_angle;
        out.user_data = last_.user_data;
        out.point_source = last_.point_source;
    }

private:
    void decode_attributes(ArithmeticDecoder& d, std::uint32_t changed, unsigned m) {
        if ((changed & 16) != 0) {
            last_.intensity =
                static_cast<std::uint16_t>(intensity_.next(d, last_intensity_[m], std::min(m, 3u)));
            last_intensity_[m] = last_.intensity;
        } else {
            last_.intensity = last_intensity_[m];
        }
        if ((changed & 8) != 0) {
            last_.classification =
                static_cast<std::uint8_t>(d.symbol(model_in(classifications_[last_.classification])));
        }
        if ((changed & 4) != 0) {
            const std::uint32_t step = d.symbol(scan_angles_[(last_.returns >> 6) & 1u]);
            last_.scan_angle = static_cast<std::uint8_t>(step + last_.scan_angle);
        }
        if ((changed & 2) != 0) {
            last_.user_data = static_cast<std::uint8_t>(d.symbol(model_in(user_data_[last_.user_data])));
        }
        if ((changed & 1) != 0) {
            last_.point_source = static_cast<std::uint16_t>(source_.next(d, last_.point_source, 0));
        }
    }

    Point10Record last_;
    std::array<std::uint16_t, 16> last_intensity_{};
    std::array<StreamingMedian, 16> x_median_;
    std::array<StreamingMedian, 16> y_median_;
    std::array<std::int32_t, 8> last_height_{};
    SymbolModel changed_{64};
    // Models for the flags, class and user data that follow each previous value, made when first
    // needed.
    std::array<std::unique_ptr<SymbolModel>, 256> returns_;
    std::array<std::unique_ptr<SymbolModel>, 256> classifications_;
    std::array<std::unique_ptr<SymbolModel>, 256> user_data_;
    std::array<SymbolModel, 2> scan_angles_{SymbolModel(256), SymbolModel(256)};
    IntegerDecoder intensity_{16, 4};
    IntegerDecoder source_{16, 1};
    IntegerDecoder dx_{32, 2};
    IntegerDecoder dy_{32, 22};
    IntegerDecoder dz_{32, 20};
};

// The point-wise colour item: one set of models and the last colour.
class RgbCoder {
public:
    explicit RgbCoder(const std::uint16_t (&first)[3]) : last_{first[0], first[1], first[2]} {}

    void next(ArithmeticDecoder& d, std::uint16_t (&out)[3]) {
        decode_rgb(d, models_, last_.data(), out);
        std::copy(out, out + 3, last_.begin());
    }

private:
    std::array<std::uint16_t, 3> last_{};
    RgbModels models_;
};

// Each extra byte as a correction of the same byte of the last point.
class ExtraBytesCoder {
public:
    explicit ExtraBytesCoder(const std::vector<std::uint8_t>& first) : last_(first) {
        models_.reserve(first.size());
        for (std::size_t i = 0; i < first.size(); ++i) models_.emplace_back(256);
    }

    void next(ArithmeticDecoder& d, std::vector<std::uint8_t>& out) {
        for (std::size_t i = 0; i < last_.size(); ++i)
            last_[i] = static_cast<std::uint8_t>(last_[i] + d.symbol(models_[i]));
        out = last_;
    }

private:
    std::vector<std::uint8_t> last_;
    std::vector<SymbolModel> models_;
};

}  // namespace

// One chunk's code: every item's coder on one arithmetic decoder, set up from the chunk's first
// point, which is stored raw before the code.
class PointwiseChunkDecoder {
public:
    PointwiseChunkDecoder(const PointwiseBody& body, const Point10Record& first,
                          const std::vector<std::uint8_t>& first_extra, std::istream& file,
                          std::uint64_t code_at, std::uint64_t code_end)
        : bytes_(file, code_at, code_end), decoder_(bytes_), point_(first) {
        if (body.gps_time) gps_time_.emplace(first.gps_time_bits);
        if (body.rgb) rgb_.emplace(first.rgb);
        if (!first_extra.empty()) extra_.emplace(first_extra);
    }

    ChunkFault next(Point10Record& p, std::vector<std::uint8_t>& extra) {
        point_.next(decoder_, p);
        if (gps_time_ && !gps_time_->next(decoder_, p.gps_time_bits))
            return ChunkFault::sequence_changed_twice;
        if (rgb_) rgb_->next(decoder_, p.rgb);
        if (extra_) extra_->next(decoder_, extra);
        if (bytes_.overran()) return ChunkFault::ran_out;
        if (decoder_.damaged()) return ChunkFault::value_out_of_range;
        return ChunkFault::none;
    }

    // Where in the file the code's next byte lies.
    std::uint64_t offset() const { return bytes_.offset(); }

private:
    StreamByteSource bytes_;
    ArithmeticDecoder decoder_;
    Point10Coder point_;
    std::optional<GpsTimeCoder<GpsTimeCodes::pointwise>> gps_time_;
    std::optional<RgbCoder> rgb_;
    std::optional<ExtraBytesCoder> extra_;
};

std::shared_ptr<const PointwiseBody> pointwise_body(const LazLayout& layout) {
    const bool one_stream = layout.compressor == pointwise;
    if ((!one_stream && layout.compressor != chunked_pointwise) || layout.point_format > 3 ||
        layout.items.empty())
        return nullptr;
    // The items in the order LASzip writes them, all of version 2. LASzip decodes the items the
    // record lists whatever the header's format; so does this decoder.
    auto body = std::make_shared<PointwiseBody>();
    LazItemCursor items(layout.items);
    if (!items.take(point10_item, point10_bytes)) return nullptr;
    body->gps_time = items.take(gps_time_item, gps_time_bytes);
    body->rgb = items.take(rgb_item, rgb_bytes);
    if (items.take(extra_bytes_item, 0)) body->extra_bytes = items.last_size();
    if (!items.at_end()) return nullptr;
    body->point_bytes = items.record_bytes(2);
    if (body->point_bytes == 0) return nullptr;
    body->point_count = layout.point_count;
    if (one_stream) {
        if (layout.point_data_end < layout.point_data) return nullptr;
        body->chunks.push_back(LazBodyChunk{layout.point_data, layout.point_data_end - layout.point_data, 0,
                                            layout.point_count});
        return body;
    }
    if (!chunks_holding_points(layout, body->chunks)) return nullptr;
    return body;
}

PointwiseDecoder::PointwiseDecoder(std::shared_ptr<const PointwiseBody> body)
    : ChunkWalk(body->chunks, body->point_count), body_(std::move(body)) {}

PointwiseDecoder::~PointwiseDecoder() = default;

bool PointwiseDecoder::load_chunk(const LazBodyChunk& c) {
    coder_.reset();
    if (c.bytes < body_->point_bytes) return chunk_fault("is shorter than one point");
    raw_.resize(body_->point_bytes);
    return read_at(c.start, raw_);
}

// A chunk's code ends where the next chunk begins; LASzip refuses one that does not.
bool PointwiseDecoder::chunk_ended(const LazBodyChunk& done) {
    if (coder_ != nullptr && coder_->offset() != done.start + done.bytes)
        return chunk_fault("does not end where the next chunk begins");
    return true;
}

void PointwiseDecoder::first_point(const LazBodyChunk& c, Point10Record& p) {
    p = raw_point(*body_, raw_.data(), extra_);
    coder_ = std::make_unique<PointwiseChunkDecoder>(*body_, p, extra_, file_, c.start + body_->point_bytes,
                                                     c.start + c.bytes);
}

ChunkFault PointwiseDecoder::next_point(Point10Record& p) {
    return coder_->next(p, extra_);
}

template class ChunkWalk<PointwiseDecoder, Point10Record>;

}  // namespace zavrin::desktop::laz_detail
