#include "pointfiles/laz_pointwise_decoder.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic.hpp"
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

// GPS times as integer steps from the last time of one of four sequences, so that interleaved
// streams of times (several scanners, a jump and back) each keep small steps. A step is coded
// as a multiple of the sequence's last step plus a correction; a time that fits no sequence
// starts a new one in full.
class GpsTimeCoder {
public:
    explicit GpsTimeCoder(std::uint64_t first) { times_[0] = first; }

    // False when the code changes sequence twice in a row: after a change the time fits the new
    // sequence, so a second change is damage (and was once unbounded recursion).
    bool next(ArithmeticDecoder& d, std::uint64_t& out) {
        for (bool changed_sequence = false;; changed_sequence = true) {
            const std::optional<unsigned> step = diffs_[last_] == 0 ? after_no_step(d) : after_step(d);
            if (step) {
                if (changed_sequence) return false;
                last_ = (last_ + *step) & 3u;
                continue;
            }
            out = times_[last_];
            return true;
        }
    }

private:
    static constexpr std::uint32_t largest_multiple = 500;
    static constexpr std::int32_t smallest_multiple = -10;
    static constexpr std::uint32_t unchanged = largest_multiple - smallest_multiple + 1;  // 511
    static constexpr std::uint32_t full_time = unchanged + 1;                             // 512
    static constexpr std::uint32_t multiple_codes = unchanged + 5;                        // 516

