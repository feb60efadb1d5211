#pragma once

// The PCD text header and value rules, shared by the PCD reader and its fuzz target.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {

enum class PcdType : std::uint8_t { Signed = 0, Unsigned = 1, Float = 2 };
enum class PcdDataMode : std::uint8_t { Ascii, Binary };

struct PcdField {
    std::string name;
    PcdType type = PcdType::Float;
    std::uint64_t size = 0;
    std::uint64_t count = 1;
    std::uint64_t offset = 0;
};

struct PcdHeader {
    PcdDataMode mode = PcdDataMode::Ascii;
    std::vector<PcdField> fields;
    std::optional<std::size_t> x, y, z, intensity, colour;
    std::uint64_t point_count = 0;
    std::uint64_t row_size = 0;
    std::uint64_t values_per_row = 0;  // the sum of all counts: tokens in one ascii row
};

inline constexpr std::size_t pcd_max_line_bytes = 65'536;
inline constexpr std::size_t pcd_max_fields = 64;

// One line without its line end; false with error set (end of file or limit).
// header_bytes is the budget left for header bytes, or null for data rows.
// With unterminated given, a last line that has content but no line feed is returned (true) and
// *unterminated is set; the caller decides whether that line is complete.
bool read_pcd_line(std::istream& stream, std::string& line, std::string& error, std::uint64_t* header_bytes,
                   bool* unterminated = nullptr);

// Parses the header from the stream's start up to and including the DATA line. The header may
// hold at most max_header_bytes bytes.
bool parse_pcd_header(std::istream& stream, PcdHeader& header, std::string& error,
                      std::uint64_t max_header_bytes);

bool parse_pcd_ascii_value(std::string_view token, PcdType type, double& value);
double decode_pcd_binary_value(const unsigned char* bytes, PcdType type, std::uint64_t size);

}  // namespace zavrin::desktop
