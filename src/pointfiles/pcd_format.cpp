/*
 * Parses the text header of a PCD file and turns its point values, text or binary, into doubles.
 * Header parsing runs in two phases: declarations are collected line by line until DATA, then the
 * collected lists are checked against each other and laid out as fields with byte offsets. This
 * lets the declarations before DATA come in any order. After a successful parse the stream stands
 * on the first data byte, which is where a reader has to continue. The value decoders rely on the
 * type and width rules that the header phase has enforced.
 */
#include "pointfiles/pcd_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zavrin::desktop {

namespace {

bool is_pcd_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The tokens are views into the given line, so they are valid only while that text is neither
// changed nor destroyed. Runs of blanks give no empty tokens: "SIZE  4 4" yields three.
std::vector<std::string_view> split_pcd_tokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_pcd_space(line[i])) ++i;
        const std::size_t begin = i;
        while (i < line.size() && !is_pcd_space(line[i])) ++i;
        if (i > begin) tokens.push_back(line.substr(begin, i - begin));
    }
    return tokens;
}

// Keywords and TYPE letters are compared in upper case, field names and the DATA mode in lower
// case. Bytes outside the ASCII letters stay as they are.
std::string ascii_case(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The whole token must be digits. "-1" and "+1" fail on the first character, "12a" fails because
// parsing stops early, and a number beyond 64 bits fails through ec. For "12a" the value has
// already been set to 12, so callers must check the result.
bool parse_unsigned(std::string_view token, std::uint64_t& value) {
    if (token.empty() || token[0] < '0' || token[0] > '9') return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc() && ptr == token.data() + token.size();
}

// The four vectors are parallel: index i describes the same field in each. They may differ in
// length while lines are being collected; build_fields requires equal lengths before using them.
struct DeclaredLists {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<PcdType> types;
    std::vector<std::uint64_t> counts;
    // A width or height of zero is treated as not declared.
    std::uint64_t width = 0, height = 0, points = 0;
    // Tells "POINTS 0", which is refused as an empty cloud, from a missing POINTS line, where the
    // count comes from WIDTH and HEIGHT.
    bool points_declared = false;
};

// One header line; returns 1 when the DATA line ended the header, 0 to go on, -1 on failure.
int take_declaration(const std::vector<std::string_view>& tokens, DeclaredLists& lists, PcdHeader& header,
                     std::string& error) {
    // The caller skips blank lines, so tokens[0] exists.
    const std::string keyword = ascii_case(tokens[0], true);
    const std::size_t values = tokens.size() - 1;
    auto fail = [&error](const char* sentence) {
        error = sentence;
        return -1;
    };
    // Repeated lines of one keyword append to the same list, so the limit covers their total: 60
    // names already held plus 5 new ones is refused.
    auto room_for = [&](std::size_t have) {
        return values <= pcd_max_fields && have + values <= pcd_max_fields;
    };
    auto single_number = [&](std::uint64_t& target) {
        return values == 1 && parse_unsigned(tokens[1], target);
    };
    // These two lines are accepted but have no effect. In particular, no viewpoint transform is
    // applied to the coordinates.
    if (keyword == "VERSION" || keyword == "VIEWPOINT") return 0;
    if (keyword == "FIELDS") {
        if (!room_for(lists.names.size())) return fail("PCD declares too many fields");
        for (std::size_t i = 1; i < tokens.size(); ++i) lists.names.push_back(ascii_case(tokens[i], false));
    } else if (keyword == "SIZE") {
        if (!room_for(lists.sizes.size())) return fail("PCD declares too many fields");
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            std::uint64_t size = 0;
            // Widths such as 3 pass here, because TYPE may not have been read yet; build_fields
            // refuses them once the type is known.
            if (!parse_unsigned(tokens[i], size) || size < 1 || size > 8) {
                return fail("PCD SIZE entry is not a supported field width");
            }
            lists.sizes.push_back(size);
        }
    } else if (keyword == "TYPE") {
        if (!room_for(lists.types.size())) return fail("PCD declares too many fields");
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const std::string letter = ascii_case(tokens[i], true);
            if (letter == "I")
                lists.types.push_back(PcdType::Signed);
            else if (letter == "U")
                lists.types.push_back(PcdType::Unsigned);
            else if (letter == "F")
                lists.types.push_back(PcdType::Float);
            else
                return fail("PCD TYPE entry must be I, U or F");
        }
    } else if (keyword == "COUNT") {
        if (!room_for(lists.counts.size())) return fail("PCD declares too many fields");
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            std::uint64_t count = 0;
            // The upper limit is part of what bounds the row size computed in build_fields.
            if (!parse_unsigned(tokens[i], count) || count < 1 || count > 1024) {
                return fail("PCD COUNT entry is not a supported element count");
            }
            lists.counts.push_back(count);
        }
    } else if (keyword == "WIDTH") {
        if (!single_number(lists.width)) return fail("PCD WIDTH is malformed");
    } else if (keyword == "HEIGHT") {
        if (!single_number(lists.height)) return fail("PCD HEIGHT is malformed");
    } else if (keyword == "POINTS") {
        if (!single_number(lists.points)) return fail("PCD POINTS is malformed");
        lists.points_declared = true;
    } else if (keyword == "DATA") {
        if (values != 1) return fail("PCD DATA is malformed");
        const std::string mode = ascii_case(tokens[1], false);
        if (mode == "ascii")
            header.mode = PcdDataMode::Ascii;
        else if (mode == "binary")
            header.mode = PcdDataMode::Binary;
        else if (mode == "binary_compressed")
            return fail("PCD binary_compressed is not supported yet; re-save as binary or ascii");
        else
            return fail("PCD DATA must be ascii or binary");
        return 1;
    } else {
        return fail("PCD header contains an unsupported declaration");
    }
    return 0;
}

