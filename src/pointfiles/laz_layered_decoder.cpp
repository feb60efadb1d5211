#include "pointfiles/laz_layered_decoder.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic.hpp"
#include "pointfiles/laz_item_decoders.hpp"
#include "pointfiles/laz_point14_tables.hpp"
#include "pointfiles/laz_streaming_median.hpp"
#include "pointfiles/record_digest.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace zavrin::desktop::laz_detail {

namespace {

// Item kinds and sizes of the compression record.
constexpr std::uint16_t point14_item = 10;
constexpr std::uint16_t rgb14_item = 11;
constexpr std::uint16_t rgb_nir14_item = 12;
constexpr std::uint16_t wave_packet14_item = 13;
constexpr std::uint16_t extra_bytes14_item = 14;
constexpr std::uint16_t point14_bytes = 30;
constexpr std::uint16_t rgb14_bytes = 6;
constexpr std::uint16_t rgb_nir14_bytes = 8;
constexpr std::uint16_t wave_packet14_bytes = 29;
constexpr std::uint16_t layered_version = 3;
constexpr std::uint16_t layered_chunked = 3;
constexpr std::uint32_t point14_layers = 9;
constexpr unsigned channels = 4;

// The layers of a point 1.4, in the order the chunk lists them.
enum Point14Layer : unsigned {
    returns_xy_layer,
    z_layer,
    class_layer,
    flags_layer,
    intensity_layer,
    scan_angle_layer,
    user_data_layer,
    point_source_layer,
    gps_time_layer,
};

// One layer's code. A layer of no bytes holds a field that never changes in its chunk and has no
// decoder.
struct Layer {
    Layer(const std::uint8_t* begin, const std::uint8_t* end) : bytes(begin, end), decoder(bytes) {}

    ByteSource bytes;
    ArithmeticDecoder decoder;
};

using LayerSlot = std::optional<Layer>;

Point14Record raw_point14(const std::uint8_t* raw) {
    Point14Record p;
    p.x = platform::load_le<std::int32_t>(raw);
    p.y = platform::load_le<std::int32_t>(raw + 4);
    p.z = platform::load_le<std::int32_t>(raw + 8);
    p.intensity = platform::load_le<std::uint16_t>(raw + 12);
    p.returns = raw[14];
    p.flags = raw[15];
    p.classification = raw[16];
    p.user_data = raw[17];
    p.scan_angle = platform::load_le<std::int16_t>(raw + 18);
    p.point_source = platform::load_le<std::uint16_t>(raw + 20);
    p.gps_time_bits = platform::load_le<std::uint64_t>(raw + 22);
    return p;
}

SymbolModel& model_in(std::unique_ptr<SymbolModel>& slot, std::uint32_t size) {
    if (slot == nullptr) slot = std::make_unique<SymbolModel>(size);
    return *slot;
}

// The state of the point 1.4 fields within one scanner channel, started from the last point
// decoded before the channel first appeared in the chunk.
struct Point14Channel {
    explicit Point14Channel(const Point14Record& from) : last(from), times(from.gps_time_bits) {
        last_intensity.fill(from.intensity);
        last_z.fill(from.z);
    }

