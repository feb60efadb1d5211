/*
 * Opens a PCD file and delivers its points in chunks. Opening checks the file size, parses the
 * header, applies the limits and hands the stream, standing on the first data byte, to the point
 * stream object. Each read takes text rows or binary blocks, decodes the position, intensity and
 * colour to doubles, and passes them through one shared check before they join the chunk. A
 * running count of delivered points decides when the declared points are used up; the next read
 * then inspects what is left of the file. Rewinding restores the stream position and that count
 * together.
 */
#include "pointfiles/pcd_reader.hpp"

#include "pointfiles/pcd_format.hpp"
#include "pointfiles/point_file_reader.hpp"
#include "pointfiles/record_digest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

namespace zavrin::desktop {

namespace {

// Limits how much binary data is read at once, so memory use for raw rows does not grow with the
// chunk size.
constexpr std::uint64_t binary_block_bytes = 4'194'304;

bool is_pcd_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// PCL stores packed colour as the bit pattern of a float; integer fields hold it directly.
Vec3f unpack_pcd_colour(double value, PcdType type) {
    std::uint32_t bits = 0;
    if (type == PcdType::Float) {
        const auto f = static_cast<float>(value);
        std::memcpy(&bits, &f, sizeof bits);
    } else if (value < 0.0) {
        // A signed field can hold the colour as a negative number. Going through a 64-bit signed
        // integer keeps its low 32 bits: -1 becomes 0xFFFFFFFF.
        bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    } else {
        // As a double this limit rounds up to 2^64, which does not fit a 64-bit integer, so such a
        // value must not reach the cast below.
        bits = value >= 18446744073709551615.0
                   ? 0xFFFFFFFFu
                   : static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
    }
    // Bits 0x00FF8000 give red 1.0, green 128 / 255 or about 0.502, and blue 0. The top byte is
    // ignored.
    return Vec3f{static_cast<float>((bits >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((bits >> 8) & 0xFF) / 255.0f, static_cast<float>(bits & 0xFF) / 255.0f};
}

// One decoded row before checking. Intensity and colour stay zero when the file lacks them, and
// append_point then leaves them out of the chunk.
struct PcdValues {
    double x = 0, y = 0, z = 0, intensity = 0, colour = 0;
};

class PcdPointStream final : public PointFileReader {
public:
    PcdPointStream(std::filesystem::path path, PcdHeader header, std::unique_ptr<std::ifstream> stream,
                   std::uint64_t data_start, std::uint64_t file_size)
        : PointFileReader("PCD"),
          path_(std::move(path)),
          header_(std::move(header)),
          stream_(std::move(stream)),
          data_start_(data_start),
          file_size_(file_size),
          format_name_(header_.mode == PcdDataMode::Binary ? "PCD binary" : "PCD ascii") {
        // The token position of each field in an ascii row.
        std::uint64_t token = 0;
        // Fields with several values shift the ones after them: counts of 1, 1, 1, 3 and 1 give
        // token positions 0, 1, 2, 3 and 6.
        for (const PcdField& field : header_.fields) {
            token_index_.push_back(token);
            token += field.count;
        }
    }

    std::uint64_t point_count() const override { return header_.point_count; }
    bool has_intensity() const override { return header_.intensity.has_value(); }
    bool has_rgb() const override { return header_.colour.has_value(); }
    const std::string& format_name() const override { return format_name_; }
    const std::filesystem::path& path() const override { return path_; }

    bool rewind() override {
        // The flags must be cleared first, because a seek fails on a stream whose failbit was set
        // by an earlier short read.
        stream_->clear();
        stream_->seekg(static_cast<std::streamoff>(data_start_));
        if (!*stream_) return fail("cannot rewind PCD file");
        delivered_ = 0;
        trailing_checked_ = false;
        error_.clear();
        return true;
    }

private:
    bool read_points(PointChunk& chunk, std::uint64_t max_points) override {
        if (delivered_ >= header_.point_count) return check_trailing_data();
        // 250 points read with a maximum of 100 arrive as 100, 100 and 50. The check above keeps
        // this subtraction from wrapping.
        const std::uint64_t n = std::min(header_.point_count - delivered_, max_points);
        if (!reserve_rows(chunk, n)) return false;
        const bool ok =
            header_.mode == PcdDataMode::Binary ? read_binary_rows(chunk, n) : read_ascii_rows(chunk, n);
        if (!ok) return false;
        // The digest is given the number of points delivered before this chunk, so it must be
        // computed before the count advances.
        chunk.record_digest = chunk_fields_digest(chunk, 0, delivered_);
        delivered_ += n;
        return true;
    }

    bool reserve_rows(PointChunk& chunk, std::uint64_t n) {
        // Reserve no more rows than the rest of the file can hold: an ascii row takes at least one
        // byte per value plus a separator or line feed after it.
        std::uint64_t room = n;
        if (header_.mode == PcdDataMode::Ascii) {
            const std::streamoff at = stream_->tellg();
            // tellg returns -1 once the stream has failed or reached its end. Position zero is
            // then assumed, which makes the whole file size the bound.
            const std::uint64_t here = at < 0 ? 0 : static_cast<std::uint64_t>(at);
            const std::uint64_t remaining = file_size_ - std::min(file_size_, here);
            // With 60 bytes left and 3 values per row the bound is 60 / 6 + 1 = 11 rows. The extra
            // one covers a last row without a line feed: "1 2 3" is only 5 bytes. This stops a
            // large declared point count from reserving memory that the file cannot fill.
            room = std::min(n, remaining / (2 * header_.values_per_row) + 1);
        }
        return reserve_chunk(chunk, room);
    }

    bool read_ascii_rows(PointChunk& chunk, std::uint64_t n) {
        for (std::uint64_t r = 0; r < n; ++r) {
            bool unterminated = false;
            if (!read_pcd_line(*stream_, line_, error_, nullptr, &unterminated)) return false;
            // Splitting comes before the check for a cut row, since that check looks at the
            // tokens. A blank line gives no tokens and is refused by the count check in
            // parse_ascii_row.
            split_row();
            if (unterminated && !unterminated_row_is_whole()) return fail("PCD point rows are truncated");
            PcdValues values;
            if (!parse_ascii_row(values)) return false;
            if (!append_point(values, chunk)) return false;
        }
        return true;
    }

    // Used only for the position, intensity and colour fields; tokens of other fields are counted
    // but not parsed.
    bool parse_value(std::string_view token, std::size_t field, double& value) {
        if (!parse_pcd_ascii_value(token, header_.fields[field].type, value)) {
            return fail("PCD point row has an invalid or non-finite value");
        }
        return true;
    }

    // Reuses the token vector from row to row. The tokens point into line_, so they become invalid
    // when the next line is read.
    void split_row() {
        tokens_.clear();
        std::size_t i = 0;
        const std::string_view line = line_;
        while (i < line.size()) {
            while (i < line.size() && is_pcd_space(line[i])) ++i;
            const std::size_t begin = i;
            while (i < line.size() && !is_pcd_space(line[i])) ++i;
            if (i > begin) tokens_.push_back(line.substr(begin, i - begin));
        }
    }

    // Several writers end the last row at the end of the file without a line feed. Such a row is
    // taken only when every value is there and the last one, the only one a cut could have
    // shortened, is a whole number of its field's type ("nan" counts: PCL writes it for unset values).
    bool unterminated_row_is_whole() const {
        if (tokens_.size() < header_.values_per_row) return false;
        if (tokens_.size() > header_.values_per_row) return true;  // refused by the field count check
        const std::string_view last = tokens_.back();
        const PcdType type = header_.fields.back().type;
        double value = 0.0;
        if (type != PcdType::Float) return parse_pcd_ascii_value(last, type, value);
        // from_chars is called directly because parse_pcd_ascii_value would refuse "nan". A last
        // token cut to "1e" parses only as far as "1", so the end test rejects it.
        const auto [end, status] = std::from_chars(last.data(), last.data() + last.size(), value);
        return status == std::errc() && end == last.data() + last.size();
    }

    bool parse_ascii_row(PcdValues& values) {
        // The count must match exactly and must be checked first, because token_of indexes the
        // tokens without a bounds check.
        if (tokens_.size() != header_.values_per_row)
            return fail("PCD point row does not match the declared fields");
        auto token_of = [this](std::size_t field) { return tokens_[token_index_[field]]; };
        if (!parse_value(token_of(*header_.x), *header_.x, values.x) ||
            !parse_value(token_of(*header_.y), *header_.y, values.y) ||
            !parse_value(token_of(*header_.z), *header_.z, values.z)) {
            return false;
        }
        if (header_.intensity &&
            !parse_value(token_of(*header_.intensity), *header_.intensity, values.intensity)) {
            return false;
        }
        if (header_.colour && !parse_value(token_of(*header_.colour), *header_.colour, values.colour))
            return false;
        return true;
    }

    double binary_value(const unsigned char* row, std::size_t field) const {
        const PcdField& f = header_.fields[field];
        return decode_pcd_binary_value(row + f.offset, f.type, f.size);
    }

    bool read_binary_rows(PointChunk& chunk, std::uint64_t n) {
        // A block holds whole rows only: with 16-byte rows it takes 262144 of them. The row size
        // cannot be zero, since a parsed header has at least x, y and z.
        const std::uint64_t per_block = std::max<std::uint64_t>(1, binary_block_bytes / header_.row_size);
        std::uint64_t left = n;
        while (left > 0) {
            const std::uint64_t rows = std::min(left, per_block);
            block_.resize(rows * header_.row_size);
            stream_->read(reinterpret_cast<char*>(block_.data()),
                          static_cast<std::streamsize>(block_.size()));
            // The division drops a partly read row: 100 bytes of 16-byte rows count as 6. Complete
            // rows are still appended before the short read is reported.
            const std::uint64_t arrived = static_cast<std::uint64_t>(stream_->gcount()) / header_.row_size;
            for (std::uint64_t r = 0; r < std::min(arrived, rows); ++r) {
                const unsigned char* row = block_.data() + r * header_.row_size;
                PcdValues values{binary_value(row, *header_.x), binary_value(row, *header_.y),
                                 binary_value(row, *header_.z), 0.0, 0.0};
                if (header_.intensity) values.intensity = binary_value(row, *header_.intensity);
                if (header_.colour) values.colour = binary_value(row, *header_.colour);
                if (!append_point(values, chunk)) return false;
            }
            if (arrived < rows) {
                return fail(stream_->bad() ? "I/O failure while reading PCD"
                                           : "PCD binary data is truncated");
            }
            left -= rows;
        }
        return true;
    }

    bool append_point(const PcdValues& values, PointChunk& chunk) {
        // Text and binary rows both end here, so the coordinate limits are the same for both.
        // Entry i of each filled list in the chunk belongs to the same point.
        const Vec3d position{values.x, values.y, values.z};
        if (const char* problem =
                check_point_coordinates(position, "PCD coordinates must be finite",
                                        "PCD coordinates exceed the render-safe coordinate limit")) {
            return fail(problem);
        }
        chunk.positions.push_back(position);
        if (header_.intensity) {
            const auto intensity = static_cast<float>(values.intensity);
            // Both forms are tested because a finite double such as 1e39 is too large for a float.
            if (!std::isfinite(values.intensity) || !std::isfinite(intensity))
                return fail("PCD intensity must be finite");
            chunk.intensities.push_back(intensity);
        }
        if (header_.colour)
            chunk.colours.push_back(unpack_pcd_colour(values.colour, header_.fields[*header_.colour].type));
        return true;
    }

    bool check_trailing_data() {
        // The scan consumes the rest of the file, so it runs once per pass; rewind clears the flag
        // for the next pass.
        if (trailing_checked_) return true;
        trailing_checked_ = true;
        std::streambuf* buffer = stream_->rdbuf();
        for (;;) {
            const int next = buffer->sbumpc();
            if (next == std::char_traits<char>::eof()) break;
            const char c = static_cast<char>(next);
            // PCL's own writer pads binary files with zero bytes; anything else is foreign data.
            const bool allowed =
                header_.mode == PcdDataMode::Binary ? c == '\0' : (c == '\n' || is_pcd_space(c));
            // Text files may end in blanks and line feeds, binary files in zero bytes. A further
            // complete row after the declared count is therefore an error.
            if (!allowed) {
                return fail("PCD has trailing data after its declared points");
            }
        }
        return true;
    }

    std::filesystem::path path_;
    PcdHeader header_;
    std::unique_ptr<std::ifstream> stream_;
    // Byte offset just after the DATA line, the target of each rewind.
    std::uint64_t data_start_;
    std::uint64_t file_size_;
    std::string format_name_;
    std::string line_;
    std::vector<std::string_view> tokens_;
    std::vector<std::uint64_t> token_index_;
    std::vector<unsigned char> block_;
    // Points handed out since opening or the last rewind; it does not exceed the declared point
    // count.
    std::uint64_t delivered_ = 0;
    bool trailing_checked_ = false;
};

PointStreamOpenResult fail_open(const std::string& sentence) {
    return PointStreamOpenResult{nullptr, sentence};
}

PointStreamOpenResult open_pcd_file(const std::filesystem::path& path, const PointStreamLimits& limits) {
    // Binary mode turns off line-end translation, so that stream positions match the byte offsets
    // used for the size checks and for rewinding.
    auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!stream->is_open()) return fail_open("cannot open PCD file");
    std::error_code size_error;
    const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
    if (size_error) return fail_open("cannot determine PCD file size");
    if (file_size > limits.max_bytes) return fail_open("PCD file exceeds configured byte limit");
    PcdHeader header;
    std::string error;
    if (!parse_pcd_header(*stream, header, error, limits.max_header_bytes)) return fail_open(error);
    // The declared count is compared with the limit before the point stream is created, so no
    // memory is reserved for a cloud that is too large.
    if (header.point_count > limits.max_points)
        return fail_open("PCD point count exceeds configured point limit");
    const std::streamoff position = stream->tellg();
    if (position < 0) return fail_open("cannot determine PCD stream position");
    const auto data_start = static_cast<std::uint64_t>(position);
    // Binary rows have a fixed size, so a short file is found here: 1000 rows of 16 bytes need
    // 16000 bytes after the header. Text rows vary in length, and missing ones show up only while
    // reading.
    if (header.mode == PcdDataMode::Binary) {
        std::uint64_t data_bytes = 0;
        // A product that overflows cannot be satisfied by the file, so it counts as too short. The
        // min keeps the unsigned subtraction from wrapping.
        if (__builtin_mul_overflow(header.row_size, header.point_count, &data_bytes) ||
            file_size - std::min(file_size, data_start) < data_bytes) {
            return fail_open("PCD binary data is shorter than its own header declares");
        }
    }
    return PointStreamOpenResult{
        std::make_unique<PcdPointStream>(path, std::move(header), std::move(stream), data_start, file_size),
        {}};
}

}  // namespace

PointStreamOpenResult open_pcd_stream(const std::filesystem::path& path, const PointStreamLimits& limits) {
    // Exceptions, for example from a failed allocation, become an error result, so callers have a
    // single failure path to handle.
    try {
        return open_pcd_file(path, limits);
    } catch (const std::exception& e) {
        return fail_open(std::string("failed to open PCD: ") + e.what());
    } catch (...) {
        return fail_open("failed to open PCD: unexpected error");
    }
}

}  // namespace zavrin::desktop
