#pragma once

// Reads a whole point file through its stream, as the viewer and the exporters do, and checks
// what a reader hands out against what it announced.

#include "pointfiles/point_stream.hpp"
#include "scratch_file.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zavrin::fuzz {

using OpenPointStream = desktop::PointStreamOpenResult (*)(const std::filesystem::path&,
                                                           const desktop::PointStreamLimits&);

inline void read_point_body(const std::uint8_t* data, std::size_t size, const char* name,
                            OpenPointStream open) {
    static const ScratchFolder folder;
    const auto file = folder.write(name, data, size);
    desktop::PointStreamLimits limits;
    limits.max_decoded_bytes = 8u << 20;
    auto opened = open(file, limits);
    if (!opened.stream) {
        if (opened.error.empty()) __builtin_trap();  // a refusal always has its sentence
        return;
    }
    auto& stream = *opened.stream;
    for (int pass = 0; pass < 2; ++pass) {
        desktop::PointChunk chunk;
        std::uint64_t total = 0;
        while (true) {
            if (!stream.read_chunk(chunk, 1000)) {
                if (stream.error().empty()) __builtin_trap();
                return;
            }
            if (chunk.positions.empty()) break;
            if (chunk.positions.size() > 1000) __builtin_trap();
            total += chunk.positions.size();
            for (const auto& position : chunk.positions) {
                for (const double v : position) {
                    if (!std::isfinite(v) || std::abs(v) > desktop::render_safe_coordinate_limit)
                        __builtin_trap();
                }
            }
        }
        if (total != stream.point_count()) __builtin_trap();  // no point silently lost or invented
        if (!stream.rewind()) return;
    }
}

}  // namespace zavrin::fuzz