    Point14Record last;
    bool last_time_changed = false;
    std::array<std::uint16_t, 8> last_intensity{};
    std::array<StreamingMedian, 12> x_median;
    std::array<StreamingMedian, 12> y_median;
    std::array<std::int32_t, 8> last_z{};
    std::array<SymbolModel, 8> changed{SymbolModel(128), SymbolModel(128), SymbolModel(128),
                                       SymbolModel(128), SymbolModel(128), SymbolModel(128),
                                       SymbolModel(128), SymbolModel(128)};
    SymbolModel channel_step{3};
    std::array<std::unique_ptr<SymbolModel>, 16> return_counts;
    std::array<std::unique_ptr<SymbolModel>, 16> return_numbers;
    SymbolModel return_step{13};
    IntegerDecoder dx{32, 2};
    IntegerDecoder dy{32, 22};
    IntegerDecoder dz{32, 20};
    std::array<std::unique_ptr<SymbolModel>, 64> classes;
    std::array<std::unique_ptr<SymbolModel>, 64> flag_models;
    std::array<std::unique_ptr<SymbolModel>, 64> user_data;
    IntegerDecoder intensity{16, 4};
    IntegerDecoder scan_angle{16, 2};
    IntegerDecoder point_source{16, 1};
    GpsTimeCoder<GpsTimeCodes::layered> times;
};

// Which of the point's fields changed, as the first symbol of each point codes them.
constexpr std::uint32_t channel_changed = 1u << 6;
constexpr std::uint32_t source_changed = 1u << 5;
constexpr std::uint32_t time_changed = 1u << 4;
constexpr std::uint32_t angle_changed = 1u << 3;
constexpr std::uint32_t count_changed = 1u << 2;

unsigned return_number(std::uint8_t returns) {
    return returns & 0x0Fu;
}
unsigned return_count(std::uint8_t returns) {
    return returns >> 4;
}

// The point 1.4 fields over their nine layers.
class Point14Coder {
public:
    Point14Coder(const Point14Record& first, std::array<LayerSlot, point14_layers>& layers)
        : layers_(layers), current_((first.flags >> 4) & 3u) {
        channels_[current_] = std::make_unique<Point14Channel>(first);
    }

    // The scanner channel of the last point.
    unsigned channel() const { return current_; }
    // The context LASzip hands the other items for the last point: the new channel on a point
    // that changed channel, channel 0 on any other, whatever channel that point is on. Its
    // encoder does the same, so the items' codes follow this and not the point's channel.
    unsigned item_context() const { return (changed_ & channel_changed) != 0 ? current_ : 0; }

    // False when the time code changes sequence twice in a row.
    bool next(Point14Record& out) {
        ArithmeticDecoder& d = layers_[returns_xy_layer]->decoder;
        Point14Channel* c = channels_[current_].get();
        {
            const unsigned last_r = return_number(c->last.returns);
            const unsigned last_n = return_count(c->last.returns);
            const unsigned lpr =
                (last_r == 1 ? 1u : 0u) + (last_r >= last_n ? 2u : 0u) + (c->last_time_changed ? 4u : 0u);
            changed_ = d.symbol(c->changed[lpr]);
        }
        if ((changed_ & channel_changed) != 0) c = switch_channel(d, *c);
        Point14Record& last = c->last;
        const bool time_change = (changed_ & time_changed) != 0;
        const unsigned last_r = return_number(last.returns);
        unsigned n = return_count(last.returns);
        if ((changed_ & count_changed) != 0) n = d.symbol(model_in(c->return_counts[n], 16));
        const unsigned r = next_return_number(d, *c, last_r, time_change);
        last.returns = static_cast<std::uint8_t>(r | (n << 4));
        const unsigned m = point14_return_context[n][r];
        const unsigned cpr = (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u);
        const unsigned coordinate_context = (m << 1) | (time_change ? 1u : 0u);
        const unsigned single = n == 1 ? 1u : 0u;

        const std::uint32_t dx =
            c->dx.next(d, static_cast<std::uint32_t>(c->x_median[coordinate_context].median()), single);
        last.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(last.x) + dx);
        c->x_median[coordinate_context].add(static_cast<std::int32_t>(dx));
        const unsigned kx = c->dx.last_bits();
        const std::uint32_t dy =
            c->dy.next(d, static_cast<std::uint32_t>(c->y_median[coordinate_context].median()),
                       single + (kx < 20 ? (kx & ~1u) : 20u));
        last.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(last.y) + dy);
        c->y_median[coordinate_context].add(static_cast<std::int32_t>(dy));

