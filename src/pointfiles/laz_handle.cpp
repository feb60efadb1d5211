#include "pointfiles/laz_handle.hpp"

#include "platform/warnings.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/laszip_record.hpp"
#include "pointfiles/record_digest.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace zavrin::desktop::laz_detail {

// Points are decoded a batch at a time into the handle's own columns, then appended to the chunk
// column by column: the loop around the library call keeps no list's bookkeeping.
constexpr std::size_t decode_batch = 256;

struct DecodedBatch {
    Vec3d positions[decode_batch];
    float intensities[decode_batch];
    Vec3f colours[decode_batch];
    std::uint8_t classes[decode_batch];
    std::uint8_t returns[decode_batch];
    double gps_times[decode_batch];
    // Each point's term of the file's digest.
    std::uint64_t terms[decode_batch];
    // Room for one record as the file stores it.
    std::vector<unsigned char> record;
};

namespace {

// One point's fields as the file stores them, whichever decoder gave them; returns already packed
// as return number | number of returns << 4.
struct StoredPoint {
    std::int32_t x, y, z;
    std::uint16_t intensity;
    std::uint8_t returns;
    std::uint8_t classification;
    const std::uint16_t* rgb;  // three
    double gps_time;
};

// Row i of the batch: the point in scaled coordinates, its colour in [0, 1].
void put_point(DecodedBatch& batch, std::size_t i, const LazDecodeRules& rules, const StoredPoint& p) {
    batch.positions[i] = Vec3d{p.x * rules.scale[0] + rules.offset[0], p.y * rules.scale[1] + rules.offset[1],
                               p.z * rules.scale[2] + rules.offset[2]};
    batch.intensities[i] = static_cast<float>(p.intensity);
    batch.returns[i] = p.returns;
    batch.classes[i] = p.classification;
    if (rules.has_rgb) {
        batch.colours[i] = Vec3f{std::min(1.0f, p.rgb[0] * rules.colour_scale),
                                 std::min(1.0f, p.rgb[1] * rules.colour_scale),
                                 std::min(1.0f, p.rgb[2] * rules.colour_scale)};
    }
    if (rules.has_gps_time) batch.gps_times[i] = p.gps_time;
}

template <typename T>
void put(std::vector<unsigned char>& record, std::size_t at, T value) {
    std::memcpy(record.data() + at, &value, sizeof value);
}

// The record of format 0 to 3 that a point-wise point stands for, its extra bytes after it.
void record_of(const Point10Record& p, const std::vector<std::uint8_t>& extra, unsigned format,
               std::vector<unsigned char>& record) {
    const LasPointLayout layout = las_point_layout(format).value_or(LasPointLayout{});
    const auto minimum = static_cast<std::size_t>(std::max<std::uint64_t>(layout.minimum_length, 20));
    record.resize(minimum + extra.size());  // every byte but a wave packet's is set below
    put(record, 0, p.x);
    put(record, 4, p.y);
    put(record, 8, p.z);
    put(record, 12, p.intensity);
    record[14] = p.returns;
    record[15] = p.classification;
    record[16] = p.scan_angle;
    record[17] = p.user_data;
    put(record, 18, p.point_source);
    if (layout.has_gps_time) put(record, static_cast<std::size_t>(layout.gps_time_offset), p.gps_time_bits);
    if (layout.rgb_offset != 0) {
        for (std::size_t c = 0; c < 3; ++c)
            put(record, static_cast<std::size_t>(layout.rgb_offset) + 2 * c, p.rgb[c]);
    }
    std::copy(extra.begin(), extra.end(), record.begin() + static_cast<std::ptrdiff_t>(minimum));
}

template <typename Record>
std::uint64_t term_of(const Record& p, const std::vector<std::uint8_t>& extra, unsigned format,
                      std::uint64_t place, std::vector<unsigned char>& record) {
    record_of(p, extra, format, record);
    return las_record_term(place, record.data(), record.size(), format);
}

}  // namespace

LazHandle::LazHandle() = default;

LazHandle::~LazHandle() = default;

bool LazHandle::open(const std::filesystem::path& path) {
    path_ = path;
    if (std::string problem = laszip_.open_reader(path); !problem.empty()) {
        error_ = std::move(problem);
        return false;
    }
    handle_ = laszip_.get();
    compressed_ = laszip_.compressed();
    laszip_point_struct* point = nullptr;
    if (laszip_get_point_pointer(handle_, &point) == 0) point_ = point;
    return true;
}

