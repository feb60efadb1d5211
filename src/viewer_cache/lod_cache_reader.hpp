#pragma once

#include "pointfiles/point_stream.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct LodBounds {
    Vec3d min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::max()};
    Vec3d max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
              -std::numeric_limits<double>::max()};
};

struct LodNode {
    std::uint32_t depth = 0;
    std::int32_t cell_x = 0;
    std::int32_t cell_y = 0;
    std::int32_t cell_z = 0;
    Vec3d origin{};
    double edge = 0.0;
    std::uint32_t point_count = 0;
    std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
};

struct LodPage {
    std::uint64_t offset = 0;
    std::uint32_t point_count = 0;
};

// An opened level-of-detail cache: the node and page tables, never points.
struct CloudLodTree {
    bool is_open = false;
    std::filesystem::path pages_path;
    std::vector<LodNode> nodes;
    std::vector<std::vector<LodPage>> node_pages;
    std::uint64_t source_points = 0;
    std::uint64_t stored_points = 0;
    std::uint64_t dropped_points = 0;
    std::uint32_t node_count = 0;
    std::uint32_t max_depth = 0;
    double finest_spacing = 0.0;
    double finest_precision = 0.0;
    double root_precision = 0.0;
    LodBounds bounds;
    double intensity_min = 0.0;
    double intensity_max = 0.0;
    bool has_intensity = false;
    bool has_rgb = false;
    bool has_classification = false;
    bool has_returns = false;
    std::string format_text;
    // The digest of the source's records as the cache was built from them
    // (pointfiles/record_digest.hpp): what an export of the streamed cloud checks its source against.
    std::uint64_t source_record_digest = 0;
    // The fingerprint of the header that placed those records (PointStreamSource::header_fingerprint).
    std::uint64_t source_header_fingerprint = 0;

    CloudLodTree() = default;
    CloudLodTree(const CloudLodTree&) = default;
    CloudLodTree& operator=(const CloudLodTree&) = default;
    CloudLodTree(CloudLodTree&& other) noexcept;
    CloudLodTree& operator=(CloudLodTree&& other) noexcept;

    // Decodes one node's points from pages.bin (opened anew on every call, so reads of one
    // tree may run on several threads at once).
    bool read_node(std::uint32_t index, PointChunk& chunk, std::string& error) const;
    // Memory the node's points take once decoded; 0 outside the table.
    std::uint64_t node_bytes(std::uint32_t index) const;
};

// Validates the cache folder against its source file and loads index.bin.
bool open_lod_cache(const std::filesystem::path& cache_dir, const std::filesystem::path& source_path,
                    CloudLodTree& tree, std::string& error);

// Marks the cache in the folder as made from an earlier version of its source, which the source's
// size and modification time did not tell (a file rewritten in place with its time kept): the next
// open finds no cache of this file there and builds it again. False when the mark was not made.
bool mark_lod_cache_outdated(const std::filesystem::path& cache_dir);

// The parser behind open_lod_cache, over index bytes already in memory (also the fuzz entry).
bool parse_lod_index(const std::uint8_t* data, std::size_t size, std::uint64_t source_size,
                     std::int64_t source_mtime, CloudLodTree& tree, std::string& error);

}  // namespace zavrin::desktop