        if (layers_[z_layer]) {
            const unsigned kz = (c->dx.last_bits() + c->dy.last_bits()) / 2;
            const unsigned l = point14_height_context(n, r);
            last.z = static_cast<std::int32_t>(c->dz.next(layers_[z_layer]->decoder,
                                                          static_cast<std::uint32_t>(c->last_z[l]),
                                                          single + (kz < 18 ? (kz & ~1u) : 18u)));
            c->last_z[l] = last.z;
        }
        if (layers_[class_layer]) {
            const unsigned context = ((last.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
            last.classification = static_cast<std::uint8_t>(
                layers_[class_layer]->decoder.symbol(model_in(c->classes[context], 256)));
        }
        if (layers_[flags_layer]) decode_flags(*c);
        if (layers_[intensity_layer]) {
            const unsigned context = (cpr << 1) | (time_change ? 1u : 0u);
            last.intensity = static_cast<std::uint16_t>(
                c->intensity.next(layers_[intensity_layer]->decoder, c->last_intensity[context], cpr));
            c->last_intensity[context] = last.intensity;
        }
        if (layers_[scan_angle_layer] && (changed_ & angle_changed) != 0) {
            const auto prediction = static_cast<std::uint32_t>(static_cast<std::int32_t>(last.scan_angle));
            last.scan_angle = static_cast<std::int16_t>(
                c->scan_angle.next(layers_[scan_angle_layer]->decoder, prediction, time_change ? 1 : 0));
        }
        if (layers_[user_data_layer]) {
            last.user_data = static_cast<std::uint8_t>(
                layers_[user_data_layer]->decoder.symbol(model_in(c->user_data[last.user_data / 4u], 256)));
        }
        if (layers_[point_source_layer] && (changed_ & source_changed) != 0) {
            last.point_source = static_cast<std::uint16_t>(
                c->point_source.next(layers_[point_source_layer]->decoder, last.point_source, 0));
        }
        if (layers_[gps_time_layer] && time_change) {
            if (!c->times.next(layers_[gps_time_layer]->decoder, last.gps_time_bits)) return false;
        }
        out = last;
        c->last_time_changed = time_change;
        return true;
    }

private:
    // The channel moves on by one to three; a channel first seen starts from the point before.
    Point14Channel* switch_channel(ArithmeticDecoder& d, const Point14Channel& from) {
        const unsigned channel = (current_ + d.symbol(channels_[current_]->channel_step) + 1) % channels;
        if (channels_[channel] == nullptr) channels_[channel] = std::make_unique<Point14Channel>(from.last);
        current_ = channel;
        Point14Channel* c = channels_[channel].get();
        c->last.flags = static_cast<std::uint8_t>((c->last.flags & ~0x30u) | (channel << 4));
        return c;
    }

    // The return number: the same, one up, one down (modulo 16), or coded apart; by the last one
    // when the time changed (a new pulse), as a step of two or more when it did not.
    unsigned next_return_number(ArithmeticDecoder& d, Point14Channel& c, unsigned last_r, bool time_change) {
        switch (changed_ & 3u) {
        case 0:
            return last_r;
        case 1:
            return (last_r + 1) % 16;
        case 2:
            return (last_r + 15) % 16;
        default:
            if (time_change) return d.symbol(model_in(c.return_numbers[last_r], 16));
            return (last_r + d.symbol(c.return_step) + 2) % 16;
        }
    }

    // The flags are coded as edge of line (bit 5), scan direction (bit 4) and class flags.
    void decode_flags(Point14Channel& c) {
        const std::uint8_t stored = c.last.flags;
        const unsigned last_flags = ((stored >> 7) << 5) | (((stored >> 6) & 1u) << 4) | (stored & 0x0Fu);
        const std::uint32_t flags =
            layers_[flags_layer]->decoder.symbol(model_in(c.flag_models[last_flags], 64));
        c.last.flags = static_cast<std::uint8_t>((flags & 0x0Fu) | (stored & 0x30u) |
                                                 (((flags >> 4) & 1u) << 6) | (((flags >> 5) & 1u) << 7));
    }

    std::array<LayerSlot, point14_layers>& layers_;
    std::array<std::unique_ptr<Point14Channel>, channels> channels_;
    unsigned current_;
    std::uint32_t changed_ = 0;
};

// The items after the point 1.4 keep their own models and last value per context, the context
// the point coder hands them (see item_context). On a change to a context already seen in the
// chunk, LASzip's coders predict that one point from the last value of the context left (and
// store it there); so does this one.
template <typename Channel>
class ChannelItems {
public:
    template <typename... Args>
    explicit ChannelItems(unsigned first, Args&&... args) : current_(first) {
        channels_[first] = std::make_unique<Channel>(std::forward<Args>(args)...);
    }