bool fail_with(std::string& error, const char* sentence) {
    error = sentence;
    return false;
}

bool count_points(const DeclaredLists& lists, PcdHeader& header, std::string& error) {
    if (!lists.points_declared) {
        std::uint64_t product = 0;
        // WIDTH 640 and HEIGHT 480 without POINTS give 307200 points. The product is checked for
        // overflow because both numbers come straight from the file.
        if (lists.width == 0 || lists.height == 0 ||
            __builtin_mul_overflow(lists.width, lists.height, &product)) {
            return fail_with(error, "PCD declares neither POINTS nor a usable WIDTH and HEIGHT");
        }
        header.point_count = product;
    } else {
        // When POINTS is present, WIDTH and HEIGHT are compared with it only if both are non-zero;
        // a single one of them is ignored.
        if (lists.width != 0 && lists.height != 0) {
            std::uint64_t product = 0;
            if (__builtin_mul_overflow(lists.width, lists.height, &product) || product != lists.points) {
                return fail_with(error, "PCD POINTS disagrees with WIDTH x HEIGHT");
            }
        }
        header.point_count = lists.points;
    }
    if (header.point_count == 0) return fail_with(error, "PCD contains no points");
    return true;
}

bool build_fields(DeclaredLists& lists, PcdHeader& header, std::string& error) {
    if (lists.names.empty()) return fail_with(error, "PCD header declares no FIELDS");
    // COUNT is optional and defaults to one value per field.
    if (lists.counts.empty()) lists.counts.assign(lists.names.size(), 1);
    const std::size_t n = lists.names.size();
    if (lists.sizes.size() != n || lists.types.size() != n || lists.counts.size() != n) {
        return fail_with(error, "PCD FIELDS, SIZE, TYPE and COUNT must describe the same number of fields");
    }
    if (!count_points(lists, header, error)) return false;
    // Fields are packed without padding. Four 4-byte fields x, y, z and rgb get offsets 0, 4, 8
    // and 12, and a row size of 16.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t size = lists.sizes[i];
        const bool integer_ok = size == 1 || size == 2 || size == 4 || size == 8;
        const bool ok = lists.types[i] == PcdType::Float ? (size == 4 || size == 8) : integer_ok;
        if (!ok) return fail_with(error, "PCD field width is not valid for its type");
        // The name is moved out, so lists.names must not be read for this index afterwards.
        header.fields.push_back(
            PcdField{std::move(lists.names[i]), lists.types[i], size, lists.counts[i], offset});
        offset += size * lists.counts[i];  // at most 64 x 8 x 1024 bytes: no overflow
        header.values_per_row += lists.counts[i];
    }
    header.row_size = offset;
    return true;
}

bool find_known_fields(PcdHeader& header, std::string& error) {
    // Fields with other names stay in the layout, since they still take up space in each row. If
    // x, y, z or intensity appears twice, the last one wins. "rgba" takes precedence over "rgb" in
    // either order, because "rgb" is taken only while no colour field is set.
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string& name = header.fields[i].name;
        if (name == "x")
            header.x = i;
        else if (name == "y")
            header.y = i;
        else if (name == "z")
            header.z = i;
        else if (name == "intensity")
            header.intensity = i;
        else if (name == "rgb" && !header.colour)
            header.colour = i;
        else if (name == "rgba")
            header.colour = i;
    }
    if (!header.x || !header.y || !header.z) return fail_with(error, "PCD requires x, y and z fields");
    if (header.fields[*header.x].count != 1 || header.fields[*header.y].count != 1 ||
        header.fields[*header.z].count != 1) {
        return fail_with(error, "PCD x, y and z must each be a single value");
    }
    // Intensity is optional, so a field with several values per point is treated as absent instead
    // of failing the file. A colour field of the wrong shape is refused.
    if (header.intensity && header.fields[*header.intensity].count != 1) header.intensity.reset();
    if (header.colour &&
        (header.fields[*header.colour].count != 1 || header.fields[*header.colour].size != 4)) {
        return fail_with(error, "PCD colour field must be a single 4-byte value");
    }
    return true;
}

}  // namespace

