#include "pointfiles/point_blocks.hpp"

#include <tbb/task_arena.h>

#include <algorithm>

namespace zavrin::desktop {

PointBlockSource* point_blocks_of(PointStreamSource& source) {
    auto* blocks = dynamic_cast<PointBlockSource*>(&source);
    return blocks != nullptr && blocks->has_blocks() ? blocks : nullptr;
}

std::size_t block_decoder_threads_here() {
    return static_cast<std::size_t>(
        std::clamp(tbb::this_task_arena::max_concurrency(), 1, max_block_decoders));
}

}  // namespace zavrin::desktop