    // The models of the point's context and the context whose last value predicts the point.
    std::pair<Channel*, Channel*> follow(unsigned channel) {
        Channel* predicting = channels_[current_].get();
        if (channel != current_) {
            current_ = channel;
            if (channels_[channel] == nullptr) {
                channels_[channel] = std::make_unique<Channel>(*predicting);
                predicting = channels_[channel].get();
            }
        }
        return {channels_[current_].get(), predicting};
    }

private:
    std::array<std::unique_ptr<Channel>, channels> channels_;
    unsigned current_;
};

struct ColourChannel {
    explicit ColourChannel(const std::uint16_t (&first)[4]) { std::copy(first, first + 4, last.begin()); }
    // A context first seen starts from the last value of the one before, with fresh models.
    ColourChannel(const ColourChannel& from) : last(from.last) {}

    std::array<std::uint16_t, 4> last{};
    RgbModels rgb;
    SymbolModel nir_coded{4};
    std::array<SymbolModel, 2> nir_diffs{SymbolModel(256), SymbolModel(256)};
};

// Colour, and near infrared when the item carries it, each in its own layer.
class ColourCoder {
public:
    ColourCoder(unsigned channel, const std::uint16_t (&first)[4], LayerSlot& rgb, LayerSlot* nir)
        : channels_(channel, first), rgb_(rgb), nir_(nir) {}

    void next(unsigned channel, Point14Record& out) {
        auto [c, last] = channels_.follow(channel);
        if (rgb_) {
            decode_rgb(rgb_->decoder, c->rgb, last->last.data(), out.rgb);
            std::copy(out.rgb, out.rgb + 3, last->last.begin());
        } else {
            std::copy(last->last.begin(), last->last.begin() + 3, out.rgb);
        }
        if (nir_ == nullptr) return;
        if (*nir_) {
            ArithmeticDecoder& d = (*nir_)->decoder;
            const std::uint32_t coded = d.symbol(c->nir_coded);
            const std::uint16_t before = last->last[3];
            std::uint16_t nir = (coded & 1) != 0
                                    ? static_cast<std::uint8_t>(d.symbol(c->nir_diffs[0]) + (before & 0xFF))
                                    : (before & 0xFF);
            nir |= (coded & 2) != 0
                       ? static_cast<std::uint16_t>(
                             static_cast<std::uint8_t>(d.symbol(c->nir_diffs[1]) + (before >> 8)) << 8)
                       : (before & 0xFF00);
            last->last[3] = nir;
        }
        out.nir = last->last[3];
    }

private:
    ChannelItems<ColourChannel> channels_;
    LayerSlot& rgb_;
    LayerSlot* nir_;
};

struct BytesChannel {
    explicit BytesChannel(const std::vector<std::uint8_t>& first) : last(first) {
        models.reserve(first.size());
        for (std::size_t i = 0; i < first.size(); ++i) models.emplace_back(256);
    }
    BytesChannel(const BytesChannel& from) : BytesChannel(from.last) {}

    std::vector<std::uint8_t> last;
    std::vector<SymbolModel> models;
};

// Each extra byte in its own layer, as a correction of the same byte of the last point.
class ExtraBytes14Coder {
public:
    ExtraBytes14Coder(unsigned channel, const std::vector<std::uint8_t>& first,
                      std::vector<LayerSlot>& layers)
        : channels_(channel, first), layers_(layers) {}

