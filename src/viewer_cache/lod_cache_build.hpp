#pragma once

#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zavrin::desktop {

struct LodBuildOptions {
    std::uint64_t memory_budget = 256ULL << 20;  // bytes the whole build may use, >= 1 MiB
    std::uint32_t max_depth = 14;                // 1 to 20
    std::uint32_t max_nodes = 0;                 // 0: memory_budget / 352
    // Threads that decide where a batch's points go, subtree by subtree; 0: as many as the
    // process may keep busy and the memory budget can give their share of it. The files do not
    // depend on it.
    std::uint32_t threads = 0;
};

struct LodBuildProgress {
    std::uint64_t points_done = 0;
    std::uint64_t points_total = 0;
};

// Returns false to cancel the build.
using LodBuildCallback = std::function<bool(const LodBuildProgress&)>;

// A thinned view of the cloud taken from the first pass's reads, so that the cloud can be shown
// while its cache is built: every k-th point the pass reads, with k chosen from the source's
// point count so that about `points` come out in all, handed over in pieces as the pass goes.
// The pieces carry positions and whatever intensities, colours, classes and returns the source
// reads (no GPS times), in source coordinates; points with non-finite coordinates are left out.
// The sink is called on the pass's reading threads, possibly several at once; it may wait, which
// holds back only the thread that called it. What it is given does not change the cache files.
struct LodPreview {
    std::uint64_t points = 0;
    std::function<void(PointChunk piece)> sink;
    // Called once the first pass has read every point, on the building thread, with the range of
    // intensities the cache's levels are scaled by, so that the preview can be shaded as they
    // will be; not called for a source without intensities.
    std::function<void(double least, double most)> intensity_range;
};

struct LodBuildResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;
    std::uint64_t source_points = 0;
    std::uint64_t stored_points = 0;
    std::uint64_t dropped_points = 0;  // includes points with non-finite coordinates
    std::uint32_t node_count = 0;
    std::uint32_t max_depth = 0;
    double finest_spacing = 0.0;
    double finest_precision = 0.0;
    double root_precision = 0.0;
    // The most memory the build accounted for at once: its read batches and stream buffer, and
    // its cell sets, node records, page tables and page buffers at their peak.
    std::uint64_t peak_memory_bytes = 0;
};

// Writes index.bin and pages.bin for an opened source into cache_dir in two streaming passes.
// A failure removes the cache files this build made (and folders it created that are then
// empty); any other file in the folder, such as the annotation, is left alone.
LodBuildResult build_lod_cache(PointStreamSource& source, const std::filesystem::path& cache_dir,
                               const LodBuildOptions& options, const LodBuildCallback& progress,
                               const LodPreview& preview = {});

}  // namespace zavrin::desktop
