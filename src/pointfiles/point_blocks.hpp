#pragma once

#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace zavrin::desktop {

// A source whose points are stored in blocks that decode independently of one another (a LAZ
// file with a chunk table, or a LAS file, whose records have a fixed length): any block can be
// decoded first, and several side by side.
class PointBlockSource {
public:
    // Receives a decoded block on the thread that decoded it: its number, the index of its first
    // point in the file and its points; false stops the decoding.
    using BlockSink = std::function<bool(std::uint64_t block, std::uint64_t first, const PointChunk& points)>;

    virtual ~PointBlockSource() = default;
    // Every block but the last holds this many points.
    virtual std::uint64_t block_points() const = 0;
    virtual std::uint64_t block_count() const = 0;
    // Decodes the blocks named, in that order as far as the decoders keep it, on the threads of
    // the current oneTBB arena: each from its first point, at most head_points of it (UINT64_MAX:
    // all). False on
    // the first failure (the source's error() says why) or when deliver stopped it. The source
    // reads from its first point again only after rewind().
    virtual bool decode_blocks(const std::vector<std::uint64_t>& blocks, const BlockSink& deliver,
                               std::uint64_t head_points) = 0;
    // False for a source of a block-capable format that this file does not let it use (a LAZ
    // without a chunk table).
    virtual bool has_blocks() const { return true; }
};

// The source's blocks when it has any; null for a source read front to back only.
PointBlockSource* point_blocks_of(PointStreamSource& source);

// More decoders than this add little: the readers are bound by the disk or by the caller's copy.
inline constexpr int max_block_decoders = 8;

// How many blocks may be decoded at once in the current oneTBB arena, the caller's thread among
// them, at most max_block_decoders.
std::size_t block_decoder_threads_here();

}  // namespace zavrin::desktop
