#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zavrin::domain {

// Every packet starts with this 18-byte little-endian header (the Livox data header):
//   0 u8 version, 1 u8 slot, 2 u8 lidar id, 3 u8 reserved, 4 u32 status word,
//   8 u8 timestamp type, 9 u8 data type, 10 u64 timestamp; the body starts at 18.
inline constexpr std::size_t kPacketHeaderSize = 18;
inline constexpr std::size_t kStatusOffset = 4;
inline constexpr std::size_t kTimestampTypeOffset = 8;
inline constexpr std::size_t kDataTypeOffset = 9;
inline constexpr std::size_t kTimestampOffset = 10;

// Header values written by every encoder.
inline constexpr std::uint8_t kPacketVersion = 5;
inline constexpr std::uint8_t kPacketSlot = 1;
inline constexpr std::uint8_t kPacketLidarId = 1;

// Header byte 9: what the body holds.
enum class DataType : std::uint8_t {
    SingleReturnPoints = 2,  // N returns of 14 bytes
    DualReturnPoints = 4,    // N groups of 2 returns
    ImuReading = 6,          // 6 float32
    TripleReturnPoints = 7,  // N groups of 3 returns
    OdometryPose = 0xF0,     // 7 float64
    GnssFix = 0xF1,          // 72-byte fix body
    GnssRaw = 0xF2,          // raw receiver bytes (one UBX frame)
};

constexpr std::uint8_t data_type_byte(DataType type) {
    return static_cast<std::uint8_t>(type);
}

// Body and packet sizes of the fixed-length types, and the size of one point return.
inline constexpr std::size_t kPointReturnSize = 14;
inline constexpr std::size_t kImuBodySize = 24;
inline constexpr std::size_t kOdometryBodySize = 56;
inline constexpr std::size_t kGnssFixBodySize = 72;
inline constexpr std::size_t kImuPacketSize = kPacketHeaderSize + kImuBodySize;            // 42
inline constexpr std::size_t kOdometryPacketSize = kPacketHeaderSize + kOdometryBodySize;  // 74
inline constexpr std::size_t kGnssFixPacketSize = kPacketHeaderSize + kGnssFixBodySize;    // 90

// Header byte 8: what the timestamp field holds.
enum class TimestampType : std::uint8_t {
    NoSync = 0,  // ns since the device powered on
    Ptp = 1,     // ns of the PTP-synchronised device clock
    Reserved = 2,
    PpsGps = 3,   // packed UTC date and time
    PpsOnly = 4,  // ns since the last PPS pulse
    Unknown = 5,  // 5 and above
};

// One point return as the encoders take it and the packets carry it (14 bytes on the wire).
struct RawPoint {
    std::int32_t x_mm = 0;
    std::int32_t y_mm = 0;
    std::int32_t z_mm = 0;
    std::uint8_t reflectivity = 0;
    std::uint8_t tag = 0;
};

// 1 for data type 2, 2 for 4, 3 for 7, 0 for every other value.
std::uint8_t returns_per_point(std::uint8_t data_type);

// The point returns a packet of the device holds: its body in whole groups of returns; 0 for
// a packet that holds no points or whose body is not a whole number of groups.
std::size_t point_returns_in(std::span<const std::uint8_t> packet);

// True for the plain nanosecond counts (types 0 and 1), the only ones the decoder accepts.
bool is_supported_timestamp_type(std::uint8_t timestamp_type);

// Operator name of a timestamp type; values of 5 and above are "unknown".
std::string_view timestamp_type_name(std::uint8_t timestamp_type);

// The point packets of a stream, and those of them stamped in a device clock mode the decoder
// cannot date (timestamp types 2 and above), which nothing downstream can place in time.
struct ClockModeTally {
    std::uint64_t point_packets = 0;
    std::uint64_t undatable_point_packets = 0;
    // The timestamp type of the last undatable point packet counted (clamped to 5).
    std::uint8_t undatable_type = 0;

    // Counts one packet; a packet that holds no points changes nothing.
    void add(std::span<const std::uint8_t> packet);
    // Counts what `later`, a tally of the packets after these, counted.
    void add(const ClockModeTally& later);
    bool operator==(const ClockModeTally&) const = default;
};

}  // namespace zavrin::domain
