/*
 * Reads PLY files as a stream of point chunks, in ASCII or little-endian binary. open_ply_stream
 * has open_ply_file check the header, sizes and vertex schema, then hands the resulting
 * PlyOpenState, with its stream at the first data byte, to a PlyPointStream. Each read_points call
 * decodes the next vertex rows, and the call after the last row checks what follows them. One byte
 * budget runs through header, rows and tail. rewind opens the file anew and replaces the whole
 * state, and split uses the same route to give each range of binary rows its own reader.
 */
#include "pointfiles/ply_reader.hpp"

#include "pointfiles/ply_format.hpp"
#include "pointfiles/point_file_reader.hpp"
#include "pointfiles/record_digest.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>

namespace zavrin::desktop {

namespace {

// Bounds the buffer for one binary read at 4 MiB. With 15-byte rows that makes 279620 rows per
// batch.
constexpr std::uint64_t binary_batch_bytes = 4'194'304;
// Size of the stack buffer that takes skipped bytes. Skipping reads the data instead of seeking,
// so a truncated file is noticed.
constexpr std::size_t skip_piece_bytes = 4'096;

// Indexes into the vertex element's property list, not byte offsets. find_layout marks a missing
// property with the list's size, one past the last valid index.
struct PlyVertexLayout {
    std::size_t x = 0, y = 0, z = 0, intensity = 0, red = 0, green = 0, blue = 0;
};

// Everything learned from opening the file. ok starts as false and is set last, so an early return
// reports failure by itself. budget already contains the header's bytes.
struct PlyOpenState {
    std::unique_ptr<std::ifstream> stream;
    PlyFormat format = PlyFormat::Ascii;
    std::vector<PlyElement> elements;
    std::size_t vertex_index = 0;
    PlyVertexLayout layout;
    PlyByteBudget budget;
    std::string format_name;
    // layout.intensity and the three colour indexes may be used only when the matching flag is
    // true; otherwise they point past the property list.
    bool has_intensity = false;
    bool has_rgb = false;
    std::uint64_t file_size = 0;
    bool ok = false;
};

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// Property names were lowered and checked for duplicates by the header parser, so plain comparison
// is enough and each index is set at most once.
bool find_layout(const PlyElement& vertex, PlyOpenState& state, std::string& error) {
    const std::size_t absent = vertex.properties.size();
    PlyVertexLayout layout{absent, absent, absent, absent, absent, absent, absent};
    for (std::size_t i = 0; i < vertex.properties.size(); ++i) {
        const std::string& name = vertex.properties[i].name;
        if (name == "x")
            layout.x = i;
        else if (name == "y")
            layout.y = i;
        else if (name == "z")
            layout.z = i;
        else if (name == "intensity")
            layout.intensity = i;
        else if (name == "red")
            layout.red = i;
        else if (name == "green")
            layout.green = i;
        else if (name == "blue")
            layout.blue = i;
    }
    if (layout.x == absent || layout.y == absent || layout.z == absent) {
        error = "PLY vertex schema requires x, y, and z properties";
        return false;
    }
    // Adds up three truth values. Red and green without blue give 2, which is refused; 0 means no
    // colour and 3 means RGB.
    const int colours = (layout.red != absent) + (layout.green != absent) + (layout.blue != absent);
    if (colours != 0 && colours != 3) {
        error = "PLY RGB requires red, green, and blue together";
        return false;
    }
    state.layout = layout;
    state.has_intensity = layout.intensity != absent;
    state.has_rgb = colours == 3;
    return true;
}

// Vertex properties cannot be lists, so the sum of the value sizes is the exact row length. Float
// x, y, z with uchar red, green, blue gives 3 * 4 + 3 * 1 = 15.
std::uint64_t vertex_stride(const PlyElement& vertex) {
    std::uint64_t stride = 0;
    for (const PlyProperty& property : vertex.properties) stride += property.value_type.size;
    return stride;
}

// Proves before any row is read that all declared vertices fit in the file and in the budget. With
// a 200-byte header and 1000 rows of 15 bytes, both have to be at least 15200 bytes.
bool check_binary_vertex_budget(const PlyOpenState& state, std::uint64_t max_bytes, std::string& error) {
    const PlyElement& vertex = state.elements[state.vertex_index];
    const std::uint64_t stride = vertex_stride(vertex);
    std::uint64_t data_size = 0;
    const bool overflow = __builtin_mul_overflow(vertex.count, stride, &data_size);
    const std::uint64_t header = state.budget.bytes_read;
    // The order matters: the file size is compared with the header first, so the last subtraction
    // cannot wrap. max_bytes - header cannot wrap either, because read_ply_line stops counting at
    // max_bytes.
    const bool fits = !overflow && state.file_size >= header && max_bytes - header >= data_size &&
                      state.file_size - header >= data_size;
    if (!fits) error = "PLY binary vertex data exceeds available or configured byte budget";
    return fits;
}

// Each failed check sets error and returns a state whose ok is still false. On success the stream
// stands at the first byte after the header.
PlyOpenState open_ply_file(const std::filesystem::path& path, std::uint64_t max_points,
                           std::uint64_t max_bytes, std::uint64_t max_header_bytes, std::string& error) {
    PlyOpenState state;
    if (lower_extension(path) != ".ply") {
        error = "PLY reader accepts only .ply files";
        return state;
    }
    // Binary mode keeps stream positions equal to byte counts on platforms that translate line
    // ends in text mode.
    state.stream = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!state.stream->is_open()) {
        error = "cannot open PLY file";
        return state;
    }
    std::ifstream& stream = *state.stream;
    state.budget = PlyByteBudget{max_bytes, max_header_bytes, 0, 0};
    PlyHeader header = parse_ply_header(stream, error, state.budget);
    if (!header.ok) return state;

