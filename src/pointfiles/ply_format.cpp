/*
 * Turns the text header of a PLY file into a PlyHeader and supplies the line, token and scalar
 * routines used on the rows after it. parse_ply_header drives a HeaderParser, which pulls lines
 * through read_ply_line, splits them into tokens and adds elements and properties in file order.
 * The PlyByteBudget is meant to outlive the header, so row reading carries on from the same
 * counters. Tokens are views into the line they were cut from and go stale once that string is
 * read into again.
 */
#include "pointfiles/ply_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace zavrin::desktop {

namespace {

// Changes only A to Z and needs no locale, so other bytes, such as those of UTF-8 names, pass
// through as they are.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ply_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Cuts one word without filling PlyTokens, so the token limit does not apply. A blank line gives
// an empty view.
std::string_view first_word(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size() && is_ply_space(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !is_ply_space(line[end])) ++end;
    return line.substr(begin, end - begin);
}

// Several writers leave blanks after the magic word; anything else on that line is not PLY.
bool is_ply_magic_line(std::string_view line) {
    if (!line.starts_with("ply")) return false;
    for (const char c : line.substr(3)) {
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// Accepts digits alone: "+5", "-1", "12a" and an empty token are refused, while "007" gives 7. A
// number of 2^64 or more makes from_chars report an error instead of wrapping.
bool parse_plain_u64(std::string_view token, std::uint64_t& value) {
    if (token.empty() || token[0] < '0' || token[0] > '9') return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc() && ptr == token.data() + token.size();
}

// Holds references to the caller's stream, error and budget, so bytes consumed and messages set
// here are visible to the caller at once. error has to be empty at the start, because an empty
// error after a failed next_line is what marks the end of the file.
struct HeaderParser {
    std::istream& stream;
    std::string& error;
    PlyByteBudget& budget;
    PlyHeader header;
    std::string line;
    PlyTokens tokens;

    // Returns false so that a caller can set the message and leave in one return statement.
    bool fail(const char* sentence) {
        error = sentence;
        return false;
    }

    // True with a line; false at the end or on failure (error set only on failure).
    bool next_line() { return read_ply_line(stream, line, error, budget, true); }

    bool parse_magic_and_format() {
        if (!next_line()) return error.empty() ? fail("PLY header is empty") : false;
        if (!is_ply_magic_line(line)) return fail("PLY first line must be exactly 'ply'");
        if (!next_line()) {
            return error.empty() ? fail("PLY format must be ASCII or binary_little_endian 1.0") : false;
        }
        // The format has to stand on the second line; a comment between it and the magic word is
        // refused. Keywords are compared with their case, unlike element, property and type names.
        const bool split_ok = split_ply_tokens(line, tokens);
        if (split_ok && tokens.count == 3 && tokens.items[0] == "format" && tokens.items[2] == "1.0") {
            if (tokens.items[1] == "ascii") {
                header.format = PlyFormat::Ascii;
                return true;
            }
            if (tokens.items[1] == "binary_little_endian") {
                header.format = PlyFormat::BinaryLittleEndian;
                return true;
            }
            if (tokens.items[1] == "binary_big_endian") return fail("PLY binary_big_endian is unsupported");
        }
        return fail("PLY format must be ASCII or binary_little_endian 1.0");
    }

    bool declare_element() {
        std::uint64_t count = 0;
        if (tokens.count != 3 || !parse_plain_u64(tokens.items[2], count)) {
            return fail("PLY element count is malformed");
        }
        // Names are stored in lower case, so "Vertex" is taken as "vertex" here and readers can
        // compare against plain lower-case names.
        std::string name = to_lower_ascii(tokens.items[1]);
        if (name.size() > ply_max_name_length) return fail("PLY element name exceeds the safety limit");
        if (header.elements.size() >= ply_max_elements) return fail("PLY header declares too many elements");
        // The two checks together force the first element to be vertex and refuse a second one,
        // which is why vertex_index can stay at its default of 0.
        if (name == "vertex" && !header.elements.empty()) {
            return fail("PLY must contain exactly one vertex element before other elements");
        }
        if (name != "vertex" && header.elements.empty()) {
            return fail("PLY vertex element must precede non-vertex elements");
        }
        header.elements.push_back(PlyElement{std::move(name), count, {}});
        return true;
    }

    bool declare_property() {
        if (header.elements.empty()) return fail("PLY property appears before an element");
        // A property belongs to the element declared last, so the order of header lines decides
        // where it goes.
        PlyElement& element = header.elements.back();
        PlyProperty property;
        std::string_view name;
        if (tokens.count == 3) {
            if (!ply_scalar_type_from_name(tokens.items[1], property.value_type)) {
                return fail("PLY property has unsupported scalar type");
            }
            name = tokens.items[2];
        } else if (tokens.count == 5 && tokens.items[1] == "list") {
            // A list's count type must be an integer, since row readers turn the count into a
            // number of items to step over.
            if (!ply_scalar_type_from_name(tokens.items[2], property.count_type) ||
                !ply_scalar_type_from_name(tokens.items[3], property.value_type) ||
                property.count_type.kind == PlyScalarKind::Float) {
                return fail("PLY list property has unsupported scalar type");
            }
            // Lists would give vertex rows varying lengths. Without them, a binary row's length is
            // the sum of its property sizes.
            if (header.elements.size() == 1 && element.name == "vertex") {
                return fail("PLY vertex properties cannot be list-valued");
            }
            property.is_list = true;
            name = tokens.items[4];
        } else {
            return fail("PLY property declaration is malformed");
        }
        property.name = to_lower_ascii(name);
        if (property.name.size() > ply_max_name_length)
            return fail("PLY property name exceeds the safety limit");
        // Names are compared after lowering, so "X" and "x" in one element count as duplicates. A
        // name therefore identifies at most one property.
        for (const PlyProperty& existing : element.properties) {
            if (existing.name == property.name) return fail("PLY contains duplicate property name");
        }
        // Row readers keep one value per property in arrays of ply_max_properties entries, so this
        // limit also bounds their indexes. The 256th property is accepted and the 257th refused.
        if (element.properties.size() >= ply_max_properties) {
            return fail("PLY element declares too many properties");
        }
        element.properties.push_back(std::move(property));
        return true;
    }

    // True when the header is complete; false on failure.
    bool parse_declarations() {
        for (;;) {
            if (!next_line()) return error.empty() ? fail("PLY header ended before end_header") : false;
            // Looks at the first word before splitting, so a comment of, say, 300 words is skipped
            // instead of failing on the limit of 256 tokens.
            const std::string_view word = first_word(line);
            if (word == "comment" || word == "obj_info") continue;
            if (!split_ply_tokens(line, tokens)) return fail("PLY header has too many tokens");
            if (tokens.count == 0) continue;
            const std::string_view keyword = tokens.items[0];
            // Success leaves the stream just behind this line's newline, where the first data byte
            // sits. "end_header" followed by another word is not taken as the end and is refused
            // below as an unsupported declaration.
            if (keyword == "end_header" && tokens.count == 1) {
                if (header.elements.empty() || header.elements[header.vertex_index].name != "vertex") {
                    return fail("PLY requires one vertex element");
                }
                return true;
            }
            bool ok = true;
            if (keyword == "element") {
                ok = declare_element();
            } else if (keyword == "property") {
                ok = declare_property();
            } else {
                ok = fail("PLY header contains an unsupported declaration");
            }
            if (!ok) return false;
        }
    }
};

}  // namespace

// Each type has two spellings, matched without regard to case. The min and max stored here are the
// range check for ASCII values, and the maximum of an integer type is also the divisor that scales
// colours to 1. type is left untouched when the name is unknown.
bool ply_scalar_type_from_name(std::string_view name, PlyScalarType& type) {
    struct Entry {
        const char* a;
        const char* b;
        PlyScalarType type;
    };
    static const Entry entries[] = {
        {"char", "int8", {PlyScalarKind::Signed, 1, -128.0, 127.0}},
        {"uchar", "uint8", {PlyScalarKind::Unsigned, 1, 0.0, 255.0}},
        {"short", "int16", {PlyScalarKind::Signed, 2, -32768.0, 32767.0}},
        {"ushort", "uint16", {PlyScalarKind::Unsigned, 2, 0.0, 65535.0}},
        {"int", "int32", {PlyScalarKind::Signed, 4, -2147483648.0, 2147483647.0}},
        {"uint", "uint32", {PlyScalarKind::Unsigned, 4, 0.0, 4294967295.0}},
        {"float",
         "float32",
         {PlyScalarKind::Float, 4, -static_cast<double>(std::numeric_limits<float>::max()),
          static_cast<double>(std::numeric_limits<float>::max())}},
        {"double",
         "float64",
         {PlyScalarKind::Float, 8, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}},
    };
    const std::string lower = to_lower_ascii(name);
    for (const Entry& entry : entries) {
        if (lower == entry.a || lower == entry.b) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

bool read_ply_line(std::istream& stream, std::string& line, std::string& error, PlyByteBudget& budget,
                   bool header_mode) {
    line.clear();
    // Bytes come straight from the stream buffer, which consumes exactly one line but does not set
    // the stream's state bits.
    std::streambuf* buffer = stream.rdbuf();
    for (;;) {
        const int next = buffer->sbumpc();
        if (next == std::char_traits<char>::eof()) break;
        // The byte is fetched before the limit is tested, so a file of exactly max_bytes still
        // reaches its end without an error; one byte more fails.
        if (budget.bytes_read == budget.max_bytes) {
            error = "PLY input exceeds configured cumulative byte limit";
            return false;
        }
        ++budget.bytes_read;
        if (header_mode) {
            if (budget.header_bytes_read == budget.max_header_bytes) {
                error = "PLY header exceeds configured byte limit";
                return false;
            }
            ++budget.header_bytes_read;
        }
        const char c = static_cast<char>(next);
        if (c == '\n') {
            // Drops one carriage return, so CRLF files read like LF files.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // The carriage return of a CRLF ending counts here too: 1,048,576 characters followed by
        // "\n" pass, but followed by "\r\n" they fail.
        if (line.size() == ply_max_line_bytes) {
            error = "PLY line exceeds the 1 MiB safety limit";
            return false;
        }
        line.push_back(c);
    }
    // sbumpc leaves the flags alone, so the end of the file has to be recorded by hand.
    stream.setstate(std::ios::eofbit);
    if (stream.bad()) {
        error = "I/O failure while reading PLY";
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a newline still counts as a line. If nothing is left, the result is
    // false with error untouched, which callers read as the end of the file.
    return !line.empty();
}

bool split_ply_tokens(std::string_view line, PlyTokens& tokens) {
    tokens.count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ply_space(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t begin = i;
        while (i < line.size() && !is_ply_space(line[i])) ++i;
        // Tested only when a further token has been found, so exactly 256 tokens followed by
        // blanks still succeed.
        if (tokens.count == ply_max_tokens) return false;
        tokens.items[tokens.count++] = line.substr(begin, i - begin);
    }
    return true;
}

PlyHeader parse_ply_header(std::istream& stream, std::string& error, PlyByteBudget& budget) {
    // The initialisers follow the member order: three references first, then an empty header, line
    // and token list.
    HeaderParser parser{stream, error, budget, {}, {}, {}};
    parser.header.ok = parser.parse_magic_and_format() && parser.parse_declarations();
    // A member of a local object is not moved implicitly, so std::move saves copying the element
    // list. On failure the header may hold elements parsed so far, and ok is false.
    return std::move(parser.header);
}

// Parses into a wide type first and compares with the type's range at the end: "300" for uchar
// parses as 300 and then fails against 255. value may have been overwritten even when the result
// is false.
bool parse_ply_ascii_value(std::string_view token, const PlyScalarType& type, double& value) {
    const char* begin = token.data();
    const char* end = token.data() + token.size();
    if (token.empty()) return false;
    switch (type.kind) {
    case PlyScalarKind::Signed: {
        const bool negative = token[0] == '-';
        const char* digits = negative ? begin + 1 : begin;
        // Requires a digit right after the optional minus, so "-" and "+5" are refused.
        if (digits == end || *digits < '0' || *digits > '9') return false;
        std::int64_t parsed = 0;
        auto [ptr, ec] = std::from_chars(begin, end, parsed);
        if (ec != std::errc() || ptr != end) return false;
        value = static_cast<double>(parsed);
        break;
    }
    case PlyScalarKind::Unsigned: {
        std::uint64_t parsed = 0;
        if (!parse_plain_u64(token, parsed)) return false;
        value = static_cast<double>(parsed);
        break;
    }
    case PlyScalarKind::Float: {
        auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
        // from_chars also understands "nan" and "inf", hence the finite test. "1e40" parses as a
        // double and is refused for a float property by the range check below.
        if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
        break;
    }
    }
    return value >= type.min && value <= type.max;
}

bool decode_ply_binary_scalar(const unsigned char* bytes, const PlyScalarType& type, double& value) {
    std::uint64_t raw = 0;
    // Builds the number byte by byte from the lowest up, so the result does not depend on the
    // machine's byte order or on alignment.
    for (std::uint32_t i = 0; i < type.size; ++i) raw |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    switch (type.kind) {
    case PlyScalarKind::Signed: {
        // Moves the value's sign bit to bit 63 and shifts back arithmetically to copy it
        // downwards. For one byte 0xFE the shift is 56 and the result is -2.
        const unsigned shift = 64 - 8 * type.size;
        value = static_cast<double>(static_cast<std::int64_t>(raw << shift) >> shift);
        return true;
    }
    case PlyScalarKind::Unsigned:
        value = static_cast<double>(raw);
        return true;
    case PlyScalarKind::Float:
        if (type.size == 4) {
            float f;
            const auto bits = static_cast<std::uint32_t>(raw);
            std::memcpy(&f, &bits, sizeof f);
            value = f;
        } else {
            std::memcpy(&value, &raw, sizeof value);
        }
        return std::isfinite(value);
    }
    return false;
}

}  // namespace zavrin::desktop