    void next(unsigned channel, std::vector<std::uint8_t>& out) {
        auto [c, last] = channels_.follow(channel);
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            if (layers_[i])
                last->last[i] =
                    static_cast<std::uint8_t>(last->last[i] + layers_[i]->decoder.symbol(c->models[i]));
        }
        out = last->last;
    }

private:
    ChannelItems<BytesChannel> channels_;
    std::vector<LayerSlot>& layers_;
};

}  // namespace

// One chunk's layers and every item's coder on them, set up from the chunk's first point.
class LayeredChunkDecoder {
public:
    // layers holds the chunk's layer sizes, then the layers, as the chunk lays them out.
    // chunk_fields_only: only the layers of the fields a point chunk carries are decoded, the
    // time's only with times.
    LayeredChunkDecoder(const LayeredBody& body, const Point14Record& first,
                        const std::vector<std::uint8_t>& first_extra, const std::uint8_t* sizes,
                        const std::uint8_t* layers, bool chunk_fields_only, bool times)
        : extra_layers_(body.extra_bytes) {
        const std::uint8_t* at = layers;
        const auto open = [&](LayerSlot& slot, bool always, bool decoded = true) {
            const std::uint32_t size = platform::load_le<std::uint32_t>(sizes);
            sizes += 4;
            if (decoded && (size != 0 || always)) active_.push_back(&slot.emplace(at, at + size));
            at += size;
        };
        for (unsigned i = 0; i < point14_layers; ++i)
            open(point_layers_[i], i == returns_xy_layer,
                 !chunk_fields_only || is_chunk_field_layer(i, times));
        point_.emplace(first, point_layers_);
        const unsigned channel = point_->channel();
        if (body.rgb) {
            open(rgb_layer_, false);
            if (body.nir) open(nir_layer_, false, !chunk_fields_only);
            const std::uint16_t colour[4] = {first.rgb[0], first.rgb[1], first.rgb[2], first.nir};
            colour_.emplace(channel, colour, rgb_layer_, body.nir ? &nir_layer_ : nullptr);
        }
        if (body.wave_packet) {
            // Never decoded: no field of it reaches a point, and no other item depends on it.
            at += platform::load_le<std::uint32_t>(sizes);
            sizes += 4;
        }
        if (body.extra_bytes != 0) {
            for (LayerSlot& slot : extra_layers_) open(slot, false, !chunk_fields_only);
            extra_.emplace(channel, first_extra, extra_layers_);
        }
    }

    ChunkFault next(Point14Record& p, std::vector<std::uint8_t>& extra) {
        if (!point_->next(p)) return ChunkFault::sequence_changed_twice;
        const unsigned channel = point_->item_context();
        if (colour_) colour_->next(channel, p);
        if (extra_) extra_->next(channel, extra);
        return fault();
    }

private:
    static bool is_chunk_field_layer(unsigned layer, bool times) {
        return layer == returns_xy_layer || layer == z_layer || layer == class_layer ||
               layer == intensity_layer || (times && layer == gps_time_layer);
    }

    ChunkFault fault() const {
        bool ran_out = false;
        bool damaged = false;
        for (const Layer* layer : active_) {
            ran_out = ran_out || layer->bytes.overran();
            damaged = damaged || layer->decoder.damaged();
        }
        if (ran_out) return ChunkFault::ran_out;
        if (damaged) return ChunkFault::value_out_of_range;
        return ChunkFault::none;
    }

    std::array<LayerSlot, point14_layers> point_layers_;
    LayerSlot rgb_layer_;
    LayerSlot nir_layer_;
    std::vector<LayerSlot> extra_layers_;
    std::vector<const Layer*> active_;  // the layers that have a code
    std::optional<Point14Coder> point_;
    std::optional<ColourCoder> colour_;
    std::optional<ExtraBytes14Coder> extra_;
};

