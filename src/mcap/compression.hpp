#pragma once

#include "mcap/records.hpp"
#include "mcap/scratch_bytes.hpp"
#include "mcap/status.hpp"

#include <memory>

namespace zavrin::mcap {

enum class Compression { None, Lz4 };

// The chunk compression string MCAP stores for a compression choice ("" or "lz4").
const char* compression_name(Compression compression);

// LZ4 frame compression at the library's default (fast) level, with a context kept between
// calls so that every chunk does not pay for a new one.
class Lz4Compressor {
public:
    Lz4Compressor();
    ~Lz4Compressor();
    Lz4Compressor(const Lz4Compressor&) = delete;
    Lz4Compressor& operator=(const Lz4Compressor&) = delete;

    // Writes the LZ4 frame of `input` to the start of `buffer` and its length to `size`.
    // `buffer` only ever grows, so a long recording does not clear it again for every chunk.
    Status compress(ByteSpan input, ByteVector& buffer, std::size_t& size);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Decompresses a chunk's records into `out`, which ends up exactly `uncompressed_size` bytes
// long. Compression "" (none), "lz4" (frame format) and "zstd" are understood. The output
// grows only as decompressed bytes actually arrive, so a damaged size field cannot make the
// reader allocate memory that the compressed bytes do not fill.
Status decompress_chunk(const std::string& compression, ByteSpan input, std::uint64_t uncompressed_size,
                        ScratchBytes& out);

}  // namespace zavrin::mcap