    // If end_header is the last line and has no newline, reading it set eofbit, and tellg would
    // then return -1.
    stream.clear();
    const std::streamoff here = stream.tellg();
    if (here < 0) {
        error = "cannot determine PLY stream position";
        return state;
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    if (!stream || end < 0) {
        error = "cannot determine PLY stream size";
        return state;
    }
    // Goes back from the end of the file, where the size was measured, to the first data byte.
    stream.seekg(here);
    state.file_size = static_cast<std::uint64_t>(end);
    // Keeps later subtractions of bytes_read from file_size from wrapping.
    if (state.file_size < state.budget.bytes_read) {
        error = "PLY header exceeds opened stream size";
        return state;
    }
    // Refuses an oversized file now; otherwise the budget would stop it only after many rows had
    // been delivered.
    if (state.file_size > max_bytes) {
        error = "PLY file exceeds configured byte limit";
        return state;
    }
    state.format = header.format;
    state.elements = std::move(header.elements);
    state.vertex_index = header.vertex_index;
    const PlyElement& vertex = state.elements[state.vertex_index];
    if (vertex.count == 0) {
        error = "PLY vertex element must contain at least one point";
        return state;
    }
    if (vertex.count > max_points) {
        error = "PLY vertex count exceeds configured point limit";
        return state;
    }
    // Rows without properties take no bytes in a binary file, so finish_pass could loop through a
    // huge declared count without reaching the end of the data.
    for (std::size_t i = state.vertex_index + 1; i < state.elements.size(); ++i) {
        if (state.elements[i].count > 0 && state.elements[i].properties.empty()) {
            error = "PLY non-vertex element with rows has no properties";
            return state;
        }
    }
    // The layout comes before the byte check: it guarantees x, y and z, so the vertex stride is at
    // least 3 and not zero.
    if (!find_layout(vertex, state, error)) return state;
    if (state.format == PlyFormat::BinaryLittleEndian &&
        !check_binary_vertex_budget(state, max_bytes, error)) {
        return state;
    }
    state.format_name = state.format == PlyFormat::Ascii ? "PLY ASCII 1.0" : "PLY binary_little_endian 1.0";
    state.ok = true;
    return state;
}

// Binary vertex rows are the hot path: one switch per property instead of the generic decoder.
enum class ScalarCode : std::uint8_t { I8, U8, I16, U16, I32, U32, F32, F64 };

// Relies on the sizes that ply_scalar_type_from_name hands out: 4 or 8 for floats and 1, 2 or 4
// for integers, so the default branch means 4.
ScalarCode scalar_code(const PlyScalarType& type) {
    if (type.kind == PlyScalarKind::Float) return type.size == 4 ? ScalarCode::F32 : ScalarCode::F64;
    const bool is_signed = type.kind == PlyScalarKind::Signed;
    switch (type.size) {
    case 1:
        return is_signed ? ScalarCode::I8 : ScalarCode::U8;
    case 2:
        return is_signed ? ScalarCode::I16 : ScalarCode::U16;
    default:
        return is_signed ? ScalarCode::I32 : ScalarCode::U32;
    }
}

// Rows are packed without padding, so a value can start at any address; a float behind a single
// uchar sits at offset 1. Copying with memcpy avoids a misaligned read.
template <typename T>
inline double load_as_double(const unsigned char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);  // little-endian file on a little-endian machine
    return static_cast<double>(value);
}

// Fails only for NaN and infinity, since each bit pattern of an integer type is a valid value. The
// caller must have as many bytes available as the code's width.
inline bool decode_fast(const unsigned char* bytes, ScalarCode code, double& value) {
    switch (code) {
    case ScalarCode::I8:
        value = load_as_double<std::int8_t>(bytes);
        return true;
    case ScalarCode::U8:
        value = load_as_double<std::uint8_t>(bytes);
        return true;
    case ScalarCode::I16:
        value = load_as_double<std::int16_t>(bytes);
        return true;
    case ScalarCode::U16:
        value = load_as_double<std::uint16_t>(bytes);
        return true;
    case ScalarCode::I32:
        value = load_as_double<std::int32_t>(bytes);
        return true;
    case ScalarCode::U32:
        value = load_as_double<std::uint32_t>(bytes);
        return true;
    case ScalarCode::F32:
        value = load_as_double<float>(bytes);
        return std::isfinite(value);
    case ScalarCode::F64:
        value = load_as_double<double>(bytes);
        return std::isfinite(value);
    }
    return false;
}

inline float load_f32(const unsigned char* bytes) {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The common vertex layout (float x, y, z; optional intensity; optional uchar RGB; any other
// scalars) decoded with offsets fixed once per file. Rows the fast loop cannot vouch for are
// handed back to the generic decoder, which produces the exact same values and errors.
struct BinaryFastLayout {
    bool usable = false;
    // Byte offsets within a row, unlike the property indexes of PlyVertexLayout.
    std::size_t x = 0, y = 0, z = 0, intensity = 0, red = 0, green = 0, blue = 0;
    ScalarCode intensity_code = ScalarCode::F32;
    // Floating properties that do not end up in a point. They are still tested for finite values,
    // because the generic path refuses a row for them too. Unused integers need no test and are
    // not listed.
    std::vector<std::size_t> extra_f32;
    std::vector<std::size_t> extra_f64;
    // Maps a colour byte to its share of 255, replacing a division per component by a lookup.
    std::array<float, 256> u8_colour{};
};

// state_ describes the open file, while stride_, offsets_, codes_ and fast_ are derived from it.
// take_state replaces them together; changing state_ anywhere else would leave the row decoders
// with the wrong offsets.
class PlyPointStream final : public PointFileReader {
public:
    // Vertices [first, first + count) of the file; the last range also checks what follows them.
    struct Range {
        std::uint64_t first = 0, count = 0;
        bool last = true;
    };

    PlyPointStream(std::filesystem::path path, PointStreamLimits limits, PlyOpenState state)
        : PointFileReader("PLY"), path_(std::move(path)), limits_(limits) {
        take_state(std::move(state));
    }
    // A range of another reader's vertices; rewind() before the first read.
    PlyPointStream(std::filesystem::path path, PointStreamLimits limits, Range range)
        : PointFileReader("PLY"), path_(std::move(path)), limits_(limits), range_(range) {}

    // For a reader of a range this is the range's own count, because start_range overwrites the
    // vertex count. It needs an opened state, so a range reader has to be rewound first.
    std::uint64_t point_count() const override { return vertex().count; }
    bool has_intensity() const override { return state_.has_intensity; }
    bool has_rgb() const override { return state_.has_rgb; }
    const std::string& format_name() const override { return state_.format_name; }
    const std::filesystem::path& path() const override { return path_; }

    // Reopens the file instead of seeking, so the checks run again on its present content and the
    // budget starts over. The new state is built on the side: if anything fails, the old state and
    // position stay as they were and only error_ changes.
    bool rewind() override {
        std::string open_error;
        PlyOpenState state =
            open_ply_file(path_, limits_.max_points, limits_.max_bytes, limits_.max_header_bytes, open_error);
        if (!state.ok) {
            error_ = open_error.empty() ? "cannot reopen PLY file" : open_error;
            return false;
        }
        // Has to happen before take_state, while the freshly opened stream still stands at the
        // first vertex row.
        if (range_ && !start_range(state)) {
            error_ = "cannot reach the PLY file's range of vertices";
            return false;
        }
        take_state(std::move(state));
        return true;
    }

    // Binary rows have a fixed length: with the vertices first in the file, each range opens the
    // file again and starts at its first row. Only the last range reads what follows the vertices.
    std::vector<std::unique_ptr<PointStreamSource>> split(std::size_t parts) const override {
        std::vector<std::unique_ptr<PointStreamSource>> readers;
        const std::uint64_t total = vertex().count;
        const bool fixed_rows = state_.format == PlyFormat::BinaryLittleEndian && state_.vertex_index == 0;
        // An empty list means that this reader cannot be split. ASCII rows have no fixed length to
        // seek by, a range is not divided further, and fewer vertices than parts would leave some
        // ranges empty.
        if (range_ || !fixed_rows || parts == 0 || total < parts) return readers;
        for (std::size_t k = 0; k < parts; ++k) {
            // Neighbouring ranges share their bound, so no row is lost or read twice. Ten vertices
            // in three parts give 0 to 3, 3 to 6 and 6 to 10, so sizes differ by at most one.
            const std::uint64_t begin = total * k / parts;
            const std::uint64_t end = total * (k + 1) / parts;
            auto reader =
                std::make_unique<PlyPointStream>(path_, limits_, Range{begin, end - begin, k + 1 == parts});
            // One failed reader discards those already made; a partial list would leave out
            // vertices.
            if (!reader->rewind()) return {};
            readers.push_back(std::move(reader));
        }
        return readers;
    }

private:
    // Delivers up to max_points rows. Once all vertices are out it appends nothing and returns the
    // result of the end-of-data checks, so a damaged tail still shows up as a failure.
    bool read_points(PointChunk& chunk, std::uint64_t max_points) override {
        if (points_delivered_ >= vertex().count) return finish_pass();
        const std::uint64_t n = std::min(vertex().count - points_delivered_, max_points);
        if (!reserve_rows(chunk, n)) return false;
        const bool ok =
            state_.format == PlyFormat::Ascii ? read_ascii_rows(chunk, n) : read_binary_rows(chunk, n);
        if (!ok) return false;
        // The last argument is the row's index in the whole file, not in the range: a range
        // starting at 3 that has delivered 2 rows passes 5. It has to be computed before
        // points_delivered_ moves on.
        chunk.record_digest = chunk_fields_digest(chunk, 0, (range_ ? range_->first : 0) + points_delivered_);
        points_delivered_ += n;
        return true;
    }

    const PlyElement& vertex() const { return state_.elements[state_.vertex_index]; }

    // Moves a freshly opened binary file's stream to the range's first row and makes the range
    // its vertices.
    bool start_range(PlyOpenState& state) const {
        if (state.format != PlyFormat::BinaryLittleEndian || state.vertex_index != 0) return false;
        PlyElement& vertices = state.elements[state.vertex_index];
        // The file was parsed again for this range and may have changed since split worked out the
        // bounds.
        if (range_->first + range_->count > vertices.count) return false;
        // Cannot overflow: the range lies inside the vertex count, and check_binary_vertex_budget
        // has already multiplied that full count by the same stride.
        const std::uint64_t skipped = range_->first * vertex_stride(vertices);
        state.stream->seekg(static_cast<std::streamoff>(skipped), std::ios::cur);
        if (!*state.stream) return false;
        // Charges the skipped rows as if they had been read, so bytes_read keeps matching the
        // position in the file.
        state.budget.bytes_read += skipped;
        // From here on, code that asks for the vertex count sees the range's length.
        vertices.count = range_->count;
        return true;
    }

    // state_ has to be replaced first, because vertex() reads from it, and the fast layout comes
    // last, because it uses offsets_ and codes_.
    void take_state(PlyOpenState state) {
        state_ = std::move(state);
        points_delivered_ = 0;
        tail_checked_ = false;
        error_.clear();
        stride_ = state_.format == PlyFormat::BinaryLittleEndian ? vertex_stride(vertex()) : 0;
        offsets_.clear();
        codes_.clear();
        // Running sum of the sizes before each property. Float x, y, z and uchar red, green, blue
        // get the offsets 0, 4, 8, 12, 13 and 14.
        std::uint64_t offset = 0;
        for (const PlyProperty& property : vertex().properties) {
            offsets_.push_back(offset);
            codes_.push_back(scalar_code(property.value_type));
            offset += property.value_type.size;
        }
        plan_fast_layout();
    }

    void plan_fast_layout() {
        // Clears the plan of an earlier pass. The early returns below leave usable false, which
        // sends all rows through the generic decoder.
        fast_ = BinaryFastLayout{};
        if (state_.format != PlyFormat::BinaryLittleEndian) return;
        const PlyVertexLayout& layout = state_.layout;
        // Other coordinate types, such as double, are left to the generic decoder.
        if (codes_[layout.x] != ScalarCode::F32 || codes_[layout.y] != ScalarCode::F32 ||
            codes_[layout.z] != ScalarCode::F32) {
            return;
        }
        if (state_.has_rgb) {
            for (std::size_t index : {layout.red, layout.green, layout.blue}) {
                if (codes_[index] != ScalarCode::U8) return;
            }
            // Divides as doubles and narrows afterwards, the same steps as colour_component, so
            // both paths give identical floats. Byte 51 becomes 51 / 255 = 0.2.
            const double u8_max = vertex().properties[layout.red].value_type.max;
            for (std::size_t v = 0; v < fast_.u8_colour.size(); ++v) {
                fast_.u8_colour[v] = static_cast<float>(static_cast<double>(v) / u8_max);
            }
            fast_.red = offsets_[layout.red];
            fast_.green = offsets_[layout.green];
            fast_.blue = offsets_[layout.blue];
        }
        for (std::size_t j = 0; j < codes_.size(); ++j) {
            // Intensity and colour are left out of the extra lists because fast_row handles them
            // itself.
            const bool used = j == layout.x || j == layout.y || j == layout.z ||
                              (state_.has_intensity && j == layout.intensity) ||
                              (state_.has_rgb && (j == layout.red || j == layout.green || j == layout.blue));
            if (used) continue;
            if (codes_[j] == ScalarCode::F32) fast_.extra_f32.push_back(offsets_[j]);
            if (codes_[j] == ScalarCode::F64) fast_.extra_f64.push_back(offsets_[j]);
        }
        fast_.x = offsets_[layout.x];
        fast_.y = offsets_[layout.y];
        fast_.z = offsets_[layout.z];
        if (state_.has_intensity) {
            fast_.intensity = offsets_[layout.intensity];
            fast_.intensity_code = codes_[layout.intensity];
        }
        fast_.usable = true;
    }

    bool reserve_rows(PointChunk& chunk, std::uint64_t n) {
        // Never reserve more rows than the rest of the file can hold: an ascii row takes at
        // least one byte per token plus a separator or line end.
        std::uint64_t room = n;
        // Three properties need at least six bytes per row, as in "1 2 3" with its newline. With
        // 599 bytes left this gives 600 / 6 + 1 = 101 rows, however many the header declares.
        // Binary files need no such cap, since their rows were checked against the file size on
        // opening.
        if (state_.format == PlyFormat::Ascii) {
            const std::uint64_t remaining =
                state_.file_size - std::min(state_.file_size, state_.budget.bytes_read);
            room = std::min<std::uint64_t>(n, (remaining + 1) / (2 * vertex().properties.size()) + 1);
        }
        return reserve_chunk(chunk, room);
    }

    bool read_bytes(char* target, std::uint64_t count) {
        // bytes_read does not exceed max_bytes, so the subtraction cannot wrap, whereas adding
        // count to bytes_read could.
        if (state_.budget.max_bytes - state_.budget.bytes_read < count) {
            return fail("PLY input exceeds configured cumulative byte limit");
        }
        state_.budget.bytes_read += count;
        state_.stream->read(target, static_cast<std::streamsize>(count));
        // A short read is an error, since callers ask for exactly the bytes that the declared data
        // needs.
        if (static_cast<std::uint64_t>(state_.stream->gcount()) != count) {
            return fail(state_.stream->bad() ? "I/O failure while reading PLY"
                                             : "PLY binary data is truncated");
        }
        return true;
    }

    bool read_binary_rows(PointChunk& chunk, std::uint64_t n) {
        const std::vector<PlyProperty>& properties = vertex().properties;
        const std::uint64_t rows_per_batch = std::max<std::uint64_t>(1, binary_batch_bytes / stride_);
        // Has room for the largest number of properties the header parser accepts.
        std::array<double, ply_max_properties> values{};
        std::uint64_t left = n;
        while (left > 0) {
            const std::uint64_t rows = std::min(left, rows_per_batch);
            batch_.resize(rows * stride_);
            if (!read_bytes(reinterpret_cast<char*>(batch_.data()), rows * stride_)) return false;
            // The fast loop decodes a prefix of the batch and the generic loop takes the rest. If
            // it stops at row 7 of 1000, rows 7 to 999 go through the generic loop, where row 7
            // either decodes or produces its error. The next batch tries the fast loop again.
            const std::uint64_t done = fast_.usable ? decode_fast_rows(chunk, rows) : 0;
            const unsigned char* row = batch_.data() + done * stride_;
            const std::size_t count = properties.size();
            for (std::uint64_t r = done; r < rows; ++r, row += stride_) {
                // Decodes all properties, including those no point uses, so a NaN in an unused
                // column also fails the row.
                for (std::size_t j = 0; j < count; ++j) {
                    if (!decode_fast(row + offsets_[j], codes_[j], values[j])) {
                        return fail("PLY binary scalar is non-finite or out of range");
                    }
                }
                if (!row_to_point(values.data(), chunk)) return false;
            }
            left -= rows;
        }
        return true;
    }

    // Decodes batch rows until the first one that needs the generic checks; returns how many
    // rows were appended to the chunk.
    std::uint64_t decode_fast_rows(PointChunk& chunk, std::uint64_t rows) {
        // The chunk may already hold rows from an earlier batch of the same call, so new ones go
        // behind them.
        const std::size_t base = chunk.positions.size();
        chunk.positions.resize(base + rows);
        if (state_.has_intensity) chunk.intensities.resize(base + rows);
        if (state_.has_rgb) chunk.colours.resize(base + rows);
        // These pointers are taken after the resizes, which may move the arrays.
        Vec3d* positions = chunk.positions.data() + base;
        float* intensities = state_.has_intensity ? chunk.intensities.data() + base : nullptr;
        Vec3f* colours = state_.has_rgb ? chunk.colours.data() + base : nullptr;
        const unsigned char* row = batch_.data();
        std::uint64_t r = 0;
        for (; r < rows; ++r, row += stride_) {
            if (!fast_row(row, positions[r], intensities ? intensities + r : nullptr,
                          colours ? colours + r : nullptr)) {
                break;
            }
        }
        // Trims the arrays to the decoded rows. This also drops whatever the rejected row had
        // already written, and leaves the arrays at equal length for the generic loop to append
        // to.
        chunk.positions.resize(base + r);
        if (state_.has_intensity) chunk.intensities.resize(base + r);
        if (state_.has_rgb) chunk.colours.resize(base + r);
        return r;
    }

    // Returns false for a row it cannot accept, without setting an error; the generic path then
    // decides about that row. Intensity or colour may have been written by then.
    bool fast_row(const unsigned char* row, Vec3d& position, float* intensity, Vec3f* colour) const {
        const double x = load_f32(row + fast_.x);
        const double y = load_f32(row + fast_.y);
        const double z = load_f32(row + fast_.z);
        // NaN and infinity fail these comparisons too.
        constexpr double limit = render_safe_coordinate_limit;
        if (!(x >= -limit && x <= limit && y >= -limit && y <= limit && z >= -limit && z <= limit))
            return false;
        for (std::size_t offset : fast_.extra_f32) {
            if (!std::isfinite(load_f32(row + offset))) return false;
        }
        for (std::size_t offset : fast_.extra_f64) {
            if (!std::isfinite(load_as_double<double>(row + offset))) return false;
        }
        if (intensity != nullptr) {
            double value = 0.0;
            if (!decode_fast(row + fast_.intensity, fast_.intensity_code, value)) return false;
            *intensity = static_cast<float>(value);
            // A double such as 1e300 is finite but turns into infinity as a float, so the narrowed
            // value is tested as well.
            if (!std::isfinite(*intensity)) return false;
        }
        // A byte cannot index past the 256 entries, so colours need no range check.
        if (colour != nullptr) {
            *colour = Vec3f{fast_.u8_colour[row[fast_.red]], fast_.u8_colour[row[fast_.green]],
                            fast_.u8_colour[row[fast_.blue]]};
        }
        position = Vec3d{x, y, z};
        return true;
    }

    // Expects one vertex per line with exactly one token per property. A blank line has no tokens
    // and is reported as a truncated row.
    bool read_ascii_rows(PointChunk& chunk, std::uint64_t n) {
        const std::vector<PlyProperty>& properties = vertex().properties;
        std::array<double, ply_max_properties> values{};
        for (std::uint64_t r = 0; r < n; ++r) {
            if (!read_ply_line(*state_.stream, line_, error_, state_.budget, false)) {
                return error_.empty() ? fail("PLY vertex row is truncated") : false;
            }
            // tokens_ holds views into line_, so they must be used before the next line is read.
            if (!split_ply_tokens(line_, tokens_)) return fail("PLY vertex row has too many tokens");
            if (tokens_.count < properties.size()) return fail("PLY vertex row is truncated");
            if (tokens_.count > properties.size()) return fail("PLY vertex row has extra tokens");
            for (std::size_t j = 0; j < properties.size(); ++j) {
                if (!parse_ply_ascii_value(tokens_.items[j], properties[j].value_type, values[j])) {
                    return fail("PLY vertex row has an invalid, non-finite, or out-of-range scalar value");
                }
            }
            if (!row_to_point(values.data(), chunk)) return false;
        }
        return true;
    }

    bool colour_component(std::size_t index, const double* values, float& out) {
        const double value = values[index];
        if (!std::isfinite(value)) return fail("PLY RGB values must be finite");
        const PlyScalarType& type = vertex().properties[index].value_type;
        // Integer colours are scaled by their type's maximum, so a ushort of 65535 becomes 1.0 and
        // a uchar of 128 about 0.502. Floating colours are taken as they are and must already lie
        // between 0 and 1.
        const double scaled = type.kind == PlyScalarKind::Float ? value : value / type.max;
        if (value < 0.0 || !(scaled >= 0.0 && scaled <= 1.0)) {
            return fail("PLY floating RGB values must be in range [0, 1]");
        }
        out = static_cast<float>(scaled);
        return true;
    }

    // Generic end of both the ASCII and the binary path: takes one value per property, in header
    // order, and appends one point.
    bool row_to_point(const double* values, PointChunk& chunk) {
        const PlyVertexLayout& layout = state_.layout;
        const Vec3d position{values[layout.x], values[layout.y], values[layout.z]};
        // A non-null result is the message to report, chosen from the two sentences passed in.
        if (const char* problem =
                check_point_coordinates(position, "PLY coordinates must be finite",
                                        "PLY coordinates exceed the render-safe coordinate limit")) {
            return fail(problem);
        }
        float intensity = 0.0f;
        if (state_.has_intensity) {
            const double value = values[layout.intensity];
            intensity = static_cast<float>(value);
            if (!std::isfinite(value) || !std::isfinite(intensity))
                return fail("PLY intensity must be finite");
        }
        Vec3f colour{};
        if (state_.has_rgb) {
            if (!colour_component(layout.red, values, colour[0]) ||
                !colour_component(layout.green, values, colour[1]) ||
                !colour_component(layout.blue, values, colour[2])) {
                return false;
            }
        }
        // Appends only after all checks have passed, so a refused row adds to none of the arrays
        // and their lengths stay equal.
        chunk.positions.push_back(position);
        if (state_.has_intensity) chunk.intensities.push_back(intensity);
        if (state_.has_rgb) chunk.colours.push_back(colour);
        return true;
    }

    // The end-of-data checks run once, on the first call after the last vertex row.
    bool finish_pass() {
        if (tail_checked_) return true;
        tail_checked_ = true;
        // The rows after a range belong to the next one.
        if (range_ && !range_->last) return true;
        // Walks the remaining elements in header order, which is their order in the file; the
        // stream already stands behind the last vertex row.
        for (std::size_t i = state_.vertex_index + 1; i < state_.elements.size(); ++i) {
            const PlyElement& element = state_.elements[i];
            for (std::uint64_t row = 0; row < element.count; ++row) {
                const bool ok =
                    state_.format == PlyFormat::Ascii ? check_ascii_row(element) : skip_binary_row(element);
                if (!ok) return false;
            }
        }
        return check_trailing_bytes();
    }

    bool read_binary_scalar(const PlyScalarType& type, double& value) {
        // Eight bytes hold the largest scalar, a double.
        unsigned char bytes[8];
        if (!read_bytes(reinterpret_cast<char*>(bytes), type.size)) return false;
        if (!decode_ply_binary_scalar(bytes, type, value))
            return fail("PLY binary scalar is non-finite or out of range");
        return true;
    }

    bool skip_bytes(std::uint64_t count) {
        // Tests the whole length at once, so an absurd list count fails before any of it is read.
        // read_bytes then charges the budget piece by piece.
        if (state_.budget.max_bytes - state_.budget.bytes_read < count) {
            return fail("PLY input exceeds configured cumulative byte limit");
        }
        char scratch[skip_piece_bytes];
        while (count > 0) {
            // 10000 bytes are taken as 4096, 4096 and 1808.
            const std::uint64_t piece = std::min<std::uint64_t>(count, skip_piece_bytes);
            if (!read_bytes(scratch, piece)) return false;
            count -= piece;
        }
        return true;
    }

    // Lists make these rows vary in length, so they have to be walked property by property. A face
    // with a uchar count of 3 and int items takes 1 + 3 * 4 = 13 bytes. Single values must be
    // finite, while list items are passed over without being decoded.
    bool skip_binary_row(const PlyElement& element) {
        for (const PlyProperty& property : element.properties) {
            double value = 0.0;
            if (!property.is_list) {
                if (!read_binary_scalar(property.value_type, value)) return false;
                continue;
            }
            if (!read_binary_scalar(property.count_type, value)) return false;
            // Possible because count types may be signed.
            if (value < 0.0) return fail("PLY binary list count is invalid");
            const auto count = static_cast<std::uint64_t>(value);
            std::uint64_t bytes = 0;
            if (__builtin_mul_overflow(count, std::uint64_t{property.value_type.size}, &bytes)) {
                return fail("PLY input exceeds configured cumulative byte limit");
            }
            if (!skip_bytes(bytes)) return false;
        }
        return true;
    }

    // Unlike the binary version, this parses the list items too, and the tokens have to match the
    // properties exactly.
    bool check_ascii_row(const PlyElement& element) {
        if (!read_ply_line(*state_.stream, line_, error_, state_.budget, false)) {
            return error_.empty() ? fail("PLY non-vertex row is truncated") : false;
        }
        constexpr const char* malformed = "PLY non-vertex row is malformed or truncated";
        if (!split_ply_tokens(line_, tokens_)) return fail(malformed);
        std::size_t next = 0;
        double value = 0.0;
        for (const PlyProperty& property : element.properties) {
            if (!property.is_list) {
                if (next >= tokens_.count ||
                    !parse_ply_ascii_value(tokens_.items[next++], property.value_type, value)) {
                    return fail(malformed);
                }
                continue;
            }
            // next has already moved past the count when the last comparison runs, so
            // tokens_.count - next is the number of tokens left. For "3 0 1 2" that is 3 and the
            // row passes; "4 0 1 2" is refused before the loop could index past the tokens.
            if (next >= tokens_.count ||
                !parse_ply_ascii_value(tokens_.items[next++], property.count_type, value) || value < 0.0 ||
                value > static_cast<double>(tokens_.count - next)) {
                return fail(malformed);
            }
            const auto items = static_cast<std::size_t>(value);
            for (std::size_t k = 0; k < items; ++k) {
                if (!parse_ply_ascii_value(tokens_.items[next++], property.value_type, value))
                    return fail(malformed);
            }
        }
        // Tokens left over after the last property make the row invalid.
        if (next != tokens_.count) return fail(malformed);
        return true;
    }

    // An ASCII file may end in blanks and empty lines. In a binary file a single extra byte is an
    // error, even a newline.
    bool check_trailing_bytes() {
        std::streambuf* buffer = state_.stream->rdbuf();
        for (;;) {
            const int next = buffer->sbumpc();
            if (next == std::char_traits<char>::eof()) break;
            if (state_.budget.bytes_read == state_.budget.max_bytes) {
                return fail("PLY input exceeds configured cumulative byte limit");
            }
            ++state_.budget.bytes_read;
            const char c = static_cast<char>(next);
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
            if (state_.format == PlyFormat::BinaryLittleEndian || !space) {
                return fail("PLY has trailing non-whitespace data");
            }
        }
        if (state_.stream->bad()) return fail("I/O failure while reading PLY");
        return true;
    }

    // Kept so that rewind and split can open the file again.
    std::filesystem::path path_;
    PointStreamLimits limits_;
    // Empty for a reader of the whole file.
    std::optional<Range> range_;
    PlyOpenState state_;
    // Counts from the start of the range, not of the file.
    std::uint64_t points_delivered_ = 0;
    bool tail_checked_ = false;
    std::string line_;
    PlyTokens tokens_;
    std::uint64_t stride_ = 0;
    // offsets_ and codes_ run parallel to the vertex property list, with one entry per property in
    // the same order.
    std::vector<std::uint64_t> offsets_;
    std::vector<ScalarCode> codes_;
    // Kept between calls so that its memory is reused from batch to batch.
    std::vector<unsigned char> batch_;
    BinaryFastLayout fast_;
};

}  // namespace

// Turns exceptions, such as a failed allocation, into an error text, so the caller gets either a
// stream or a message. The catch blocks reset the stream to hold to that.
PointStreamOpenResult open_ply_stream(const std::filesystem::path& path, const PointStreamLimits& limits) {
    PointStreamOpenResult result;
    try {
        std::string error;
        PlyOpenState state =
            open_ply_file(path, limits.max_points, limits.max_bytes, limits.max_header_bytes, error);
        if (!state.ok) {
            result.error = error.empty() ? "cannot open PLY file" : error;
            return result;
        }
        result.stream = std::make_unique<PlyPointStream>(path, limits, std::move(state));
    } catch (const std::exception& e) {
        result.stream.reset();
        result.error = std::string("failed to open PLY: ") + e.what();
    } catch (...) {
        result.stream.reset();
        result.error = "failed to open PLY: unexpected error";
    }
    return result;
}

}  // namespace zavrin::desktop