// LASzip's texts name its own fields and counters, which say nothing to an operator; they stay in
// the log for whoever looks into the file.
std::string LazHandle::library_error(const char* sentence) const {
    laszip_CHAR* text = nullptr;
    if (handle_ != nullptr && laszip_get_error(handle_, &text) == 0 && text != nullptr && text[0] != '\0') {
        platform::report_warning("[laz] " + path_.string() + ": " + sentence + " (LASzip: " + text + ")");
    }
    return sentence;
}

namespace {

// An own decoder of the file at index, the handle's position; null with its sentence in error
// when it cannot be.
template <typename Decoder, typename Body>
std::unique_ptr<Decoder> own_decoder_at(const std::filesystem::path& path, std::uint64_t index,
                                        const std::shared_ptr<const Body>& body, std::string& error,
                                        void (*prepare)(Decoder&) = nullptr) {
    auto own = std::make_unique<Decoder>(body);
    if (prepare != nullptr) prepare(*own);
    if (!own->open(path) || (index != 0 && !own->seek(index))) {
        error = own->error();
        return nullptr;
    }
    return own;
}

template <typename Decoder>
bool seek_own(Decoder& own, std::uint64_t index, std::string& error) {
    if (own.seek(index)) return true;
    error = own.error();
    return false;
}

template <typename Record, typename Decoder>
bool read_own_probe_point(Decoder& own, LazProbePoint& probe) {
    Record point;
    if (!own.next(point)) return false;
    std::copy(std::begin(point.rgb), std::end(point.rgb), probe.rgb);
    probe.gps_time = std::bit_cast<double>(point.gps_time_bits);
    return true;
}

}  // namespace

bool LazHandle::decode_with(std::shared_ptr<const PointwiseBody> body) {
    own_ = own_decoder_at<PointwiseDecoder>(path_, position_, body, error_);
    if (own_ == nullptr) return false;
    body_ = std::move(body);
    return true;
}

bool LazHandle::decode_with(std::shared_ptr<const LayeredBody> body) {
    // The editor shows none of the fields no chunk carries: they are left undecoded, and a damaged
    // layer of one of them is no reason to refuse the file, while the digest, taken over the
    // compressed chunks, still covers their bytes.
    layered_ = own_decoder_at<LayeredDecoder>(path_, position_, body, error_,
                                              [](LayeredDecoder& d) { d.decode_chunk_fields_only(); });
    if (layered_ == nullptr) return false;
    layered_body_ = std::move(body);
    return true;
}

bool LazHandle::seek(std::uint64_t index, const char* fallback) {
    const bool own_decoder = layered_ != nullptr || own_ != nullptr;
    if (own_decoder) {
        if (!(layered_ != nullptr ? seek_own(*layered_, index, error_) : seek_own(*own_, index, error_)))
            return false;
        position_ = index;
        return true;
    }
    if (laszip_seek_point(handle_, static_cast<laszip_I64>(index)) != 0) {
        error_ = library_error(fallback);
        return false;
    }
    position_ = index;
    return true;
}

bool LazHandle::read_probe_point(LazProbePoint& probe) {
    if (layered_ != nullptr || own_ != nullptr) {
        const bool read = layered_ != nullptr ? read_own_probe_point<Point14Record>(*layered_, probe)
                                              : read_own_probe_point<Point10Record>(*own_, probe);
        if (read) ++position_;
        return read;
    }
    if (point_ == nullptr || laszip_read_point(handle_) != 0) return false;
    ++position_;
    const auto* point = static_cast<const laszip_point_struct*>(point_);
    std::copy(std::begin(point->rgb), std::begin(point->rgb) + 3, probe.rgb);
    probe.gps_time = point->gps_time;
    return true;
}

namespace {

template <typename T>
void append(std::vector<T>& to, const T* from, std::size_t count) {
    to.insert(to.end(), from, from + count);
}

// The points of the batch before the first one with an unusable coordinate; all of them when
// every coordinate a record can hold is usable.
std::size_t usable_prefix(const DecodedBatch& batch, std::size_t count, const LazDecodeRules& rules,
                          const char*& problem) {
    if (rules.coordinates_always_usable) return count;
    for (std::size_t i = 0; i < count; ++i) {
        problem = check_point_coordinates(batch.positions[i], "LAZ coordinates must be finite",
                                          "LAZ coordinates exceed the render-safe coordinate limit");
        if (problem != nullptr) return i;
    }
    return count;
}

}  // namespace

