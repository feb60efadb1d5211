#include "pointfiles/laz_chunk_table.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic.hpp"

#include <vector>

namespace zavrin::desktop {

namespace {

using laz_detail::ArithmeticDecoder;
using laz_detail::IntegerDecoder;
using laz_detail::StreamByteSource;

std::string chunk_sentence(std::uint32_t chunk, const char* fault) {
    return "LAZ chunk table gives chunk " + std::to_string(chunk + 1) + " " + fault + "; the file is damaged";
}

// A layered chunk's layers must fit in the chunk: LASzip allocates what their sizes claim.
std::string check_layers(std::istream& stream, const LazChunkTableShape& shape, std::uint32_t chunk,
                         std::uint64_t at, std::uint64_t size) {
    const std::uint64_t head =
        std::uint64_t{shape.raw_point_bytes} + 4 + 4 * std::uint64_t{shape.layer_count};
    if (head > size) return chunk_sentence(chunk, "fewer bytes than its first point and layer sizes take");
    std::vector<unsigned char> sizes(4 * std::size_t{shape.layer_count});
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(at + shape.raw_point_bytes + 4));
    if (!sizes.empty() &&
        !stream.read(reinterpret_cast<char*>(sizes.data()), static_cast<std::streamsize>(sizes.size()))) {
        return "LAZ chunk " + std::to_string(chunk + 1) + " cannot be read";
    }
    // A layer's decoder starts by reading four bytes, and the first layer (the point's coordinates)
    // is always decoded: a shorter layer made LASzip fail half way into the chunk's head, after
    // which it took the bytes it had stopped at for the next chunk's head and believed its sizes.
    constexpr std::uint32_t code_start_bytes = 4;
    std::uint64_t layers = 0;
    for (std::size_t i = 0; i < sizes.size(); i += 4) {
        const std::uint32_t layer = platform::load_le<std::uint32_t>(&sizes[i]);
        if ((layer != 0 || i == 0) && layer < code_start_bytes) {
            return "LAZ chunk " + std::to_string(chunk + 1) +
                   " declares a layer too short to decode; the file is damaged";
        }
        layers += layer;
    }
    if (layers > size - head) {
        return "LAZ chunk " + std::to_string(chunk + 1) +
               " declares layers larger than the chunk; the file is damaged";
    }
    return {};
}

}  // namespace

std::string check_laz_chunk_table(std::istream& stream, const LazChunkTableShape& shape,
                                  std::vector<LazChunkEntry>* chunks) {
    // The table's entries are coded with the same adaptive models as the points.
    StreamByteSource bytes(stream, shape.table_at + 8, shape.table_end);
    ArithmeticDecoder decoder(bytes);
    IntegerDecoder entries(32, 2);
    const bool variable = shape.chunk_points == 0;
    std::uint32_t last_points = 0;
    std::uint32_t last_size = 0;
    std::uint64_t points = 0;
    std::uint64_t at = shape.body_start;
    for (std::uint32_t chunk = 0; chunk < shape.chunk_count; ++chunk) {
        const std::uint32_t chunk_points =
            variable ? entries.next(decoder, last_points, 0) : shape.chunk_points;
        const std::uint32_t size = entries.next(decoder, last_size, 1);
        if (bytes.overran()) return "LAZ chunk table is truncated; the file is damaged";
        // A code outside the coder's interval sends LASzip's symbol search past its table.
        if (decoder.damaged()) return "LAZ chunk table does not decode; the file is damaged";
        last_points = chunk_points;
        last_size = size;
        // LASzip keeps running point totals in 32 bits; a sum past that would no longer rise.
        points += chunk_points;
        if (variable && points > 0xFFFFFFFFu)
            return chunk_sentence(chunk, "more points than a table can count");
        if (static_cast<std::int32_t>(size) <= 0 || size > shape.table_at - at)
            return chunk_sentence(chunk, "a size that does not fit the point data");
        // LASzip reads the head of a chunk that counts no points as well.
        if (shape.layered) {
            if (std::string problem = check_layers(stream, shape, chunk, at, size); !problem.empty())
                return problem;
        }
        if (chunks != nullptr) chunks->push_back(LazChunkEntry{at, size, chunk_points});
        at += size;
    }
    if (points < shape.point_count) {
        return "LAZ chunk table holds " + std::to_string(points) + " points, fewer than the " +
               std::to_string(shape.point_count) + " its header declares; the file is damaged";
    }
    return {};
}

}  // namespace zavrin::desktop
