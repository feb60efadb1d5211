/*
 * Decides at run time whether a source can be decoded by block, and with how many decoders.
 */
#include "pointfiles/point_blocks.hpp"

#include "platform/parallel_work.hpp"

#include <algorithm>

namespace zavrin::desktop {

PointBlockSource* point_blocks_of(PointStreamSource& source) {
    auto* blocks = dynamic_cast<PointBlockSource*>(&source);
    return blocks != nullptr && blocks->has_blocks() ? blocks : nullptr;
}

std::size_t block_decoder_threads_here() {
    // A width of 16 gives 8; a width of 0 would still give 1.
    return std::clamp<std::size_t>(platform::parallel_width(), 1, max_block_decoders);
}

}  // namespace zavrin::desktop
