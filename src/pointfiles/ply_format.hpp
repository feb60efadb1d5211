#pragma once

// The PLY header grammar and scalar rules, shared by the PLY reader and its fuzz target.

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {

enum class PlyScalarKind : std::uint8_t { Signed = 0, Unsigned = 1, Float = 2 };

struct PlyScalarType {
    PlyScalarKind kind = PlyScalarKind::Signed;
    std::uint32_t size = 0;
    double min = 0.0;
    double max = 0.0;
};

struct PlyProperty {
    bool is_list = false;
    PlyScalarType value_type;
    PlyScalarType count_type;
    std::string name;
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

enum class PlyFormat : std::uint8_t { Ascii = 0, BinaryLittleEndian = 1 };

struct PlyHeader {
    PlyFormat format = PlyFormat::Ascii;
    std::vector<PlyElement> elements;
    std::size_t vertex_index = 0;
    bool ok = false;
};

struct PlyByteBudget {
    std::uint64_t max_bytes = 0;
    std::uint64_t max_header_bytes = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t header_bytes_read = 0;
};

inline constexpr std::size_t ply_max_tokens = 256;
inline constexpr std::size_t ply_max_line_bytes = 1'048'576;
inline constexpr std::size_t ply_max_name_length = 1'024;
inline constexpr std::size_t ply_max_elements = 4'096;
inline constexpr std::size_t ply_max_properties = 256;

struct PlyTokens {
    std::array<std::string_view, ply_max_tokens> items;
    std::size_t count = 0;
};

// False when the text does not name a PLY scalar type.
bool ply_scalar_type_from_name(std::string_view name, PlyScalarType& type);

// True with a line; false at the end of the file (error untouched) or on failure (error set).
bool read_ply_line(std::istream& stream, std::string& line, std::string& error, PlyByteBudget& budget,
                   bool header_mode);

// False when the line holds more than ply_max_tokens tokens.
bool split_ply_tokens(std::string_view line, PlyTokens& tokens);

PlyHeader parse_ply_header(std::istream& stream, std::string& error, PlyByteBudget& budget);

// One ASCII token against a type; the whole token must be consumed.
bool parse_ply_ascii_value(std::string_view token, const PlyScalarType& type, double& value);

// Little-endian value of type.size bytes; false when the value is not finite.
bool decode_ply_binary_scalar(const unsigned char* bytes, const PlyScalarType& type, double& value);

}  // namespace zavrin::desktop
