/*
 * Serves points from vectors that a test fills, batch by batch through read_chunk, until an empty
 * batch marks the end; rewind starts another pass. A read can be made to fail at a chosen place to
 * exercise error paths. The free functions supply folders, whole-file reads and writes, and
 * repeatable random points.
 */
#pragma once

// A point source over vectors, tied to a real file on disk so that the cache can record its
// size and time.

#include "pointfiles/point_stream.hpp"
#include "support/scratch_folder.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace zavrin::desktop::testing {

class MemoryPointSource : public PointStreamSource {
public:
    std::vector<Vec3d> positions;
    std::vector<float> intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint8_t> returns;
    // These are set apart from the vectors: filling colours does not make has_rgb() true, so a
    // test sets both.
    bool intensity_flag = false, rgb_flag = false, class_flag = false, return_flag = false;
    std::filesystem::path file;
    std::string format = "memory test cloud";
    std::string failure;
    // Fail the read at this chunk number (from 0) of the pass after this many rewinds.
    int fail_at_chunk = -1;
    // With 2, the passes before the second rewind succeed and the one after it fails.
    int fail_after_rewinds = 2;
    std::uint64_t chunk_size_override = 0;  // batches shorter than asked, 0 = as asked

    std::uint64_t point_count() const override { return positions.size(); }
    bool has_intensity() const override { return intensity_flag; }
    bool has_rgb() const override { return rgb_flag; }
    bool has_classification() const override { return class_flag; }
    bool has_returns() const override { return return_flag; }
    const std::string& format_name() const override { return format; }
    const std::filesystem::path& path() const override { return file; }
    bool read_chunk(PointChunk& chunk, std::uint64_t max_points) override {
        chunk.clear();
        // Tested before the chunk number rises, so a repeated call fails again until the next
        // rewind. The count must match exactly: a further rewind ends the failures.
        if (fail_at_chunk >= 0 && rewinds_ == fail_after_rewinds && chunk_number_ == fail_at_chunk) {
            failure = "synthetic read failure";
            return false;
        }
        ++chunk_number_;
        // At the end n is 0, and the call still returns true with an empty chunk.
        std::uint64_t n = std::min<std::uint64_t>(max_points, positions.size() - next_);
        if (chunk_size_override) n = std::min(n, chunk_size_override);
        // An attribute list may be shorter than positions: with next_ 4, n 4 and six values, only
        // values 4 and 5 are copied. An empty list leaves its output cleared.
        auto take = [&](const auto& from, auto& to) {
            if (from.size() >= next_ + n)
                to.assign(from.begin() + next_, from.begin() + next_ + n);
            else if (from.size() > next_)
                to.assign(from.begin() + next_, from.end());
        };
        take(positions, chunk.positions);
        take(intensities, chunk.intensities);
        take(colours, chunk.colours);
        take(classes, chunk.classes);
        take(returns, chunk.returns);
        // Advanced only after the last take, since the lambda reads next_ by reference.
        next_ += n;
        return true;
    }
    bool rewind() override {
        next_ = 0;
        chunk_number_ = 0;
        ++rewinds_;
        return true;
    }
    const std::string& error() const override { return failure; }

private:
    std::size_t next_ = 0;
    int chunk_number_ = 0;
    int rewinds_ = 0;
};

// The caller removes the folder; the random suffix keeps runs apart.
inline std::filesystem::path make_scratch_dir(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zavrin-lod-" + name + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    return dir;
}

using ScratchDir = zavrin::test_support::ScratchFolder;

// Binary mode keeps line feeds as given on Windows.
inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The box is centred on the origin and flattened in z: an extent of 100 gives x and y from -50 to
// 50 and z from -10 to 10.
inline std::vector<Vec3d> random_points(std::size_t n, std::uint32_t seed, double extent = 100.0) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> coordinate(-extent / 2, extent / 2);
    std::vector<Vec3d> points(n);
    for (auto& p : points) p = {coordinate(generator), coordinate(generator), coordinate(generator) * 0.2};
    return points;
}

}  // namespace zavrin::desktop::testing
