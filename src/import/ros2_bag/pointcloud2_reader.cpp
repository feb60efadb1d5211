#include "import/ros2_bag/pointcloud2_reader.hpp"

#include "import/ros2_bag/ros2_messages.hpp"
#include "recording/cdr_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace zavrin::ros2_bag {

namespace {

// A field entry takes at least 13 bytes: string length, offset, datatype, count.
constexpr std::uint64_t kMinFieldBytes = 13;
// 2^63 as a double: the first value that no int64 holds.
constexpr double kInt64Limit = 9223372036854775808.0;

std::uint64_t load_le(const std::uint8_t* p, std::uint32_t n) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i) value |= std::uint64_t(p[i]) << (8 * i);
    return value;
}

std::optional<std::int64_t> round_to_time(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value < 0.0) return 0;
    const double rounded = std::round(value);
    if (rounded >= kInt64Limit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

bool fits_float(double value) {
    return std::fabs(value) <= double(std::numeric_limits<float>::max());
}

enum class TimeKind { None, OffsetNs, OffsetSeconds, Absolute };

struct TimeField {
    const PointField* field = nullptr;
    TimeKind kind = TimeKind::None;
};

TimeField choose_time_field(const std::vector<PointField>& fields) {
    static const std::pair<const char*, TimeKind> kCandidates[] = {
        {"t", TimeKind::OffsetNs},
        {"time", TimeKind::OffsetSeconds},
        {"offset_time", TimeKind::OffsetNs},
        {"timestamp", TimeKind::Absolute},
    };
    for (const auto& [name, kind] : kCandidates) {
        if (const PointField* field = find_point_field(fields, name)) return {field, kind};
    }
    return {};
}

// The ways a "timestamp" value is meant, in the order they are preferred: by its size (seconds up
// to 10^12, nanoseconds above), in the other unit (a device clock counted from power-on stays
// below 10^12 ns for its first 16.7 minutes), or as the offset within the scan.
enum class TimestampReading { BySize, OtherUnit, OffsetFromStamp };
constexpr TimestampReading kTimestampReadings[] = {TimestampReading::BySize, TimestampReading::OtherUnit,
                                                   TimestampReading::OffsetFromStamp};
constexpr double kSecondsUpTo = 1e12;

std::optional<std::int64_t> timestamp_time(double value, TimestampReading reading, std::uint64_t stamp_ns) {
    switch (reading) {
    case TimestampReading::BySize:
        return absolute_to_time_ns(value);
    case TimestampReading::OtherUnit:
        return round_to_time(value > kSecondsUpTo ? value * 1e9 : value);
    case TimestampReading::OffsetFromStamp:
        return offset_to_time_ns(stamp_ns, value);
    }
    return std::nullopt;
}

// Header stamps come from 31 bits of seconds, so they always fit an int64.
std::int64_t stamp_time(std::uint64_t stamp_ns) {
    return static_cast<std::int64_t>(stamp_ns);
}

std::optional<std::int64_t> distance_from_stamp(std::optional<std::int64_t> time, std::uint64_t stamp_ns) {
    if (!time) return std::nullopt;
    const std::int64_t distance =
        *time >= stamp_time(stamp_ns) ? *time - stamp_time(stamp_ns) : stamp_time(stamp_ns) - *time;
    if (distance > kScanReachNs) return std::nullopt;
    return distance;
}

struct ReadingFit {
    std::uint64_t landed = 0;   // values it puts within a scan of the stamp
    std::int64_t farthest = 0;  // the farthest of those from the stamp
};

ReadingFit fit_of(const std::vector<std::optional<double>>& values, TimestampReading reading,
                  std::uint64_t stamp_ns) {
    ReadingFit fit;
    for (const auto& value : values) {
        if (!value) continue;
        if (const auto distance = distance_from_stamp(timestamp_time(*value, reading, stamp_ns), stamp_ns)) {
            ++fit.landed;
            fit.farthest = std::max(fit.farthest, *distance);
        }
    }
    return fit;
}

// The reading by size wherever it puts every value within a scan of the stamp; otherwise the
// reading that puts most there, the one that keeps them closest on a tie.
TimestampReading choose_timestamp_reading(const std::vector<std::optional<double>>& values,
                                          std::uint64_t readable, std::uint64_t stamp_ns) {
    TimestampReading best = TimestampReading::BySize;
    ReadingFit best_fit = fit_of(values, best, stamp_ns);
    if (best_fit.landed == readable) return best;
    for (const TimestampReading reading : kTimestampReadings) {
        if (reading == TimestampReading::BySize) continue;
        const ReadingFit fit = fit_of(values, reading, stamp_ns);
        if (fit.landed > best_fit.landed ||
            (fit.landed == best_fit.landed && fit.landed > 0 && fit.farthest < best_fit.farthest)) {
            best = reading;
            best_fit = fit;
        }
    }
    return best;
}

std::optional<std::int64_t> offset_time(double value, TimeKind kind, std::uint64_t stamp_ns) {
    return offset_to_time_ns(stamp_ns, kind == TimeKind::OffsetSeconds ? value * 1e9 : value);
}

// Gives each point its time from its time value (none: the value did not read, and the point
// keeps the header stamp by rule); a value that gives no time is counted and takes the stamp.
void give_point_times(PointCloud2Message& message, const std::vector<std::optional<double>>& values,
                      std::uint64_t readable, TimeKind kind) {
    const std::uint64_t stamp = message.stamp_ns;
    const TimestampReading reading = kind == TimeKind::Absolute
                                         ? choose_timestamp_reading(values, readable, stamp)
                                         : TimestampReading::BySize;
    for (std::size_t i = 0; i < message.points.size(); ++i) {
        CloudPoint& point = message.points[i];
        point.time_ns = stamp_time(stamp);
        if (!values[i]) continue;
        std::optional<std::int64_t> time;
        if (kind == TimeKind::Absolute) {
            time = timestamp_time(*values[i], reading, stamp);
            if (!distance_from_stamp(time, stamp)) time.reset();
        } else {
            time = offset_time(*values[i], kind, stamp);
        }
        if (time)
            point.time_ns = *time;
        else
            ++message.points_at_stamp;
    }
}

}  // namespace