bool read_pcd_line(std::istream& stream, std::string& line, std::string& error, std::uint64_t* header_bytes,
                   bool* unterminated) {
    line.clear();
    if (unterminated != nullptr) *unterminated = false;
    std::streambuf* buffer = stream.rdbuf();
    for (;;) {
        // Reading goes straight to the stream buffer, which does not update the stream's state
        // flags. That is why eofbit is set by hand after the loop.
        const int next = buffer->sbumpc();
        if (next == std::char_traits<char>::eof()) break;
        // The budget counts each byte, line feeds included. A header of exactly the permitted size
        // passes; the next byte fails.
        if (header_bytes != nullptr) {
            if (*header_bytes == 0) {
                error = "PCD header exceeds configured byte limit";
                return false;
            }
            --*header_bytes;
        }
        if (next == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // The test comes before the append, so a line may hold exactly pcd_max_line_bytes
        // characters, counting a carriage return that is later removed.
        if (line.size() == pcd_max_line_bytes) {
            error = header_bytes != nullptr ? "PCD header line exceeds the 64 KiB safety limit"
                                            : "PCD point row exceeds the 64 KiB safety limit";
            return false;
        }
        line.push_back(static_cast<char>(next));
    }
    stream.setstate(std::ios::eofbit);
    // An empty rest is not reported as a line: a file that ends right after a line feed has no
    // further row, and the call fails.
    if (!stream.bad() && unterminated != nullptr && !line.empty()) {
        if (line.back() == '\r') line.pop_back();
        *unterminated = true;
        return true;
    }
    if (stream.bad())
        error = "I/O failure while reading PCD";
    else
        error = header_bytes != nullptr ? "PCD header ended before DATA" : "PCD point rows are truncated";
    return false;
}

bool parse_pcd_header(std::istream& stream, PcdHeader& header, std::string& error,
                      std::uint64_t max_header_bytes) {
    // Starting from a fresh header matters because build_fields appends to the field list and adds
    // to values_per_row.
    header = PcdHeader{};
    DeclaredLists lists;
    std::string line;
    std::uint64_t budget = max_header_bytes;
    for (;;) {
        if (!read_pcd_line(stream, line, error, &budget)) return false;
        const std::vector<std::string_view> tokens = split_pcd_tokens(line);
        // Blank lines and comments are skipped, but their bytes still count against the budget.
        if (tokens.empty() || tokens[0][0] == '#') continue;
        const int outcome = take_declaration(tokens, lists, header, error);
        if (outcome < 0) return false;
        if (outcome > 0) break;
    }
    return build_fields(lists, header, error) && find_known_fields(header, error);
}

bool parse_pcd_ascii_value(std::string_view token, PcdType type, double& value) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    if (token.empty()) return false;
    if (type == PcdType::Signed) {
        // A minus sign is accepted only when a digit follows it.
        const char* digits = token[0] == '-' ? begin + 1 : begin;
        if (digits == end || *digits < '0' || *digits > '9') return false;
        std::int64_t parsed = 0;
        auto [ptr, ec] = std::from_chars(begin, end, parsed);
        if (ec != std::errc() || ptr != end) return false;
        value = static_cast<double>(parsed);
        return true;
    }
    if (type == PcdType::Unsigned) {
        std::uint64_t parsed = 0;
        if (!parse_unsigned(token, parsed)) return false;
        value = static_cast<double>(parsed);
        return true;
    }
    auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars also accepts "nan" and "inf", so the finite test is what refuses them. The value
    // has been overwritten by then.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Needs size bytes at the given address and a size that build_fields accepts for the type: 1, 2, 4
// or 8 for integers, 4 or 8 for floats. Bytes are assembled with the lowest first, whatever the
// host's byte order.
double decode_pcd_binary_value(const unsigned char* bytes, PcdType type, std::uint64_t size) {
    std::uint64_t raw = 0;
    for (std::uint64_t i = 0; i < size; ++i) raw |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    if (type == PcdType::Signed) {
        // Moves the value's sign bit to bit 63 and shifts it back down, which extends the sign.
        // For the single byte 0xFF the shift is 56 and the result is -1. A size of zero would make
        // it an invalid shift by 64.
        const unsigned shift = static_cast<unsigned>(64 - 8 * size);
        return static_cast<double>(static_cast<std::int64_t>(raw << shift) >> shift);
    }
    if (type == PcdType::Unsigned) return static_cast<double>(raw);
    if (size == 4) {
        float f;
        const auto bits = static_cast<std::uint32_t>(raw);
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

}  // namespace zavrin::desktop