std::shared_ptr<const LayeredBody> layered_body(const LazLayout& layout) {
    if (layout.compressor != layered_chunked || layout.point_format < 6 || layout.items.empty())
        return nullptr;
    auto body = std::make_shared<LayeredBody>();
    LazItemCursor items(layout.items);
    if (!items.take(point14_item, point14_bytes)) return nullptr;
    body->layer_count = point14_layers;
    if (items.take(rgb14_item, rgb14_bytes)) {
        body->rgb = true;
        body->layer_count += 1;
    } else if (items.take(rgb_nir14_item, rgb_nir14_bytes)) {
        body->rgb = true;
        body->nir = true;
        body->layer_count += 2;
    }
    if (items.take(wave_packet14_item, wave_packet14_bytes)) {
        body->wave_packet = true;
        body->layer_count += 1;
    }
    if (items.take(extra_bytes14_item, 0)) {
        body->extra_bytes = items.last_size();
        body->layer_count += body->extra_bytes;
    }
    if (!items.at_end()) return nullptr;
    body->point_bytes = items.record_bytes(layered_version);
    if (body->point_bytes == 0) return nullptr;
    body->point_count = layout.point_count;
    if (!chunks_holding_points(layout, body->chunks)) return nullptr;
    return body;
}

LayeredDecoder::LayeredDecoder(std::shared_ptr<const LayeredBody> body)
    : ChunkWalk(body->chunks, body->point_count), body_(std::move(body)) {}

LayeredDecoder::~LayeredDecoder() = default;

// The whole chunk is read at once; the layout check has bounded its size by the file's.
bool LayeredDecoder::load_chunk(const LazBodyChunk& c) {
    coder_.reset();
    current_chunk_ = nullptr;
    const std::uint64_t head = std::uint64_t{body_->point_bytes} + 4 + 4 * std::uint64_t{body_->layer_count};
    if (c.bytes < head) return chunk_fault("is shorter than its first point and layer sizes");
    bytes_.resize(c.bytes);
    if (!read_at(c.start, bytes_)) return false;
    std::uint64_t layers = 0;
    for (std::uint32_t i = 0; i < body_->layer_count; ++i)
        layers += platform::load_le<std::uint32_t>(bytes_.data() + body_->point_bytes + 4 + 4 * i);
    // LASzip takes a chunk whose layers end short of it for damaged once it reaches the next.
    if (layers != c.bytes - head) return chunk_fault("holds layers that do not fill it");
    current_chunk_ = &c;
    return true;
}

void LayeredDecoder::first_point(const LazBodyChunk&, Point14Record& p) {
    const std::uint8_t* raw = bytes_.data();
    p = raw_point14(raw);
    const std::uint8_t* at = raw + point14_bytes;
    if (body_->rgb) {
        for (int k = 0; k < 3; ++k) p.rgb[k] = platform::load_le<std::uint16_t>(at + 2 * k);
        at += rgb14_bytes;
        if (body_->nir) {
            p.nir = platform::load_le<std::uint16_t>(at);
            at += rgb_nir14_bytes - rgb14_bytes;
        }
    }
    if (body_->wave_packet) at += wave_packet14_bytes;
    extra_.assign(at, at + body_->extra_bytes);
    const std::uint8_t* sizes = raw + body_->point_bytes + 4;
    coder_ = std::make_unique<LayeredChunkDecoder>(
        *body_, p, extra_, sizes, sizes + 4 * std::size_t{body_->layer_count}, chunk_fields_only_, times_);
}

ChunkFault LayeredDecoder::next_point(Point14Record& p) {
    return coder_->next(p, extra_);
}

std::uint64_t LayeredDecoder::chunk_term(std::uint64_t place) const {
    if (current_chunk_ == nullptr || place != current_chunk_->first) return 0;
    return record_term(place, bytes_.data(), bytes_.size());
}

template class ChunkWalk<LayeredDecoder, Point14Record>;

}  // namespace zavrin::desktop::laz_detail