void LazHandle::decode(std::uint64_t count, const LazDecodeRules& rules, PointChunk& out,
                       std::string& error) {
    if (read_point_buffer_missing()) {
        error = "LASzip returned no point buffer";
        return;
    }
    if (batch_ == nullptr) batch_ = std::make_unique<DecodedBatch>();
    DecodedBatch& batch = *batch_;
    for (std::uint64_t first = 0; first < count && error.empty(); first += decode_batch) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(decode_batch, count - first));
        const std::size_t read = decode_batch_of(wanted, rules, batch, error);
        const char* problem = nullptr;
        const std::size_t usable = usable_prefix(batch, read, rules, problem);
        if (problem != nullptr) error = problem;
        for (std::size_t i = 0; i < usable; ++i) out.record_digest += batch.terms[i];
        append(out.positions, batch.positions, usable);
        append(out.intensities, batch.intensities, usable);
        append(out.classes, batch.classes, usable);
        append(out.returns, batch.returns, usable);
        if (rules.has_rgb) append(out.colours, batch.colours, usable);
        if (rules.has_gps_time) append(out.gps_times, batch.gps_times, usable);
    }
}

std::size_t LazHandle::decode_batch_of(std::size_t count, const LazDecodeRules& rules, DecodedBatch& batch,
                                       std::string& error) {
    if (layered_ != nullptr) return decode_layered_batch_of(count, rules, batch, error);
    if (own_ != nullptr) return decode_own_batch_of(count, rules, batch, error);
    const auto* point = static_cast<const laszip_point_struct*>(point_);
    const bool extended = rules.point_format >= 6;
    for (std::size_t i = 0; i < count; ++i) {
        if (laszip_read_point(handle_) != 0) {
            error = library_error("LAZ point data is truncated or corrupt");
            return i;
        }
        ++position_;
        const StoredPoint stored{
            point->X,
            point->Y,
            point->Z,
            point->intensity,
            extended ? static_cast<std::uint8_t>(point->extended_return_number |
                                                 (point->extended_number_of_returns << 4))
                     : static_cast<std::uint8_t>(point->return_number | (point->number_of_returns << 4)),
            extended ? point->extended_classification : point->classification,
            point->rgb,
            point->gps_time};
        put_point(batch, i, rules, stored);
        batch.terms[i] = laszip_record_term(point, rules.point_format, position_ - 1, batch.record);
    }
    return count;
}

std::size_t LazHandle::decode_own_batch_of(std::size_t count, const LazDecodeRules& rules,
                                           DecodedBatch& batch, std::string& error) {
    Point10Record point;
    for (std::size_t i = 0; i < count; ++i) {
        if (!own_->next(point)) {
            error = own_->error();
            return i;
        }
        ++position_;
        // Return number and number of returns, three bits each, into a nibble each.
        const StoredPoint stored{
            point.x,
            point.y,
            point.z,
            point.intensity,
            static_cast<std::uint8_t>((point.returns & 0x07) | ((point.returns & 0x38) << 1)),
            static_cast<std::uint8_t>(point.classification & 0x1F),
            point.rgb,
            std::bit_cast<double>(point.gps_time_bits)};
        put_point(batch, i, rules, stored);
        batch.terms[i] = term_of(point, own_->extra_bytes(), rules.point_format, position_ - 1, batch.record);
    }
    return count;
}

std::size_t LazHandle::decode_layered_batch_of(std::size_t count, const LazDecodeRules& rules,
                                               DecodedBatch& batch, std::string& error) {
    // Times the chunk does not keep need not be decoded.
    layered_->decode_times(rules.has_gps_time);
    Point14Record point;
    for (std::size_t i = 0; i < count; ++i) {
        if (!layered_->next(point)) {
            error = layered_->error();
            return i;
        }
        ++position_;
        // The file's returns byte is already return number | number of returns << 4.
        const StoredPoint stored{point.x,       point.y,
                                 point.z,       point.intensity,
                                 point.returns, point.classification,
                                 point.rgb,     std::bit_cast<double>(point.gps_time_bits)};
        put_point(batch, i, rules, stored);
        // The chunk's hash covers its records' bytes; the record's own term, that it was read.
        batch.terms[i] = layered_->chunk_term(position_ - 1) + record_read_term(position_ - 1);
    }
    return count;
}

}  // namespace zavrin::desktop::laz_detail