const PointField* find_point_field(const std::vector<PointField>& fields, const std::string& name) {
    for (const PointField& field : fields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

std::uint32_t point_field_size(std::uint8_t datatype) {
    switch (datatype) {
    case 1:
    case 2:
        return 1;
    case 3:
    case 4:
        return 2;
    case 5:
    case 6:
    case 7:
        return 4;
    case 8:
        return 8;
    default:
        return 0;
    }
}

std::optional<double> read_field_value(std::span<const std::uint8_t> point, const PointField& field) {
    const std::uint32_t size = point_field_size(field.datatype);
    if (size == 0 || std::uint64_t(field.offset) + size > point.size()) return std::nullopt;
    const std::uint64_t bits = load_le(point.data() + field.offset, size);
    switch (field.datatype) {
    case 1:
        return double(static_cast<std::int8_t>(bits));
    case 2:
        return double(static_cast<std::uint8_t>(bits));
    case 3:
        return double(static_cast<std::int16_t>(bits));
    case 4:
        return double(static_cast<std::uint16_t>(bits));
    case 5:
        return double(static_cast<std::int32_t>(bits));
    case 6:
        return double(static_cast<std::uint32_t>(bits));
    case 7:
        return double(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    case 8:
        return std::bit_cast<double>(bits);
    default:
        return std::nullopt;
    }
}

std::uint8_t intensity_to_byte(double value) {
    if (!(value > 0.0)) return 0;
    if (value > 255.0) return 255;
    return static_cast<std::uint8_t>(std::round(value));
}

std::optional<std::int64_t> offset_to_time_ns(std::uint64_t stamp_ns, double offset_ns) {
    return round_to_time(double(stamp_ns) + offset_ns);
}

std::optional<std::int64_t> absolute_to_time_ns(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value < 0.0) return 0;
    return round_to_time(value > kSecondsUpTo ? value : value * 1e9);
}

PointCloud2Message read_pointcloud2_message(const std::uint8_t* data, std::uint64_t size) {
    PointCloud2Message message;
    if (!little_endian_payload(data, size)) return message;
    recording::CdrReader reader(data, size);
    message.stamp_ns = recording::header_stamp_ns(reader);
    message.frame_id = reader.read_string();
    const std::uint32_t height = reader.read_u32();
    const std::uint32_t width = reader.read_u32();
    const std::uint32_t field_count = reader.read_u32();
    const std::uint64_t left = reader.position() < size ? size - reader.position() : 0;
    if (!reader.ok() || std::uint64_t(field_count) * kMinFieldBytes > left) return {};
    std::vector<PointField> fields;
    fields.reserve(field_count);
    for (std::uint32_t i = 0; i < field_count && reader.ok(); ++i) {
        PointField field;
        field.name = reader.read_string();
        field.offset = reader.read_u32();
        field.datatype = reader.read_u8();
        field.count = reader.read_u32();
        fields.push_back(std::move(field));
    }
    const std::uint8_t is_bigendian = reader.read_u8();
    const std::uint32_t point_step = reader.read_u32();
    const std::uint32_t row_step = reader.read_u32();
    const std::vector<std::uint8_t> bytes = reader.read_bytes();
    reader.read_u8();  // is_dense
    if (!reader.ok() || is_bigendian != 0 || point_step == 0 || width == 0 || height == 0) return {};
    const PointField* x_field = find_point_field(fields, "x");
    const PointField* y_field = find_point_field(fields, "y");
    const PointField* z_field = find_point_field(fields, "z");
    if (x_field == nullptr || y_field == nullptr || z_field == nullptr) return {};
    const PointField* intensity_field = find_point_field(fields, "intensity");
    if (intensity_field == nullptr) intensity_field = find_point_field(fields, "reflectivity");
    const TimeField time_field = choose_time_field(fields);

    const std::uint64_t row_bytes = std::uint64_t(width) * point_step;
    // Rows that overlap would let one byte be read as many points: such a layout is malformed.
    if (row_step != 0 && row_step < row_bytes) return {};
    const std::uint64_t row_stride = row_step != 0 ? row_step : row_bytes;
    const std::uint64_t declared = std::uint64_t(width) * height;
    // The data can hold at most size / point_step points, whatever width x height claims, and
    // the loop below ends at the first point that does not fit.
    const std::uint64_t fitting = std::min<std::uint64_t>(declared, bytes.size() / point_step);
    message.points.reserve(fitting);
    // The time value of each point kept, while the points are read; none where it did not read.
    std::vector<std::optional<double>> time_values;
    time_values.reserve(fitting);
    std::uint64_t readable_times = 0;
    for (std::uint64_t i = 0; i < declared; ++i) {
        const std::uint64_t row = i / width;
        const std::uint64_t column_offset = (i % width) * std::uint64_t(point_step);
        if (row > bytes.size() / row_stride) break;  // row * row_stride would pass the end
        const std::uint64_t row_start = row * row_stride;
        if (column_offset > bytes.size() - row_start) break;
        const std::uint64_t start = row_start + column_offset;
        if (point_step > bytes.size() - start) break;
        const std::span<const std::uint8_t> point(bytes.data() + start, point_step);
        const auto x = read_field_value(point, *x_field);
        const auto y = read_field_value(point, *y_field);
        const auto z = read_field_value(point, *z_field);
        if (!x || !y || !z) continue;
        CloudPoint cloud_point;
        // Coordinates that no float holds (NaN, infinite, beyond its range) are left out.
        if (!fits_float(*x) || !fits_float(*y) || !fits_float(*z)) continue;
        cloud_point.x = static_cast<float>(*x);
        cloud_point.y = static_cast<float>(*y);
        cloud_point.z = static_cast<float>(*z);
        if (intensity_field != nullptr) {
            if (const auto value = read_field_value(point, *intensity_field)) {
                cloud_point.intensity = intensity_to_byte(*value);
            }
        }
        const std::optional<double> time_value =
            time_field.field != nullptr ? read_field_value(point, *time_field.field) : std::nullopt;
        if (time_value) ++readable_times;
        time_values.push_back(time_value);
        message.points.push_back(cloud_point);
    }
    give_point_times(message, time_values, readable_times, time_field.kind);
    std::stable_sort(message.points.begin(), message.points.end(),
                     [](const CloudPoint& a, const CloudPoint& b) { return a.time_ns < b.time_ns; });
    message.valid = true;
    return message;
}

}  // namespace zavrin::ros2_bag