    // After a zero step: 0 unchanged, 1 a 32-bit step, 2 a full time, 3 to 5 another sequence.
    // Returns how far to move to another sequence, if the code says so.
    std::optional<unsigned> after_no_step(ArithmeticDecoder& d) {
        const std::uint32_t code = d.symbol(no_step_);
        if (code >= 3) return code - 2;
        if (code == 1) {
            diffs_[last_] = static_cast<std::int32_t>(steps_.next(d, 0, 0));
            add_step(diffs_[last_]);
            extremes_[last_] = 0;
        } else if (code == 2) {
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
    SymbolModel no_step_{6};
    IntegerDecoder steps_{32, 9};
};

std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Colour bytes as corrections of the last colour's bytes; green and blue are predicted from how
// red moved. Which bytes are coded at all is given first.
class RgbCoder {
public:
    explicit RgbCoder(const std::uint16_t (&first)[3]) : last_{first[0], first[1], first[2]} {}

    void next(ArithmeticDecoder& d, std::uint16_t (&out)[3]) {
        const std::uint32_t coded = d.symbol(coded_);
        const auto byte = [&](int i, int prediction) {
            return static_cast<std::uint8_t>(d.symbol(diffs_[static_cast<std::size_t>(i)]) + prediction);
        };
        std::uint16_t red = (coded & 1) != 0 ? byte(0, last_[0] & 0xFF) : (last_[0] & 0xFF);
        red |=
            (coded & 2) != 0 ? static_cast<std::uint16_t>(byte(1, last_[0] >> 8) << 8) : (last_[0] & 0xFF00);
        std::uint16_t green = red;
        std::uint16_t blue = red;
        if ((coded & 64) != 0) {
            int moved = (red & 0xFF) - (last_[0] & 0xFF);
            green = (coded & 4) != 0 ? byte(2, clamp_byte(moved + (last_[1] & 0xFF))) : (last_[1] & 0xFF);
            if ((coded & 16) != 0) {
                const int both = (moved + ((green & 0xFF) - (last_[1] & 0xFF))) / 2;
                blue = byte(4, clamp_byte(both + (last_[2] & 0xFF)));
            } else {
                blue = last_[2] & 0xFF;
            }
            moved = (red >> 8) - (last_[0] >> 8);
            green |= (coded & 8) != 0
                         ? static_cast<std::uint16_t>(byte(3, clamp_byte(moved + (last_[1] >> 8))) << 8)
                         : (last_[1] & 0xFF00);
            if ((coded & 32) != 0) {
                const int both = (moved + ((green >> 8) - (last_[1] >> 8))) / 2;
                blue |= static_cast<std::uint16_t>(byte(5, clamp_byte(both + (last_[2] >> 8))) << 8);
            } else {
                blue |= last_[2] & 0xFF00;
            }
        }
        last_ = {red, green, blue};
        out[0] = red;
        out[1] = green;
        out[2] = blue;
    }

private:
    std::array<std::uint16_t, 3> last_{};
    SymbolModel coded_{128};
    std::array<SymbolModel, 6> diffs_{SymbolModel(256), SymbolModel(256), SymbolModel(256),
                                      SymbolModel(256), SymbolModel(256), SymbolModel(256)};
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

    enum class Fault { none, sequence_changed_twice, ran_out, value_out_of_range };

    Fault next(Point10Record& p, std::vector<std::uint8_t>& extra) {
        point_.next(decoder_, p);
        if (gps_time_ && !gps_time_->next(decoder_, p.gps_time_bits)) return Fault::sequence_changed_twice;
        if (rgb_) rgb_->next(decoder_, p.rgb);
        if (extra_) extra_->next(decoder_, extra);
        if (bytes_.overran()) return Fault::ran_out;
        if (decoder_.damaged()) return Fault::value_out_of_range;
        return Fault::none;
    }

    // Where in the file the code's next byte lies.
    std::uint64_t offset() const { return bytes_.offset(); }

private:
    StreamByteSource bytes_;
    ArithmeticDecoder decoder_;
    Point10Coder point_;
    std::optional<GpsTimeCoder> gps_time_;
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
    std::size_t i = 0;
    const auto take = [&](std::uint16_t type, std::uint16_t size) {
        if (i == layout.items.size() || layout.items[i].type != type) return false;
        if (size != 0 && layout.items[i].size != size) return false;
        ++i;
        return true;
    };
    if (!take(point10_item, point10_bytes)) return nullptr;
    body->gps_time = take(gps_time_item, gps_time_bytes);
    body->rgb = take(rgb_item, rgb_bytes);
    if (take(extra_bytes_item, 0)) body->extra_bytes = layout.items[i - 1].size;
    if (i != layout.items.size()) return nullptr;
    for (const LazItem& item : layout.items) {
        if (item.version != 2) return nullptr;
        body->point_bytes += item.size;
    }
    body->point_count = layout.point_count;
    if (one_stream) {
        if (layout.point_data_end < layout.point_data) return nullptr;
        body->chunks.push_back(PointwiseChunk{layout.point_data, layout.point_data_end - layout.point_data, 0,
                                              layout.point_count});
        return body;
    }
    std::uint64_t first = 0;
    for (const LazChunkEntry& entry : layout.chunks) {
        if (first >= layout.point_count) break;
        const std::uint64_t points = std::min<std::uint64_t>(entry.points, layout.point_count - first);
        // A chunk that holds no points is never decoded.
        if (points != 0) body->chunks.push_back(PointwiseChunk{entry.start, entry.bytes, first, points});
        first += points;
    }
    if (first < layout.point_count) return nullptr;
    return body;
}

PointwiseDecoder::PointwiseDecoder(std::shared_ptr<const PointwiseBody> body) : body_(std::move(body)) {}

PointwiseDecoder::~PointwiseDecoder() = default;

bool PointwiseDecoder::open(const std::filesystem::path& path) {
    file_.open(path, std::ios::binary);
    if (!file_) return fail("cannot open LAZ file");
    return true;
}

// After a failure the chunk is decoded afresh: its coder's state is not to be trusted.
bool PointwiseDecoder::fail(std::string sentence) {
    error_ = std::move(sentence);
    chunk_loaded_ = false;
    return false;
}

std::size_t PointwiseDecoder::chunk_holding(std::uint64_t index) const {
    const auto after = std::upper_bound(body_->chunks.begin(), body_->chunks.end(), index,
                                        [](std::uint64_t i, const PointwiseChunk& c) { return i < c.first; });
    return static_cast<std::size_t>(after - body_->chunks.begin()) - 1;
}

bool PointwiseDecoder::chunk_fault(const char* fault) {
    return fail("LAZ point data is damaged: chunk " + std::to_string(chunk_ + 1) + " " + fault);
}

bool PointwiseDecoder::load_chunk(std::size_t chunk) {
    chunk_ = chunk;
    chunk_loaded_ = false;
    coder_.reset();
    const PointwiseChunk& c = body_->chunks[chunk];
    position_ = c.first;
    if (c.bytes < body_->point_bytes) return chunk_fault("is shorter than one point");
    raw_.resize(body_->point_bytes);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(c.start));
    if (!file_.read(reinterpret_cast<char*>(raw_.data()), static_cast<std::streamsize>(raw_.size())))
        return fail("LAZ point data cannot be read");
    chunk_loaded_ = true;
    return true;
}

bool PointwiseDecoder::seek(std::uint64_t index) {
    error_.clear();
    if (index >= body_->point_count) {
        if (index > body_->point_count) return fail("LAZ point data holds fewer points than asked for");
        chunk_loaded_ = false;
        position_ = index;
        return true;
    }
    const std::size_t chunk = chunk_holding(index);
    const bool ahead_in_chunk = chunk_loaded_ && chunk == chunk_ && position_ <= index;
    if (!ahead_in_chunk && !load_chunk(chunk)) return false;
    Point10Record skipped;
    while (position_ < index) {
        if (!next(skipped)) return false;
    }
    return true;
}

bool PointwiseDecoder::next(Point10Record& p) {
    if (position_ >= body_->point_count) return fail("LAZ point data holds fewer points than asked for");
    if (!chunk_loaded_) {
        // Decoding starts at the chunk's first point, whatever point comes next.
        const std::uint64_t wanted = position_;
        if (!load_chunk(chunk_holding(wanted))) return false;
        while (position_ < wanted) {
            if (!next(p)) return false;
        }
    } else if (position_ == body_->chunks[chunk_].first + body_->chunks[chunk_].points) {
        // A chunk's code ends where the next chunk begins; LASzip refuses one that does not.
        const PointwiseChunk& done = body_->chunks[chunk_];
        if (coder_ != nullptr && coder_->offset() != done.start + done.bytes)
            return chunk_fault("does not end where the next chunk begins");
        if (!load_chunk(chunk_ + 1)) return false;
    }
    const PointwiseChunk& c = body_->chunks[chunk_];
    if (position_ == c.first) {
        p = raw_point(*body_, raw_.data(), extra_);
        coder_ = std::make_unique<PointwiseChunkDecoder>(*body_, p, extra_, file_,
                                                         c.start + body_->point_bytes, c.start + c.bytes);
    } else {
        switch (coder_->next(p, extra_)) {
        case PointwiseChunkDecoder::Fault::none:
            break;
        case PointwiseChunkDecoder::Fault::sequence_changed_twice:
            return chunk_fault("changes the sequence of its GPS times twice in a row");
        case PointwiseChunkDecoder::Fault::ran_out:
            return chunk_fault("ends before its points do");
        case PointwiseChunkDecoder::Fault::value_out_of_range:
            return chunk_fault("holds a value outside its range");
        }
    }
    ++position_;
    return true;
}

}  // namespace zavrin::desktop::laz_detail
